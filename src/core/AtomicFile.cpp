/*
 * Implements TAtomicFile. Open picks a hidden temporary file beside the resolved target, or the
 * target itself when it exists and is not a regular file. Write loops until every byte is out, and
 * Commit syncs, closes and renames. fd_, temp_ and direct_ are the shared state; calls run Open,
 * Write, Commit, and Abandon or the destructor clears whatever is left.
 */
#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "TempFiles.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

std::string Reason(const std::string& path, int err) {
    return path + ": " + std::strerror(err);
}

}  // namespace

std::string ResolveWriteTarget(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec) p = path;
    // The 40-hop limit ends a loop of links. A relative link target is taken from the link's own
    // directory, not from the working directory.
    for (int hops = 0; hops < 40 && fs::is_symlink(p, ec); ++hops) {
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) break;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    // weakly_canonical accepts a path whose tail does not exist yet, so a link to a file not yet
    // created still resolves. On error the lexical form is used instead.
    const fs::path resolved = fs::weakly_canonical(p, ec);
    return (ec ? p.lexically_normal() : resolved).string();
}

TAtomicFile::~TAtomicFile() {
    Abandon();
}

int TAtomicFile::Open(const std::string& path, std::string& error) {
    // Clearing earlier state first means a second Open never leaves an old temporary file behind.
    Abandon();
    path_ = path;
    struct stat st {};
    // stat follows links, so a link that names a device is also written directly.
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            error = Reason(path, EISDIR);
            return -1;
        }
        // Opened as given: /dev/stdout and its kin are links into /proc that name no real path.
        fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) {
            error = Reason(path, errno);
            return -1;
        }
        direct_ = true;
        target_ = path;
        return 0;
    }
    target_ = ResolveWriteTarget(path);
    const fs::path target(target_);
    const std::string base = target.filename().string();
    // The temporary name lies in the target's directory, so the later rename stays on one file
    // system.
    std::string temp = (target.parent_path() / ("." + base + ".XXXXXX")).string();
    // The mode a plain create would give (the umask applies), or the replaced file's own.
    fd_ = CreateUniqueFile(temp);
    if (fd_ >= 0) {
        temp_ = temp;
        if (exists) (void)::fchmod(fd_, st.st_mode & 07777);
        return 0;
    }
    error = Reason(path, errno);
    return -1;
}

int TAtomicFile::Write(const void* data, std::size_t size, std::string& error) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        // An interrupted call is retried. A zero-byte write is reported as EIO, not looped on.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = Reason(path_, n < 0 ? errno : EIO);
            return -1;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int TAtomicFile::Commit(std::string& error) {
    if (fd_ < 0) {
        error = Reason(path_, EBADF);
        return -1;
    }
    // A regular file's late write errors (a full disk under delayed allocation, a network file
    // system) show only here.
    if (!direct_ && ::fsync(fd_) != 0) {
        error = Reason(path_, errno);
        Abandon();
        return -1;
    }
    const int closed = ::close(fd_);
    // errno is saved at once because later calls may change it. fd_ is cleared so that Abandon
    // does not close the descriptor a second time.
    const int closeError = errno;
    fd_ = -1;
    if (closed != 0) {
        error = Reason(path_, closeError);
        Abandon();
        return -1;
    }
    if (direct_) return 0;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        error = Reason(path_, errno);
        Abandon();
        return -1;
    }
    // Cleared so that Abandon and the destructor no longer unlink this name, which now belongs to
    // the target.
    temp_.clear();
    // The new name itself reaches the disk with its directory.
    const int dir = ::open(fs::path(target_).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return 0;
}

void TAtomicFile::Abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    // Resetting direct_ lets the object be opened again for a regular file.
    direct_ = false;
}

}  // namespace quillo
