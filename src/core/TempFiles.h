#pragma once

// Temporary files (report files and the like): created empty with a unique name, readable and
// writable by the user only, so that nothing else on the machine can read or swap them; and new
// files under a unique name beside where they will be renamed to.

#include <string>

namespace quillo {

// $TMPDIR when it is set and usable, else /tmp; always ends in "/".
std::string TempPath();

// Creates a new empty file named prefix + six random characters in TempPath() and returns its
// full name. Throws std::system_error with the system's message when the file cannot be made.
std::string NewTempFileName(const std::string& prefix = "~SE");

// Creates a new file under pattern, whose last six characters ("XXXXXX") are replaced by a
// unique ending (the name is written back). Unlike mkstemp the file follows the umask as any
// new file does, so that accounts sharing the data directory can read what it becomes.
// The open descriptor or -1 with errno set.
int CreateUniqueFile(std::string& pattern);

}  // namespace quillo
