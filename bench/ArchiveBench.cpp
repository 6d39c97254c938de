// Central archive benchmark, against a throwaway PostgreSQL server started for the run.
//
// forward_ratio: records per second of "quillo-cli archive forward" for a year of one logger of
// 8 channels at one-minute records (525,600 records in twelve month files), forwarding as a site
// login (the site role, row-level security in force, as a PC forwards), divided by the rate of a
// bare COPY of the same rows into the same table by the archive's owner (the rows already in
// memory as COPY text). Each side gets a fresh database of the same server; best of the rounds.
//
// sites_ratio: the time for eight sites (eight data directories, each a month of that logger)
// forwarding at once, eight processes, divided by eight times the time of one alone.
//
// bytes_per_record: the month partitions of table records with their index (after VACUUM)
// divided by the records they hold, the figure the README's capacity paragraph rests on.
//
// The server runs with fsync off (a throwaway cluster), for both sides alike.
// The last line is "RESULT forward_ratio=... sites_ratio=... bytes_per_record=... ...".

#include <SQLiteCpp/Statement.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchCommon.h"
#include "archive/Pg.h"
#include "common/PgTestServer.h"
#include "common/TestProcess.h"
#include "core/DateTime.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"
#include "model/Units.h"
#include "storage/MeasFile.h"
#include "storage/Sqlite.h"

extern char** environ;

using namespace quillo;
using namespace quillo::bench;
namespace fs = std::filesystem;
using quillo::archive::PgConnection;
using quillo::archive::PgResult;
using quillo::testutil::PgTestServer;
using quillo::testutil::RunShell;

