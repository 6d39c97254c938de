#pragma once

// Loggers send names and units as single bytes in the Windows-1250 code page; inside the
// program every string is UTF-8, so they are decoded at the protocol and file boundaries.

#include <optional>
#include <string>
#include <string_view>

namespace quillo {

// Bytes the code page leaves undefined (0x81, 0x83, 0x88, 0x90, 0x98) become the C1 control of
// the same number, as the platform's own conversion does, so no byte is silently dropped.
std::string Cp1250ToUtf8(std::string_view bytes);

// Appends the UTF-8 form of a code point (U+0000 … U+10FFFF).
void AppendUtf8(std::string& out, char32_t codePoint);

// The code points of well-formed UTF-8 text (no overlong forms, surrogates or values past
// U+10FFFF); nullopt for any other byte sequence.
std::optional<std::u32string> DecodeUtf8(std::string_view text);

}  // namespace quillo
