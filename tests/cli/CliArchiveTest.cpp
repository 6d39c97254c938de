// quillo-cli archive setup and join against a throwaway server (one per test program).

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive/Pg.h"
#include "common/PgTestServer.h"
#include "common/SocketRelay.h"
#include "common/TestProcess.h"
#include "e2e/CliProcess.h"
#include "storage/MeasFile.h"

namespace fs = std::filesystem;
using quillo::testutil::PgTestServer;
using quillo::testutil::RunShell;
using quillo::testutil::ShellRun;

namespace {

class CliArchive : public ::testing::Test {
protected:
    void SetUp() override {
        PgTestServer& server = PgTestServer::Instance();
        if (server.Missing()) GTEST_SKIP() << server.Problem();
        ASSERT_TRUE(server.Started()) << server.Problem();
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        database_ = PgTestServer::DatabaseFor("cli_", name);
        server_ = server.NewDatabase(database_);
        ASSERT_FALSE(server_.empty());
        dir_ = fs::temp_directory_path() / ("quillo-cli-archive-" + name);
        fs::remove_all(dir_);
        ASSERT_EQ(Cli("init").status, 0);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Standard error after standard output, so that a test sees both.
    ShellRun Cli(const std::string& args) { return CliIn(dir_, args); }
    static ShellRun CliIn(const fs::path& dir, const std::string& args) {
        return RunShell(std::string("'") + QUILLO_CLI_PATH + "' -b '" + dir.string() + "' " + args + " 2>&1");
    }
    std::string Param(const std::string& name) {
        return RunShell("sqlite3 '" + (dir_ / "main.mdb").string() +
                        "' \"SELECT val FROM Params WHERE Name = '" + name + "'\"")
            .out;
    }
    // One statement batch on an SQLite file of the data directory, through the sqlite3 shell.
    void Sqlite(const std::string& file, const std::string& sql) { SqliteIn(dir_, file, sql); }
    static void SqliteIn(const fs::path& dir, const std::string& file, const std::string& sql) {
        const ShellRun r = RunShell("sqlite3 '" + (dir / file).string() + "' \"" + sql + "\" 2>&1");
        ASSERT_EQ(r.status, 0) << sql << "\n" << r.out;
    }
    // A record of channel 0 (one decimal) of a device at the given time, as the month file holds it.
    void AddRecord(const std::string& file, const std::string& time, int tenths, int device = 1,
                   const fs::path& dir = {}) {
        char data[16];
        std::snprintf(data, sizeof data, "%02X%02X0100", tenths & 0xff, (tenths >> 8) & 0xff);
        SqliteIn(dir.empty() ? dir_ : dir, file,
                 std::string(quillo::kMeasureSchemaSql) +
                     "INSERT INTO Measure (IDDev, IDCh, MeasDate, BinData) VALUES (" +
                     std::to_string(device) + ", 1, julianday('" + time + "') - 2415018.5, X'" + data +
                     "');");
    }
    // Records of device 1 every 20 seconds from 2026-06-01 (rows 1 to count; a month holds 133,920).
    void AddRecords(int count) {
        Sqlite("2026-06.mdb",
               std::string(quillo::kMeasureSchemaSql) +
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                   std::to_string(count) +
                   ") INSERT INTO Measure (IDDev, IDCh, MeasDate, BinData)"
                   " SELECT 1, 1, 46174 + i / 4320.0, X'01000000' FROM n;");
    }
    // The archive set up, the directory joined as the site, and device 1 a logger of the serial.
    void JoinWithLogger(int serial, const fs::path& dir = {}, const std::string& site = "Plant") {
        const fs::path in = dir.empty() ? dir_ : dir;
        ASSERT_EQ(CliIn(in, "archive setup --server '" + server_ + "'").status, 0);
        ASSERT_EQ(CliIn(in, "archive join --server '" + server_ + "' --site " + site).status, 0);
        SqliteIn(in, "main.mdb",
                 "INSERT INTO PhDevs (IDPhDev, IDType, Adr, DelFlag, SN, Name) VALUES (1, 1, 5, 0, " +
                     std::to_string(serial) + ", 'L1')");
    }
    // One value of the server as text.
    std::string Server(const std::string& sql) {
        quillo::archive::PgConnection conn(server_);
        const quillo::archive::PgResult r = conn.Exec(sql);
        if (!r.Ok() || r.Rows() != 1 || !r.Value(0, 0)) return "failed: " + r.Error();
        return *r.Value(0, 0);
    }
    std::string database_, server_;
    fs::path dir_;
};

TEST_F(CliArchive, SetupThenJoinKeepsTheSiteIdentity) {
    EXPECT_EQ(Cli("archive setup --server '" + server_ + "'").status, 0);
    EXPECT_EQ(Cli("archive setup --server '" + server_ + "'").status, 0);
    const ShellRun joined = Cli("archive join --server '" + server_ + "' --site 'Plant A'");
    ASSERT_EQ(joined.status, 0) << joined.out;
    const std::string id = Param("ArchiveSiteId");
    EXPECT_EQ(id.size(), 37u) << id;  // a UUID and the line end
    EXPECT_NE(joined.out.find(id.substr(0, 36)), std::string::npos) << joined.out;
    EXPECT_EQ(Param("ArchiveServer"), server_ + "\n");
    EXPECT_EQ(Param("ArchiveSite"), "Plant A\n");

    // Joining again (renamed) keeps the identity, and the server knows the site under its new name.
    ASSERT_EQ(Cli("archive join --server '" + server_ + "' --site 'Plant B'").status, 0);
    EXPECT_EQ(Param("ArchiveSiteId"), id);
    EXPECT_EQ(Param("ArchiveSite"), "Plant B\n");
    quillo::archive::PgConnection conn(server_);
    const quillo::archive::PgResult sites = conn.Exec("SELECT site_id || '/' || name FROM sites");
    ASSERT_TRUE(sites.Ok() && sites.Rows() == 1) << sites.Error();
    EXPECT_EQ(*sites.Value(0, 0), id.substr(0, 36) + "/Plant B");
}

TEST_F(CliArchive, ExitStatusAndReasons) {
    const std::string unreachable = "host=" + dir_.string() + " dbname=none";
    struct Case {
        std::string args;
        int status;
        std::string said;  // a part of what the run prints
    };
    const Case cases[] = {
        {"archive join --server '" + server_ + "' --site A", 1, "archive setup"},  // no archive yet
        {"archive setup --server '" + unreachable + "'", 1, "Cannot reach the archive server"},
        {"archive join --server '" + unreachable + "' --site A", 1, "Cannot reach the archive server"},
        {"archive setup --server 'postgresql://u:Secret1@localhost/db'", 2, "~/.pgpass"},
        {"archive join --server 'host=x password=Secret1' --site A", 2, "~/.pgpass"},
        {"archive setup --server '" + server_ + "' --reader-role 'Bad Name'", 2, "role name"},
        {"archive setup", 2, "--server"},
        {"archive join --server '" + server_ + "'", 2, "--site"},
        {"archive forward", 1, "has not joined"},
        {"archive status", 1, "has not joined"},
        {"archive", 2, ""},
    };
    for (const Case& c : cases) {
        const ShellRun r = Cli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << c.args << "\n" << r.out;
        EXPECT_EQ(r.out.find("Secret1"), std::string::npos) << r.out;
    }
    // Nothing of a refused join is kept, the password least of all.
    EXPECT_EQ(Param("ArchiveServer"), "");
    EXPECT_EQ(RunShell("grep -c Secret1 '" + (dir_ / "main.mdb").string() + "'").out, "0\n");
}

// A data directory with records in two months: each record reaches the server once, whatever
// the marks say and whether the server was there or not.
TEST_F(CliArchive, ForwardSendsEachRecordOnce) {
    JoinWithLogger(123456);
    AddRecord("2026-01.mdb", "2026-01-10 06:00:00", 215);
    AddRecord("2026-01.mdb", "2026-01-10 12:00:00", 216);
    AddRecord("2026-01.mdb", "2026-01-31 18:00:00", -5);
    AddRecord("2026-02.mdb", "2026-02-01 00:00:00", 300);
    AddRecord("2026-02.mdb", "2026-02-02 06:00:00", 301);

    ShellRun r = Cli("archive status");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "2026-01.mdb\t3\n2026-02.mdb\t2\ntotal\t5\n");
    r = Cli("archive forward");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "2026-01.mdb\t3\n2026-02.mdb\t2\ntotal\t5\n");
    EXPECT_EQ(Server("SELECT count(*) FROM records"), "5");
    EXPECT_EQ(Server("SELECT string_agg(time || '=' || value, ',' ORDER BY time) FROM readings"
                     " WHERE logger = 123456 AND channel = 0"),
              "2026-01-10 06:00:00=21.5,2026-01-10 12:00:00=21.6,2026-01-31 18:00:00=-0.5,"
              "2026-02-01 00:00:00=30,2026-02-02 06:00:00=30.1");
    EXPECT_EQ(Server("SELECT serial || '/' || type_id || '/' || name FROM loggers"), "123456/1/L1");
    EXPECT_EQ(Cli("archive status").out, "2026-01.mdb\t0\n2026-02.mdb\t0\ntotal\t0\n");

