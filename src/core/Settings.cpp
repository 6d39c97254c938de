#include "Settings.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quillo {
namespace {

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// Values written by the settings class may be double-quoted with backslash escapes.
std::string Unquote(const std::string& v) {
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') return v;
    std::string out;
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
        if (v[i] == '\\' && i + 2 < v.size()) {
            const char n = v[++i];
            out += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
        } else {
            out += v[i];
        }
    }
    return out;
}

std::filesystem::path SettingsRelative() {
    return std::filesystem::path(kSettingsOrganisation) / (std::string(kSettingsApplication) + ".conf");
}

}  // namespace

std::optional<std::filesystem::path> SystemSettingsFile() {
    const char* env = std::getenv("XDG_CONFIG_DIRS");
    std::string dirs = env && *env ? env : "/etc/xdg";
    std::stringstream ss(dirs);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        if (dir.empty()) continue;
        const auto candidate = std::filesystem::path(dir) / SettingsRelative();
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

std::filesystem::path UserSettingsPath() {
    if (const char* env = std::getenv("XDG_CONFIG_HOME"); env && *env)
        return std::filesystem::path(env) / SettingsRelative();
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : ".") / ".config" / SettingsRelative();
}

std::map<std::string, std::string> ReadSettingsFile(const std::filesystem::path& file) {
    std::map<std::string, std::string> values;
    std::ifstream in(file);
    std::string line;
    bool general = true;
    while (std::getline(in, line)) {
        const std::string t = Trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t.front() == '[') {
            general = t == "[General]" || t == "[general]";
            continue;
        }
        if (!general) continue;
        const auto eq = t.find('=');
        if (eq == std::string::npos) continue;
        values[Trim(t.substr(0, eq))] = Unquote(Trim(t.substr(eq + 1)));
    }
    return values;
}

std::optional<std::string> ReadSettingsValue(const std::filesystem::path& file, const std::string& key) {
    const auto values = ReadSettingsFile(file);
    const auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

}  // namespace quillo
