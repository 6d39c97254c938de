#pragma once

// The advanced-mode password dialog: the typed text is checked against the stored hash of the
// password (system settings), never against a text kept in the program.
//
// Threads: GUI thread only.

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quillo {

class TPasswordDlg : public QDialog {
    Q_OBJECT
public:
    enum class Outcome { Cancelled, Correct, Wrong };

    explicit TPasswordDlg(QWidget* parent = nullptr);
    void TranslateTexts();
    // Clears the field, waits for the user and checks what was typed.
    Outcome Ask();

private:
    QLabel* prompt_ = nullptr;
    QLineEdit* password_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace quillo
