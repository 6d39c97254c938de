/*
 * Thin POSIX wrappers that report failure as an errno value instead of throwing, plus the message
 * text for such a value.
 */
#include "FileOps.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/Tr.h"

namespace quillo {

int SyncPath(const std::string& path, bool directory) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
    if (fd < 0) return errno;
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

int MoveNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int error = errno;
    // EINVAL or ENOSYS means the flag or call is unsupported here; any other error, EEXIST
    // included, goes straight back.
    if (error != EINVAL && error != ENOSYS) return error;
    // File systems without that rename flag: a hard link fails on an existing name as well.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

std::string FileErrorText(int error, const std::string& file) {
    if (error == EACCES || error == EPERM) return trf("Permission denied: %s", file.c_str());
    return std::string(std::strerror(error)) + ": " + file;
}

}  // namespace quillo
