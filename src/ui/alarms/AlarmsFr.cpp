/*
 * Builds the Alarms page and keeps it in step with the configuration and the alarm watch that the
 * notice board hands over. A configuration arrives through SetBundle and a watch through
 * BindPortControl. A 500 ms timer then compares the watch's change counter with the last value
 * seen and calls Reload only when the two differ. Reload refreshes the model, restores the
 * selection by episode ID and reports the unacknowledged count when it changes. Acknowledging
 * writes to the database in the user's name and then reloads; Detach clears the configuration and
 * watch pointers and closes the definitions dialog.
 */
#include "AlarmsFr.h"

#include <pwd.h>
#include <unistd.h>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <cstdlib>

#include "AlarmDefsDlg.h"
#include "AlarmsModel.h"
#include "app/AlarmWatch.h"
#include "app/MeasureLog.h"
#include "core/DateTime.h"
#include "model/Bundle.h"
#include "ui/common/CaptionBar.h"
#include "ui/common/QtTr.h"
#include "ui/common/Questions.h"
#include "ui/common/UiHub.h"
#include "ui/common/ViewColours.h"

namespace quillo {

// Tries the password entry of the effective user first, then the LOGNAME and USER environment
// variables, skipping empty values; if all of these fail it gives the numeric user ID as text, so
// the result is never empty.
std::string AcknowledgingUser() {
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
    for (const char* name : {"LOGNAME", "USER"})
        if (const char* v = std::getenv(name); v && *v) return v;
    return std::to_string(geteuid());
}

TalarmsFr::TalarmsFr(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("alarmsFr"));
    title_ = MakeCaptionBar(this, "AlarmsTitle");
    model_ = new TAlarmsModel(this);
    list_ = new QTreeView(this);
    list_->setObjectName(QStringLiteral("AlarmsList"));
    list_->setModel(model_);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setItemDelegate(new TSelectedTextDelegate(list_));
    KeepSelectionColours(list_);
    list_->header()->setStretchLastSection(true);
    // A model reset replaces the rows the current index points into, so the Acknowledge button is
    // checked again then as well as on row changes.
    connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &TalarmsFr::SelectionChanged);
    connect(model_, &QAbstractItemModel::modelReset, this, &TalarmsFr::SelectionChanged);

    ackButton_ = new QPushButton(this);
    ackButton_->setObjectName(QStringLiteral("AckButton"));
    // Stays disabled until the current row is a listed episode that nobody has acknowledged (see
    // SelectionChanged).
    ackButton_->setEnabled(false);
    connect(ackButton_, &QPushButton::clicked, this, &TalarmsFr::AcknowledgeSelected);
    defsButton_ = new QPushButton(this);
    defsButton_->setObjectName(QStringLiteral("DefinitionsButton"));
    // Stays hidden until advanced mode is on and disabled until a configuration is bound;
    // ShowDefinitions checks both conditions again.
    defsButton_->setVisible(false);
    defsButton_->setEnabled(false);
    connect(defsButton_, &QPushButton::clicked, this, &TalarmsFr::ShowDefinitions);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(4, 2, 4, 2);
    buttons->addWidget(defsButton_);
    buttons->addStretch(1);
    buttons->addWidget(ackButton_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(title_);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);

    // The timer is started only in SetWatch, once a watch is bound, so nothing is polled before
    // then.
    timer_.setInterval(kPollMs);
    connect(&timer_, &QTimer::timeout, this, &TalarmsFr::Poll);
    TranslateTexts();
}

TalarmsFr::~TalarmsFr() = default;

void TalarmsFr::TranslateTexts() {
    title_->setText(QTr("Alarms"));
    ackButton_->setText(QTr("Acknowledge"));
    defsButton_->setText(QTr("Definitions"));
    model_->TranslateTexts();
}

void TalarmsFr::Subscribe(TUiHub& hub) {
    connect(&hub, &TUiHub::bundleBound, this, &TalarmsFr::SetBundle);
    connect(&hub, &TUiHub::portControlBound, this, &TalarmsFr::BindPortControl);
    // Channel and device names are looked up when cells are drawn, so configuration and install
    // list changes need only a repaint, not a new read.
    connect(&hub, &TUiHub::configChanged, model_, &TAlarmsModel::NamesChanged);
    connect(&hub, &TUiHub::installListChanged, model_, &TAlarmsModel::NamesChanged);
    connect(&hub, &TUiHub::detaching, this, &TalarmsFr::Detach);
    connect(&hub, &TUiHub::retranslate, this, &TalarmsFr::TranslateTexts);
    connect(&hub, &TUiHub::advancedModeChanged, this, &TalarmsFr::SetAdvancedMode);
    connect(this, &TalarmsFr::alarmDefsChanged, &hub, &TUiHub::alarmDefsChanged);
}

void TalarmsFr::BindPortControl(TMeasureLog* portControl) {
    // The page follows the watch that the port control owns; losing the port control stops
    // polling.
    SetWatch(portControl ? &portControl->AlarmWatch() : nullptr);
}