    // Again: nothing new, the marks stay as they were.
    const std::string marks =
        "SELECT string_agg(month_file || ':' || last_row || ':' || updated, ',' ORDER BY month_file)"
        " FROM progress";
    const std::string before = Server(marks);
    r = Cli("archive forward");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "2026-01.mdb\t0\n2026-02.mdb\t0\ntotal\t0\n");
    EXPECT_EQ(Server(marks), before);
    EXPECT_EQ(Server("SELECT count(*) FROM records"), "5");

    // The server's marks went back, then a month file grew: a restored directory (marks reset),
    // and a month file put back from an older copy, shorter than the server's mark.
    struct MarkCase {
        std::string marks, time, status, forwarded, records;
    };
    const MarkCase cases[] = {
        {"UPDATE progress SET last_row = 0", "2026-02-03 06:00:00",
         "2026-01.mdb\t3\n2026-02.mdb\t3\ntotal\t6\n", "2026-01.mdb\t0\n2026-02.mdb\t1\ntotal\t1\n", "6"},
        {"UPDATE progress SET last_row = 10 WHERE month_file = '2026-02.mdb'", "2026-02-04 06:00:00",
         "2026-01.mdb\t0\n2026-02.mdb\t4\ntotal\t4\n", "2026-01.mdb\t0\n2026-02.mdb\t1\ntotal\t1\n", "7"},
    };
    for (const MarkCase& c : cases) {
        quillo::archive::PgConnection conn(server_);
        ASSERT_TRUE(conn.Exec(c.marks).Ok()) << c.marks;
        AddRecord("2026-02.mdb", c.time, 302);
        EXPECT_EQ(Cli("archive status").out, c.status) << c.marks;
        r = Cli("archive forward");
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, c.forwarded) << c.marks;
        EXPECT_EQ(Server("SELECT count(*) FROM records"), c.records) << c.marks;
        EXPECT_EQ(Server("SELECT count(DISTINCT (serial, channel_set, meas_time, data)) FROM records"),
                  c.records);
    }
}

