#include "TempFiles.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace quillo {

std::string TempPath() {
    std::string dir;
    if (const char* env = std::getenv("TMPDIR"); env && *env) {
        std::error_code ec;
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
    close(fd);
    return std::string(buf.data());
}

}  // namespace quillo
