#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/TestFiles.h"
#include "storage/Sqlite.h"

using namespace quillo;
namespace fs = std::filesystem;
using quillo::testutil::ReadFileText;

namespace {}  // namespace

TEST(Sqlite, CreatesWalDatabaseAndReopens) {
    const fs::path dir = fs::temp_directory_path() / "quillo-sqlite-test";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path file = dir / "x.mdb";
    std::string error;
    {
        auto db = OpenSqlite(file, SqliteOpen::ReadWrite, error);
        EXPECT_EQ(db, nullptr);  // must exist for ReadWrite
        EXPECT_FALSE(fs::exists(file));
    }
    {
        auto db = OpenSqlite(file, SqliteOpen::CreateIfNeeded, error);
        ASSERT_NE(db, nullptr) << error;
        db->exec("CREATE TABLE t (a INTEGER)");
        db->exec("INSERT INTO t VALUES (7)");
        EXPECT_EQ(db->execAndGet("PRAGMA journal_mode").getString(), "wal");
    }
    EXPECT_TRUE(IsSqliteFile(file));
    auto ro = OpenSqlite(file, SqliteOpen::ReadOnly, error);
    ASSERT_NE(ro, nullptr) << error;
    EXPECT_EQ(ro->execAndGet("SELECT a FROM t").getInt(), 7);
    fs::remove_all(dir);
}

TEST(Sqlite, ForeignFilesAreNeverTouched) {
    const fs::path dir = fs::temp_directory_path() / "quillo-sqlite-foreign";
    fs::remove_all(dir);
    fs::create_directories(dir);
    struct Case {
        std::string bytes;
        bool createsFromEmpty;
    } cases[] = {
        {std::string("\x00\x01\x00\x00Standard Jet DB\x00", 20),
         false},  // a legacy Access file starts like this
        {"random bytes that are not a database at all", false},
        {"", true},  // empty: only an explicit create may turn it into a database
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path file = dir / (std::to_string(n++) + ".mdb");
        std::ofstream(file, std::ios::binary) << c.bytes;
        const auto before = fs::last_write_time(file);
        for (auto mode : {SqliteOpen::ReadOnly, SqliteOpen::ReadWrite}) {
            std::string error;
            EXPECT_EQ(OpenSqlite(file, mode, error), nullptr);
            EXPECT_NE(error.find("not an SQLite database"), std::string::npos) << error;
        }
        EXPECT_EQ(ReadFileText(file), c.bytes);
        EXPECT_EQ(fs::last_write_time(file), before);
        std::string error;
        auto db = OpenSqlite(file, SqliteOpen::CreateIfNeeded, error);
        EXPECT_EQ(db != nullptr, c.createsFromEmpty) << error;
        if (!c.createsFromEmpty) {
            EXPECT_EQ(ReadFileText(file), c.bytes);
            EXPECT_FALSE(fs::exists(file.string() + "-wal"));
        } else {
            ASSERT_NE(db, nullptr);
            db->exec("CREATE TABLE t (a INTEGER)");
            db.reset();
            EXPECT_TRUE(IsSqliteFile(file));
        }
    }
    fs::remove_all(dir);
}
