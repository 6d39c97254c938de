/*
 * Builds the modal password prompt (a label, a masked field, OK and Cancel); Ask runs it and
 * checks the typed text with CheckPassword against AdvancedPasswordSetting.
 */
#include "PasswordDlg.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/PasswordHash.h"
#include "ui/common/QtTr.h"

namespace quillo {

TPasswordDlg::TPasswordDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("PasswordDlg"));
    auto* layout = new QVBoxLayout(this);
    prompt_ = new QLabel(this);
    prompt_->setObjectName(QStringLiteral("Label1"));
    password_ = new QLineEdit(this);
    password_->setObjectName(QStringLiteral("Password"));
    password_->setEchoMode(QLineEdit::Password);
    ok_ = new QPushButton(this);
    ok_->setObjectName(QStringLiteral("OKBtn"));
    // The default button, so pressing Enter in the field accepts the dialog just as OK does.
    ok_->setDefault(true);
    cancel_ = new QPushButton(this);
    cancel_->setObjectName(QStringLiteral("CancelBtn"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    layout->addWidget(prompt_);
    layout->addWidget(password_);
    layout->addLayout(buttons);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    TranslateTexts();
}

void TPasswordDlg::TranslateTexts() {
    setWindowTitle(QTr("Authorization"));
    prompt_->setText(QTr("Please enter password:"));
    ok_->setText(QTr("OK"));
    cancel_->setText(QTr("Cancel"));
    // A title bar does not grow with its text: the dialog is made wide enough for its title in a
    // bold face beside the bar's buttons.
    QFont titleFont = font();
    titleFont.setBold(true);
    // For example, a bold title 120 pixels wide with a 16-pixel line height gives a minimum width
    // of 120 + 96 = 216 pixels.
    setMinimumWidth(QFontMetrics(titleFont).horizontalAdvance(windowTitle()) + 6 * fontMetrics().height());
}

TPasswordDlg::Outcome TPasswordDlg::Ask() {
    password_->clear();
    // The texts are set again on every ask, so a language changed since the last ask is shown.
    TranslateTexts();
    password_->setFocus();
    // Cancel, Escape and closing the box all reject the dialog, and then nothing typed is checked.
    if (exec() != QDialog::Accepted) return Outcome::Cancelled;
    const std::string typed = password_->text().toStdString();
    password_->clear();
    return CheckPassword(typed, AdvancedPasswordSetting()) ? Outcome::Correct : Outcome::Wrong;
}

}  // namespace quillo
