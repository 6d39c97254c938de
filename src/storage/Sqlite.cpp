#include "Sqlite.h"

#include <SQLiteCpp/Exception.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "FileOps.h"
#include "core/TempFiles.h"
#include "core/Tr.h"

namespace quillo {
namespace {

constexpr char kSqliteHeader[] = "SQLite format 3";  // 16 bytes with the terminating zero

// Reads the first bytes of a regular file. 0 (isSqlite filled) or an errno value. Non-blocking,
// so that a file swapped for a pipe after it was looked at cannot hold the caller.
int ReadHeader(const std::string& file, bool& isSqlite) {
    isSqlite = false;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno;
    std::array<char, sizeof kSqliteHeader> head{};
    std::size_t got = 0;
    int result = 0;
    while (got < head.size()) {
        const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) result = errno;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    isSqlite = got == head.size() && std::memcmp(head.data(), kSqliteHeader, head.size()) == 0;
    return result;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// As this process's effective identity would find it (for root: its capabilities as they are
// now), read-only mounts and immutable files included.
bool Writable(const std::string& path) {
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// True when a connection (of any process, this one included) has the database open: each one
// holds a read lock on the same byte of the -shm file for as long as it is connected. A file
// that cannot be looked at counts as held.
bool ShmHeld(const std::string& shm) {
    const int fd = ::open(shm.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno != ENOENT;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 128;  // the byte every connection locks while it is open
    lock.l_len = 1;
    // Open-file-description locks see the record locks of this process as well.
    const int rc = ::fcntl(fd, F_OFD_GETLK, &lock);
    ::close(fd);
    return rc != 0 || lock.l_type != F_UNLCK;
}

// Replaces file by a copy of itself that this account may write, with the mode of the database.
int RewriteWritable(const std::string& file, mode_t mode) {
    const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (in < 0) return errno;
    std::string temp = file + ".XXXXXX";
    const int out = CreateUniqueFile(temp);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    int error = ::fchmod(out, mode) == 0 ? 0 : errno;
    std::array<char, 65536> buffer{};
    while (error == 0) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        for (ssize_t done = 0; done < n && error == 0;) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno != EINTR) error = errno;
            if (w > 0) done += w;
        }
    }
    if (error == 0 && ::fsync(out) != 0) error = errno;
    ::close(in);
    if (::close(out) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), file.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temp.c_str());
    return error;
}

// A read-only -shm or -wal beside a database this account may write (left by a reader that could
// not write, or by another account) would turn every later connection into a read-only one. When
// no connection holds the database they are put right: the index (-shm) holds nothing that is not
// rebuilt from the log, so it goes; an empty log goes; a log holding transactions not yet merged
// into the database is replaced by a writable copy, so that nothing committed is lost.
bool RecoverLeftovers(const std::string& file, mode_t mode, std::string& error) {
    const std::string shm = file + "-shm";
    const std::string wal = file + "-wal";
    const bool shmStale = Exists(shm) && !Writable(shm);
    const bool walStale = Exists(wal) && !Writable(wal);
    if (!shmStale && !walStale) return true;
    if (ShmHeld(shm)) return true;  // in use: the connection meets it as it is
    if (shmStale && ::unlink(shm.c_str()) != 0 && errno != ENOENT) {
        error = FileErrorText(errno, shm);
        return false;
    }
    if (!walStale) return true;
    struct stat st {};
    int rc = ::stat(wal.c_str(), &st) == 0 ? 0 : errno;
    if (rc == 0) rc = st.st_size == 0 ? (::unlink(wal.c_str()) == 0 ? 0 : errno) : RewriteWritable(wal, mode);
    if (rc != 0 && rc != ENOENT) {
        error = FileErrorText(rc, wal);
        return false;
    }
    return true;
}

// The "file:" form of a path, for opening with URI parameters.
std::string FileUri(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const unsigned char c : path) {
        if (std::isalnum(c) != 0 || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

}  // namespace

bool IsSqliteFile(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    bool isSqlite = false;
    return ReadHeader(file.string(), isSqlite) == 0 && isSqlite;
}

std::unique_ptr<SQLite::Database> OpenSqlite(const std::filesystem::path& file, SqliteOpen mode,
                                             std::string& error) {
    const std::string path = file.string();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int missing = errno;
        if (missing != ENOENT) {
            error = FileErrorText(missing, path);
            return nullptr;
        }
        if (mode != SqliteOpen::CreateIfNeeded) {
            error = "file not found: " + path;
            return nullptr;
        }
        // Made here rather than by SQLite so that it follows the umask like any new file: an
        // account sharing the directory through its group can then read it.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) ::close(fd);
        if ((fd < 0 && errno != EEXIST) || ::stat(path.c_str(), &st) != 0) {
            error = FileErrorText(errno, path);
            return nullptr;
        }
    }
    // Opening a pipe or a device would wait for a writer that never comes, with the data
    // directory locked all the while.
    if (!S_ISREG(st.st_mode)) {
        error = trf("Not a regular file: %s", path.c_str());
        return nullptr;
    }
    // SQLite would take an empty or foreign file as a fresh database and write into it; a file
    // that is not ours is left exactly as it is. The one exception is an empty file where a new
    // database is wanted anyway: it holds nothing to lose, and it is what a crash between creating
    // a file and writing its first page leaves behind.
    if (!(st.st_size == 0 && mode == SqliteOpen::CreateIfNeeded)) {
        bool isSqlite = false;
        if (const int rc = ReadHeader(path, isSqlite); rc != 0) {
            error = FileErrorText(rc, path);
            return nullptr;
        }
        if (!isSqlite) {
            error = "not an SQLite database: " + path;
            return nullptr;
        }
    }

    const std::filesystem::path parent = file.parent_path();
    const std::string dir = parent.empty() ? std::string(".") : parent.string();
    const bool canWrite = Writable(path) && Writable(dir);
    std::string name = path;
    int flags = SQLite::OPEN_READONLY;
    if (canWrite) {
        if (!RecoverLeftovers(path, st.st_mode & 07777, error)) return nullptr;
        // Also a reader connects as a writer could when it may write: the last connection to
        // close merges the log and removes -wal and -shm. A read-only connection cannot, and
        // would leave them behind with the database's permissions.
        flags = SQLite::OPEN_READWRITE;
    } else if (!Exists(path + "-wal") && !Exists(path + "-journal")) {
        // Nobody can write here and nothing waits in a log (read-only media, a snapshot, a
        // directory of another account): read the file as it is, without the -shm index that
        // could not be made beside it.
        name = FileUri(path) + "?immutable=1";
        flags |= SQLITE_OPEN_URI;
    }
    try {
        auto db = std::make_unique<SQLite::Database>(name, flags | SQLITE_OPEN_NOMUTEX, kSqliteBusyTimeoutMs);
        if (!canWrite) {
            // An open does not read the file yet: what cannot be read is found out here.
            db->execAndGet("PRAGMA schema_version");
        } else if (mode == SqliteOpen::ReadOnly) {
            db->exec("PRAGMA query_only=1");
        } else {
            db->exec("PRAGMA journal_mode=WAL");
            db->exec("PRAGMA synchronous=FULL");
        }
        return db;
    } catch (const SQLite::Exception& e) {
        if (!Writable(dir) && Exists(path + "-wal") && !Exists(path + "-shm"))
            error =
                trf("%s cannot be read: its write-ahead log %s-wal can only be read with an index file "
                    "beside it, and the directory is not writable.",
                    path.c_str(), path.c_str());
        else
            error = std::string(e.what()) + ": " + path;
        return nullptr;
    }
}

}  // namespace quillo
