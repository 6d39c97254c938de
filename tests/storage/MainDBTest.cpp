/*
 * Exercises TmainDB, the SQLite-backed store of devices, channels, groups, parameters and
 * data-file records, through gtest cases that each run in a fresh temporary directory. The
 * fixture's helpers work on the file without TmainDB: Sql writes raw statements, Column and
 * Indexes read results and schema, ExpectLayout checks tables and indexes against kLayout and
 * kIndexes, and Snapshot renders the whole file as text so a test can prove an operation changed
 * nothing. The tests cover creation, upgrade of older layouts, round trips of saved rows, the
 * First/Next cursor protocol, read-only and write-protected files, and concurrent callers. Most
 * TmainDB results are checked as 0 for success and -1 for failure, the data-file calls as bool,
 * with LastError carrying the reason.
 */
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/TestFiles.h"
#include "common/WriteProtect.h"
#include "storage/MainDB.h"

using namespace quillo;
namespace fs = std::filesystem;
using quillo::testutil::ReadFileText;

namespace {

// A fresh directory per test, removed afterwards.
class MainDBTest : public ::testing::Test {
protected:
    // Every test gets its own directory, so files, journals and leftovers of one test can never be
    // seen by another.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quillo-maindb-XXXXXX").string();
        // mkdtemp rewrites the six X characters of the buffer in place, so afterwards pattern
        // holds the real directory name; a null result means no directory was made, and the ASSERT
        // stops the test before anything uses dir_.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // file_ is the standard database path most tests use; a few build their own path under
        // dir_ instead.
        file_ = (dir_ / kMainDBFileName).string();
    }
    // The error_code overload makes a failed removal get swallowed instead of throwing out of
    // TearDown.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Runs plain SQL on a file without going through TmainDB.
    void Sql(const std::string& file, const std::string& sql) {
        // OPEN_CREATE lets this build a file from nothing, as the upgrade tests do with
        // kOldestLayout; exec accepts several statements separated by semicolons.
        SQLite::Database db(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec(sql);
    }
    // Returns the first column of every result row as text. A NULL becomes "<null>" so it cannot
    // be confused with an empty string, and the read-only open keeps the check from altering the
    // file.
    static std::vector<std::string> Column(const std::string& file, const std::string& sql) {
        SQLite::Database db(file, SQLite::OPEN_READONLY);
        SQLite::Statement q(db, sql);
        std::vector<std::string> out;
        while (q.executeStep())
            out.push_back(q.getColumn(0).isNull() ? "<null>" : q.getColumn(0).getString());
        return out;
    }
    // Column names of a table in declaration order, as given by their cid.
    static std::vector<std::string> Columns(const std::string& file, const std::string& table) {
        return Column(file, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
    }
    // Drains the parameter cursor with FirstParam and then NextParam until either returns
    // non-zero. The protocol also requires that a cursor which ran past its last row has been
    // reset to nullptr, which the EXPECT checks. Pairs come back in cursor order, which is what
    // the comparisons with kDefaults depend on.
    static std::vector<std::pair<std::string, std::string>> Params(TmainDB& db) {
        std::vector<std::pair<std::string, std::string>> out;
        std::string name, value;
        auto cursor = db.OpenParamsCursor();
        // rc == 0 means name and value were filled; any other value ends the walk, so a database
        // with nothing open yields an empty vector.
        for (int rc = db.FirstParam(cursor, name, value); rc == 0; rc = db.NextParam(cursor, name, value))
            out.emplace_back(name, value);
        // The check runs even when no row was read, so a cursor that never produced a row must be
        // released too.
        EXPECT_EQ(cursor, nullptr);
        return out;
    }
    // The whole file as text: every schema entry and every row with its storage class.
    static std::string Snapshot(const std::string& file) {
        // Opened read-only so taking a snapshot cannot itself change what it records.
        SQLite::Database db(file, SQLite::OPEN_READONLY);
        std::string out;
        std::vector<std::string> tables;
        // Ordering by type and name makes two snapshots of the same schema compare equal
        // regardless of creation order.
        SQLite::Statement schema(db, "SELECT type, name, sql FROM sqlite_master ORDER BY type, name");
        while (schema.executeStep()) {
            out += schema.getColumn(0).getString() + " " + schema.getColumn(1).getString() + ": " +
                   schema.getColumn(2).getString() + "\n";
            // Only tables have rows to dump; indexes contribute their schema line alone.
            if (schema.getColumn(0).getString() == "table") tables.push_back(schema.getColumn(1).getString());
        }
        for (const auto& table : tables) {
            // The table name is double-quoted so it is always parsed as an identifier, whatever
            // the name is.
            SQLite::Statement rows(db, "SELECT * FROM \"" + table + "\"");
            while (rows.executeStep()) {
                out += table + ":";
                for (int i = 0; i < rows.getColumnCount(); ++i) {
                    const auto c = rows.getColumn(i);
                    out += ' ';
                    // A NULL is written without a type so it stays distinct from the text "NULL".
                    if (c.isNull()) {
                        out += "NULL";
                    } else {
                        // Value and storage class together, e.g. integer 7 gives "7/1" and text
                        // "7" gives "7/3", so a value that changes type while keeping its digits
                        // still changes the snapshot.
                        out += c.getString();
                        out += '/';
                        out += std::to_string(c.getType());
                    }
                }
                out += "\n";
            }
        }
        return out;
    }
    // Sorted so comparisons don't depend on directory iteration order; used to detect stray
    // journal, WAL or build files next to the database.
    std::vector<std::string> DirEntries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
    std::string file_;
};

// Parameter rows of a freshly created file, in the order the parameter cursor returns them; its
// eleven entries are why row counts of "11" appear below.
const std::vector<std::pair<std::string, std::string>> kDefaults = {
    {"NoRepeats", "2"},    {"TimeOut", "500"},      {"COMPort", "0"},       {"WasInstall", "0"},
    {"MesureTime", "900"}, {"MesureBaseTime", "0"}, {"ChartPoints", "100"}, {"CheckData", "0"},
    {"DBver", "44"},       {"BaudRate", "115200"},  {"RepOptions", "0"},
};

// Expected columns of each table in declaration order; ExpectLayout compares whole lists, so an
// extra, missing or reordered column fails.
const std::map<std::string, std::vector<std::string>> kLayout = {
    {"PhDevs", {"IDPhDev", "IDType", "Adr", "DelFlag", "DateAdd", "DateDel", "Name", "SN"}},
    {"LogDevs",
     {"IDLogDev", "IDPhDev", "IDReg", "Name", "IDInDev", "StdPoint", "PosPoint", "PhUnit", "MinValue",
      "MaxValue", "NoCol", "alarms", "DelFlag", "UState"}},
    {"Groups", {"IDGroup", "Name", "Active"}},
    {"GroupDevs", {"IDGroup", "IDLogDev"}},
    {"RegsToWrite", {"IDRegToWrite", "IDPhDev", "Val"}},
    {"other", {"name", "define"}},
    {"AlarmDevs", {"IDalarmDev", "IDPhDev", "define"}},
    {"Params", {"Name", "val"}},
    {"dataFiles", {"SN", "readTime"}},
    {"AlarmDefinitions", {"IDAlarm", "Name", "Notify"}},
    {"AlarmActionWords", {"IDAlarm", "Kind", "Pos", "Word"}},
    {"AlarmEpisodes", {"IDEpisode", "IDLogDev", "Status", "Value", "Opened", "Closed", "Acked", "AckedBy"}},
};

// Every index of the layout as "table.column".
const std::set<std::string> kIndexes = {
    "PhDevs.IDPhDev",
    "PhDevs.Adr",
    "LogDevs.IDLogDev",
    "LogDevs.IDPhDev",
    "Groups.IDGroup",
    "GroupDevs.IDGroup",
    "RegsToWrite.IDPhDev",
    "other.name",
    "AlarmDevs.IDalarmDev",
    "AlarmDevs.IDPhDev",
    "dataFiles.SN",
    "dataFiles.readTime",
    "AlarmActionWords.IDAlarm",
    "AlarmEpisodes.IDLogDev",
    "AlarmEpisodes.Opened",
    "AlarmEpisodes.Closed",
};

std::set<std::string> Indexes(const std::string& file) {
    SQLite::Database db(file, SQLite::OPEN_READONLY);
    SQLite::Statement q(db,
                        "SELECT m.tbl_name, i.name FROM sqlite_master m, pragma_index_info(m.name) i "
                        "WHERE m.type='index' AND m.sql IS NOT NULL");
    std::set<std::string> out;
    while (q.executeStep()) out.insert(q.getColumn(0).getString() + "." + q.getColumn(1).getString());
    return out;
}

// Checks each table of kLayout by its column list, naming the table in any failure, then compares
// the complete set of explicit indexes.
void ExpectLayout(const std::string& file) {
    for (const auto& [table, columns] : kLayout) {
        SQLite::Database db(file, SQLite::OPEN_READONLY);
        SQLite::Statement q(db, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
        std::vector<std::string> actual;
        while (q.executeStep()) actual.push_back(q.getColumn(0).getString());
        EXPECT_EQ(actual, columns) << table;
    }
    EXPECT_EQ(Indexes(file), kIndexes);
}

// The first layout: tables as they were before any of the later columns and tables.
constexpr const char* kOldestLayout = R"(
CREATE TABLE PhDevs( IDPhDev INTEGER NOT NULL, IDType INTEGER NOT NULL, Adr SMALLINT NOT NULL,
                     DelFlag BOOLEAN, DateAdd DATETIME, DateDel DATETIME);
CREATE INDEX PhDevs_IDPhDev ON PhDevs(IDPhDev);
CREATE INDEX PhDevs_Adr ON PhDevs(Adr);
CREATE TABLE LogDevs( IDLogDev INTEGER NOT NULL, IDPhDev INTEGER NOT NULL, IDReg SMALLINT, Name VARCHAR(100),
                      IDInDev INTEGER, StdPoint BOOLEAN, PosPoint INTEGER, PhUnit VARCHAR(20), MinValue FLOAT,
                      MaxValue FLOAT, NoCol INTEGER);
CREATE INDEX LogDevs_IDLogDev ON LogDevs(IDLogDev);
CREATE INDEX LogDevs_IDPhDev ON LogDevs(IDPhDev);
CREATE TABLE Groups( IDGroup INTEGER NOT NULL, Name VARCHAR(100), Active BOOLEAN);
CREATE INDEX Groups_IDGroup ON Groups(IDGroup);
CREATE TABLE GroupDevs( IDGroup INTEGER NOT NULL, IDLogDev INTEGER NOT NULL);
CREATE INDEX GroupDevs_IDGroup ON GroupDevs(IDGroup);
CREATE TABLE RegsToWrite( IDRegToWrite INTEGER NOT NULL, IDPhDev INTEGER NOT NULL, Val SMALLINT);
CREATE INDEX RegsToWrite_IDPhDev ON RegsToWrite(IDPhDev);
CREATE TABLE other(name VARCHAR(50) PRIMARY KEY, define TEXT);
CREATE INDEX other_name ON other(name);
CREATE TABLE AlarmDevs(IDalarmDev INTEGER NOT NULL,IDPhDev INTEGER NOT NULL, define TEXT);
CREATE INDEX AlarmDevs_IDalarmDev ON AlarmDevs(IDalarmDev);
CREATE INDEX AlarmDevs_IDPhDev ON AlarmDevs(IDPhDev);
CREATE TABLE Params( Name VARCHAR(50) NOT NULL, val VARCHAR(50) NOT NULL);
INSERT INTO Params VALUES ('TimeOut', '700'), ('COMPort', '3'), ('Other', '007');
INSERT INTO PhDevs VALUES (1, 259, 17, 0, 45000.5, 0);
INSERT INTO LogDevs VALUES (65538, 1, 1, 'T1', -1, 0, 1, 'C', -10.5, 50, 1);
)";

}  // namespace

// A missing file is refused by OpenDB and built by CreateDB, including its parent directories.
TEST_F(MainDBTest, CreateDBMakesDirectoriesTablesIndexesAndDefaults) {
    const std::string file = (dir_ / "a" / "b" / kMainDBFileName).string();
    TmainDB db;
    EXPECT_EQ(db.OpenDB(file), -1);  // never creates
    // The failed open made not even the first missing parent directory.
    EXPECT_FALSE(fs::exists(dir_ / "a"));

    // CreateDB creates both nested directories a and b itself before building the file.
    ASSERT_EQ(db.CreateDB(file), 0) << db.LastError();
    EXPECT_TRUE(db.IsOpen());
    // DBDir keeps a trailing slash, so a file name can be appended directly.
    EXPECT_EQ(db.DBDir(), (dir_ / "a" / "b").string() + "/");
    EXPECT_EQ(db.DBPath(), file);
    EXPECT_EQ(Params(db), kDefaults);
    // A new file reports the current version through the version row written at creation.
    EXPECT_EQ(db.GetDBVersion(), kMainDBVersion);
    db.CloseDB();
    EXPECT_FALSE(db.IsOpen());

    ExpectLayout(file);
    // WAL mode is recorded in the file itself, so a later plain connection opened by Column still
    // reports it.
    EXPECT_EQ(Column(file, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    // The directory the file was built in is gone.
    for (const auto& e : fs::directory_iterator(dir_ / "a" / "b"))
        EXPECT_EQ(e.path().filename().string().rfind(kMainDBFileName, 0), 0u) << e.path();

    // The sqlite3 tool sees the same file.
    const std::string command =
        "sqlite3 '" + file + "' 'SELECT count(*) FROM Params' > '" + (dir_ / "count.txt").string() + "' 2>&1";
    // The cross-check runs only when a sqlite3 binary is on the PATH; command -v exits with 0 only
    // if it is found, so the test passes without the tool.
    if (std::system("command -v sqlite3 >/dev/null 2>&1") == 0) {
        ASSERT_EQ(std::system(command.c_str()), 0);
        // Eleven rows, the size of kDefaults, as seen by an independent reader.
        EXPECT_EQ(ReadFileText(dir_ / "count.txt"), "11\n");
    }

    // A second creation never replaces the file.
    const std::string before = Snapshot(file);
    // An existing file makes CreateDB fail with -1, and the file's path appears in the error text.
    EXPECT_EQ(db.CreateDB(file), -1);
    EXPECT_NE(db.LastError().find(file), std::string::npos) << db.LastError();
    EXPECT_EQ(Snapshot(file), before);
    // The same object can still open the file after its failed creation, and the defaults are
    // intact.
    EXPECT_EQ(db.OpenDB(file), 0);
    EXPECT_EQ(Params(db), kDefaults);
}

// Creators racing for one path: one file appears, complete, and nobody replaces it.
TEST_F(MainDBTest, ConcurrentCreatorsMakeOneFile) {
    // Four separate TmainDB objects, one per thread, so the race is between distinct connections
    // rather than inside one object.
    constexpr int kCreators = 4;
    // 99 marks a slot no thread has written; after the joins each slot must hold 0 or -1.
    std::vector<int> results(kCreators, 99);
    {
        // The objects live in this scope so every connection is closed before the directory and
        // the file are inspected.
        std::vector<std::unique_ptr<TmainDB>> dbs;
        for (int i = 0; i < kCreators; ++i) dbs.push_back(std::make_unique<TmainDB>());
        std::vector<std::thread> threads;
        for (int i = 0; i < kCreators; ++i)
            threads.emplace_back([&, i] { results[i] = dbs[i]->CreateDB(file_); });
        for (auto& th : threads) th.join();
        for (int i = 0; i < kCreators; ++i) {
            if (results[i] == 0) {
                // Only a winner has an open database whose version can be read, checked while its
                // connection is still alive.
                EXPECT_EQ(dbs[i]->GetDBVersion(), kMainDBVersion);
            }
        }
    }
    // Exactly one creator wins, and every other one fails with -1 rather than replacing or
    // completing the file.
    EXPECT_EQ(std::count(results.begin(), results.end(), 0), 1);
    EXPECT_EQ(std::count(results.begin(), results.end(), -1), kCreators - 1);
    // After all connections close only the database file is left: no WAL, shared-memory or
    // temporary build entries from any creator.
    EXPECT_EQ(DirEntries(), std::vector<std::string>{kMainDBFileName});
    ExpectLayout(file_);
    EXPECT_EQ(Column(file_, "SELECT count(*) FROM Params"), std::vector<std::string>{"11"});
}

// A regular file named plain blocks making the directory plain/sub, so CreateDB fails; DBDir stays
// empty, showing it is set only on success.
TEST_F(MainDBTest, CreateDBFailsWhenTheDirectoryCannotBeMade) {
    std::ofstream(dir_ / "plain") << "x";
    TmainDB db;
    EXPECT_EQ(db.CreateDB((dir_ / "plain" / "sub" / kMainDBFileName).string()), -1);
    EXPECT_EQ(db.DBDir(), "");
    EXPECT_FALSE(db.IsOpen());
    EXPECT_FALSE(db.LastError().empty());
}

// Files that are not SQLite databases stay exactly as they are, whatever is tried on them.
TEST_F(MainDBTest, ForeignFileIsNeverTouched) {
    // Three inputs: a fixed non-SQLite header padded with filler bytes, text containing high and
    // control bytes, and an empty file. The explicit length 24 is needed because that literal
    // contains embedded NULs, which would otherwise end the string at its first byte.
    const std::string contents[] = {
        std::string("\x00\x01\x00\x00Standard Jet DB\x00\x01\x00\x00\x00", 24) + std::string(2000, '\x5a'),
        "random bytes \x01\x02\x03\xff that are not a database",
        "",
    };
    for (const auto& bytes : contents) {
        // trunc rewrites the file from scratch for each input; the empty input leaves a
        // zero-length file.
        std::ofstream(file_, std::ios::binary | std::ios::trunc) << bytes;
        // The modification time is moved an hour back so any write, even one that restores
        // identical bytes, shows as a changed time.
        const auto time = fs::last_write_time(file_) - std::chrono::hours(1);
        fs::last_write_time(file_, time);
        const auto entries = DirEntries();
        TmainDB db;
        EXPECT_EQ(db.OpenDB(file_), -1);
        EXPECT_FALSE(db.LastError().empty());
        // The second argument asks for a read-only open, which must fail on these files too.
        EXPECT_EQ(db.OpenDB(file_, true), -1);
        // CreateDB refuses an existing file even when it is not a database, instead of overwriting
        // it.
        EXPECT_EQ(db.CreateDB(file_), -1);
        EXPECT_FALSE(db.IsOpen());
        EXPECT_EQ(ReadFileText(file_), bytes);
        // An unchanged time proves that nothing was written at all, not merely that the bytes
        // ended up the same.
        EXPECT_EQ(fs::last_write_time(file_), time);
        EXPECT_EQ(DirEntries(), entries);  // no journal, no leftover build directory
    }
}

// One older layout to upgrade: label names the test instance, and extra is SQL run after
// kOldestLayout to reach an intermediate state.
struct UpgradeCase {
    const char* label;
    const char* extra;  // applied after the oldest layout
};

// gtest finds this overload by argument-dependent lookup and prints the label in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const UpgradeCase& c, std::ostream* os) {
    *os << c.label;
}

// Combines the fixture with the parameter interface so each upgrade case gets its own temporary
// directory.
class MainDBUpgradeTest : public MainDBTest, public ::testing::WithParamInterface<UpgradeCase> {};

TEST_P(MainDBUpgradeTest, OlderFileIsBroughtUpToDateAndThenLeftAlone) {
    // Builds the old file with raw SQL; an empty extra is accepted by exec and leaves the oldest
    // layout as it is.
    Sql(file_, kOldestLayout);
    Sql(file_, GetParam().extra);
    // Old rows other than the version are captured so their survival, in order, can be checked; a
    // version row that is zero or not a number is expected to be replaced, so it is excluded here.
    const auto oldParams = Column(file_, "SELECT Name || '=' || val FROM Params WHERE Name <> 'DBver'");

    TmainDB db;
    // A read-write open upgrades the file in place.
    ASSERT_EQ(db.OpenDB(file_), 0) << db.LastError();
    EXPECT_EQ(db.GetDBVersion(), kMainDBVersion);

    // Old rows are kept, in their order, and one version row follows them.
    std::vector<std::pair<std::string, std::string>> params = Params(db);
    ASSERT_FALSE(params.empty());
    // The version row is appended after the preserved rows, so it is always the last one the
    // cursor returns.
    EXPECT_EQ(params.back(), (std::pair<std::string, std::string>("DBver", "44")));
    params.pop_back();
    std::vector<std::string> kept;
    for (const auto& [n, v] : params) kept.push_back(n + "=" + v);
    EXPECT_EQ(kept, oldParams);

    // The device and channel written before the upgrade read back with the new columns empty.
    auto units = db.OpenPhDevsCursor();
    // Name and SN are prefilled with stale values to prove FirstPhDev overwrites them with empty
    // and zero when the columns are NULL, rather than leaving them untouched.
    TrawUnit unit;
    unit.Name = "stale";
    unit.SN = 99;
    ASSERT_EQ(db.FirstPhDev(units, unit), 0) << db.LastError();
    // Valid is set by a successful read; NextPhDev at the end returns -1 and clears it again.
    EXPECT_TRUE(unit.Valid);
    EXPECT_EQ(unit.IDPhDev, 1);
    EXPECT_EQ(unit.IDType, 259);
    EXPECT_EQ(unit.Adr, 17);
    // The fractional date value written before the upgrade survives the rebuild unchanged.
    EXPECT_DOUBLE_EQ(unit.DateAdd, 45000.5);
    EXPECT_EQ(unit.Name, "");
    EXPECT_EQ(unit.SN, 0);
    EXPECT_EQ(db.NextPhDev(units, unit), -1);
    EXPECT_FALSE(unit.Valid);

    // The cursor lists the channels of device 1, the only device in the old file.
    auto channels = db.OpenLogDevsCursor(1);
    TrawLogUnit channel;
    // A stale alarms value proves the reader clears a field whose column was added empty by the
    // upgrade.
    channel.alarms = "stale";
    ASSERT_EQ(db.FirstLogDev(channels, channel), 0) << db.LastError();
    EXPECT_EQ(channel.IDLogDev, 65538);
    // IDInDev of -1 marks an input channel; output channels read back with any other value.
    EXPECT_EQ(channel.IDInDev, -1);
    EXPECT_DOUBLE_EQ(channel.MinValue, -10.5);
    EXPECT_EQ(channel.alarms, "");
    EXPECT_FALSE(channel.DelFlag);
    EXPECT_EQ(channel.UState, 0);
    EXPECT_EQ(db.NextLogDev(channels, channel), -1);
    // The upgrade added the dataFiles table, so the data-file record is unknown and can now be
    // stored.
    EXPECT_TRUE(db.IsDataFileKnown(1, 2) == false);
    EXPECT_TRUE(db.AddDataFile(1, 2));
    db.CloseDB();

    ExpectLayout(file_);
    // SQLite stores a table's CREATE text, so the widened VARCHAR(100) and VARCHAR(250)
    // definitions prove Params was rebuilt rather than just altered.
    EXPECT_EQ(Column(file_, "SELECT sql FROM sqlite_master WHERE name='Params'"),
              std::vector<std::string>{
                  "CREATE TABLE Params( Name VARCHAR(100) NOT NULL, val VARCHAR(250) NOT NULL)"});

    // A current file: a second open changes nothing.
    const std::string before = Snapshot(file_);
    // Opening a file that is already current must not touch it.
    ASSERT_EQ(db.OpenDB(file_), 0);
    db.CloseDB();
    // An equal snapshot shows neither schema nor rows were rewritten, storage classes included.
    EXPECT_EQ(Snapshot(file_), before);
}

// Five layouts from oldest to nearly current; the name generator uses each label as the test's
// suffix, so labels must stay valid gtest names made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Layouts, MainDBUpgradeTest,
    ::testing::Values(UpgradeCase{"Oldest", ""},
                      UpgradeCase{"NameWithoutSN", "ALTER TABLE PhDevs ADD COLUMN Name VARCHAR(100);"},
                      UpgradeCase{"OnlyVersionMissing",
                                  "ALTER TABLE LogDevs ADD COLUMN alarms TEXT;"
                                  "ALTER TABLE PhDevs ADD COLUMN Name VARCHAR(100);"
                                  "ALTER TABLE PhDevs ADD COLUMN SN INTEGER;"
                                  "ALTER TABLE LogDevs ADD COLUMN DelFlag BOOLEAN;"
                                  "ALTER TABLE LogDevs ADD COLUMN UState INTEGER;"
                                  "CREATE TABLE dataFiles( SN INTEGER NOT NULL, readTime INTEGER NOT NULL);"
                                  "CREATE INDEX dataFiles_SN ON dataFiles(SN);"
                                  "CREATE INDEX dataFiles_readTime ON dataFiles(readTime);"},
                      // A version row that is not a positive number is replaced, not joined by a second one.
                      UpgradeCase{"VersionZero", "INSERT INTO Params VALUES ('DBver', '0');"},
                      UpgradeCase{"VersionNotANumber", "INSERT INTO Params VALUES ('DBver', 'x');"}),
    [](const ::testing::TestParamInfo<UpgradeCase>& caseInfo) { return std::string(caseInfo.param.label); });

// A positive version row is taken as it stands, even padded with spaces: GetDBVersion reports 7,
// Params keeps its old definition, and no second version row is added.
TEST_F(MainDBTest, PositiveVersionKeepsParamsAsTheyAre) {
    Sql(file_, kOldestLayout);
    Sql(file_, "INSERT INTO Params VALUES ('DBver', ' 7 ')");
    TmainDB db;
    ASSERT_EQ(db.OpenDB(file_), 0);
    EXPECT_EQ(db.GetDBVersion(), 7);
    db.CloseDB();
    EXPECT_EQ(Column(file_, "SELECT sql FROM sqlite_master WHERE name='Params'"),
              std::vector<std::string>{
                  "CREATE TABLE Params( Name VARCHAR(50) NOT NULL, val VARCHAR(50) NOT NULL)"});
    EXPECT_EQ(Column(file_, "SELECT count(*) FROM Params WHERE Name='DBver'"), std::vector<std::string>{"1"});
}

TEST_F(MainDBTest, SaveThenSaveUpdatesTheSameRow) {
    TmainDB db;
    ASSERT_EQ(db.CreateDB(file_), 0) << db.LastError();

    TrawUnit unit;
    unit.IDPhDev = 3;
    // IDType and SN are given in hex so their exact bit patterns can be compared after reading
    // back.
    unit.IDType = 0x203;
    unit.Adr = 12;
    unit.DateAdd = 46000.25;
    unit.Name = "007";  // text stays text
    unit.SN = 0x12340567;
    // The first save inserts the device; the second, with the same IDPhDev, updates that row, as
    // the count of one below confirms.
    ASSERT_EQ(db.SavePhDev(unit), 0) << db.LastError();
    unit.Adr = 13;
    unit.DelFlag = true;
    unit.DateDel = 46001.75;
    unit.Name = "Boiler °C";
    ASSERT_EQ(db.SavePhDev(unit), 0);

    TrawLogUnit input;
    // The channel identifier is built as device 3 shifted left by 16 plus channel 1, i.e. 0x30001
    // = 196609.
    input.IDLogDev = (3 << 16) | 1;
    input.IDReg = 1;
    input.Name = "0012";
    input.PosPoint = 2;
    input.PhUnit = "°C";
    input.MinValue = -20.5;
    input.MaxValue = 120.25;
    input.NoCol = 4;
    input.UState = 200;
    input.alarms = "<alarms a=\"1\"/>";
    // Saving the same channel twice updates the row, so the later name, alarms and DelFlag win.
    ASSERT_EQ(db.SaveInputLogDev(3, input), 0) << db.LastError();
    input.Name = "Inlet";
    input.alarms = "<alarms a=\"2\"/>";
    input.DelFlag = true;
    ASSERT_EQ(db.SaveInputLogDev(3, input), 0);

    TrawLogUnit output;
    // (3 << 16) | 0x100 = 0x30100, a different channel of the same device.
    output.IDLogDev = (3 << 16) | 0x100;
    output.IDReg = 0x40;
    output.Name = "Relay";
    output.IDInDev = input.IDLogDev;
    output.StdPoint = true;
    output.PosPoint = 55;
    // PhUnit and MinValue are set only to prove that an output save ignores them: they read back
    // empty and zero.
    output.PhUnit = "ignored";
    output.MinValue = 1;
    ASSERT_EQ(db.SaveOutputLogDev(3, output), 0) << db.LastError();
    // An output channel is stored with NoCol 0 in the file, though it reads back as -1 through the
    // cursor.
    EXPECT_EQ(Column(file_, "SELECT NoCol FROM LogDevs WHERE IDLogDev=" + std::to_string(output.IDLogDev)),
              std::vector<std::string>{"0"});
    output.PosPoint = 66;
    // IDInDev of 0 still marks an output channel, since only -1 marks an input.
    output.IDInDev = 0;
    ASSERT_EQ(db.SaveOutputLogDev(3, output), 0);

    // The same channel number on another device is a row of its own.
    ASSERT_EQ(db.SaveInputLogDev(4, input), 0);
    db.CloseDB();

    EXPECT_EQ(Column(file_, "SELECT count(*) FROM PhDevs"), std::vector<std::string>{"1"});
    EXPECT_EQ(Column(file_, "SELECT count(*) FROM LogDevs WHERE IDPhDev=3"), std::vector<std::string>{"2"});
    // typeof proves Name is kept with text storage class, so values that look like numbers keep
    // their exact characters.
    EXPECT_EQ(Column(file_, "SELECT typeof(Name) || ':' || Name FROM PhDevs"),
              std::vector<std::string>{"text:Boiler °C"});

    ASSERT_EQ(db.OpenDB(file_), 0);
    auto units = db.OpenPhDevsCursor();
    TrawUnit read;
    ASSERT_EQ(db.FirstPhDev(units, read), 0);
    EXPECT_EQ(read.IDType, 0x203);
    EXPECT_EQ(read.Adr, 13);
    EXPECT_TRUE(read.DelFlag);
    EXPECT_DOUBLE_EQ(read.DateAdd, 46000.25);
    EXPECT_DOUBLE_EQ(read.DateDel, 46001.75);
    EXPECT_EQ(read.Name, "Boiler °C");
    EXPECT_EQ(read.SN, 0x12340567);
    EXPECT_EQ(db.NextPhDev(units, read), -1);

    // Rows come ordered by register: the input (1) before the output (0x40).
    auto channels = db.OpenLogDevsCursor(3);
    TrawLogUnit in, out;
    // Two channels of device 3, then -1, and the finished cursor has been reset to nullptr.
    ASSERT_EQ(db.FirstLogDev(channels, in), 0);
    ASSERT_EQ(db.NextLogDev(channels, out), 0);
    EXPECT_EQ(db.NextLogDev(channels, out), -1);
    EXPECT_EQ(channels, nullptr);

    EXPECT_EQ(in.IDLogDev, input.IDLogDev);
    // The input save wrote -1 into IDInDev although the caller never set that field.
    EXPECT_EQ(in.IDInDev, -1);
    EXPECT_EQ(in.Name, "Inlet");
    EXPECT_EQ(in.PhUnit, "°C");
    EXPECT_EQ(in.PosPoint, 2);
    EXPECT_DOUBLE_EQ(in.MinValue, -20.5);
    EXPECT_DOUBLE_EQ(in.MaxValue, 120.25);
    EXPECT_EQ(in.NoCol, 4);
    EXPECT_EQ(in.UState, 200);
    EXPECT_TRUE(in.DelFlag);
    // StdPoint reads false for an input channel.
    EXPECT_FALSE(in.StdPoint);
    EXPECT_EQ(in.alarms, "<alarms a=\"2\"/>");

    // An output channel reads back as one (IDInDev other than -1), with its own fields.
    EXPECT_EQ(out.IDLogDev, output.IDLogDev);
    EXPECT_NE(out.IDInDev, -1);
    EXPECT_EQ(out.IDInDev, 0);
    EXPECT_EQ(out.IDReg, 0x40);
    EXPECT_TRUE(out.StdPoint);
    EXPECT_EQ(out.PosPoint, 66);
    // Fields not stored for outputs come back empty or zero, and NoCol as -1.
    EXPECT_EQ(out.PhUnit, "");
    EXPECT_DOUBLE_EQ(out.MinValue, 0);
    EXPECT_EQ(out.NoCol, -1);
    EXPECT_EQ(out.UState, 0);
}

TEST_F(MainDBTest, InsertsAndAlarmsOnTheirOwn) {
    TmainDB db;
    ASSERT_EQ(db.CreateDB(file_), 0);
    TrawLogUnit input;
    input.IDLogDev = 0x10002;
    input.alarms = "<a/>";
    // SaveAlarms fails with -1 when no row has that channel identifier.
    EXPECT_EQ(db.SaveAlarms(input.IDLogDev, "<b/>"), -1);  // no such channel yet
    // The insert stores the channel with its own alarms, which the following SaveAlarms then
    // replaces.
    ASSERT_EQ(db.InsertInputLogDev(1, input), 0);
    EXPECT_EQ(db.SaveAlarms(input.IDLogDev, "<b/>"), 0);
    TrawLogUnit output;
    output.IDLogDev = 0x10100;
    output.IDInDev = 0x10002;
    ASSERT_EQ(db.InsertOutputLogDev(1, output), 0);
    TrawUnit unit;
    unit.IDPhDev = 1;
    ASSERT_EQ(db.InsertPhDev(unit), 0);
    db.CloseDB();
    EXPECT_EQ(Column(file_, "SELECT alarms FROM LogDevs ORDER BY IDLogDev"),
              (std::vector<std::string>{"<b/>", "<null>"}));
    EXPECT_EQ(Column(file_, "SELECT IDInDev FROM LogDevs ORDER BY IDLogDev"),
              (std::vector<std::string>{"-1", "65538"}));
}

TEST_F(MainDBTest, NullAndOutOfRangeColumnsReadAsDefaults) {
    TmainDB db;
    ASSERT_EQ(db.CreateDB(file_), 0);
    db.CloseDB();
    // Raw inserts fill only the required columns, leaving Name, SN, DelFlag, DateAdd and one
    // UState NULL.
    Sql(file_,
        "INSERT INTO PhDevs (IDPhDev, IDType, Adr) VALUES (5, 1, 2);"
        "INSERT INTO LogDevs (IDLogDev, IDPhDev, IDReg, IDInDev, UState) VALUES (1, 5, 1, -1, NULL),"
        " (2, 5, 2, -1, 300), (3, 5, 3, -1, -1);");
    ASSERT_EQ(db.OpenDB(file_), 0);
    auto units = db.OpenPhDevsCursor();
    TrawUnit unit;
    // Stale values prove NULL columns are written back as defaults rather than skipped.
    unit.Name = "x";
    unit.SN = 7;
    ASSERT_EQ(db.FirstPhDev(units, unit), 0);
    EXPECT_EQ(unit.Name, "");
    EXPECT_EQ(unit.SN, 0);
    EXPECT_FALSE(unit.DelFlag);
    EXPECT_EQ(unit.DateAdd, 0);

    // Worked values: 300 & 0xff = 44, and -1 kept in one byte reads as 255; rows come in IDReg
    // order 1, 2, 3.
    const std::vector<int> states = {0, 300 & 0xff, 0xff};  // NULL, truncated to a byte
    auto channels = db.OpenLogDevsCursor(5);
    TrawLogUnit channel;
    std::vector<int> read;
    for (int rc = db.FirstLogDev(channels, channel); rc == 0; rc = db.NextLogDev(channels, channel))
        read.push_back(channel.UState);
    EXPECT_EQ(read, states);
}

// A file opened read-only is not upgraded; a channel table without alarm settings reads them empty.
TEST_F(MainDBTest, MissingAlarmsColumnReadsEmpty) {
    Sql(file_, kOldestLayout);
    // The alarms column is deliberately not added, nor PhDevs' Name and SN, so the file stays at
    // an intermediate layout.
    Sql(file_,
        "ALTER TABLE LogDevs ADD COLUMN DelFlag BOOLEAN; ALTER TABLE LogDevs ADD COLUMN UState INTEGER;"
        "UPDATE LogDevs SET DelFlag=1, UState=4");
    const std::string before = Snapshot(file_);
    TmainDB db;
    // The read-only open must not upgrade this file, and the reader must cope with the missing
    // alarms column.
    ASSERT_EQ(db.OpenDB(file_, true), 0) << db.LastError();
    auto channels = db.OpenLogDevsCursor(1);
    TrawLogUnit channel;
    channel.alarms = "stale";
    ASSERT_EQ(db.FirstLogDev(channels, channel), 0) << db.LastError();
    EXPECT_EQ(channel.alarms, "");
    EXPECT_TRUE(channel.DelFlag);
    EXPECT_EQ(channel.UState, 4);
    // T1 is the name inserted by kOldestLayout.
    EXPECT_EQ(channel.Name, "T1");
    db.CloseDB();
    // The read-only session left the file exactly as it was.
    EXPECT_EQ(Snapshot(file_), before);
}

TEST_F(MainDBTest, ParamsAndGroups) {
    TmainDB db;
    ASSERT_EQ(db.CreateDB(file_), 0);
    // Updating an existing key keeps its position: TimeOut stays second, as in kDefaults.
    EXPECT_EQ(db.SetParamValue("TimeOut", "800"), 0);
    EXPECT_EQ(db.SetParamValue("PortName", "/dev/ttyUSB0"), 0);
    // A value with quotes and SQL text is stored verbatim, and Params still exists afterwards, so
    // the value is never run as SQL.
    EXPECT_EQ(db.SetParamValue("PortName", "'; DROP TABLE Params; --"), 0);
    auto params = Params(db);
    // PortName set twice makes only one new row, so the count is the defaults plus one.
    ASSERT_EQ(params.size(), kDefaults.size() + 1);
    EXPECT_EQ(params[1], (std::pair<std::string, std::string>("TimeOut", "800")));
    EXPECT_EQ(params.back(), (std::pair<std::string, std::string>("PortName", "'; DROP TABLE Params; --")));

    // The second argument selects inserting a new group; with false the existing row is updated,
    // and a missing identifier fails with -1.
    EXPECT_EQ(db.SaveGroup({1, "Boilers", true}, true), 0);
    EXPECT_EQ(db.SaveGroup({2, "Rooms", false}, true), 0);
    EXPECT_EQ(db.SaveGroup({2, "Rooms 2", true}, false), 0);
    EXPECT_EQ(db.UpdateGroup({9, "Missing", false}), -1);  // no row touched
    EXPECT_EQ(db.SaveGroup({9, "Missing", false}, false), -1);
    EXPECT_EQ(db.UpdateGroup({1, "Boilers", false}), 0);
    // Deleting group 1 removes it; a second delete with nothing left still returns 0.
    EXPECT_EQ(db.DeleteGroup(1), 0);
    EXPECT_EQ(db.DeleteGroup(1), 0);  // nothing left to delete is no failure

    std::vector<std::string> groups;
    TrawGroup group;
    auto cursor = db.OpenGroupsCursor();
    for (int rc = db.FirstGroup(cursor, group); rc == 0; rc = db.NextGroup(cursor, group))
        groups.push_back(std::to_string(group.IDGroup) + group.Name + (group.Active ? "+" : "-"));
    // Only group 2 remains, with its updated name and active flag.
    EXPECT_EQ(groups, std::vector<std::string>{"2Rooms 2+"});

    bool notStored = true;
    // notStored is set to false once the membership is stored.
    EXPECT_EQ(db.AddGroupDev(2, 0x10001, notStored), 0);
    EXPECT_FALSE(notStored);
    EXPECT_EQ(db.AddGroupDev(2, 0x10001, notStored), 0);  // already stored: nothing done
    notStored = true;
    EXPECT_EQ(db.AddGroupDev(2, 0x10002, notStored), 0);
    // Unlike DeleteGroup, DeleteGroupDev returns -1 when no row was removed.
    EXPECT_EQ(db.DeleteGroupDev(2, 0x10002), 0);
    EXPECT_EQ(db.DeleteGroupDev(2, 0x10002), -1);

    std::vector<std::int32_t> members;
    std::int32_t id = 0;
    auto devs = db.OpenGroupDevsCursor(2);
    for (int rc = db.FirstGroupDev(devs, id); rc == 0; rc = db.NextGroupDev(devs, id)) members.push_back(id);
    EXPECT_EQ(members, std::vector<std::int32_t>{0x10001});
    // Group 1 has no members: FirstGroupDev returns -1 and releases the cursor at once.
    auto none = db.OpenGroupDevsCursor(1);
    EXPECT_EQ(db.FirstGroupDev(none, id), -1);
    EXPECT_EQ(none, nullptr);
}

TEST_F(MainDBTest, DataFilesAreRecordedOnce) {
    TmainDB db;
    ASSERT_EQ(db.CreateDB(file_), 0);
    // A data file is identified by the pair of its number and read time; 0x12345 is 74565.
    EXPECT_FALSE(db.IsDataFileKnown(0x12345, 777));
    EXPECT_TRUE(db.AddDataFile(0x12345, 777));
    EXPECT_TRUE(db.IsDataFileKnown(0x12345, 777));
    // Adding an existing pair returns false and adds no row.
    EXPECT_FALSE(db.AddDataFile(0x12345, 777));
    // A pair differing in either part is new, so three rows exist in the end.
    EXPECT_TRUE(db.AddDataFile(0x12345, 778));
    EXPECT_TRUE(db.AddDataFile(0x12346, 777));
    EXPECT_FALSE(db.IsDataFileKnown(0x12346, 778));
    db.CloseDB();
    EXPECT_EQ(Column(file_, "SELECT count(*) FROM dataFiles"), std::vector<std::string>{"3"});
}

TEST_F(MainDBTest, CursorProtocolAndClosedDatabase) {
    auto db = std::make_unique<TmainDB>();
    TmainDBCursorPtr empty;
    std::string name, value;
    // A null cursor makes FirstParam return -1.
    EXPECT_EQ(db->FirstParam(empty, name, value), -1);
    // With nothing open no cursor can be made.
    EXPECT_EQ(db->OpenParamsCursor(), nullptr);  // nothing open

    ASSERT_EQ(db->CreateDB(file_), 0);
    // First starts again from the beginning.
    auto cursor = db->OpenParamsCursor();
    ASSERT_EQ(db->FirstParam(cursor, name, value), 0);
    // FirstParam rewinds a cursor that has already moved: after TimeOut, the second default, it
    // returns NoRepeats, the first.
    ASSERT_EQ(db->NextParam(cursor, name, value), 0);
    EXPECT_EQ(name, "TimeOut");
    ASSERT_EQ(db->FirstParam(cursor, name, value), 0);
    EXPECT_EQ(name, "NoRepeats");

    // Closing the database ends the cursors still held.
    auto kept = db->OpenPhDevsCursor();
    // Closing the database ends every cursor still held: the next step returns -1 and nulls the
    // cursor. kept is never read; it is only released later.
    db->CloseDB();
    EXPECT_EQ(db->NextParam(cursor, name, value), -1);
    EXPECT_EQ(cursor, nullptr);

    // Every operation fails as its result says when nothing is open.
    TrawUnit unit;
    TrawLogUnit channel;
    bool notStored = true;
    EXPECT_EQ(db->SavePhDev(unit), -1);
    EXPECT_EQ(db->SaveInputLogDev(1, channel), -1);
    EXPECT_EQ(db->SaveOutputLogDev(1, channel), -1);
    EXPECT_EQ(db->SaveAlarms(1, ""), -1);
    EXPECT_EQ(db->SaveGroup({1, "g", true}, true), -1);
    EXPECT_EQ(db->AddGroupDev(1, 1, notStored), -1);
    // A failed AddGroupDev leaves notStored as the caller set it.
    EXPECT_TRUE(notStored);
    EXPECT_EQ(db->DeleteGroupDev(1, 1), -1);
    // With nothing open the version reads as -1.
    EXPECT_EQ(db->GetDBVersion(), -1);
    EXPECT_EQ(db->SetParamValue("a", "b"), -1);
    EXPECT_EQ(db->DeleteGroup(1), -1);
    EXPECT_FALSE(db->AddDataFile(1, 1));
    EXPECT_FALSE(db->IsDataFileKnown(1, 1));

    // A cursor may outlive the database object.
    ASSERT_EQ(db->OpenDB(file_), 0);
    // A fresh cursor on the reopened database, to be released after the object that made it is
    // gone.
    auto late = db->OpenPhDevsCursor();
    ASSERT_NE(late, nullptr);
    // The object is destroyed before both cursors; the releases that follow must still work.
    db.reset();
    late.reset();
    kept.reset();
}

TEST_F(MainDBTest, ReadOnlyOpenReadsButDoesNotWrite) {
    {
        TmainDB db;
        // The inner scope closes the creator before the snapshot is taken.
        ASSERT_EQ(db.CreateDB(file_), 0);
    }
    const std::string before = Snapshot(file_);
    TmainDB db;
    // Passing true opens read-only, and IsReadOnly reports it.
    ASSERT_EQ(db.OpenDB(file_, true), 0) << db.LastError();
    EXPECT_TRUE(db.IsReadOnly());
    EXPECT_EQ(Params(db), kDefaults);
    // Writes fail: SetParamValue with -1 and AddDataFile with false.
    EXPECT_EQ(db.SetParamValue("TimeOut", "1"), -1);
    EXPECT_FALSE(db.AddDataFile(1, 1));
    db.CloseDB();
    // Nothing of the read-only session reached the file.
    EXPECT_EQ(Snapshot(file_), before);
}

// SQLite opens a write-protected file for reading without saying so, and every write then fails.
// Each store must say so in its result, never report success: a parameter the user set, a device
// found by a scan or an import (whose measurement rows must not be stored under an identifier
// that was never stored), a group.
TEST_F(MainDBTest, WriteProtectedFileRefusesEveryStore) {
    {
        // Stores a device, a channel, a group and a membership so the later cases have existing
        // rows to update or delete.
        TmainDB db;
        ASSERT_EQ(db.CreateDB(file_), 0);
        TrawUnit unit;
        unit.IDPhDev = 1;
        ASSERT_EQ(db.SavePhDev(unit), 0);
        TrawLogUnit channel;
        channel.IDLogDev = 0x10001;
        ASSERT_EQ(db.SaveInputLogDev(1, channel), 0);
        ASSERT_EQ(db.SaveGroup({1, "Hall", true}, true), 0);
        bool notStored = true;
        ASSERT_EQ(db.AddGroupDev(1, 0x10001, notStored), 0);
        EXPECT_FALSE(db.IsReadOnly());
    }
    const std::string before = Snapshot(file_);
    // The protection object stays alive for the rest of the test, covering every case below.
    testutil::WriteProtected protect({file_});
    TmainDB db;
    // A normal read-write open succeeds, yet IsReadOnly reports true.
    ASSERT_EQ(db.OpenDB(file_), 0) << db.LastError();
    EXPECT_TRUE(db.IsReadOnly());
    EXPECT_EQ(Params(db).size(), kDefaults.size());  // reading works as before

    TrawUnit stored, fresh;
    stored.IDPhDev = 1;
    fresh.IDPhDev = 2;
    TrawLogUnit input, output;
    input.IDLogDev = 0x10001;
    output.IDLogDev = 0x10010;
    output.IDInDev = 0x10001;
    bool notStored = true;
    // Each case returns true when its store failed; the AddGroupDev case also requires notStored
    // to stay true.
    const struct Case {
        const char* what;
        std::function<bool()> failed;
    } cases[] = {
        {"SetParamValue, existing key", [&] { return db.SetParamValue("TimeOut", "900") != 0; }},
        {"SetParamValue, new key", [&] { return db.SetParamValue("autoDownload", "1") != 0; }},
        {"SavePhDev, stored device", [&] { return db.SavePhDev(stored) != 0; }},
        {"SavePhDev, new device", [&] { return db.SavePhDev(fresh) != 0; }},
        {"InsertPhDev", [&] { return db.InsertPhDev(fresh) != 0; }},
        {"SaveInputLogDev", [&] { return db.SaveInputLogDev(1, input) != 0; }},
        {"InsertInputLogDev", [&] { return db.InsertInputLogDev(2, input) != 0; }},
        {"SaveOutputLogDev", [&] { return db.SaveOutputLogDev(1, output) != 0; }},
        {"InsertOutputLogDev", [&] { return db.InsertOutputLogDev(1, output) != 0; }},
        {"SaveAlarms", [&] { return db.SaveAlarms(0x10001, "<alarms/>") != 0; }},
        {"SaveGroup, new",
         [&] {
             return db.SaveGroup({2, "Yard", false}, true) != 0;
         }},
        {"SaveGroup, stored",
         [&] {
             return db.SaveGroup({1, "Hall 2", false}, false) != 0;
         }},
        {"UpdateGroup",
         [&] {
             return db.UpdateGroup({1, "Hall 3", true}) != 0;
         }},
        {"AddGroupDev", [&] { return db.AddGroupDev(1, 0x10002, notStored) != 0 && notStored; }},
        {"DeleteGroupDev", [&] { return db.DeleteGroupDev(1, 0x10001) != 0; }},
        {"DeleteGroup", [&] { return db.DeleteGroup(1) != 0; }},
        {"AddDataFile", [&] { return !db.AddDataFile(5, 6); }},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.failed()) << c.what;
        // Every failure leaves an error mentioning "readonly", as SQLite's message for writes to a
        // read-only database does.
        EXPECT_NE(db.LastError().find("readonly"), std::string::npos) << c.what << ": " << db.LastError();
    }
    db.CloseDB();
    // None of the attempted stores reached the file.
    EXPECT_EQ(Snapshot(file_), before);
}

