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
#include "core/Tr.h"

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

// The locale of the date and time pickers: the program's language names the months and days (in
// the calendar too), with the system's own conventions when the system speaks that language.
inline QLocale PickerLocale() {
    const QLocale system = QLocale::system();
    const QString code = QString::fromStdString(CurrentLanguage());
    if (code.isEmpty()) return system;
    const QLocale chosen(code);
    if (chosen.language() == system.language() ||
        (chosen.language() == QLocale::English && system.language() == QLocale::C))
        return system;
    return chosen;
}

// The pickers of a date and a time: the locale's short date and its long time without the zone.
inline QString PickerDateFormat(const QLocale& locale = QLocale::system()) {
    return locale.dateFormat(QLocale::ShortFormat);
}
inline QString PickerTimeFormat(const QLocale& locale = QLocale::system()) {
    return TimeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat));
}

// The date format of a picker meant for typing: a short date that spells its month is shown in
// digits (the standard form), since digits typed into a month spelt out are refused; a two-digit
// year gets all four digits, so that no date is read back in another century.
inline QString TypedDateFormat(const QLocale& locale) {
    QString format = PickerDateFormat(locale);
    if (format.contains(QLatin1String("MMM"))) return QStringLiteral("yyyy-MM-dd");
    if (!format.contains(QLatin1String("yyyy"))) format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return format;
}

// A moment as the typed pickers in the program's language show it.
inline QString PickerDateTimeText(const QDateTime& value) {
    const QLocale locale = PickerLocale();
    return locale.toString(value.date(), TypedDateFormat(locale)) + QLatin1Char(' ') +
           locale.toString(value.time(), PickerTimeFormat(locale));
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

// A system date-time as Qt's (local wall-clock time).
inline QDateTime FromDateTime(TDateTime value) {
    const DateTimeParts p = DecodeDateTime(value);
    return {QDate(p.date.year, p.date.month, p.date.day),
            QTime(p.time.hour, p.time.minute, p.time.second, p.time.msec)};
}

// The standard form of a system date-time.
inline QString StandardDateTimeText(TDateTime value) {
    return QString::fromStdString(DateTimeToText(value));
}

}  // namespace quillo
