#pragma once

// Strings between the core (std::string, UTF-8) and Qt.
//
// Header-only: the graph and printing library uses it too, and it does not link the desktop program.

#include <QString>
#include <string>

namespace quillo {

inline QString ToQString(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace quillo
