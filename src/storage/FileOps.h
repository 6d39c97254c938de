#pragma once

// File-system steps that make a database file appear whole or not at all: built under a
// temporary name, flushed, moved into place without replacing anything, the directory flushed.

#include <string>

namespace quillo {

// Flushes a file or directory to the disk. 0 or an errno value.
int SyncPath(const std::string& path, bool directory);

// Moves from to to unless to exists (also when it appeared a moment ago). 0 or an errno value.
int MoveNoReplace(const std::string& from, const std::string& to);

// The text for a failed operation on file: a permission problem says so, anything else gives
// the system's reason. Both name the file.
std::string FileErrorText(int error, const std::string& file);

}  // namespace quillo
