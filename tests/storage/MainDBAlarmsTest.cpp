// Alarm definitions and episodes in main.mdb: new tables that a new file has and an older file
// gains on open, leaving everything it held as it was.

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "storage/MainDB.h"

using namespace quillo;
namespace fs = std::filesystem;

namespace {

// Gives each test its own temporary directory and main-database path. Unlike the update fixture,
// it creates no file; each test builds its own.
class MainDBAlarmsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in XXXXXX in place, which is why pattern is a mutable string.
        std::string pattern = (fs::temp_directory_path() / "quillo-maindb-alarms-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        file_ = (dir_ / kMainDBFileName).string();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Reads every row of sql through a fresh read-only connection and flattens each row into its
    // columns joined by '|', with NULL written as <null>. Whole tables can then be compared as
    // string lists; for example, the row (65537, -4) becomes "65537|-4".
    std::vector<std::string> Rows(const std::string& sql) const {
        SQLite::Database db(file_, SQLite::OPEN_READONLY);
        SQLite::Statement q(db, sql);
        std::vector<std::string> out;
        while (q.executeStep()) {
            std::string row;
            for (int i = 0; i < q.getColumnCount(); ++i) {
                if (i > 0) row += '|';
                row += q.getColumn(i).isNull() ? std::string("<null>") : q.getColumn(i).getString();
            }
            out.push_back(row);
        }
        return out;
    }

    fs::path dir_;
    std::string file_;
};

TEST_F(MainDBAlarmsTest, DefinitionsKeepEveryCharacterOfTheirCommandAndMail) {
    TmainDB db;
    ASSERT_EQ(db.CreateDB(file_), 0) << db.LastError();
    TalarmDef plain{0, "Cold room", false, {}, {}};
    // The name and command words hold quotes, shell metacharacters, a newline, a tab and an empty
    // word; all must come back unchanged and in their order.
    TalarmDef full{0,
                   "Boiler \"over\"; 'limit'",
                   true,
                   {"/usr/bin/printf", "a b", "$(rm -rf /) `x` ; | & > <", "line\nnext", "", "\t'\"\\"},
                   {"ops@example.org", "night shift <n@example.org>"}};
    ASSERT_EQ(db.InsertAlarmDef(plain), 0) << db.LastError();
    ASSERT_EQ(db.InsertAlarmDef(full), 0) << db.LastError();
    // InsertAlarmDef fills in the new ID, and a later definition gets the larger one.
    EXPECT_GT(plain.ID, 0);
    EXPECT_GT(full.ID, plain.ID);
    db.CloseDB();

    ASSERT_EQ(db.OpenDB(file_), 0);
    std::vector<TalarmDef> defs;
    ASSERT_EQ(db.LoadAlarmDefs(defs), 0) << db.LastError();
    ASSERT_EQ(defs.size(), 2u);
    // The loaded list is expected in insertion order, plain first and full second.
    for (const auto& [got, want] : {std::pair{defs[0], plain}, std::pair{defs[1], full}}) {
        EXPECT_EQ(got.ID, want.ID);
        EXPECT_EQ(got.Name, want.Name);
        EXPECT_EQ(got.Notify, want.Notify);
        EXPECT_EQ(got.Command, want.Command);
        EXPECT_EQ(got.Mail, want.Mail);
    }
}

TEST_F(MainDBAlarmsTest, EpisodesListAcknowledgeAndCount) {
    TmainDB db;
    ASSERT_EQ(db.CreateDB(file_), 0) << db.LastError();
    // Opened/closed days: a closed one 10..11, an active one from 12, a closed one 13..14, an active one
    // from 15.
    std::vector<TalarmEpisode> made = {
        {0, 65537, -4, 51.5, 10, 11, 0, ""},
        {0, 65537, -1, 0, 12, 0, 0, ""},
        {0, 65538, 64, 3, 13, 14, 0, ""},
        {0, 65538, -3, -2, 15, 0, 0, ""},
    };
    for (auto& e : made) ASSERT_EQ(db.InsertAlarmEpisode(e), 0) << db.LastError();
    // Only b and d have Closed 0, and neither has been acknowledged.
    EXPECT_EQ(db.CountActiveUnackedAlarms(), 2);

    // Collects the IDs of the episodes matching a filter, in the order LoadAlarmEpisodes returns
    // them.
    auto ids = [&](const TalarmEpisodeFilter& f) {
        std::vector<TalarmEpisode> out;
        EXPECT_EQ(db.LoadAlarmEpisodes(f, out), 0) << db.LastError();
        std::vector<std::int64_t> v;
        for (const auto& e : out) v.push_back(e.ID);
        return v;
    };
    const std::int64_t a = made[0].ID, b = made[1].ID, c = made[2].ID, d = made[3].ID;
    struct Case {
        TalarmEpisodeFilter filter;
        std::vector<std::int64_t> want;
    };
    // A filter is active-only, from, to, with 0 meaning no bound. Active episodes come first, then
    // closed ones, each group newest opened first: d, b, c, a. With from 11.5, a is dropped
    // because it closed at 11. With to 12.5, c (opened 13) and d (opened 15) are dropped. With
    // active-only and to 14, d is dropped because it opened at 15, leaving b.
    const Case cases[] = {
        {{}, {d, b, c, a}},
        {{true, 0, 0}, {d, b}},
        {{false, 11.5, 0}, {d, b, c}},  // closed before from: left out
        {{false, 0, 12.5}, {b, a}},     // opened after to: left out
        {{false, 10.5, 10.7}, {a}},     // active within the span
        {{true, 0, 14}, {b}},
    };
    for (const Case& cs : cases) EXPECT_EQ(ids(cs.filter), cs.want);

    // Every column reads back as stored.
    std::vector<TalarmEpisode> all;
    ASSERT_EQ(db.LoadAlarmEpisodes({}, all), 0);
    // all[2] is c, the newer of the two closed episodes.
    EXPECT_EQ(all[2].ChannelID, 65538);
    EXPECT_EQ(all[2].Status, 64);
    EXPECT_DOUBLE_EQ(all[2].Value, 3);
    EXPECT_DOUBLE_EQ(all[2].Opened, 13);
    EXPECT_DOUBLE_EQ(all[2].Closed, 14);
    EXPECT_FALSE(all[2].Active());
    EXPECT_TRUE(all[0].Active());

    // The first acknowledgement returns 0. Repeating it returns 1 and keeps the first name and
    // time, and an unknown ID returns -1.
    EXPECT_EQ(db.AckAlarmEpisode(d, "anna", 16), 0);
    EXPECT_EQ(db.AckAlarmEpisode(d, "bert", 17), 1);  // kept as it was
    EXPECT_EQ(db.AckAlarmEpisode(a, "bert", 17), 0);  // a closed one may be acknowledged too
    EXPECT_EQ(db.AckAlarmEpisode(9999, "bert", 17), -1);
    // Acknowledging d leaves b as the only active unacknowledged episode; acknowledging the closed
    // a does not change the count.
    EXPECT_EQ(db.CountActiveUnackedAlarms(), 1);
    // The active-only list is still d then b, so all[0] is d, carrying anna's acknowledgement.
    ASSERT_EQ(db.LoadAlarmEpisodes({true, 0, 0}, all), 0);
    EXPECT_EQ(all[0].AckedBy, "anna");
    EXPECT_DOUBLE_EQ(all[0].Acked, 16);

    // The engine's updates and its search of one channel's episodes.
    made[1].Closed = 12.5;
    made[1].Opened = 11.9;
    // UpdateAlarmEpisode rewrites b by its ID, moving its opening earlier and closing it at 12.5.
    ASSERT_EQ(db.UpdateAlarmEpisode(made[1]), 0);
    std::vector<TalarmEpisode> channel;
    // Among channel 65537's episodes, b (11.9 to 12.5) lies within 11.95 to 20, while a (10 to 11)
    // ended before it. The returned Opened of 11.9 shows the update was stored.
    ASSERT_EQ(db.LoadChannelAlarmEpisodes(65537, 11.95, 20, channel), 0);
    ASSERT_EQ(channel.size(), 1u);
    EXPECT_EQ(channel[0].ID, b);
    EXPECT_DOUBLE_EQ(channel[0].Opened, 11.9);
    // b is now closed and d is acknowledged, so no active unacknowledged episode remains.
    EXPECT_EQ(db.CountActiveUnackedAlarms(), 0);
}

// An older file gains the tables on open; its channel alarm settings, its old alarm table and the
// rest stay as they were.
TEST_F(MainDBAlarmsTest, OlderFileGainsTheTablesAndKeepsEverythingElse) {
    {
        // Builds by hand a file at DBver 44 with none of the alarm definition or episode tables.
        // It includes the old AlarmDevs table and a LogDevs row whose alarms column holds channel
        // alarm settings.
        SQLite::Database raw(file_, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        raw.exec(
            "CREATE TABLE PhDevs( IDPhDev INTEGER NOT NULL, IDType INTEGER NOT NULL, Adr SMALLINT NOT NULL, "
            "DelFlag BOOLEAN, DateAdd DATETIME, DateDel DATETIME, Name VARCHAR(100), SN INTEGER);"
            "CREATE TABLE LogDevs( IDLogDev INTEGER NOT NULL, IDPhDev INTEGER NOT NULL, IDReg SMALLINT, Name "
            "VARCHAR(100), IDInDev INTEGER, StdPoint BOOLEAN, PosPoint INTEGER, PhUnit VARCHAR(20), MinValue "
            "FLOAT, "
            "MaxValue FLOAT, NoCol INTEGER, alarms TEXT, DelFlag BOOLEAN, UState INTEGER);"
            "CREATE TABLE Groups( IDGroup INTEGER NOT NULL, Name VARCHAR(100), Active BOOLEAN);"
            "CREATE TABLE GroupDevs( IDGroup INTEGER NOT NULL, IDLogDev INTEGER NOT NULL);"
            "CREATE TABLE AlarmDevs(IDalarmDev INTEGER NOT NULL,IDPhDev INTEGER NOT NULL, define TEXT);"
            "CREATE TABLE Params( Name VARCHAR(100) NOT NULL, val VARCHAR(250) NOT NULL);"
            "CREATE TABLE dataFiles( SN INTEGER NOT NULL, readTime INTEGER NOT NULL);"
            "INSERT INTO Params VALUES ('DBver', '44');"
            "INSERT INTO PhDevs VALUES (1, 259, 17, 0, 45000.5, 0, 'L', 5);"
            "INSERT INTO LogDevs VALUES (65537, 1, 1, 'T1', -1, 0, 1, 'C', -10.5, 50, 1, "
            "'<errors><error id=\"-4\"><alarm>3</alarm></error></errors>', 0, 0);"
            "INSERT INTO AlarmDevs VALUES (3, 1, 'old definition');");
    }
    // These tables are snapshotted before the open, so they can be compared after the tables are
    // added and rows are inserted.
    const char* const kOld[] = {"SELECT * FROM PhDevs", "SELECT * FROM LogDevs", "SELECT * FROM AlarmDevs",
                                "SELECT * FROM Params"};
    std::vector<std::vector<std::string>> before;
    for (const char* sql : kOld) before.push_back(Rows(sql));
    {
        TmainDB db;
        // Opening adds the missing tables; the two inserts that follow only succeed if they now
        // exist.
        ASSERT_EQ(db.OpenDB(file_), 0) << db.LastError();
        TalarmDef def{0, "Hot", false, {"true"}, {}};
        ASSERT_EQ(db.InsertAlarmDef(def), 0) << db.LastError();
        TalarmEpisode e{0, 65537, -4, 60, 45001, 0, 0, ""};
        ASSERT_EQ(db.InsertAlarmEpisode(e), 0) << db.LastError();
    }
    // Every old table must read back row for row as before.
    for (std::size_t i = 0; i < std::size(kOld); ++i) EXPECT_EQ(Rows(kOld[i]), before[i]) << kOld[i];
    EXPECT_EQ(Rows("SELECT Name FROM AlarmDefinitions"), std::vector<std::string>{"Hot"});
    EXPECT_EQ(Rows("SELECT IDLogDev, Status FROM AlarmEpisodes"), std::vector<std::string>{"65537|-4"});

    // Write-protected and too old to have the tables: no definitions, no episodes, no failure.
    fs::remove(file_);
    {
        // A second older file holding only Params, again without the alarm tables.
        SQLite::Database raw(file_, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        raw.exec(
            "CREATE TABLE Params( Name VARCHAR(100) NOT NULL, val VARCHAR(250) NOT NULL);"
            "INSERT INTO Params VALUES ('DBver', '44');");
    }
    TmainDB ro;
    // Passing true opens the file write-protected, so the tables cannot be added; the loads must
    // still return 0 with empty results.
    ASSERT_EQ(ro.OpenDB(file_, true), 0);
    // defs starts with one element, so the empty result shows LoadAlarmDefs clears the vector
    // rather than appending to it.
    std::vector<TalarmDef> defs{TalarmDef{}};
    EXPECT_EQ(ro.LoadAlarmDefs(defs), 0);
    EXPECT_TRUE(defs.empty());
    std::vector<TalarmEpisode> episodes;
    EXPECT_EQ(ro.LoadAlarmEpisodes({}, episodes), 0);
    EXPECT_EQ(ro.CountActiveUnackedAlarms(), 0);
}

}  // namespace
