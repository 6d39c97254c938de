#pragma once

// The project's gettext catalog for Qt texts. Inside a QObject a bare tr() is QObject::tr, which
// never looks at the catalogs, so widgets call these explicitly.

#include <QString>

namespace quillo {

QString QTr(const char* msgid);
// Translates the format, then fills it in like printf.
QString QTrf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// QTrf for a text about a count n: the catalog gives the form that the language uses for n.
QString QTrnf(const char* singular, const char* plural, unsigned long n, ...)
    __attribute__((format(printf, 1, 4), format(printf, 2, 4)));

}  // namespace quillo
