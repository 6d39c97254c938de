#pragma once

#include <string>

namespace quillo {

inline constexpr const char* kAppTitle = "Quillo Soft";

// The title up to its first blank ("Quillo" for "Quillo Soft"), or the whole title.
std::string AppShortName(const std::string& title = kAppTitle);

// Version from the build, "major.minor.patch".
std::string AppVersion();

}  // namespace quillo
