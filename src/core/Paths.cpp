/*
 * Turns directory arguments into absolute, normalised paths ending in '/'.
 */
#include "Paths.h"

#include <filesystem>

namespace quillo {

std::string CurrentDirectory() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string("/") : cwd.string();
}

std::string NormaliseDirectory(std::string_view path, std::string_view base) {
    std::filesystem::path p{std::string(path)};
    if (p.is_relative()) p = std::filesystem::path(std::string(base)) / p;
    std::string out = p.lexically_normal().string();
    // Example: "data" against base "/home/u" gives "/home/u/data/".
    if (out.empty() || out.back() != '/') out += '/';
    return out;
}

}  // namespace quillo