// The server away or refusing: a failure, said so, and nothing lost for the next run.
TEST_F(CliArchive, ForwardFailsWithoutLosingRecords) {
    JoinWithLogger(77);
    AddRecord("2026-03.mdb", "2026-03-10 06:00:00", 1);
    ASSERT_EQ(Cli("archive forward").status, 0);
    AddRecord("2026-03.mdb", "2026-03-10 12:00:00", 2);
    AddRecord("2026-04.mdb", "2026-04-10 12:00:00", 3);

    PgTestServer& server = PgTestServer::Instance();
    ASSERT_TRUE(server.Stop());
    const ShellRun forward = Cli("archive forward"), status = Cli("archive status");
    ASSERT_TRUE(server.Restart());
    EXPECT_EQ(forward.status, 1) << forward.out;
    EXPECT_NE(forward.out.find("Cannot reach the archive server"), std::string::npos) << forward.out;
    EXPECT_EQ(status.status, 1) << status.out;
    EXPECT_NE(status.out.find("Cannot reach the archive server"), std::string::npos) << status.out;

    // A server of another schema version is refused as well, before anything is sent.
    ASSERT_EQ(Server("WITH u AS (UPDATE quillo_params SET val = '99' WHERE name = 'version' RETURNING 1)"
                     " SELECT count(*) FROM u"),
              "1");
    for (const char* command : {"archive forward", "archive status"}) {
        const ShellRun r = Cli(command);
        EXPECT_EQ(r.status, 1) << command << "\n" << r.out;
        EXPECT_NE(r.out.find("99"), std::string::npos) << command << "\n" << r.out;
    }
    ASSERT_EQ(Server("WITH u AS (UPDATE quillo_params SET val = '2' WHERE name = 'version' RETURNING 1)"
                     " SELECT count(*) FROM u"),
              "1");
    EXPECT_EQ(Server("SELECT count(*) FROM records"), "1");

    EXPECT_EQ(Cli("archive status").out, "2026-03.mdb\t1\n2026-04.mdb\t1\ntotal\t2\n");
    const ShellRun r = Cli("archive forward");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Server("SELECT count(*) FROM records"), "3");
    EXPECT_EQ(Cli("archive status").out, "2026-03.mdb\t0\n2026-04.mdb\t0\ntotal\t0\n");
}