void TalarmsFr::SetBundle(TMainDBParamsV4* bundle) {
    // The dialog works on the configuration it was opened for.
    if (bundle != bundle_) delete defsDialog_;
    bundle_ = bundle;
    defsButton_->setEnabled(bundle_ != nullptr);
    model_->SetBundle(bundle);
    Reload();
}

void TalarmsFr::SetWatch(TAlarmWatch* watch) {
    watch_ = watch;
    if (!watch_) {
        timer_.stop();
        return;
    }
    // The current counter is taken as seen before reading, so the next poll reads again only if
    // the watch changed after this point.
    seen_ = watch_->Changes();
    Reload();
    timer_.start();
}

void TalarmsFr::Poll() {
    if (!watch_) return;
    // Taken before reading, so that a change made while main.mdb is read is read next time.
    const std::uint64_t changes = watch_->Changes();
    if (changes == seen_) return;
    seen_ = changes;
    Reload();
}

void TalarmsFr::Reload() {
    // The selection is remembered by episode ID, not by row, because a reload may list new active
    // episodes above it. For example, row 3 holding ID 42 becomes row 4 after one new active
    // episode, and RowOf(42) finds row 4.
    const TalarmEpisode* selected = model_->EpisodeAt(list_->currentIndex().row());
    const std::int64_t selectedId = selected ? selected->ID : 0;
    // Columns are fitted only after a successful read; a failed read leaves the rows and the
    // widths as they were.
    if (model_->Reload())
        for (int c = 0; c < TAlarmsModel::kColumns; ++c) list_->resizeColumnToContents(c);
    // ID 0 means nothing was selected; an episode that is no longer listed (RowOf gives -1) leaves
    // the current index as the reset left it.
    if (const int row = model_->RowOf(selectedId); selectedId != 0 && row >= 0)
        list_->setCurrentIndex(model_->index(row, 0));
    // Without a configuration the count is 0; a negative result counts as a failed count.
    const int count = bundle_ ? bundle_->Database().CountActiveUnackedAlarms() : 0;
    // A failed count keeps the last one shown.
    if (count >= 0 && count != unacked_) {
        unacked_ = count;
        // The signal fires only when the value changes, so listeners see one signal for each new
        // value.
        emit unackedCountChanged(count);
    }
}

void TalarmsFr::SelectionChanged() {
    const TalarmEpisode* e = model_->EpisodeAt(list_->currentIndex().row());
    // Acked is zero until someone acknowledges, so only such an episode can be acknowledged.
    ackButton_->setEnabled(e && e->Acked == 0);
}

void TalarmsFr::AcknowledgeSelected() {
    const TalarmEpisode* e = model_->EpisodeAt(list_->currentIndex().row());
    // Repeats the button's conditions, because the method is public and can be called without a
    // click.
    if (!bundle_ || !e || e->Acked != 0) return;
    // A negative result is a failure and is shown with the database's last error. Zero tells the
    // watch about the acknowledgement. Any positive result brings no message and no note to the
    // watch. The list is read again in every case.
    const int result = bundle_->Database().AckAlarmEpisode(e->ID, AcknowledgingUser(), Now());
    if (result < 0) {
        Questions().Ask({.name = QStringLiteral("AckError"),
                         .icon = QMessageBox::Warning,
                         .caption = QTr("Warning"),
                         .text = QTr("The alarm could not be acknowledged.") + QStringLiteral("\n\n") +
                                 QString::fromStdString(bundle_->Database().LastError())},
                        this);
    } else if (result == 0 && watch_) {
        watch_->NoteAcknowledged();
    }
    // Acknowledged here or elsewhere meanwhile: the list shows who did.
    Reload();
}

void TalarmsFr::SetAdvancedMode(bool on) {
    advanced_ = on;
    defsButton_->setVisible(on);
    // Leaving advanced mode closes any open definitions dialog.
    if (!on) delete defsDialog_;
}

void TalarmsFr::ShowDefinitions() {
    if (!advanced_ || !bundle_) return;
    if (!defsDialog_) {
        // Deleted when closed, which makes the QPointer read null, so the next click creates a
        // fresh dialog.
        defsDialog_ = new TalarmDefsDlg(*bundle_, this);
        defsDialog_->setAttribute(Qt::WA_DeleteOnClose);
        // Forwarded signal to signal; Subscribe passes it on to the hub.
        connect(defsDialog_, &TalarmDefsDlg::definitionsChanged, this, &TalarmsFr::alarmDefsChanged);
    }
    // Also brings an already open dialog to the front.
    defsDialog_->show();
    defsDialog_->raise();
    defsDialog_->activateWindow();
}

TalarmDefsDlg* TalarmsFr::DefinitionsDialog() const {
    return defsDialog_;
}

void TalarmsFr::Detach() {
    // The dialog holds a reference to the configuration, so it goes before that configuration is
    // let go.
    delete defsDialog_;
    timer_.stop();
    watch_ = nullptr;
    bundle_ = nullptr;
    defsButton_->setEnabled(false);
    model_->SetBundle(nullptr);
    // Reports zero once, so the status no longer shows a count from the configuration that was let
    // go.
    if (unacked_ != 0) {
        unacked_ = 0;
        emit unackedCountChanged(0);
    }
}

}  // namespace quillo
