#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/TestFiles.h"
#include "common/WriteProtect.h"
#include "storage/MainDB.h"
#include "storage/MeasFile.h"
#include "storage/Sqlite.h"

using namespace quillo;
namespace fs = std::filesystem;
using quillo::testutil::ReadFileText;
using quillo::testutil::TempDir;
using quillo::testutil::WriteProtected;

namespace {

// Root passes over file permissions (reading too, through CAP_DAC_READ_SEARCH); for the span of
// the scope this thread does not, so that the cases mean the same for root (CI) as for anyone.
class WithoutReadOverride {
public:
    WithoutReadOverride() { active_ = geteuid() == 0 && Set(false); }
    ~WithoutReadOverride() {
        if (active_) Set(true);
    }

private:
    static bool Set(bool on) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (syscall(SYS_capget, &header, data) != 0) return false;
        const unsigned bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        data[0].effective = on ? data[0].effective | bits : data[0].effective & ~bits;
        return syscall(SYS_capset, &header, data) == 0;
    }
    bool active_ = false;
};

// A WAL database with table t holding the given values.
void MakeDatabase(const fs::path& file, std::initializer_list<int> values) {
    std::string error;
    auto db = OpenSqlite(file, SqliteOpen::CreateIfNeeded, error);
    ASSERT_NE(db, nullptr) << error;
    db->exec("CREATE TABLE t (a INTEGER)");
    for (int v : values) db->exec("INSERT INTO t VALUES (" + std::to_string(v) + ")");
}

int CountRows(SQLite::Database& db) {
    return db.execAndGet("SELECT count(*) FROM t").getInt();
}

bool Exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

mode_t Mode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

ino_t Inode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Opens the way other programs do, without our care: a plain read-only connection.
sqlite3* OpenPlainReadOnly(const fs::path& file) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "SELECT count(*) FROM t", nullptr, nullptr, nullptr), SQLITE_OK);
    return db;
}

}  // namespace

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

// A second account (a reporting job in the same group) must be able to read what this one
// makes: both kinds of database file follow the umask as any new file does.
TEST(Sqlite, NewFilesFollowTheUmask) {
    for (const mode_t mask : {mode_t{022}, mode_t{002}, mode_t{027}}) {
        SCOPED_TRACE(mask);
        TempDir dir;
        const mode_t old = ::umask(mask);
        MakeDatabase(dir.path() / "main.mdb", {1});
        std::string error;
        const int made = CreateMeasureFile(dir.path() / "2025-01.mdb", error);
        TmainDB main;
        const int created = main.CreateDB((dir.path() / "conf" / "main.mdb").string());
        main.CloseDB();
        ::umask(old);
        ASSERT_EQ(made, 0) << error;
        ASSERT_EQ(created, 0) << main.LastError();
        EXPECT_EQ(Mode(dir.path() / "main.mdb"), 0666 & ~mask);
        EXPECT_EQ(Mode(dir.path() / "2025-01.mdb"), 0666 & ~mask);
        EXPECT_EQ(Mode(dir.path() / "conf" / "main.mdb"), 0666 & ~mask);
    }
}

// A file this account may not read was reported as "not an SQLite database".
TEST(Sqlite, PermissionProblemsAreNamedAsSuch) {
    TempDir dir;
    const fs::path file = dir.path() / "2025-01.mdb";
    MakeDatabase(file, {1});
    fs::permissions(file, fs::perms::none);
    WithoutReadOverride scope;
    for (auto mode : {SqliteOpen::ReadOnly, SqliteOpen::ReadWrite, SqliteOpen::CreateIfNeeded}) {
        std::string error;
        EXPECT_EQ(OpenSqlite(file, mode, error), nullptr);
        EXPECT_NE(error.find("Permission denied: " + file.string()), std::string::npos) << error;
    }
}

// A pipe or a device opened as a database waits for ever (the data directory locked all the
// while) or reads endless zeros: each is refused as not being a file before anything opens it.
// The pipe here has a writer and is full, so that an open cannot hang this test.
TEST(Sqlite, WhatIsNoRegularFileIsRefusedUnopened) {
    TempDir dir;
    const fs::path pipe = dir.path() / "pipe.mdb";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    const int writer = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const std::string junk(1 << 16, 'x');
    const ssize_t queued = ::write(writer, junk.data(), junk.size());
    ASSERT_GT(queued, 0);
    const fs::path device = dir.path() / "zero.mdb";
    fs::create_symlink("/dev/zero", device);
    const fs::path folder = dir.path() / "folder.mdb";
    fs::create_directory(folder);
    for (const fs::path& file : {pipe, device, folder}) {
        for (auto mode : {SqliteOpen::ReadOnly, SqliteOpen::ReadWrite, SqliteOpen::CreateIfNeeded}) {
            std::string error;
            EXPECT_EQ(OpenSqlite(file, mode, error), nullptr);
            EXPECT_EQ(error, "Not a regular file: " + file.string());
        }
    }
    TmainDB main;
    EXPECT_EQ(main.OpenDB(pipe.string()), -1);
    EXPECT_EQ(main.LastError(), "Not a regular file: " + pipe.string());
    int left = 0;
    EXPECT_EQ(::ioctl(writer, FIONREAD, &left), 0);
    EXPECT_EQ(left, queued);  // nothing was read from it
    ::close(writer);
}

