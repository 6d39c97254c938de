/*
 * Formats the version texts from the build's major, minor and patch numbers. The long form adds
 * the build number, which is 0.
 */
#include "Version.h"

#include "quillo_version.h"

namespace quillo {

namespace {
constexpr int kBuild = 0;
}

QString LongVersion() {
    return QString::asprintf("%d.%d.%d.%d%s", QUILLO_VERSION_MAJOR, QUILLO_VERSION_MINOR,
                             QUILLO_VERSION_PATCH, kBuild, "");
}

QString ShortVersion() {
    return QString::asprintf("%d.%d.%d", QUILLO_VERSION_MAJOR, QUILLO_VERSION_MINOR, QUILLO_VERSION_PATCH);
}

}  // namespace quillo
