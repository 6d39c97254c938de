#pragma once

// Temporary files (report files and the like): created empty with a unique name, readable and
// writable by the user only, so that nothing else on the machine can read or swap them.

#include <string>

namespace quillo {

// $TMPDIR when it is set and usable, else /tmp; always ends in "/".
std::string TempPath();

// Creates a new empty file named prefix + six random characters in TempPath() and returns its
// full name. Throws std::system_error with the system's message when the file cannot be made.
std::string NewTempFileName(const std::string& prefix = "~SE");

}  // namespace quillo