// As a site's own login (the site role, under row-level security): refused until the
// administrator maps the login to the site, then the records and the configuration arrive.
TEST_F(CliArchive, ForwardAsSiteLogin) {
    ASSERT_EQ(Cli("archive setup --server '" + server_ + "'").status, 0);
    quillo::archive::PgConnection admin(server_);
    admin.Exec("CREATE ROLE plant_login LOGIN IN ROLE quillo_site");
    ASSERT_TRUE(admin.Exec("GRANT quillo_site TO plant_login").Ok());
    const std::string login = PgTestServer::Instance().ConnInfo(database_, "plant_login");
    const ShellRun joined = Cli("archive join --server '" + login + "' --site Plant");
    ASSERT_EQ(joined.status, 0) << joined.out;
    Sqlite(
        "main.mdb",
        "INSERT INTO PhDevs (IDPhDev, IDType, Adr, DelFlag, SN, Name) VALUES (1, 1, 5, 0, 123456, 'L1');"
        "INSERT INTO LogDevs (IDLogDev, IDPhDev, IDReg, Name, IDInDev, StdPoint, PosPoint, PhUnit, MinValue,"
        " MaxValue, NoCol, DelFlag, UState) VALUES (65537, 1, 1, 'Temp', -1, 0, 0, 'C', -10, 50, 0, 0, 0),"
        " (65540, 1, 4, 'Hum', -1, 0, 0, '%', 0, 100, 1, 1, 0)");
    ASSERT_EQ(Cli("group-add Hall 0x10001").status, 0);
    AddRecord("2026-05.mdb", "2026-05-10 06:00:00", 215);

    ShellRun r = Cli("archive forward");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("refused the configuration"), std::string::npos) << r.out;
    ASSERT_TRUE(admin.Exec("INSERT INTO site_logins SELECT 'plant_login', site_id FROM sites").Ok());
    r = Cli("archive forward");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "2026-05.mdb\t1\ntotal\t1\n");
    EXPECT_EQ(Server("SELECT count(*) FROM records"), "1");
    EXPECT_EQ(
        Server("SELECT string_agg(input || '/' || name || '/' || unit || '/' || range_low || '/' ||"
               " range_high || '/' || deleted, ',' ORDER BY input) FROM channels WHERE input IN (0, 2)"),
        "0/Temp/C/-10/50/false,2/Hum/%/0/100/true");
    EXPECT_EQ(Server("SELECT g.name || '/' || g.active || '/' || m.serial || '/' || m.input"
                     " FROM groups g JOIN group_members m ON m.group_name = g.name"),
              "Hall/false/123456/0");
    EXPECT_EQ(Cli("archive status").out, "2026-05.mdb\t0\ntotal\t0\n");
}