// A reader of a write-protected database once left a -wal and a -shm as write-protected as the
// database; once write access was back, every later writer was turned into a reader by them.
// Readers leave nothing now, and a writer puts right what other programs leave: the index goes,
// a log is kept with what it holds, and nothing is touched while a connection holds them.
TEST(Sqlite, ReadersLeaveNothingThatKeepsAWriterOut) {
    TempDir dir;
    const fs::path file = dir.path() / "main.mdb";
    const fs::path wal = file.string() + "-wal", shm = file.string() + "-shm";
    MakeDatabase(file, {1});
    ASSERT_FALSE(Exists(wal));
    const auto writeOne = [&](int expectedBefore) {
        WriteProtected noOverride({});
        std::string error;
        auto db = OpenSqlite(file, SqliteOpen::ReadWrite, error);
        ASSERT_NE(db, nullptr) << error;
        EXPECT_EQ(CountRows(*db), expectedBefore);
        EXPECT_NO_THROW(db->exec("INSERT INTO t VALUES (2)"));
    };

    // Our own readers.
    {
        WriteProtected protect({file});
        for (auto mode : {SqliteOpen::ReadOnly, SqliteOpen::ReadWrite}) {
            std::string error;
            auto db = OpenSqlite(file, mode, error);
            ASSERT_NE(db, nullptr) << error;
            EXPECT_EQ(CountRows(*db), 1);
        }
        EXPECT_FALSE(Exists(wal));
        EXPECT_FALSE(Exists(shm));
    }
    writeOne(1);

    // Another program's reader, still connected: its files stay as they are.
    sqlite3* other = nullptr;
    {
        WriteProtected protect({file});
        other = OpenPlainReadOnly(file);
    }
    ASSERT_TRUE(Exists(shm));
    ASSERT_EQ(Mode(shm) & 0222, 0u);
    const ino_t held = Inode(shm);
    {
        WriteProtected noOverride({});
        std::string error;
        auto db = OpenSqlite(file, SqliteOpen::ReadWrite, error);
    }
    EXPECT_EQ(Inode(shm), held);
    // ... and gone, what it left is put right.
    sqlite3_close(other);
    ASSERT_TRUE(Exists(shm));
    writeOne(2);
    EXPECT_FALSE(Exists(shm));

    // A log holding a committed transaction not yet in the database (a crash), write-protected.
    TempDir crashed;
    const fs::path copy = crashed.path() / "main.mdb";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_autocheckpoint=0; INSERT INTO t VALUES (3)", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::copy_file(file.string() + suffix, copy.string() + suffix);
        sqlite3_close(db);
    }
    ASSERT_GT(fs::file_size(copy.string() + "-wal"), 0u);
    for (const char* suffix : {"-wal", "-shm"})
        fs::permissions(copy.string() + suffix, fs::perms::owner_read | fs::perms::group_read);
    {
        WriteProtected noOverride({});
        std::string error;
        auto db = OpenSqlite(copy, SqliteOpen::ReadWrite, error);
        ASSERT_NE(db, nullptr) << error;
        EXPECT_EQ(CountRows(*db), 4);
        EXPECT_NO_THROW(db->exec("INSERT INTO t VALUES (4)"));
        EXPECT_EQ(CountRows(*db), 5);
    }
}

// An archive on a medium nobody can write (a read-only mount, a DVD, a snapshot; here a
// write-protected directory) could not even be read: "unable to open database file".
TEST(Sqlite, DirectoryNobodyCanWriteIsReadAsItIs) {
    TempDir dir;
    const fs::path file = dir.path() / "main.mdb";
    {
        TmainDB main;
        ASSERT_EQ(main.CreateDB(file.string()), 0) << main.LastError();
    }
    MakeDatabase(dir.path() / "2025-01.mdb", {1, 2});
    TempDir crashed;  // with a log not merged: it cannot be read without an index beside it
    const fs::path logged = crashed.path() / "2025-01.mdb";
    {
        MakeDatabase(logged, {});
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(logged.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_autocheckpoint=0; INSERT INTO t VALUES (3)", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        fs::copy_file(logged.string() + "-wal", crashed.path() / "copy-wal");
        sqlite3_close(db);
        fs::rename(crashed.path() / "copy-wal", logged.string() + "-wal");
    }
    WriteProtected protect({dir.path(), crashed.path()});
    for (auto mode : {SqliteOpen::ReadOnly, SqliteOpen::ReadWrite}) {
        std::string error;
        auto db = OpenSqlite(dir.path() / "2025-01.mdb", mode, error);
        ASSERT_NE(db, nullptr) << error;
        EXPECT_EQ(CountRows(*db), 2);
        EXPECT_EQ(sqlite3_db_readonly(db->getHandle(), "main"), 1);
        db = OpenSqlite(logged, mode, error);
        EXPECT_EQ(db, nullptr);
        EXPECT_NE(error.find("write-ahead log " + logged.string() + "-wal"), std::string::npos) << error;
    }
    TmainDB main;
    ASSERT_EQ(main.OpenDB(file.string()), 0) << main.LastError();
    EXPECT_TRUE(main.IsReadOnly());
    EXPECT_EQ(main.GetDBVersion(), kMainDBVersion);
    main.CloseDB();
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}
