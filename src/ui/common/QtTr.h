#pragma once

// The project's gettext catalog for Qt texts. Inside a QObject a bare tr() is QObject::tr, which
// never looks at the catalogs, so widgets call these explicitly.

#include <QString>

namespace quillo {

QString QTr(const char* msgid);
// Translates the format, then fills it in like printf.
QString QTrf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace quillo
