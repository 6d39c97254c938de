/*
 * Locates the settings files from the XDG environment variables, ignoring relative entries, and
 * reads their INI text line by line. ReadSettingsFile keeps only keys before any section or in
 * [General], trimmed, with values unquoted; ReadSettingsValue looks one key up in that map. Each
 * call rereads the file, so nothing is cached between calls.
 */
#include "Settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace quillo {
namespace {

// Also strips '\r', so files with CRLF endings read the same; an all-blank line gives an empty
// string.
std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// Values written by the settings class may be double-quoted with backslash escapes.
std::string Unquote(const std::string& v) {
    // Only a value quoted at both ends is changed, e.g. "a\tb" in quotes becomes a, tab, b; an
    // unknown escape keeps its character, so \" gives ".
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') return v;
    std::string out;
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
        // The i + 2 check leaves a backslash just before the closing quote as a literal backslash.
        if (v[i] == '\\' && i + 2 < v.size()) {
            const char n = v[++i];
            out += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
        } else {
            out += v[i];
        }
    }
    return out;
}

// The base directory specification counts a relative path in its variables as invalid: it would
// put the settings wherever the program happens to be started.
bool IsAbsolute(const std::string& dir) {
    return !dir.empty() && dir.front() == '/';
}

// $HOME, else the home folder of the account (a service started without HOME).
std::filesystem::path HomeDirectory() {
    // A relative or empty HOME is skipped in favour of the account's entry.
    if (const char* home = std::getenv("HOME"); home && IsAbsolute(home)) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && IsAbsolute(pw->pw_dir)) return pw->pw_dir;
    return "/";
}

std::filesystem::path SettingsRelative() {
    return std::filesystem::path(kSettingsOrganisation) / (std::string(kSettingsApplication) + ".conf");
}

}  // namespace

std::optional<std::filesystem::path> SystemSettingsFile() {
    std::vector<std::string> dirs;
    if (const char* env = std::getenv("XDG_CONFIG_DIRS")) {
        std::stringstream ss(env);
        for (std::string dir; std::getline(ss, dir, ':');)
            if (IsAbsolute(dir)) dirs.push_back(dir);
    }
    // Used both when XDG_CONFIG_DIRS is unset and when every entry in it was relative or empty.
    if (dirs.empty()) dirs.emplace_back("/etc/xdg");
    for (const auto& dir : dirs) {
        const auto candidate = std::filesystem::path(dir) / SettingsRelative();
        std::error_code ec;
        // Directories are tried in the listed order, and the first one holding a regular file
        // wins.
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

std::filesystem::path UserSettingsPath() {
    if (const char* env = std::getenv("XDG_CONFIG_HOME"); env && IsAbsolute(env))
        return std::filesystem::path(env) / SettingsRelative();
    return HomeDirectory() / ".config" / SettingsRelative();
}

std::map<std::string, std::string> ReadSettingsFile(const std::filesystem::path& file) {
    std::map<std::string, std::string> values;
    std::ifstream in(file);
    std::string line;
    // Starts true so that keys written before any section header count.
    bool general = true;
    while (std::getline(in, line)) {
        const std::string t = Trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t.front() == '[') {
            // Only these two spellings are matched exactly; keys under any other section are
            // skipped until the next header.
            general = t == "[General]" || t == "[general]";
            continue;
        }
        if (!general) continue;
        const auto eq = t.find('=');
        if (eq == std::string::npos) continue;
        // Split at the first '=', so a value may itself contain '='; a key seen again overwrites
        // the earlier value, and an unreadable file just ends the loop with an empty map.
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
