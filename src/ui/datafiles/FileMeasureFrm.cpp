/*
 * Dialog that takes a folder from a newly mounted drive, has TztrDatFilesThr search it for logger
 * data files, and lists the loggers with their files. Apply, or the countdown when automatic
 * download is on, starts the import and reports a summary when it ends. The thread is never waited
 * on: timers poll the done flag it returns (done_) for each request. Folders that arrive while one
 * is being handled wait in pending_ and are started one by one after Finish.
 */
#include "FileMeasureFrm.h"

#include <QCloseEvent>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/ImportSummary.h"
#include "app/MeasureLog.h"
#include "import/ZtrDatFilesThr.h"
#include "model/Bundle.h"
#include "storage/DBwriteMan.h"
#include "ui/common/QtTr.h"
#include "ui/common/Questions.h"
#include "ui/common/UiHub.h"

namespace quillo {

namespace {

constexpr int kProgressMs = 100;
constexpr int kThreadPollMs = 20;

}  // namespace

void TfileMeasureFrm::TImportLink::ConfigChanged(TMainDBParamsV4* bundle) {
    TfileMeasureFrm* owner = &owner_;
    // The call is queued, so the forwarding runs in the dialog's event loop, and link_ and
    // detached_ are checked when it runs, not when it is posted. Qt drops the call if the dialog
    // is destroyed first.
    QMetaObject::invokeMethod(
        owner,
        [owner, bundle] {
            if (owner->link_ && !owner->detached_) owner->link_->ConfigChanged(bundle);
        },
        Qt::QueuedConnection);
}

TfileMeasureFrm::TfileMeasureFrm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fileMeasureFrm"));
    setModal(true);
    resize(440, 340);

