/*
 * Fills the Info page: a read-only text box with the program's title and short version, a
 * description and a licence line, and a label at the bottom right with the long version.
 * TranslateTexts builds all of these texts. The constructor calls it once, and Subscribe connects
 * it to the hub's retranslate signal, so a language change rebuilds the texts.
 */
#include "InfoFr.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "Version.h"
#include "core/AppInfo.h"
#include "ui/common/QtTr.h"
#include "ui/common/UiHub.h"

namespace quillo {

TquilloInfoFr::TquilloInfoFr(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("infoFr"));
    auto* layout = new QVBoxLayout(this);
    memo_ = new QPlainTextEdit(this);
    memo_->setObjectName(QStringLiteral("InfoMemo"));
    memo_->setReadOnly(true);
    memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    version_ = new QLabel(this);
    version_->setObjectName(QStringLiteral("VersionLB"));
    layout->addWidget(memo_);
    layout->addWidget(version_, 0, Qt::AlignRight | Qt::AlignBottom);
    TranslateTexts();
}

void TquilloInfoFr::TranslateTexts() {
    QStringList lines;
    // The title and the short version fill the two %s placeholders; each empty string becomes a
    // blank line once the lines are joined with newlines.
    lines << QTrf("%s %s", kAppTitle, ShortVersion().toUtf8().constData()) << QString();
    lines << QTr(
        "Reads the data loggers on the RS-485 line and from their data files, shows the current "
        "values and keeps every record in the measurement archive of the data directory.");
    lines << QString();
    lines << QTr("Reports and charts of channels and groups can be printed and exported.");
    lines << QString();
    lines << QTr(
        "This program is free software, licensed under the GNU General Public License, version 3 "
        "or later.");
    // Replaces the whole text, so calling this again rebuilds the text rather than adding to it.
    memo_->setPlainText(lines.join(QLatin1Char('\n')));
    version_->setText(QTr("ver.") + LongVersion());
}

void TquilloInfoFr::Subscribe(TUiHub& hub) {
    connect(&hub, &TUiHub::retranslate, this, &TquilloInfoFr::TranslateTexts);
}

}  // namespace quillo
