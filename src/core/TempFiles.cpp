/*
 * Creates temporary and unique files. NewTempFileName has mkstemp create the file in TempPath()
 * and closes the descriptor at once, returning only the name; CreateUniqueFile fills the
 * six-character ending itself and opens with O_EXCL, so an existing name is never taken over.
 */
#include "TempFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

namespace quillo {

std::string TempPath() {
    std::string dir;
    if (const char* env = std::getenv("TMPDIR"); env && *env) {
        std::error_code ec;
        // A TMPDIR that is not an existing directory is ignored.
        if (std::filesystem::is_directory(env, ec)) dir = env;
    }
    if (dir.empty()) dir = "/tmp";
    if (dir.back() != '/') dir += '/';
    return dir;
}

std::string NewTempFileName(const std::string& prefix) {
    std::string pattern = TempPath() + prefix + "XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = mkstemp(buf.data());  // creates the file with mode 0600
    if (fd < 0) {
        const int err = errno;
        throw std::system_error(err, std::generic_category(),
                                "cannot create a temporary file in " + TempPath());
    }
    // The file stays on disk; removing it is left to the caller.
    close(fd);
    return std::string(buf.data());
}

int CreateUniqueFile(std::string& pattern) {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    if (pattern.size() < 6 || pattern.compare(pattern.size() - 6, 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return -1;
    }
    thread_local std::mt19937_64 random{std::random_device{}()};
    // The minus 2 drops the terminating NUL, so indexes run over the 62 letters and digits.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (std::size_t i = pattern.size() - 6; i < pattern.size(); ++i) pattern[i] = kChars[pick(random)];
        const int fd = ::open(pattern.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Returns on success or on any error other than a name collision; only EEXIST leads to
        // another try.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace quillo
