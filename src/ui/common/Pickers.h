#pragma once

// The date and time pickers speak the program's language, not the system's: month names, the
// calendar's first day, and a date shown in digits so that typed digits are taken.
//
// Threads: GUI thread only.

class QDateEdit;
class QTimeEdit;

namespace quillo {

// Again after every language switch.
void ApplyPickerLocale(QDateEdit* date, QTimeEdit* time);

}  // namespace quillo
