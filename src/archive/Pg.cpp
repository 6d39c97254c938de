/*
 * Wraps libpq for the archive code: a connection opened with time-outs added to its connection
 * string, statements sent through PQexecParams with their rows copied into PgResult values, COPY
 * FROM STDIN feeding, an interrupter that another thread can trigger, and a transaction guard.
 * Failures come back as PgResult values carrying the message and SQLSTATE. Exec and CopyIn both
 * check the interrupt flag before sending anything, but only once Interrupter has been called:
 * until then interrupt_ is null and InterruptedNow is false. PgTransaction sends BEGIN on
 * construction and ROLLBACK on destruction unless Commit was reached.
 */
#include "archive/Pg.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace quillo::archive {

namespace {

// libpq's messages end with a line break and may run over several; ours are shown on one line.
std::string Trimmed(const char* text) {
    // Collapses each run of line breaks, tabs and spaces into one space and drops leading and
    // trailing ones, so "ERROR:  x\n  y\n" becomes "ERROR: x y"; a null text gives an empty
    // string.
    std::string s;
    for (const char* c = text ? text : ""; *c; ++c) {
        const bool space = *c == '\n' || *c == '\t' || *c == ' ';
        if (!space)
            s.push_back(*c);
        else if (!s.empty() && s.back() != ' ')
            s.push_back(' ');
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The server's notices ("… does not exist, skipping") are not for our users: failures come back
// with the statement that met them.
void DropNotice(void*, const char*) {}

}  // namespace

// ok_ stays false and there are no rows, so Rows() is 0 on any failure.
PgResult PgResult::Failure(std::string message, std::string sqlState) {
    PgResult r;
    r.error_ = std::move(message);
    r.sqlState_ = std::move(sqlState);
    return r;
}

PgConnection::PgConnection(const std::string& conninfo) {
    // Every connection is guarded against a network that drops packets silently: no attempt and
    // no statement of this program waits for ever on a peer that has gone.
    conn_ = PQconnectdb(WithTimeouts(conninfo).c_str());
    // PQconnectdb returns null only when it cannot allocate the connection object.
    if (!conn_) {
        openError_ = "out of memory";
    } else if (PQstatus(conn_) != CONNECTION_OK) {
        // The message is read before PQfinish frees the object; conn_ is then nulled, so IsOpen is
        // false and every Exec or CopyIn returns this message.
        openError_ = Trimmed(PQerrorMessage(conn_));
        PQfinish(conn_);
        conn_ = nullptr;
    } else {
        PQsetNoticeProcessor(conn_, DropNotice, nullptr);
    }
}

PgConnection::~PgConnection() {
    if (conn_) PQfinish(conn_);
}

// The source is left with a null conn_, so its destructor does not finish the same connection a
// second time.
PgConnection::PgConnection(PgConnection&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)),
      interrupt_(std::move(other.interrupt_)),
      openError_(std::move(other.openError_)) {}

PgConnection& PgConnection::operator=(PgConnection&& other) noexcept {
    if (this != &other) {
        // The connection this object held is finished before it takes the other's.
        if (conn_) PQfinish(conn_);
        conn_ = std::exchange(other.conn_, nullptr);
        interrupt_ = std::move(other.interrupt_);
        openError_ = std::move(other.openError_);
    }
    return *this;
}

bool PgConnection::IsOpen() const {
    return conn_ != nullptr;
}

PgResult PgConnection::Exec(const std::string& sql, const PgParams& params) {
    if (!conn_) return PgResult::Failure(openError_.empty() ? "not connected" : openError_);
    if (InterruptedNow()) return PgResult::Failure("interrupted");
    std::vector<const char*> values;
    values.reserve(params.size());
    // An empty optional becomes a null pointer, which PQexecParams sends as SQL NULL; with no
    // types given, the server infers each parameter's type, and the results come back as text.
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    PGresult* res = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                 nullptr, nullptr, 0);
    PgResult out;
    // A null result (out of memory or a lost connection) counts as a fatal error; its message then
    // comes from the connection, as there are no result fields to read.
    const ExecStatusType status = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        out.error_ = Trimmed(res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr);
        if (out.error_.empty()) out.error_ = Trimmed(PQerrorMessage(conn_));
        const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
        out.sqlState_ = state ? state : "";
        PQclear(res);
        return out;
    }
    out.ok_ = true;
    const int rows = PQntuples(res), cols = PQnfields(res);
    out.rows_.resize(rows);
    for (int r = 0; r < rows; ++r) {
        out.rows_[r].reserve(cols);
        for (int c = 0; c < cols; ++c)
            out.rows_[r].push_back(
                PQgetisnull(res, r, c) ? std::nullopt : std::optional<std::string>(PQgetvalue(res, r, c)));
    }
    // PQcmdTuples gives an empty string when the command reports no count, which is stored as 0;
    // "3" gives 3.
    const char* affected = PQcmdTuples(res);
    out.affected_ = affected && *affected ? std::strtol(affected, nullptr, 10) : 0;
    PQclear(res);
    return out;
}

