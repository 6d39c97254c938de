#include "QtTr.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "core/Tr.h"

namespace quillo {

QString QTr(const char* msgid) {
    return QString::fromStdString(tr(msgid));
}

QString QTrf(const char* format, ...) {
    const std::string translated = tr(format);
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int needed = std::vsnprintf(nullptr, 0, translated.c_str(), copy);
    va_end(copy);
    std::string out;
    if (needed > 0) {
        std::vector<char> buf(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(buf.data(), buf.size(), translated.c_str(), args);
        out.assign(buf.data(), static_cast<std::size_t>(needed));
    }
#pragma GCC diagnostic pop
    va_end(args);
    return QString::fromStdString(out);
}

}  // namespace quillo