// A write-protected directory (like read-only media) once could not even be read: SQLite could
// not make the index of the file's log there. It is read as it is now, and nothing can be stored.
TEST_F(MainDBTest, WriteProtectedDirectoryIsReadAndTakesNoStore) {
    {
        TmainDB db;
        ASSERT_EQ(db.CreateDB(file_), 0);
        // A value stored before protection, to be read back afterwards.
        ASSERT_EQ(db.SetParamValue("TimeOut", "900"), 0);
    }
    // The directory is protected, not the file, so SQLite cannot create files next to the
    // database.
    testutil::WriteProtected protect({dir_});
    TmainDB db;
    // The open still succeeds, in read-only mode.
    ASSERT_EQ(db.OpenDB(file_), 0) << db.LastError();
    EXPECT_TRUE(db.IsReadOnly());
    std::map<std::string, std::string> params;
    auto cursor = db.OpenParamsCursor();
    std::string name, value;
    for (int rc = db.FirstParam(cursor, name, value); rc == 0; rc = db.NextParam(cursor, name, value))
        params[name] = value;
    // The value written before protection reads back.
    EXPECT_EQ(params["TimeOut"], "900");
    EXPECT_NE(db.SetParamValue("TimeOut", "1000"), 0);
    EXPECT_FALSE(db.LastError().empty());
}

