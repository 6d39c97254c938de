/*
 * Builds a small frameless, always-on-top tool window with a bold title line and a wait line, both
 * horizontally centred, whose texts come from the translation function. ShowCentred places the
 * window over its owner's frame before showing and raising it.
 */
#include "ClosingWaitForm.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/common/QtTr.h"

namespace quillo {

TfrmClosingWait::TfrmClosingWait(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("frmClosingWait"));
    setFixedSize(274, 53);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("ClosingLB"));
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    wait_ = new QLabel(this);
    wait_->setObjectName(QStringLiteral("WaitLB"));
    layout->addWidget(title_, 0, Qt::AlignHCenter);
    layout->addWidget(wait_, 0, Qt::AlignHCenter);
    // The texts are set here and again on every later TranslateTexts call.
    TranslateTexts();
}

void TfrmClosingWait::TranslateTexts() {
    title_->setText(QTr("Closing application..."));
    wait_->setText(QTr("Please wait..."));
}

void TfrmClosingWait::ShowCentred() {
    // Without an owner the window is shown wherever the window system places it.
    if (QWidget* owner = parentWidget()) {
        const QRect r = owner->frameGeometry();
        // The owner frame's centre minus half of this window's fixed 274 x 53 size: a frame
        // centred at (500, 400) puts the top-left corner at (363, 374).
        move(r.center() - QPoint(width() / 2, height() / 2));
    }
    show();
    raise();
}

}  // namespace quillo
