/*
 * Wraps the core's translation functions so that they return QString: each one translates through
 * the core, then converts the UTF-8 result with fromStdString.
 */
#include "QtTr.h"

#include <cstdarg>

#include "core/Tr.h"

namespace quillo {

QString QTr(const char* msgid) {
    return QString::fromStdString(tr(msgid));
}

QString QTrf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string out = vtrf(format, args);
    va_end(args);
    return QString::fromStdString(out);
}

QString QTrnf(const char* singular, const char* plural, unsigned long n, ...) {
    va_list args;
    // va_start takes n because it is the last named parameter before the variable arguments.
    va_start(args, n);
    const std::string out = vtrnf(singular, plural, n, args);
    va_end(args);
    return QString::fromStdString(out);
}

}  // namespace quillo
