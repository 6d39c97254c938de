#pragma once

// The "Info" page: what the program is, and its version.
//
// Threads: GUI thread only.

#include <QWidget>

class QLabel;
class QPlainTextEdit;

namespace quillo {

class TUiHub;

class TquilloInfoFr : public QWidget {
    Q_OBJECT
public:
    explicit TquilloInfoFr(QWidget* parent = nullptr);
    void TranslateTexts();
    // Connects the page to the main window's notice board (bindings, changes, detaching, texts).
    void Subscribe(TUiHub& hub);

private:
    QPlainTextEdit* memo_ = nullptr;
    QLabel* version_ = nullptr;
};

}  // namespace quillo