// More records than one batch holds: every batch arrives, and the mark ends on the last row.
TEST_F(CliArchive, ForwardInBatches) {
    JoinWithLogger(5);
    AddRecords(100001);
    const ShellRun r = Cli("archive forward");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "2026-06.mdb\t100001\ntotal\t100001\n");
    EXPECT_EQ(Server("SELECT count(*) || '/' || count(DISTINCT meas_time) FROM records"), "100001/100001");
    EXPECT_EQ(Server("SELECT last_row FROM progress"), "100001");
}

// Records of a device without a serial number cannot be sent (the server knows a logger by it):
// the mark stays before them, so they arrive once the device has its number.
TEST_F(CliArchive, RecordsOfALoggerWithoutASerialNumberWait) {
    JoinWithLogger(41);
    Sqlite("main.mdb",
           "INSERT INTO PhDevs (IDPhDev, IDType, Adr, DelFlag, SN, Name) VALUES (2, 1, 6, 0, 0, 'L2')");
    AddRecord("2026-07.mdb", "2026-07-01 00:00:00", 1);
    AddRecord("2026-07.mdb", "2026-07-01 00:01:00", 2, 2);
    AddRecord("2026-07.mdb", "2026-07-01 00:02:00", 3);
    const std::string held = "2026-07.mdb\t2\t1 records of loggers without a serial number\ntotal\t2\n";
    ShellRun r = Cli("archive forward");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, held);
    EXPECT_EQ(Server("SELECT count(*) FROM records"), "2");
    EXPECT_EQ(Cli("archive status").out, held);

    Sqlite("main.mdb", "UPDATE PhDevs SET SN = 42 WHERE IDPhDev = 2");
    r = Cli("archive forward");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "2026-07.mdb\t1\ntotal\t1\n");
    EXPECT_EQ(Server("SELECT string_agg(serial || '@' || meas_time, ',' ORDER BY meas_time) FROM records"),
              "41@2026-07-01 00:00:00,42@2026-07-01 00:01:00,41@2026-07-01 00:02:00");
    EXPECT_EQ(Cli("archive status").out, "2026-07.mdb\t0\ntotal\t0\n");
}

// A month file put back from an older copy and then grown past the server's mark: the new
// records sit under row ids the mark had passed, and arrive all the same.
TEST_F(CliArchive, AMonthFileRestoredAndGrownPastTheMark) {
    JoinWithLogger(9);
    AddRecord("2026-08.mdb", "2026-08-01 00:00:00", 1);
    fs::copy_file(dir_ / "2026-08.mdb", dir_ / "backup");
    AddRecord("2026-08.mdb", "2026-08-01 00:01:00", 2);
    AddRecord("2026-08.mdb", "2026-08-01 00:02:00", 3);
    ASSERT_EQ(Cli("archive forward").out, "2026-08.mdb\t3\ntotal\t3\n");

    fs::copy_file(dir_ / "backup", dir_ / "2026-08.mdb", fs::copy_options::overwrite_existing);
    for (const char* time : {"2026-08-02 00:00:00", "2026-08-02 00:01:00", "2026-08-02 00:02:00"})
        AddRecord("2026-08.mdb", time, 4);
    EXPECT_EQ(Cli("archive status").out, "2026-08.mdb\t4\ntotal\t4\n");
    const ShellRun r = Cli("archive forward");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "2026-08.mdb\t3\ntotal\t3\n");
    EXPECT_EQ(Server("SELECT count(*) || '/' || count(DISTINCT meas_time) FROM records"), "6/6");
    EXPECT_EQ(Cli("archive status").out, "2026-08.mdb\t0\ntotal\t0\n");
}

