/*
 * Derives the program's short name and its version string, which comes from a build-generated
 * header.
 */
#include "AppInfo.h"

#include "quillo_version.h"

namespace quillo {

std::string AppShortName(const std::string& title) {
    const auto blank = title.find(' ');
    return blank == std::string::npos ? title : title.substr(0, blank);
}

std::string AppVersion() {
    return QUILLO_VERSION_STRING;
}

}  // namespace quillo