    info_ = new QLabel(this);
    info_->setObjectName(QStringLiteral("InfoLB"));
    info_->setWordWrap(true);
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("DevList"));
    list_->setColumnCount(1);
    list_->setHeaderHidden(true);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFocusPolicy(Qt::NoFocus);
    progress_ = new QLabel(this);
    progress_->setObjectName(QStringLiteral("ProgressLB"));
    apply_ = new QPushButton(this);
    apply_->setObjectName(QStringLiteral("ApplyBT"));
    apply_->setDefault(true);
    cancel_ = new QPushButton(this);
    cancel_->setObjectName(QStringLiteral("CancelBT"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(progress_, 1);
    buttons->addWidget(apply_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(info_);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);

    countdownTimer_ = new QTimer(this);
    progressTimer_ = new QTimer(this);
    progressTimer_->setInterval(kProgressMs);
    connect(countdownTimer_, &QTimer::timeout, this, &TfileMeasureFrm::CountdownTick);
    connect(progressTimer_, &QTimer::timeout, this, &TfileMeasureFrm::PollImport);
    searchTimer_ = new QTimer(this);
    searchTimer_->setInterval(kThreadPollMs);
    connect(searchTimer_, &QTimer::timeout, this, &TfileMeasureFrm::PollSearch);
    // Every way the dialog closes (accept, reject, done) ends in Finish.
    connect(this, &QDialog::finished, this, &TfileMeasureFrm::Finish);
    connect(apply_, &QPushButton::clicked, this, &TfileMeasureFrm::ApplyClick);
    connect(cancel_, &QPushButton::clicked, this, &TfileMeasureFrm::reject);
    TranslateTexts();
}

TfileMeasureFrm::~TfileMeasureFrm() {
    // Runs in the body, so the thread object goes before importLink_ and the other members it was
    // given are destroyed.
    thread_.reset();
}

void TfileMeasureFrm::TranslateTexts() {
    setWindowTitle(QTr("Data found ..."));
    info_->setText(QTr("Records from the following Data Loggers have been found:"));
    cancel_->setText(QTr("Cancel"));
    ShowApplyCaption();
}

void TfileMeasureFrm::ShowApplyCaption() {
    const QString caption = QTr("Apply");
    // For example, "Apply (5)" while five seconds are left, and just "Apply" once the countdown
    // has stopped.
    apply_->setText(countdown_ > 0 ? QStringLiteral("%1 (%2)").arg(caption).arg(countdown_) : caption);
}

void TfileMeasureFrm::ShowForPath(const QString& folder) {
    // The communication thread makes its writer first thing; by the time a drive comes it is there.
    if (!writer_ && portControl_) writer_ = &portControl_->CommThread().Writer();
    if (detached_ || !bundle_ || !writer_) return;
    // One folder at a time: later ones wait for Finish.
    if (busy_) {
        pending_.push_back(folder);
        return;
    }
    busy_ = true;
    folder_ = folder;
    list_->clear();
    progress_->clear();
    apply_->setEnabled(true);
    cancel_->setEnabled(true);
    thread_ = std::make_unique<TztrDatFilesThr>(*bundle_, *writer_, importLink_);
    // done_ points into the thread and is valid only while thread_ holds it.
    done_ = &thread_->RequestSearch(folder.toStdString());
    searchTimer_->start();
}

void TfileMeasureFrm::PollSearch() {
    if (!thread_ || !done_ || !done_->IsSet()) return;
    searchTimer_->stop();
    FillList();
    if (list_->topLevelItemCount() == 0) {
        // The dialog was never opened, so finished will not come; Finish is reached through the
        // box's answer instead.
        ShowBox(QMessageBox::Critical, QTr("Error!!"), QTr("No data found !!"), "NoDataFound",
                [this] { Finish(); });
        return;
    }
    if (bundle_->Params().autoDownload.load() != 0) {
        countdown_ = kCountdownSeconds;
        ShowApplyCaption();
        if (countdownMs_ > 0) countdownTimer_->start(countdownMs_);
    }
    // open() shows the dialog modally without blocking, so this poll returns at once.
    open();
}

void TfileMeasureFrm::FillList() {
    const QDir root(folder_);
    for (const TdevFile& d : thread_->DevFiles()) {
        auto* logger = new QTreeWidgetItem(list_, {QString::fromStdString(d.serialText)});
        for (const TztrDatFile& f : d.files)
            new QTreeWidgetItem(logger, {root.relativeFilePath(QString::fromStdString(f.fileName))});
    }
    list_->expandAll();
}

void TfileMeasureFrm::Finish() {
    StopCountdown();
    progressTimer_->stop();
    searchTimer_->stop();
    // No request runs any more: an import closes the dialog only once it has ended.
    thread_.reset();
    done_ = nullptr;
    importing_ = false;
    // This makes repeated calls harmless: handled is emitted once per folder.
    if (!busy_) return;
    busy_ = false;
    emit handled();
    if (!pending_.empty() && !detached_) {
        // Deferred, so the next folder starts after the current close has been fully handled.
        // busy_ is checked again because another folder may have started in the meantime.
        QTimer::singleShot(0, this, [this] {
            if (pending_.empty() || busy_) return;
            const QString next = pending_.front();
            pending_.pop_front();
            ShowForPath(next);
        });
    }
}

void TfileMeasureFrm::CountdownTick() {
    if (countdown_ <= 0) return;
    // With three seconds left, the ticks show 2, then 1, and the third tick applies.
    if (--countdown_ > 0) {
        ShowApplyCaption();
        return;
    }
    StopCountdown();
    ApplyClick();
}

void TfileMeasureFrm::StopCountdown() {
    countdownTimer_->stop();
    countdown_ = 0;
    ShowApplyCaption();
}

void TfileMeasureFrm::ApplyClick() {
    // Both the countdown and a click can get here, but the import is requested only once.
    if (!thread_ || importing_) return;
    StopCountdown();
    importing_ = true;
    importClock_.start();
    done_ = &thread_->RequestImport();
    apply_->setEnabled(false);
    cancel_->setEnabled(false);
    ShowProgress();
    progressTimer_->start();
}

void TfileMeasureFrm::ShowProgress() {
    if (!thread_) return;
    progress_->setText(QTrf("Writting file %d/%d (record %d)", thread_->ImportedFileCount(),
                            thread_->NewFileCount(), thread_->RecordCount()));
}

void TfileMeasureFrm::PollImport() {
    if (!thread_ || !done_) return;
    ShowProgress();
    if (done_->IsSet()) ImportEnded();
}

void TfileMeasureFrm::ImportEnded() {
    progressTimer_->stop();
    importing_ = false;
    apply_->setEnabled(true);
    cancel_->setEnabled(true);
    // With automatic download, the dialog closes without a summary.
    if (bundle_->Params().autoDownload.load() != 0) {
        accept();
        return;
    }
    const TImportSummary summary =
        SummarizeImport(thread_->DevFiles(), thread_->ImportedFileCount(), thread_->FailedFileCount());
    const QString writtenText =
        QTrf("%d files has been written.", summary.written) +
        QString::asprintf(" (%f s)", static_cast<double>(importClock_.elapsed()) / 1000.0);
    const auto close = [this] { accept(); };
    switch (summary.result) {
        case TImportSummary::Result::Failed: {
            // Never passed off as a success: the event log names each file.
            const QString failedText =
                QTrf("%d data files could not be loaded; the event log says why.", summary.failed);
            ShowBox(QMessageBox::Warning, QTr("Warning"),
                    summary.written > 0 ? writtenText + QLatin1Char('\n') + failedText : failedText,
                    "ImportResult", close);
            break;
        }
        case TImportSummary::Result::Written:
            ShowBox(QMessageBox::Information, QTr("Information"), writtenText, "ImportResult", close);
            break;
        case TImportSummary::Result::NothingNew:
            ShowBox(QMessageBox::Information, QTr("Information"), QTr("No new data found !!"), "ImportResult",
                    close);
            break;
    }
}

void TfileMeasureFrm::ShowBox(int icon, const QString& caption, const QString& text, const char* name,
                              std::function<void()> then) {
    const TQuestion message{.name = QLatin1String(name),
                            .icon = static_cast<QMessageBox::Icon>(icon),
                            .caption = caption,
                            .text = text};
    // box_ is kept so Detach can take the box back. Its answer does nothing after a detach.
    box_ = Questions().Open(message, this, [this, then = std::move(then)](QMessageBox::StandardButton) {
        if (!detached_) then();
    });
}

void TfileMeasureFrm::reject() {
    // The import ends by itself; the dialog closes with it.
    if (importing_) return;
    QDialog::reject();
}

void TfileMeasureFrm::closeEvent(QCloseEvent* event) {
    if (importing_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TfileMeasureFrm::Detach() {
    // Set first, so queued link calls, box answers and the deferred next folder all do nothing
    // from here on.
    detached_ = true;
    pending_.clear();
    // Its only call towards the GUI is posted, so this wait cannot wait on this thread.
    thread_.reset();
    done_ = nullptr;
    importing_ = false;
    bundle_ = nullptr;
    writer_ = nullptr;
    portControl_ = nullptr;
    delete box_.data();  // taken back unanswered
    // When the dialog is shown, done emits finished, which calls Finish. The direct call covers a
    // search that has not opened the dialog yet. A second call returns early.
    if (isVisible()) done(QDialog::Rejected);
    Finish();
}

void TfileMeasureFrm::Subscribe(TUiHub& hub) {
    connect(&hub, &TUiHub::linkBound, this, &TfileMeasureFrm::SetLink);
    connect(&hub, &TUiHub::bundleBound, this, &TfileMeasureFrm::SetConfig);
    connect(&hub, &TUiHub::portControlBound, this, &TfileMeasureFrm::SetPortControl);
    connect(&hub, &TUiHub::detaching, this, &TfileMeasureFrm::Detach);
    connect(&hub, &TUiHub::retranslate, this, &TfileMeasureFrm::TranslateTexts);
}

}  // namespace quillo