// A server that refuses the records: a failure with the server's reason, the mark where it was,
// and everything sent once the server takes records again.
TEST_F(CliArchive, AServerThatRefusesRecords) {
    JoinWithLogger(3);
    AddRecord("2026-09.mdb", "2026-09-01 00:00:00", 1);
    ASSERT_EQ(Cli("archive forward").status, 0);
    AddRecord("2026-09.mdb", "2026-09-01 00:01:00", 2);
    struct Case {
        std::vector<std::string> refuse, takeAgain;
        std::string said;
    };
    const Case cases[] = {
        {{"CREATE FUNCTION no_space() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION"
          " 'could not extend file: No space left on device' USING ERRCODE = 'disk_full'; END $$",
          "CREATE TRIGGER no_space BEFORE INSERT ON records FOR EACH ROW EXECUTE FUNCTION no_space()"},
         {"DROP TRIGGER no_space ON records", "DROP FUNCTION no_space()"},
         "No space left on device"},
        // A read-only server (a standby, or a database set read-only by its administrator).
        {{"ALTER DATABASE " + database_ + " SET default_transaction_read_only = on"},
         {"ALTER DATABASE " + database_ + " RESET default_transaction_read_only"},
         "read-only"},
    };
    for (const Case& c : cases) {
        quillo::archive::PgConnection admin(server_);
        for (const std::string& sql : c.refuse) ASSERT_TRUE(admin.Exec(sql).Ok()) << sql;
        const ShellRun r = Cli("archive forward");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("the rest is sent by the next run"), std::string::npos) << r.out;
        for (const std::string& sql : c.takeAgain) ASSERT_TRUE(admin.Exec(sql).Ok()) << sql;
        EXPECT_EQ(Server("SELECT count(*) || '/' || max(last_row) FROM records, progress"), "1/1") << c.said;
    }
    EXPECT_EQ(Cli("archive forward").out, "2026-09.mdb\t1\ntotal\t1\n");
    EXPECT_EQ(Server("SELECT count(*) FROM records"), "2");
}