// Installation, import and the user interface write at the same time; each thread checks what it
// wrote, and the data files contested by every thread are each recorded exactly once.
TEST_F(MainDBTest, CallsFromSeveralThreads) {
    // One TmainDB object shared by all threads.
    TmainDB db;
    ASSERT_EQ(db.CreateDB(file_), 0);
    constexpr int kThreads = 4;
    constexpr int kDevices = 25;
    constexpr int kFiles = 40;
    std::atomic<int> added{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kDevices; ++i) {
                TrawUnit unit;
                // t * 1000 + i keeps device identifiers distinct across threads, e.g. thread 2,
                // device 5 gives 2005.
                unit.IDPhDev = t * 1000 + i;
                unit.Name = "dev" + std::to_string(unit.IDPhDev);
                if (db.SavePhDev(unit) != 0) ++failures;
                TrawLogUnit channel;
                // (2005 << 16) | 1 = 131399681; the largest, 3024 << 16 | 1, still fits in 32
                // bits.
                channel.IDLogDev = (unit.IDPhDev << 16) | 1;
                channel.alarms = "<x/>";
                if (db.SaveInputLogDev(unit.IDPhDev, channel) != 0) ++failures;
                // The result is ignored; each thread's final value is kDevices - 1, i.e. "24".
                db.SetParamValue("thread" + std::to_string(t), std::to_string(i));
                // Walk the devices while others write.
                auto cursor = db.OpenPhDevsCursor();
                TrawUnit row;
                int seen = 0;
                for (int rc = db.FirstPhDev(cursor, row); rc == 0; rc = db.NextPhDev(cursor, row)) ++seen;
                // This thread has already stored i + 1 devices, so the walk must see at least that
                // many; other threads may add more.
                if (seen < i + 1) ++failures;
            }
            for (int f = 0; f < kFiles; ++f)
                if (db.AddDataFile(f, 100)) ++added;
            // A cursor dropped half-way on this thread.
            auto cursor = db.OpenLogDevsCursor(t * 1000);
            TrawLogUnit row;
            if (db.FirstLogDev(cursor, row) != 0) ++failures;
        });
    }
    for (auto& th : threads) th.join();
    // LastError is printed only as context if any failure was counted.
    EXPECT_EQ(failures.load(), 0) << db.LastError();
    EXPECT_EQ(added.load(), kFiles);
    db.CloseDB();
    EXPECT_EQ(Column(file_, "SELECT count(*) FROM PhDevs"),
              std::vector<std::string>{std::to_string(kThreads * kDevices)});
    EXPECT_EQ(Column(file_, "SELECT count(*) FROM LogDevs"),
              std::vector<std::string>{std::to_string(kThreads * kDevices)});
    EXPECT_EQ(Column(file_, "SELECT count(*) FROM dataFiles"),
              std::vector<std::string>{std::to_string(kFiles)});
    // Each thread's parameter holds its last written value, "24".
    EXPECT_EQ(Column(file_, "SELECT val FROM Params WHERE Name LIKE 'thread%' ORDER BY Name"),
              std::vector<std::string>(kThreads, std::to_string(kDevices - 1)));
}
