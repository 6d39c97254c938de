// The date and time texts and conversions the pages share.

#include <QTest>

#include "core/DateTime.h"
#include "ui/common/DateTimeText.h"

using namespace quillo;

class DateTimeTextTest : public QObject {
    Q_OBJECT

private slots:
    // A time picker cannot show a time zone: the locale formats lose theirs, wherever it stands.
    void timeFormatWithoutZone() {
        struct Case {
            const char* locale;
            const char* picker;
        };
        const Case cases[] = {
            {"HH:mm:ss t", "HH:mm:ss"}, {"h:mm:ss AP t", "h:mm:ss AP"}, {"HH:mm:ss tttt", "HH:mm:ss"},
            {"t HH:mm:ss", "HH:mm:ss"}, {"HH:mm:ss", "HH:mm:ss"},
        };
        for (const Case& c : cases)
            QCOMPARE(TimeFormatWithoutZone(QString::fromLatin1(c.locale)), QString::fromLatin1(c.picker));
    }

    // What the pickers hold is the moment the core reads back, to the millisecond, on either
    // side of the system's day zero.
    void pickersToDateTime() {
        struct Case {
            QDate date;
            QTime time;
        };
        const Case cases[] = {
            {QDate(2024, 3, 1), QTime(6, 0, 0)},    {QDate(2024, 2, 29), QTime(23, 59, 59, 999)},
            {QDate(1899, 12, 30), QTime(12, 0, 0)}, {QDate(1899, 12, 29), QTime(18, 30, 15)},
            {QDate(1752, 9, 14), QTime(0, 0, 1)},
        };
        for (const Case& c : cases) {
            DateTimeParts parts;
            QVERIFY(TryDecodeDateTime(ToDateTime(QDateTime(c.date, c.time)), parts));
            QCOMPARE(QDate(parts.date.year, parts.date.month, parts.date.day), c.date);
            QCOMPARE(QTime(parts.time.hour, parts.time.minute, parts.time.second, parts.time.msec), c.time);
        }
    }

    // Texts in the standard form read the same in Qt's letters and in the core's.
    void standardForm() {
        const TDateTime value = EncodeDateTime(2024, 3, 1, 6, 5, 4);
        const QDateTime moment(QDate(2024, 3, 1), QTime(6, 5, 4));
        QCOMPARE(StandardDateTimeText(value), moment.toString(StandardDateTimeFormat()));
        QCOMPARE(moment.toString(TwoLineFormat(StandardDateTimeFormat())),
                 QStringLiteral("2024-03-01\n06:05:04"));
    }
};

QTEST_GUILESS_MAIN(DateTimeTextTest)
#include "DateTimeTextTest.moc"