// Forwarding cut short anywhere (the forwarder killed at random moments, the network cut in the
// middle of a batch, the server stopped while it sends) loses and doubles nothing: whatever the
// server's mark says it holds, it holds, and the next run completes the month.
TEST_F(CliArchive, ForwardCutShortAnywhere) {
    constexpr int kRows = 110001;  // three batches
    JoinWithLogger(5);
    AddRecords(kRows);
    const fs::path logs = dir_ / "logs";
    fs::create_directories(logs);
    // The server holding nothing of the site yet, so that what a cut run left shows.
    auto startOver = [this] {
        quillo::archive::PgConnection admin(server_);
        ASSERT_TRUE(admin.Exec("TRUNCATE records").Ok());
        ASSERT_TRUE(admin.Exec("DELETE FROM progress").Ok());
    };
    // Every row up to the mark is on the server, and nothing is there twice.
    auto checkMark = [&](const std::string& when) {
        EXPECT_EQ(Server("SELECT (count(*) = count(DISTINCT meas_time) AND count(*) >="
                         " (SELECT coalesce(max(last_row), 0) FROM progress))::text FROM records"),
                  "true")
            << when;
    };
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (int i = 0; i < 5; ++i) {
        const pid_t pid = quillo::e2e::SpawnCli({"-b", dir_.string(), "archive", "forward"}, logs);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution(0, 600)(random)));
        kill(pid, SIGKILL);
        const quillo::e2e::CliRun run = quillo::e2e::FinishCli(pid, logs);
        checkMark("killed, run " + std::to_string(i));
        if (run.status == 0) startOver();  // it finished before the kill
    }

    // Through a line that is cut in the middle of the second batch.
    quillo::testutil::SocketRelay relay(PgTestServer::Instance().Dir());
    ASSERT_TRUE(relay.Running());
    const std::string viaRelay = "host=" + relay.Dir() + " dbname=" + database_ + " user=quillo_admin";
    ASSERT_EQ(Cli("archive join --server '" + viaRelay + "' --site Plant").status, 0);
    startOver();
    relay.CutAfter(3000000);  // a batch is about 2.1 MB on its way
    ShellRun r = Cli("archive forward");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(relay.IsCut());
    checkMark("network cut");
    EXPECT_EQ(Server("SELECT count(*) || '/' || max(last_row) FROM records, progress"), "50000/50000");
    r = Cli("archive forward");  // the line still down
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Cannot reach the archive server"), std::string::npos) << r.out;
    relay.Heal();

    // The server stopped while a run sends.
    startOver();
    const pid_t pid = quillo::e2e::SpawnCli({"-b", dir_.string(), "archive", "forward"}, logs);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(PgTestServer::Instance().Stop());
    quillo::e2e::FinishCli(pid, logs);
    ASSERT_TRUE(PgTestServer::Instance().Restart());
    checkMark("server stopped");

    r = Cli("archive forward");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Server("SELECT count(*) || '/' || count(DISTINCT meas_time) FROM records"),
              std::to_string(kRows) + "/" + std::to_string(kRows));
    EXPECT_EQ(Server("SELECT last_row FROM progress"), std::to_string(kRows));
    EXPECT_EQ(Cli("archive status").out, "2026-06.mdb\t0\ntotal\t0\n");
}

// Several data directories forwarding at once into one server, two of them holding a logger of
// the same serial number (moved between plants) with the same records: each record once per
// site, under its own site.
TEST_F(CliArchive, SitesForwardAtOnce) {
    const fs::path logs = dir_ / "logs";
    fs::create_directories(logs);
    struct Site {
        std::string name;
        int serial;
        fs::path dir;
    };
    std::vector<Site> sites = {
        {"North", 700, dir_}, {"South", 700, {}}, {"East", 701, {}}, {"West", 702, {}}};
    for (Site& site : sites) {
        if (site.dir.empty()) {
            site.dir = dir_ / site.name;
            ASSERT_EQ(CliIn(site.dir, "init").status, 0);
        }
        JoinWithLogger(site.serial, site.dir, site.name);
        for (int day = 1; day <= 3; ++day)
            AddRecord("2026-10.mdb", "2026-10-0" + std::to_string(day) + " 00:00:00", day, 1, site.dir);
        AddRecord("2026-11.mdb", "2026-11-01 00:00:00", 9, 1, site.dir);
    }
    std::vector<std::pair<pid_t, fs::path>> runs;
    for (const Site& site : sites) {
        const fs::path log = logs / site.name;
        fs::create_directories(log);
        runs.emplace_back(quillo::e2e::SpawnCli({"-b", site.dir.string(), "archive", "forward"}, log), log);
    }
    for (const auto& [pid, log] : runs) {
        const quillo::e2e::CliRun run = quillo::e2e::FinishCli(pid, log);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.out, "2026-10.mdb\t3\n2026-11.mdb\t1\ntotal\t4\n");
    }
    EXPECT_EQ(Server("SELECT string_agg(site || ':' || logger || ':' || n, ',' ORDER BY site) FROM"
                     " (SELECT site, logger, count(*) AS n FROM readings GROUP BY site, logger) s"),
              "East:701:4,North:700:4,South:700:4,West:702:4");
}

