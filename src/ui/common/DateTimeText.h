#pragma once

// The date and time texts of the desktop program: the system's standard form ("2024-03-01 06:00:00",
// the form the core writes with DateTimeToText) in Qt's pattern letters, the formats of the date
// and time pickers, and the conversions between Qt's date-time and the system's.
//
// Header-only: the graph and printing library uses it too, and it does not link the desktop program.

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QString>

#include "core/DateTime.h"

namespace quillo {

// The standard form in Qt's pattern letters.
inline QString StandardDateTimeFormat() {
    return QStringLiteral("yyyy-MM-dd hh:mm:ss");
}

// The format with its time (every part after a blank) on a line of its own: a date axis' labels.
inline QString TwoLineFormat(QString format) {
    return format.replace(QLatin1Char(' '), QLatin1Char('\n'));
}

// A time format without its time zone, which a time picker cannot show.
inline QString TimeFormatWithoutZone(QString format) {
    static const QRegularExpression zone(QStringLiteral("\\s*t+"));
    return format.remove(zone).trimmed();
}

// The pickers of a date and a time: the locale's short date and its long time without the zone.
inline QString PickerDateFormat() {
    return QLocale::system().dateFormat(QLocale::ShortFormat);
}
inline QString PickerTimeFormat() {
    return TimeFormatWithoutZone(QLocale::system().timeFormat(QLocale::LongFormat));
}

// A moment as the pickers show it.
inline QString PickerDateTimeText(const QDateTime& value) {
    return QLocale::system().toString(value.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           QLocale::system().toString(value.time(), PickerTimeFormat());
}

// The system's date-time of a date and a time of day (local wall-clock time, as both are). The
// core joins the two: before the system's day zero the time of day counts away from it.
inline TDateTime ToDateTime(const QDate& date, const QTime& time) {
    return EncodeDateTime(date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second(),
                          time.msec());
}
inline TDateTime ToDateTime(const QDateTime& value) {
    return ToDateTime(value.date(), value.time());
}

// The standard form of a system date-time.
inline QString StandardDateTimeText(TDateTime value) {
    return QString::fromStdString(DateTimeToText(value));
}

}  // namespace quillo
