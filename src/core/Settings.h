#pragma once

// The settings files: system scope ($XDG_CONFIG_DIRS, default /etc/xdg) and user scope
// ($XDG_CONFIG_HOME, default ~/.config), both "ZTR/quillo.conf" in the INI form that the desktop
// program's settings class also writes (keys of the [General] section, or before any section).

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace quillo {

inline constexpr const char* kSettingsOrganisation = "ZTR";
inline constexpr const char* kSettingsApplication = "quillo";

// The first existing system-scope file, or none.
std::optional<std::filesystem::path> SystemSettingsFile();
// Where the user-scope file is (it may not exist yet).
std::filesystem::path UserSettingsPath();

// Every key of the general section with its unquoted value; empty when the file cannot be read.
std::map<std::string, std::string> ReadSettingsFile(const std::filesystem::path& file);
std::optional<std::string> ReadSettingsValue(const std::filesystem::path& file, const std::string& key);

}  // namespace quillo
