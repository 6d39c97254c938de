#pragma once

// A small owner of libpq objects. Every statement goes through PQexecParams with its values as
// parameters, so no outside text ever becomes part of SQL. Failures come back as values (the
// server's message and SQLSTATE); nothing here throws, so a worker thread can use it as it is.
//
// Threads: one connection is used by one thread at a time.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct pg_conn;
struct pg_cancel;

namespace quillo::archive {

using PgParams = std::vector<std::optional<std::string>>;

// The rows of one statement, copied out of libpq (text values; NULL as no value).
class PgResult {
public:
    static PgResult Failure(std::string message, std::string sqlState = {});

    bool Ok() const { return ok_; }
    const std::string& Error() const { return error_; }
    // The five-character SQLSTATE of a server error ("42501": insufficient privilege), else empty.
    const std::string& SqlState() const { return sqlState_; }
    int Rows() const { return static_cast<int>(rows_.size()); }
    const std::optional<std::string>& Value(int row, int col) const { return rows_[row][col]; }
    // Rows that an INSERT, UPDATE or DELETE touched.
    long Affected() const { return affected_; }

private:
    friend class PgConnection;
    bool ok_ = false;
    std::string error_, sqlState_;
    std::vector<std::vector<std::optional<std::string>>> rows_;
    long affected_ = 0;
};

// Stops a connection's work from another thread (a prompt shut-down): the statement running
// now is cancelled on the server, and every later one fails at once without being sent.
// Thread-safe; it may outlive its connection.
class PgInterrupt {
public:
    PgInterrupt() = default;
    ~PgInterrupt();
    PgInterrupt(const PgInterrupt&) = delete;
    PgInterrupt& operator=(const PgInterrupt&) = delete;

    void Interrupt();
    bool Interrupted() const { return interrupted_.load(); }

private:
    friend class PgConnection;
    std::atomic<bool> interrupted_{false};
    std::mutex mutex_;  // cancel_
    pg_cancel* cancel_ = nullptr;
};

class PgConnection {
public:
    // Opens a connection from a libpq connection string or URI; IsOpen and Error tell how it went.
    explicit PgConnection(const std::string& conninfo);
    ~PgConnection();
    PgConnection(PgConnection&& other) noexcept;
    PgConnection& operator=(PgConnection&& other) noexcept;
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    bool IsOpen() const;
    // Why opening failed, as libpq tells it.
    const std::string& Error() const { return openError_; }

    // One statement; $1, $2, … take params in order.
    PgResult Exec(const std::string& sql, const PgParams& params = {});
    // A COPY … FROM STDIN statement (it takes no parameters) fed with rows in COPY's text format.
    PgResult CopyIn(const std::string& sql, const std::string& rows);

    // The connection's interrupter, for another thread to hold (made on the first call, by the
    // thread that uses the connection); null when the connection is not open.
    std::shared_ptr<PgInterrupt> Interrupter();

private:
    bool InterruptedNow() const { return interrupt_ && interrupt_->Interrupted(); }

    pg_conn* conn_ = nullptr;
    std::shared_ptr<PgInterrupt> interrupt_;
    std::string openError_;
};

// Rolls back unless committed: a failed step leaves the server as it was.
class PgTransaction {
public:
    explicit PgTransaction(PgConnection& conn);
    ~PgTransaction();
    PgTransaction(const PgTransaction&) = delete;
    PgTransaction& operator=(const PgTransaction&) = delete;

    // Whether BEGIN succeeded (else its failure is in BeginResult).
    bool Ok() const { return begin_.Ok(); }
    const PgResult& BeginResult() const { return begin_; }
    PgResult Commit();

private:
    PgConnection& conn_;
    PgResult begin_;
    bool done_ = false;
};

// The connection string with libpq's time-outs added where it names none: a connection attempt
// gives up after seconds, and a server that vanished (a network cut) is noticed within seconds
// even while a reply is awaited.
std::string WithTimeouts(const std::string& conninfo);

// The keyword pairs of a connection string or URI; none when libpq cannot read it (reason in error).
std::optional<std::vector<std::pair<std::string, std::string>>> ParseConnInfo(const std::string& conninfo,
                                                                              std::string& error);

}  // namespace quillo::archive