// Two channels of one logger recorded every half hour across the change to summer time and a
// month's end, with a value out of its channel's range: the reports from the central archive are
// the local ones, byte for byte, on this PC and on a PC that only reads.
TEST_F(CliArchive, ReportsFromTheArchiveAreTheLocalOnes) {
    JoinWithLogger(123456);
    Sqlite(
        "main.mdb",
        "INSERT INTO LogDevs (IDLogDev, IDPhDev, IDReg, Name, IDInDev, StdPoint, PosPoint, PhUnit, MinValue,"
        " MaxValue, NoCol, DelFlag, UState) VALUES (65537, 1, 1, 'Cold room', -1, 0, 10, 'C', -25, 8, 0, 0, "
        "0),"
        " (65538, 1, 2, 'Door', -1, 0, 1, '', 0, 1, 1, 0, 0)");
    ASSERT_EQ(Cli("group-add Hall 0x10002 0x10001").status, 0);
    std::string rows;
    for (int i = 0; i < 160; ++i) {  // 2026-03-28 22:00 onwards, every 30 minutes
        const int tenths = -180 + (i % 40) * 7, door = i % 2;
        char row[160];
        std::snprintf(row, sizeof row, "%s(1, 3, 46109 + 22 / 24.0 + %d / 48.0, X'%02X%02X%02X%02X0100')",
                      rows.empty() ? "" : ",", i, tenths & 0xff, (tenths >> 8) & 0xff, door, 0);
        rows += row;
    }
    Sqlite("2026-03.mdb", std::string(quillo::kMeasureSchemaSql) +
                              "INSERT INTO Measure (IDDev, IDCh, MeasDate, BinData) SELECT * FROM (VALUES " +
                              rows + ") WHERE column3 < 46113;");
    Sqlite("2026-04.mdb", std::string(quillo::kMeasureSchemaSql) +
                              "INSERT INTO Measure (IDDev, IDCh, MeasDate, BinData) SELECT * FROM (VALUES " +
                              rows + ") WHERE column3 >= 46113;");
    ASSERT_EQ(Cli("archive forward").status, 0);

    const fs::path reader = dir_ / "office";
    ASSERT_EQ(CliIn(reader, "init").status, 0);
    const ShellRun joined = CliIn(reader, "archive join --server '" + server_ + "' --reader");
    ASSERT_EQ(joined.status, 0) << joined.out;
    const std::string period = " --from '2026-03-29 00:00:00' --to '2026-04-01 06:00:00'";
    for (const std::string what : {"--group Hall", "--channel 0x10001"})
        for (const std::string format : {"csv", "txt"}) {
            const std::string args = "report " + what + period + " --format " + format;
            const ShellRun local = RunShell("TZ=Europe/Berlin '" + std::string(QUILLO_CLI_PATH) + "' -b '" +
                                            dir_.string() + "' " + args);
            ASSERT_EQ(local.status, 0) << args;
            EXPECT_GT(std::count(local.out.begin(), local.out.end(), '\n'), 140) << args << local.out;
            const ShellRun here = Cli(args + " --source archive"),
                           there = CliIn(reader, args + " --source archive --site Plant");
            EXPECT_EQ(here.status, 0) << args << here.out;
            EXPECT_EQ(here.out, local.out) << args;
            EXPECT_EQ(there.status, 0) << args << there.out;
            EXPECT_EQ(there.out, local.out) << args;
        }

    // The reader forwards nothing and has no site of its own; it sees the sites as the server knows them.
    EXPECT_NE(CliIn(reader, "archive forward").status, 0);
    const ShellRun own = CliIn(reader, "report --group Hall" + period + " --source archive");
    EXPECT_EQ(own.status, 1) << own.out;
    EXPECT_NE(own.out.find("--site"), std::string::npos) << own.out;
    const ShellRun sites = CliIn(reader, "archive sites");
    ASSERT_EQ(sites.status, 0) << sites.out;
    EXPECT_EQ(sites.out.substr(0, sites.out.rfind('\t')), "Plant\t2026-04-01 05:30:00\t0") << sites.out;
    EXPECT_EQ(CliIn(reader, "report --group Hall" + period + " --source archive --site Nowhere").status, 1);
}

}  // namespace
