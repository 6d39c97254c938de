/*
 * Gives a date edit, its calendar popup and a time edit the program's picker locale, then sets the
 * date and time display formats derived from that same locale.
 */
#include "Pickers.h"

#include <QCalendarWidget>
#include <QDateEdit>
#include <QTimeEdit>

#include "DateTimeText.h"

namespace quillo {

void ApplyPickerLocale(QDateEdit* date, QTimeEdit* time) {
    const QLocale locale = PickerLocale();
    date->setLocale(locale);
    if (QCalendarWidget* calendar = date->calendarWidget()) calendar->setLocale(locale);
    date->setDisplayFormat(TypedDateFormat(locale));
    time->setLocale(locale);
    time->setDisplayFormat(PickerTimeFormat(locale));
}

}  // namespace quillo
