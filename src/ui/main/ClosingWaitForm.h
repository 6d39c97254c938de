#pragma once

// The notice "Closing application..." that the program keeps ready during shut-down.
//
// Threads: GUI thread only.

#include <QWidget>

class QLabel;

namespace quillo {

class TfrmClosingWait : public QWidget {
    Q_OBJECT
public:
    explicit TfrmClosingWait(QWidget* owner = nullptr);
    void TranslateTexts();
    // Shows it centred on its owner.
    void ShowCentred();

private:
    QLabel* title_ = nullptr;
    QLabel* wait_ = nullptr;
};

}  // namespace quillo
