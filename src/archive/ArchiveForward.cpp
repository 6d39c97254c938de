#include "archive/ArchiveForward.h"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <set>

#include "archive/ArchiveSchema.h"
#include "archive/Pg.h"
#include "core/DateTime.h"
#include "core/Tr.h"
#include "model/Bundle.h"
#include "model/Groups.h"
#include "model/Params.h"
#include "model/Units.h"
#include "storage/MeasFile.h"
#include "storage/Sqlite.h"

namespace quillo::archive {
namespace {

constexpr int kBatchRows = 50000;

// The month files of the data directory, in calendar order.
std::vector<std::string> MonthFiles(const std::string& dataDir) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dataDir, ec)) {
        const std::string name = entry.path().filename().string();
        int year = 0, month = 0;
        char tail[8] = {};
        if (name.size() == 11 && std::sscanf(name.c_str(), "%4d-%2d%7s", &year, &month, tail) == 3 &&
            std::string(tail) == ".mdb" && month >= 1 && month <= 12 && name == [&] {
                char want[32];
                std::snprintf(want, sizeof want, "%04d-%02d.mdb", year, month);
                return std::string(want);
            }())
            files.push_back(name);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// How far the server holds a month file: the row id of the last record sent, and that row's
// fingerprint (none from a server that kept no fingerprints yet).
struct ServerMark {
    std::int64_t row = 0;
    std::optional<std::string> key;
};

// The server's marks of this site, by month file.
std::string ServerMarks(PgConnection& conn, const std::string& siteId,
                        std::map<std::string, ServerMark>& marks) {
    const PgResult r =
        conn.Exec("SELECT month_file, last_row, last_key FROM progress WHERE site_id = $1", {siteId});
    if (!r.Ok()) return trf("The archive server refused to read the progress: %s", r.Error().c_str());
    for (int i = 0; i < r.Rows(); ++i) marks[*r.Value(i, 0)] = {std::stoll(*r.Value(i, 1)), r.Value(i, 2)};
    return {};
}

// A fingerprint of one stored record (IDDev, IDCh, MeasDate, BinData from column first on):
// FNV-1a over the fields as stored, so that another record under the same row id differs.
std::string RowKey(SQLite::Statement& row, int first) {
    std::uint64_t h = 14695981039346656037ull;
    auto mix = [&h](const void* data, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    };
    const std::int64_t dev = row.getColumn(first).getInt64(), ch = row.getColumn(first + 1).getInt64();
    const double when = row.getColumn(first + 2).getDouble();
    mix(&dev, sizeof dev);
    mix(&ch, sizeof ch);
    mix(&when, sizeof when);
    const SQLite::Column blob = row.getColumn(first + 3);
    mix(blob.getBlob(), static_cast<std::size_t>(blob.getBytes()));
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// Big-endian, as COPY's binary format has its numbers.
template <class T>
void AppendBig(std::string& out, T value) {
    for (int shift = 8 * (static_cast<int>(sizeof(T)) - 1); shift >= 0; shift -= 8)
        out += static_cast<char>((static_cast<std::uint64_t>(value) >> shift) & 0xff);
}

// The start of COPY's binary format: signature, flags, no header extension.
void AppendCopyHeader(std::string& out) {
    out.append("PGCOPY\n\377\r\n\0", 11);
    AppendBig<std::int32_t>(out, 0);
    AppendBig<std::int32_t>(out, 0);
}

// One record as a row of COPY's binary format (serial, channel set, time, data block). The time
// is the one ServerTime writes (to the millisecond), as microseconds from 2000-01-01, so that a
// record has the same key however it was sent.
void AppendRecord(std::string& out, std::int64_t serial, std::uint16_t channelSet, TDateTime when,
                  const SQLite::Column& blob) {
    static const TDateTime kYear2000 = EncodeDate(2000, 1, 1);
    const DateTimeParts p = DecodeDateTime(when);
    const auto days =
        static_cast<std::int64_t>(EncodeDate(p.date.year, p.date.month, p.date.day) - kYear2000);
    const std::int64_t ms =
        ((days * 24 + p.time.hour) * 60 + p.time.minute) * 60000 + p.time.second * 1000 + p.time.msec;
    AppendBig<std::int16_t>(out, 4);
    AppendBig<std::int32_t>(out, 8);
    AppendBig<std::int64_t>(out, serial);
    AppendBig<std::int32_t>(out, 4);
    AppendBig<std::int32_t>(out, channelSet);
    AppendBig<std::int32_t>(out, 8);
    AppendBig<std::int64_t>(out, ms * 1000);
    AppendBig<std::int32_t>(out, blob.getBytes());
    out.append(static_cast<const char*>(blob.getBlob()), static_cast<std::size_t>(blob.getBytes()));
}

// The logger serial number of each local device (devices without one are left out).
std::map<int, std::int64_t> Serials(TMainDBParamsV4& bundle) {
    std::map<int, std::int64_t> serials;
    for (TUnitV4* d : bundle.Units().Devices(true))
        if (d->SerialNumber() != 0) serials[d->IDPhDev()] = static_cast<std::uint32_t>(d->SerialNumber());
    return serials;
}

// A double as text that reads back as the same double.
std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// The configuration as the server's tables hold it, replaced whole in one transaction.
std::string ForwardConfiguration(TMainDBParamsV4& bundle, PgConnection& conn, const std::string& site) {
    PgTransaction tx(conn);
    if (!tx.Ok()) return tx.BeginResult().Error();
    auto opt = [](bool has, const std::string& v) {
        return has ? std::optional<std::string>(v) : std::nullopt;
    };
    for (TUnitV4* d : bundle.Units().Devices(true)) {
        if (d->SerialNumber() == 0) continue;
        const std::string serial = std::to_string(static_cast<std::uint32_t>(d->SerialNumber()));
        PgResult r = conn.Exec(
            "INSERT INTO loggers (site_id, serial, type_id, name, device_id, address, deleted)"
            " VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (site_id, serial) DO UPDATE SET"
            " type_id = EXCLUDED.type_id, name = EXCLUDED.name, device_id = EXCLUDED.device_id,"
            " address = EXCLUDED.address, deleted = EXCLUDED.deleted",
            {site, serial, std::to_string(d->IDType()), d->Name(), std::to_string(d->IDPhDev()),
             std::to_string(d->Address()), std::string(d->Deleted() ? "true" : "false")});
        if (!r.Ok()) return r.Error();
        for (const auto& in : d->AllInputs()) {
            if (in->ChannelBit() <= 0) continue;
            const int input = std::countr_zero(static_cast<std::uint32_t>(in->ChannelBit()));
            r = conn.Exec(
                "INSERT INTO channels (site_id, serial, input, name, unit, decimals, range_low, range_high,"
                " deleted, channel_id, decimal_divisor, no_col, ustate)"
                " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)"
                " ON CONFLICT (site_id, serial, input) DO UPDATE SET name = EXCLUDED.name,"
                " unit = EXCLUDED.unit, decimals = EXCLUDED.decimals, range_low = EXCLUDED.range_low,"
                " range_high = EXCLUDED.range_high, deleted = EXCLUDED.deleted,"
                " channel_id = EXCLUDED.channel_id, decimal_divisor = EXCLUDED.decimal_divisor,"
                " no_col = EXCLUDED.no_col, ustate = EXCLUDED.ustate",
                {site, serial, std::to_string(input), in->Name(), in->Unit(),
                 opt(in->DecimalDivisor() > 0, std::to_string(in->DisplayDecimals())), Number(in->MinValue()),
                 Number(in->MaxValue()), std::string(in->Deleted() || d->Deleted() ? "true" : "false"),
                 std::to_string(in->IDLogDev()), std::to_string(in->DecimalDivisor()),
                 std::to_string(in->NoCol()), std::to_string(static_cast<int>(in->UState()))});
            if (!r.Ok()) return r.Error();
        }
    }
    // Groups change as a whole (members move, groups go): the site's groups are written anew.
    PgResult r = conn.Exec("DELETE FROM groups WHERE site_id = $1", {site});
    if (!r.Ok()) return r.Error();
    int groupPosition = 0;
    for (TGroup* g : bundle.Groups().Groups()) {
        r = conn.Exec(
            "INSERT INTO groups (site_id, name, active, position) VALUES ($1, $2, $3, $4)",
            {site, g->Name(), std::string(g->Active() ? "true" : "false"), std::to_string(groupPosition++)});
        if (!r.Ok()) return r.Error();
        int memberPosition = 0;
        for (const TDevGroup& m : g->Members()) {
            if (!m.Channel || m.Channel->Device().SerialNumber() == 0 || m.Channel->ChannelBit() <= 0)
                continue;
            r = conn.Exec(
                "INSERT INTO group_members (site_id, group_name, serial, input, position)"
                " VALUES ($1, $2, $3, $4, $5) ON CONFLICT DO NOTHING",
                {site, g->Name(),
                 std::to_string(static_cast<std::uint32_t>(m.Channel->Device().SerialNumber())),
                 std::to_string(std::countr_zero(static_cast<std::uint32_t>(m.Channel->ChannelBit()))),
                 std::to_string(memberPosition++)});
            if (!r.Ok()) return r.Error();
        }
    }
    r = tx.Commit();
    return r.Ok() ? std::string() : r.Error();
}

// Where reading a month file stands between batches.
struct BatchEnd {
    std::int64_t cursor = 0;  // the last row read
    bool held = false;        // a record that could not be sent was met: the mark stays before it
    ServerMark mark;          // what the server is to hold after the batch
};

// One batch of a month file's records in COPY's text form, and the mark that goes with it.
struct Batch {
    std::string copy;
    std::set<int> months;  // of the records' times (their partitions)
    TDateTime newest = 0;
    std::int64_t taken = 0, sendable = 0;
    BatchEnd end;
    long added = 0;  // records the server took (set when sent)
};

Batch ReadBatch(SQLite::Statement& rows, const std::map<int, std::int64_t>& serials, const BatchEnd& from) {
    Batch batch;
    batch.end = from;
    AppendCopyHeader(batch.copy);
    rows.reset();
    rows.bind(1, static_cast<std::int64_t>(from.cursor));
    rows.bind(2, kBatchRows);
    while (rows.executeStep()) {
        batch.end.cursor = rows.getColumn(0).getInt64();
        ++batch.taken;
        const auto serial = serials.find(rows.getColumn(1).getInt());
        if (serial == serials.end()) {
            batch.end.held = true;
            continue;
        }
        ++batch.sendable;
        if (!batch.end.held) batch.end.mark = {batch.end.cursor, RowKey(rows, 1)};
        const TDateTime when = rows.getColumn(3).getDouble();
        batch.months.insert(MonthIndex(when));
        batch.newest = std::max(batch.newest, when);
        AppendRecord(batch.copy, serial->second, static_cast<std::uint16_t>(rows.getColumn(2).getInt()), when,
                     rows.getColumn(4));
    }
    return batch;
}

// Sends one batch and its mark in one server transaction; empty or the server's reason.
std::string SendBatch(PgConnection& conn, const std::string& site, const std::string& file, Batch& batch) {
    for (const int m : batch.months)
        if (std::string e = EnsureMonthPartition(conn, m / 12, m % 12 + 1); !e.empty()) return e;
    PgTransaction tx(conn);
    if (!tx.Ok()) return tx.BeginResult().Error();
    PgResult r = conn.Exec(
        "CREATE TEMP TABLE IF NOT EXISTS quillo_batch (serial bigint, channel_set integer,"
        " meas_time timestamp, data bytea) ON COMMIT DELETE ROWS");
    if (!r.Ok()) return r.Error();
    AppendBig<std::int16_t>(batch.copy, -1);  // the end of the rows
    if (r = conn.CopyIn("COPY quillo_batch FROM STDIN (FORMAT binary)", batch.copy); !r.Ok())
        return r.Error();
    // New records are the rule: a plain insert first (it spares the server a conflict check per
    // row); only when the server holds some of them already (a mark that went back) the batch is
    // inserted again leaving those out.
    if (r = conn.Exec("SAVEPOINT quillo_plain"); !r.Ok()) return r.Error();
    const std::string insert =
        "INSERT INTO records (site_id, serial, channel_set, meas_time, data)"
        " SELECT $1, serial, channel_set, meas_time, data FROM quillo_batch";
    r = conn.Exec(insert, {site});
    if (!r.Ok() && r.SqlState() == "23505") {
        if (r = conn.Exec("ROLLBACK TO SAVEPOINT quillo_plain"); !r.Ok()) return r.Error();
        r = conn.Exec(insert + " ON CONFLICT DO NOTHING", {site});
    }
    if (!r.Ok()) return r.Error();
    batch.added = r.Affected();
    r = conn.Exec("UPDATE sites SET last_record = greatest(last_record, $2::timestamp) WHERE site_id = $1",
                  {site, ServerTime(batch.newest)});
    if (!r.Ok()) return r.Error();
    r = conn.Exec(
        "INSERT INTO progress (site_id, month_file, last_row, last_key) VALUES ($1, $2, $3, $4)"
        " ON CONFLICT (site_id, month_file) DO UPDATE SET last_row = EXCLUDED.last_row,"
        " last_key = EXCLUDED.last_key, updated = now()",
        {site, file, std::to_string(batch.end.mark.row), batch.end.mark.key});
    if (!r.Ok()) return r.Error();
    r = tx.Commit();
    return r.Ok() ? std::string() : r.Error();
}

// Walks one month file past its mark; with conn, sends each batch with its new mark.
//
// A record of a device without a serial number cannot be sent (the server knows loggers only by
// it). The mark stops before the first such record, so that it is sent once the device has its
// serial number; what follows it is sent now and, the mark held, again by later runs (the server
// leaves those out).
std::string WalkMonth(const std::string& dataDir, const std::string& site,
                      const std::map<int, std::int64_t>& serials, ServerMark mark, PgConnection* conn,
                      MonthBacklog& month) {
    std::string error;
    const auto db = OpenSqlite(std::filesystem::path(dataDir) / month.file, SqliteOpen::ReadOnly, error);
    if (!db) return error;
    try {
        // The mark holds only while the row under it is the record that was sent: a file put
        // back from an older copy (shorter, or grown again since) has other records under those
        // row ids, so the whole file is sent again and the server leaves out what it holds.
        if (mark.row > 0) {
            SQLite::Statement at(*db, "SELECT IDDev, IDCh, MeasDate, BinData FROM Measure WHERE rowid = ?1");
            at.bind(1, static_cast<std::int64_t>(mark.row));
            if (!at.executeStep() || (mark.key && RowKey(at, 0) != *mark.key)) mark = {};
        }
        SQLite::Statement count(*db, "SELECT IDDev, count(*) FROM Measure WHERE rowid > ?1 GROUP BY IDDev");
        count.bind(1, static_cast<std::int64_t>(mark.row));
        while (count.executeStep()) {
            const std::int64_t n = count.getColumn(1).getInt64();
            month.waiting += n;
            if (!serials.contains(count.getColumn(0).getInt())) month.unknown += n;
        }
        if (!conn) return {};
        SQLite::Statement rows(*db,
                               "SELECT rowid, IDDev, IDCh, MeasDate, BinData FROM Measure WHERE rowid > ?1"
                               " ORDER BY rowid LIMIT ?2");
        // The next batch is read and encoded while the server takes the current one.
        Batch batch = ReadBatch(rows, serials, {mark.row, false, mark});
        while (batch.taken > 0) {
            std::future<Batch> following =
                std::async(std::launch::async,
                           [&rows, &serials, from = batch.end] { return ReadBatch(rows, serials, from); });
            if (batch.sendable > 0) {
                const std::string e = SendBatch(*conn, site, month.file, batch);
                if (!e.empty()) {
                    following.wait();
                    return e;
                }
                month.sent += batch.added;
                month.waiting -= batch.sendable;
            }
            batch = following.get();
        }
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

ForwardResult Walk(TMainDBParamsV4& bundle, PgConnection& conn, bool send) {
    ForwardResult result;
    const std::string site = bundle.Params().ArchiveSiteId();
    if (send) {
        if (std::string e = ForwardConfiguration(bundle, conn, site); !e.empty()) {
            result.error = trf("The archive server refused the configuration: %s", e.c_str());
            return result;
        }
    }
    std::map<std::string, ServerMark> marks;
    if ((result.error = ServerMarks(conn, site, marks)).empty()) {
        const auto serials = Serials(bundle);
        for (const std::string& file : MonthFiles(bundle.DataDir())) {
            MonthBacklog& month = result.months.emplace_back();
            month.file = file;
            const auto mark = marks.find(file);
            if (std::string e = WalkMonth(bundle.DataDir(), site, serials,
                                          mark == marks.end() ? ServerMark{} : mark->second,
                                          send ? &conn : nullptr, month);
                !e.empty()) {
                result.error = file + ": " + e;
                break;
            }
        }
    }
    // The backlog as this run leaves it, for the supervisors who look at the server only.
    if (send && result.error.empty()) {
        std::int64_t waiting = 0;
        for (const MonthBacklog& m : result.months) waiting += m.waiting;
        const PgResult r = conn.Exec("UPDATE sites SET backlog = $2, backlog_at = now() WHERE site_id = $1",
                                     {site, std::to_string(waiting)});
        if (!r.Ok()) result.error = trf("The archive server refused the backlog: %s", r.Error().c_str());
    }
    return result;
}

}  // namespace

bool JoinedAsSite(TMainDBParamsV4& bundle) {
    // A reader has no site name.
    return !bundle.Params().ArchiveServer().empty() && !bundle.Params().ArchiveSiteId().empty() &&
           !bundle.Params().ArchiveSite().empty();
}

std::optional<PgConnection> ConnectJoined(TMainDBParamsV4& bundle, std::string& error) {
    if (!JoinedAsSite(bundle)) {
        error = tr("This data directory has not joined an archive (quillo-cli archive join).");
        return std::nullopt;
    }
    PgConnection conn(bundle.Params().ArchiveServer());
    if (!conn.IsOpen()) {
        error = trf("Cannot reach the archive server: %s", conn.Error().c_str());
        return std::nullopt;
    }
    if (error = CheckSchemaVersion(conn); !error.empty()) return std::nullopt;
    return conn;
}

ForwardResult ArchiveBacklog(TMainDBParamsV4& bundle, PgConnection& conn) {
    return Walk(bundle, conn, false);
}

ForwardResult ForwardArchive(TMainDBParamsV4& bundle, PgConnection& conn) {
    return Walk(bundle, conn, true);
}

}  // namespace quillo::archive