PgResult PgConnection::CopyIn(const std::string& sql, const std::string& rows) {
    if (!conn_) return PgResult::Failure(openError_.empty() ? "not connected" : openError_);
    if (InterruptedNow()) return PgResult::Failure("interrupted");
    // Only when the server accepts the COPY does the connection enter the copy-in state and wait
    // for data.
    PGresult* res = PQexec(conn_, sql.c_str());
    const ExecStatusType status = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
    PQclear(res);
    if (status == PGRES_COPY_IN) {
        // All rows go in one PQputCopyData call; if that fails, the copy is ended with an error
        // text so the server aborts it rather than storing a part.
        const bool sent = PQputCopyData(conn_, rows.data(), static_cast<int>(rows.size())) == 1;
        PQputCopyEnd(conn_, sent ? nullptr : "the rows could not be sent");
    }
    // The outcome of the statement; whatever follows it is drained so that the next one starts clean.
    PgResult out = PgResult::Failure(Trimmed(PQerrorMessage(conn_)));
    bool first = true;
    // Only the first result decides the outcome. When the statement was refused, PQexec has
    // already collected its results, so none is found here and the failure keeps the connection's
    // last message without an SQLSTATE.
    while (PGresult* r = PQgetResult(conn_)) {
        if (first) {
            first = false;
            if (PQresultStatus(r) == PGRES_COMMAND_OK) {
                out = PgResult();
                out.ok_ = true;
                const char* affected = PQcmdTuples(r);
                out.affected_ = affected && *affected ? std::strtol(affected, nullptr, 10) : 0;
            } else {
                const char* message = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
                const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
                out = PgResult::Failure(message ? Trimmed(message) : Trimmed(PQerrorMessage(conn_)),
                                        state ? state : "");
            }
        }
        PQclear(r);
    }
    return out;
}

// The cancel object is taken from the live connection, so a closed connection yields null and
// there is nothing to cancel.
std::shared_ptr<PgInterrupt> PgConnection::Interrupter() {
    if (!conn_) return nullptr;
    if (!interrupt_) {
        interrupt_ = std::make_shared<PgInterrupt>();
        interrupt_->cancel_ = PQgetCancel(conn_);
    }
    return interrupt_;
}

PgInterrupt::~PgInterrupt() {
    if (cancel_) PQfreeCancel(cancel_);
}

void PgInterrupt::Interrupt() {
    // The flag is set before the lock is taken, so the owning thread's next Exec or CopyIn fails
    // at once even while this thread waits for cancel_.
    interrupted_.store(true);
    std::lock_guard lock(mutex_);
    // A statement sent after the flag was read finishes, but none follows it.
    char error[256];
    // PQcancel asks the server to stop whatever statement is running now; its error text is not
    // used.
    if (cancel_) PQcancel(cancel_, error, sizeof error);
}

// BEGIN is sent during construction; when it fails (not connected, interrupted), neither Commit
// nor the destructor sends anything more.
PgTransaction::PgTransaction(PgConnection& conn) : conn_(conn), begin_(conn.Exec("BEGIN")) {}

PgTransaction::~PgTransaction() {
    if (begin_.Ok() && !done_) conn_.Exec("ROLLBACK");
}

PgResult PgTransaction::Commit() {
    if (!begin_.Ok()) return begin_;
    // done_ is set before COMMIT is sent, so the destructor never sends ROLLBACK after a commit
    // attempt, whatever its outcome.
    done_ = true;
    return conn_.Exec("COMMIT");
}

std::optional<std::vector<std::pair<std::string, std::string>>> ParseConnInfo(const std::string& conninfo,
                                                                              std::string& error) {
    char* err = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &err);
    if (!options) {
        error = Trimmed(err);
        // libpq allocates the message, so it is released with PQfreemem once copied.
        if (err) PQfreemem(err);
        return std::nullopt;
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    // The option array ends at a null keyword, and only options that the string actually sets have
    // a value, so defaults never appear among the pairs.
    for (const PQconninfoOption* o = options; o->keyword; ++o)
        if (o->val) pairs.emplace_back(o->keyword, o->val);
    PQconninfoFree(options);
    return pairs;
}

std::string WithTimeouts(const std::string& conninfo) {
    // Seconds for a connection attempt; a dead peer is given up after about 20 s of silence.
    static constexpr std::pair<const char*, const char*> kOptions[] = {
        {"connect_timeout", "5"},  {"keepalives_idle", "10"},     {"keepalives_interval", "5"},
        {"keepalives_count", "2"}, {"tcp_user_timeout", "20000"},
    };
    std::string error;
    const auto given = ParseConnInfo(conninfo, error);
    // An unreadable string is passed on unchanged, so PQconnectdb reports the parse error itself.
    if (!given) return conninfo;  // refused before it is used
    const bool uri = conninfo.starts_with("postgresql://") || conninfo.starts_with("postgres://");
    std::string out = conninfo;
    for (const auto& [key, value] : kOptions) {
        // A setting already present in the string wins over the default added here.
        if (std::any_of(given->begin(), given->end(), [&](const auto& pair) { return pair.first == key; }))
            continue;
        if (!uri)
            out += ' ';
        else if (out.find('?') == std::string::npos)
            out += '?';
        else if (out.back() != '?' && out.back() != '&')
            out += '&';
        out += std::string(key) + '=' + value;
    }
    return out;
}

}  // namespace quillo::archive