namespace {

constexpr int kYear = 2011;
constexpr int kLoggerType = 1;  // panel mounted, 8 inputs
constexpr std::int32_t kSerial = 4711;
constexpr std::uint16_t kChannelSet = 0x03FF;  // inputs 0..7 and both flag words
constexpr std::int64_t kYearRecords = 365 * 1440;
constexpr int kSiteMonth = 3;
constexpr std::int64_t kMonthRecords = 31 * 1440;
constexpr int kSites = 8;

// main.mdb with the one logger, then the month files of the given months, a record a minute.
void MakeDataDir(const fs::path& dir, const TTypeListV4& types, int firstMonth, int lastMonth) {
    {
        TMainDBParamsV4 bundle(types, dir.string() + "/", false);
        Check(bundle.OpenOrCreate() == TMainDBParamsV4::OpenResult::Created, "main.mdb");
        Check(bundle.LoadAll() == 0, "load");
        TUnitV4& u = bundle.Units().AddNew(types.TypeById(kLoggerType), 1);
        u.SetSerialNumber(kSerial);
        Check(bundle.Units().StoreAll() == 0, "device");
    }
    for (int month = firstMonth; month <= lastMonth; ++month) {
        const TDateTime first = EncodeDate(kYear, month, 1);
        const int minutes = DaysInMonth(kYear, month) * 1440;
        auto db = BeginMonthFile(dir / MonthFileName(first));
        std::string error;
        {
            SqliteStmt ins = PrepareStmt(db->getHandle(), kMeasureInsertSql, error);
            Check(ins != nullptr, error);
            for (int i = 0; i < minutes; ++i) {
                TDBMeasRec rec;
                rec.MeasDate = first + i / 1440.0;
                rec.IDDev = 1;
                rec.IDCh = kChannelSet;
                std::vector<std::int16_t> words;
                for (int k = 0; k < 8; ++k)
                    words.push_back(static_cast<std::int16_t>(40 + (i * (k + 1)) % 160));
                words.push_back(0);  // flag words A and B: no errors
                words.push_back(0);
                Check(SetMeasData(rec, words, 0x5555), "data block");
                InsertRow(ins.get(), rec);
            }
        }
        Check(sqlite3_exec(db->getHandle(), "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "commit");
    }
}

std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

// Runs quillo-cli on the data directory; its standard output (standard error after it).
std::string Cli(const fs::path& dir, const std::string& args) {
    const auto run = RunShell(Quote(QUILLO_CLI_PATH) + " -b " + Quote(dir.string()) + " " + args + " 2>&1");
    Check(run.status == 0, "quillo-cli " + args + ":\n" + run.out);
    return run.out;
}

std::string One(PgConnection& conn, const std::string& sql) {
    const PgResult r = conn.Exec(sql);
    Check(r.Ok() && r.Rows() == 1 && r.Value(0, 0), sql + ": " + r.Error());
    return *r.Value(0, 0);
}

void Exec(PgConnection& conn, const std::string& sql, const archive::PgParams& params = {}) {
    const PgResult r = conn.Exec(sql, params);
    Check(r.Ok(), sql + ": " + r.Error());
}

// The login of site n, a member of the site role.
std::string SiteLogin(int n) {
    return "bench_site" + std::to_string(n);
}

// A fresh database with the archive set up; its owner's connection string.
std::string FreshArchive(const std::string& name) {
    PgTestServer& server = PgTestServer::Instance();
    const std::string conninfo = server.NewDatabase(name);
    Check(!conninfo.empty(), "database " + name);
    const auto setup =
        RunShell(Quote(QUILLO_CLI_PATH) + " archive setup --server " + Quote(conninfo) + " 2>&1");
    Check(setup.status == 0, "archive setup: " + setup.out);
    PgConnection admin(conninfo);
    // Roles belong to the cluster: made once, when the first setup has made the site role.
    for (int n = 1; n <= kSites; ++n)
        Exec(admin, "DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '" + SiteLogin(n) +
                        "') THEN CREATE ROLE " + SiteLogin(n) + " LOGIN IN ROLE quillo_site; END IF; END $$");
    return conninfo;
}

// Joins the directory as site n through its login, and maps the login to the site.
void JoinSite(const std::string& adminInfo, const std::string& dbName, const fs::path& dir, int n) {
    const std::string login = PgTestServer::Instance().ConnInfo(dbName, SiteLogin(n));
    Cli(dir, "archive join --server " + Quote(login) + " --site " + Quote("Site " + std::to_string(n)) +
                 " >/dev/null");
    PgConnection admin(adminInfo);
    Exec(admin, "INSERT INTO site_logins SELECT $1, site_id FROM sites WHERE name = $2",
         {SiteLogin(n), "Site " + std::to_string(n)});
}

// Forwards the directory with quillo-cli and checks the total it reports.
void Forward(const fs::path& dir, std::int64_t expected) {
    const std::string out = Cli(dir, "archive forward");
    const std::string want = "total\t" + std::to_string(expected) + "\n";
    Check(out.size() >= want.size() && out.compare(out.size() - want.size(), want.size(), want) == 0,
          "forward did not send every record:\n" + out);
}

// Every record of the year's month files in order: its channel set, time and data block.
template <class F>
void ForEachRow(const fs::path& dir, F&& f) {
    for (int month = 1; month <= 12; ++month) {
        std::string error;
        const auto db =
            OpenSqlite(dir / MonthFileName(EncodeDate(kYear, month, 1)), SqliteOpen::ReadOnly, error);
        Check(db != nullptr, error);
        SQLite::Statement rows(*db, "SELECT IDCh, MeasDate, BinData FROM Measure ORDER BY rowid");
        while (rows.executeStep()) {
            f(rows.getColumn(0).getInt(), rows.getColumn(1).getDouble(), rows.getColumn(2));
        }
    }
}

// The COPY text of the rows of the directory's month files, as the owner sends them.
std::string CopyText(const fs::path& dir, const std::string& siteId) {
    std::string text;
    text.reserve(static_cast<std::size_t>(kYearRecords) * 110);
    ForEachRow(dir, [&](int channelSet, TDateTime when, const SQLite::Column& blob) {
        const DateTimeParts p = DecodeDateTime(when);
        char head[160];
        std::snprintf(head, sizeof head, "%s\t%d\t%d\t%04d-%02d-%02d %02d:%02d:%02d.%03d\t\\\\x",
                      siteId.c_str(), kSerial, channelSet, p.date.year, p.date.month, p.date.day, p.time.hour,
                      p.time.minute, p.time.second, p.time.msec);
        text += head;
        const auto* bytes = static_cast<const unsigned char*>(blob.getBlob());
        static const char digits[] = "0123456789abcdef";
        for (int i = 0; i < blob.getBytes(); ++i) {
            text += digits[bytes[i] >> 4];
            text += digits[bytes[i] & 15];
        }
        text += '\n';
    });
    return text;
}

double ForwardYear(const fs::path& dir) {
    const std::string db = "bench_forward";
    const std::string admin = FreshArchive(db);
    JoinSite(admin, db, dir, 1);
    const auto t0 = Clock::now();
    Forward(dir, kYearRecords);
    const double rate = static_cast<double>(kYearRecords) / Seconds(t0, Clock::now());
    PgConnection conn(admin);
    Check(One(conn, "SELECT count(*) FROM records") == std::to_string(kYearRecords), "records on the server");
    return rate;
}

template <class T>
void Big(std::string& out, T value) {
    for (int shift = 8 * (static_cast<int>(sizeof(T)) - 1); shift >= 0; shift -= 8)
        out += static_cast<char>((static_cast<std::uint64_t>(value) >> shift) & 0xff);
}

// The same rows in COPY's binary format (the faster of the two for the server to take).
std::string CopyBinary(const fs::path& dir, const std::string& siteId) {
    std::string text("PGCOPY\n\377\r\n\0", 11);
    Big<std::int32_t>(text, 0);
    Big<std::int32_t>(text, 0);
    std::string uuid;
    for (std::size_t i = 0; i < siteId.size(); ++i)
        if (siteId[i] != '-') {
            uuid += static_cast<char>(std::stoi(siteId.substr(i, 2), nullptr, 16));
            ++i;
        }
    const TDateTime y2000 = EncodeDate(2000, 1, 1);
    ForEachRow(dir, [&](int channelSet, TDateTime when, const SQLite::Column& blob) {
        const DateTimeParts p = DecodeDateTime(when);
        const auto days =
            static_cast<std::int64_t>(EncodeDate(p.date.year, p.date.month, p.date.day) - y2000);
        const std::int64_t ms =
            ((days * 24 + p.time.hour) * 60 + p.time.minute) * 60000 + p.time.second * 1000 + p.time.msec;
        Big<std::int16_t>(text, 5);
        Big<std::int32_t>(text, 16);
        text += uuid;
        Big<std::int32_t>(text, 8);
        Big<std::int64_t>(text, kSerial);
        Big<std::int32_t>(text, 4);
        Big<std::int32_t>(text, channelSet);
        Big<std::int32_t>(text, 8);
        Big<std::int64_t>(text, ms * 1000);
        Big<std::int32_t>(text, blob.getBytes());
        text.append(static_cast<const char*>(blob.getBlob()), static_cast<std::size_t>(blob.getBytes()));
    });
    Big<std::int16_t>(text, -1);
    return text;
}

double CopyYear(const fs::path& dir, bool binary) {
    const std::string admin = FreshArchive("bench_copy");
    PgConnection conn(admin);
    const std::string siteId = "00000000-0000-4000-8000-000000000001";
    Exec(conn, "INSERT INTO sites (site_id, name) VALUES ($1, 'Copy')", {siteId});
    for (int month = 1; month <= 12; ++month)
        Exec(conn, "SELECT quillo_month_partition(make_date(" + std::to_string(kYear) + ", " +
                       std::to_string(month) + ", 1))");
    const std::string text = binary ? CopyBinary(dir, siteId) : CopyText(dir, siteId);
    const auto t0 = Clock::now();
    const PgResult r =
        conn.CopyIn(std::string("COPY records (site_id, serial, channel_set, meas_time, data) FROM "
                                "STDIN") +
                        (binary ? " (FORMAT binary)" : ""),
                    text);
    const double rate = static_cast<double>(kYearRecords) / Seconds(t0, Clock::now());
    Check(r.Ok(), "COPY: " + r.Error());
    Check(One(conn, "SELECT count(*) FROM records") == std::to_string(kYearRecords), "records copied");
    return rate;
}

struct Size {
    double total = 0, index = 0;
};

// Bytes per record of the month partitions (heap, TOAST, maps, index) after VACUUM.
Size BytesPerRecord() {
    PgConnection conn(PgTestServer::Instance().ConnInfo("bench_forward"));
    Exec(conn, "VACUUM ANALYZE records");
    const std::string parts = " FROM pg_inherits WHERE inhparent = 'records'::regclass";
    const double total = std::stod(One(conn, "SELECT sum(pg_total_relation_size(inhrelid))" + parts));
    const double index = std::stod(One(conn, "SELECT sum(pg_indexes_size(inhrelid))" + parts));
    const double rows = std::stod(One(conn, "SELECT count(*) FROM records"));
    return {total / rows, index / rows};
}

// Seconds for the sites' directories forwarding at once (one process each).
double ForwardSites(const std::vector<fs::path>& dirs, const std::string& db) {
    const std::string admin = FreshArchive(db);
    for (std::size_t i = 0; i < dirs.size(); ++i) JoinSite(admin, db, dirs[i], static_cast<int>(i) + 1);
    std::vector<std::thread> runs;
    std::vector<std::string> failures(dirs.size());
    const auto t0 = Clock::now();
    for (std::size_t i = 0; i < dirs.size(); ++i)
        runs.emplace_back([&, i] {
            try {
                Forward(dirs[i], kMonthRecords);
            } catch (const std::exception& e) {
                failures[i] = e.what();
            }
        });
    for (std::thread& t : runs) t.join();
    const double seconds = Seconds(t0, Clock::now());
    for (const std::string& f : failures) Check(f.empty(), f);
    PgConnection conn(admin);
    Check(One(conn, "SELECT count(*) FROM records") ==
              std::to_string(kMonthRecords * std::int64_t(dirs.size())),
          "records of the sites on the server");
    return seconds;
}

struct Run {
    double seconds = 0;
    double rssMb = 0;  // the process's peak resident size
};

// quillo-cli as a process of its own, timed, with its peak memory; its output in a file. (The
// peak a child reports starts from this process's size, which it shares until it runs the
// program: this process keeps no report in memory.)
Run RunCli(const std::vector<std::string>& args, const fs::path& log) {
    std::vector<std::string> all = {QUILLO_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const auto t0 = Clock::now();
    Check(posix_spawn(&pid, QUILLO_CLI_PATH, &actions, nullptr, argv.data(), environ) == 0, "spawn");
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    Check(wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0,
          "quillo-cli " + args.front() + " failed");
    Run run;
    run.seconds = Seconds(t0, Clock::now());
    run.rssMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return run;
}

// A year's report of the 8 channels' group from the central archive against the same report from
// the month files (the same bytes, checked), and the peak memory of both.
int ReportBench(const fs::path& scratchYear, const TTypeListV4& types) {
    MakeDataDir(scratchYear, types, 1, 12);
    Cli(scratchYear,
        "group-add Year 0x10001 0x10002 0x10004 0x10008 0x10010 0x10020 0x10040 0x10080 >/dev/null");
    const std::string db = "bench_report";
    const std::string admin = FreshArchive(db);
    JoinSite(admin, db, scratchYear, 1);
    Forward(scratchYear, kYearRecords);
    const fs::path localOut = scratchYear.parent_path() / "local.csv",
                   archiveOut = scratchYear.parent_path() / "archive.csv";
    auto report = [&](const std::string& from, const std::string& to, bool archive) {
        const fs::path& log = archive ? archiveOut : localOut;
        std::vector<std::string> args = {
            "-b", scratchYear.string(), "report", "--group", "Year", "--from", from, "--to",
            to,   "--format",           "csv"};
        if (archive) args.insert(args.end(), {"--source", "archive"});
        return RunCli(args, log);
    };
    const std::string first = std::to_string(kYear) + "-01-01 00:00:00",
                      last = std::to_string(kYear) + "-12-31 23:59:59",
                      monthEnd = std::to_string(kYear) + "-01-31 23:59:59";
    Run local, archive;
    local.seconds = archive.seconds = 1e9;
    for (int round = 0; round < 2; ++round) {
        const Run l = report(first, last, false), a = report(first, last, true);
        Check(
            fs::file_size(localOut) > 0 &&
                RunShell("cmp -s " + Quote(localOut.string()) + " " + Quote(archiveOut.string())).status == 0,
            "the archive's report differs from the local one");
        if (l.seconds < local.seconds) local = l;
        if (a.seconds < archive.seconds) archive = a;
    }
    const Run archiveMonth = report(first, monthEnd, true), localMonth = report(first, monthEnd, false);
    std::printf(
        "report of a year, 8 channels (%lld rows): month files %.2f s (%.1f MB), central archive %.2f s "
        "(%.1f MB); a month: %.1f MB and %.1f MB\n",
        static_cast<long long>(kYearRecords), local.seconds, local.rssMb, archive.seconds, archive.rssMb,
        localMonth.rssMb, archiveMonth.rssMb);
    std::printf(
        "RESULT archive_report_ratio=%.3f local_year_s=%.2f archive_year_s=%.2f rss_local_year_mb=%.1f "
        "rss_archive_year_mb=%.1f rss_local_month_mb=%.1f rss_archive_month_mb=%.1f\n",
        archive.seconds / local.seconds, local.seconds, archive.seconds, local.rssMb, archive.rssMb,
        localMonth.rssMb, archiveMonth.rssMb);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        PgTestServer& server = PgTestServer::Instance();
        if (server.Missing()) {
            std::printf("archive: skipped, %s\n", server.Problem().c_str());
            return 0;
        }
        Check(server.Started(), server.Problem());
        ScratchDir scratch;
        const auto types = TTypeListV4::BuildTypes();
        // "report": the central archive as a report's source (run by scripts/bench report).
        if (argc > 1 && std::string(argv[1]) == "report") return ReportBench(scratch.Fresh("year"), *types);
        auto t0 = Clock::now();
        const fs::path year = scratch.Fresh("year");
        MakeDataDir(year, *types, 1, 12);
        const fs::path month = scratch.Fresh("month");
        MakeDataDir(month, *types, kSiteMonth, kSiteMonth);
        std::vector<fs::path> sites;
        for (int n = 1; n <= kSites; ++n) {
            sites.push_back(scratch.Fresh("site" + std::to_string(n)));
            fs::copy(month, sites.back(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        }
        std::printf(
            "fixture: one logger of 8 channels, a record a minute: a year (%lld records) and %d "
            "sites of a month (%lld records each), in %.1f s\n",
            static_cast<long long>(kYearRecords), kSites, static_cast<long long>(kMonthRecords),
            Seconds(t0, Clock::now()));

        double forward = 0, copyText = 0, copyBinary = 0;
        // Best of the rounds, taking turns at going first.
        for (int round = 0; round < 2; ++round) {
            if (round % 2 == 0) {
                copyText = std::max(copyText, CopyYear(year, false));
                copyBinary = std::max(copyBinary, CopyYear(year, true));
                forward = std::max(forward, ForwardYear(year));
            } else {
                forward = std::max(forward, ForwardYear(year));
                copyBinary = std::max(copyBinary, CopyYear(year, true));
                copyText = std::max(copyText, CopyYear(year, false));
            }
        }
        // The baseline is the faster bare COPY.
        const double copy = std::max(copyText, copyBinary);
        const Size size = BytesPerRecord();
        std::printf(
            "year: bare COPY %.0f records/s (text %.0f, binary %.0f), archive forward %.0f records/s, ratio "
            "%.3f\n",
            copy, copyText, copyBinary, forward, forward / copy);
        std::printf("size on the server: %.1f bytes per record (index %.1f)\n", size.total, size.index);

        double one = 1e9, eight = 1e9;
        for (int round = 0; round < 2; ++round) {
            one = std::min(one, ForwardSites({sites.front()}, "bench_one"));
            eight = std::min(eight, ForwardSites(sites, "bench_eight"));
        }
        std::printf("sites: one alone %.2f s, %d at once %.2f s, ratio %.3f (%u cores)\n", one, kSites, eight,
                    eight / (kSites * one), std::thread::hardware_concurrency());
        std::printf(
            "RESULT forward_ratio=%.3f sites_ratio=%.3f bytes_per_record=%.1f forward_records_per_s=%.0f "
            "copy_records_per_s=%.0f one_site_s=%.2f eight_sites_s=%.2f\n",
            forward / copy, eight / (kSites * one), size.total, forward, copy, one, eight);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
}
