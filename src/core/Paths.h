#pragma once

#include <string>
#include <string_view>

namespace quillo {

// The process's current directory, or "/" when it cannot be determined.
std::string CurrentDirectory();

// A directory argument as the program keeps it: absolute (a relative one is taken against
// base), lexically cleaned ("." and ".." resolved, doubled separators removed) and ending
// in "/". Letter case is kept: Linux file names are case-sensitive.
std::string NormaliseDirectory(std::string_view path, std::string_view base);

}  // namespace quillo
