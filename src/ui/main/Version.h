#pragma once

// The version texts shown by the windows, from the build's project version (the build number,
// which the project version does not carry, is 0).

#include <QString>

namespace quillo {

QString LongVersion();   // "major.minor.release.build"
QString ShortVersion();  // "major.minor.release"

}  // namespace quillo
