/*
 * Carries calls from worker threads to a TUiLinkTarget on the GUI thread, in three ways. Send
 * queues a lambda on the link's own thread and blocks the caller on sendDone_ until the lambda has
 * run or, if the link closes before it starts, until it is dropped. A SentCall record, shared
 * under sendMutex_, tells both sides which of these happened. Post queues a call without waiting.
 * Updates that need no answer are only recorded as a flag, a bounded list of progress codes or the
 * latest archive state, and the timer's Tick hands them to the target. Close must be called once
 * the message loop no longer runs, so that blocked senders return.
 */
#include "QtUiLink.h"

#include <QCoreApplication>
#include <QThread>
#include <utility>

namespace quillo {

namespace {
// One sent call as the caller and the GUI thread see it; guarded by the link's sendMutex_.
struct SentCall {
    // Set by the GUI thread under sendMutex_ just before it runs the call; from then on the caller
    // waits for done even if the link closes.
    bool started = false;
    bool done = false;
    // Set by the caller when it stops waiting; a queued lambda that finds it set returns without
    // touching the call, whose captured arguments may be gone.
    bool abandoned = false;
};
}  // namespace

TQtUiLink::TQtUiLink(TUiLinkTarget& target, QObject* parent)
    : QObject(parent), target_(target), timer_(this) {
    // Ticks every kTickMs (100 ms), so at most about ten batches of coalesced updates per second
    // reach the target.
    timer_.setInterval(kTickMs);
    // The receiver is this, so Tick runs on the thread the link lives in, the one whose event loop
    // the timer uses.
    connect(&timer_, &QTimer::timeout, this, &TQtUiLink::Tick);
    timer_.start();
}

TQtUiLink::~TQtUiLink() {
    // Wakes any sender still waiting, so destruction does not leave a worker blocked on a call
    // that will never run.
    Close();
}

void TQtUiLink::SetCurrentMeasurementSource(std::function<bool()> source) {
    currentMeasurement_ = std::move(source);
}

void TQtUiLink::Close() {
    {
        std::lock_guard lock(sendMutex_);
        closed_ = true;
    }
    // Notified outside the lock; each waiting Send rechecks its predicate, and one whose call has
    // not started returns false.
    sendDone_.notify_all();
}

bool TQtUiLink::Closed() const {
    std::lock_guard lock(sendMutex_);
    return closed_;
}

bool TQtUiLink::OnGuiThread() const {
    // thread() is the thread the link object lives in, whose event loop runs the queued calls.
    return QThread::currentThread() == thread();
}

bool TQtUiLink::Send(const std::function<void()>& call) {
    // On the GUI thread itself a queued call would wait for the loop this very call blocks.
    if (OnGuiThread()) {
        call();
        return true;
    }
    // Shared by this frame and the queued lambda, so the record outlives whichever side finishes
    // last.
    auto state = std::make_shared<SentCall>();
    {
        std::lock_guard lock(sendMutex_);
        // Once closed, nothing new is queued and the call returns false at once.
        if (closed_) return false;
    }
    // The lambda holds call by reference: the caller stays blocked below while the lambda might
    // still run it, and the abandoned flag keeps a late run from touching it.
    QMetaObject::invokeMethod(
        this,
        [this, state, &call] {
            {
                std::lock_guard lock(sendMutex_);
                // The caller gave up (the link closed) and its arguments are gone.
                if (state->abandoned) return;
                state->started = true;
            }
            call();
            {
                std::lock_guard lock(sendMutex_);
                state->done = true;
            }
            sendDone_.notify_all();
        },
        Qt::QueuedConnection);
    // The link can close between the closed_ check and this wait; the predicate then sees closed_
    // and returns at once unless the GUI thread has already started the call.
    std::unique_lock lock(sendMutex_);
    // A call the GUI thread has begun is always waited for: it uses the caller's arguments.
    sendDone_.wait(lock, [&] { return state->done || (closed_ && !state->started); });
    if (state->done) return true;
    // Set under the same lock the lambda checks, so a queued lambda that runs later skips the
    // call.
    state->abandoned = true;
    return false;
}

void TQtUiLink::Post(std::function<void()> call) {
    // The posted call is moved into the queue and owned by it, so nothing has to wait; a post
    // after Close is dropped.
    if (Closed()) return;
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void TQtUiLink::Tick() {
    // exchange clears the flag in the same step, so readings that arrive while the target runs set
    // it again for the next tick.
    if (valuesChanged_.exchange(false)) target_.MeasurementUpdated();
    std::vector<int> codes;
    {
        std::lock_guard lock(progressMutex_);
        // The swap takes the whole list and leaves an empty one, so workers are held only for the
        // swap and not for the target's calls.
        codes.swap(progressCodes_);
    }
    for (int code : codes) target_.ReportProgress(code);
    // Only the state present now is delivered; states stored between two ticks overwrite each
    // other.
    if (archiveChanged_.exchange(false)) {
        TArchiveStatus status;
        {
            std::lock_guard lock(archiveMutex_);
            status = archive_;
        }
        target_.ArchiveStatus(status);
    }
}

void TQtUiLink::ConfigChanged(TMainDBParamsV4* bundle) {
    // Capturing by reference is sound here because Send returns only after the lambda has run or
    // been dropped.
    Send([&] { target_.ConfigChanged(bundle); });
}
void TQtUiLink::InstallListChanged(TMainDBParamsV4* bundle) {
    Send([&] { target_.InstallListChanged(bundle); });
}
void TQtUiLink::GroupsChanged(TMainDBParamsV4* bundle) {
    Send([&] { target_.GroupsChanged(bundle); });
}
void TQtUiLink::BusyPulse(TBusySource) {
    // Only counted; nothing reaches the target.
    busyPulses_.fetch_add(1);
}
void TQtUiLink::ShowWindows(TShowCommand command) {
    Send([&] { target_.ShowWindows(command); });
}
void TQtUiLink::ReportProgress(int code) {
    std::lock_guard lock(progressMutex_);
    // Example: codes 3, 3, 5 arrive between two ticks; the list holds 3, 5.
    if (!progressCodes_.empty() && progressCodes_.back() == code) return;
    // At kMaxProgressCodes (64) the oldest code is dropped, so a flood keeps its latest states.
    if (progressCodes_.size() >= kMaxProgressCodes) progressCodes_.erase(progressCodes_.begin());
    progressCodes_.push_back(code);
}
void TQtUiLink::BindBundle(TMainDBParamsV4* bundle) {
    Send([&] { target_.BindBundle(bundle); });
}
void TQtUiLink::BindPortControl(TMeasureLog* portControl) {
    Send([&] { target_.BindPortControl(portControl); });
}
void TQtUiLink::BindReportThread(TReportThr* reportThread) {
    Send([&] { target_.BindReportThread(reportThread); });
}
void TQtUiLink::ChannelValue(TInUnitV4*) {
    valuesChanged_.store(true);
}
void TQtUiLink::InstallState() {
    Send([&] { target_.InstallState(); });
}
void TQtUiLink::ReportTableColumns(const std::vector<std::string>& titles, const std::vector<int>& widths,
                                   std::int32_t rowCount) {
    Send([&] { target_.ReportTableColumns(titles, widths, rowCount); });
}
bool TQtUiLink::AskYesNo(const std::string& caption, const std::string& text, TMessageIcon icon) {
    // Stays false when the call is dropped because the link closed, so a closed link answers No.
    bool yes = false;
    Send([&] { yes = target_.AskYesNo(caption, text, icon); });
    return yes;
}
void TQtUiLink::ShowMessage(const std::string& caption, const std::string& text, TMessageIcon icon) {
    Send([&] { target_.ShowMessage(caption, text, icon); });
}
bool TQtUiLink::CurrentMeasurementChecked() {
    // The source runs on the calling thread, not through Send.
    return currentMeasurement_ ? currentMeasurement_() : false;
}
void TQtUiLink::Wizard(TWizardCommand command, int arg) {
    Send([&] { target_.Wizard(command, arg); });
}
TWizardChoice TQtUiLink::WizardChoice() {
    // A dropped call returns the default-constructed choice.
    TWizardChoice choice;
    Send([&] { choice = target_.WizardChoice(); });
    return choice;
}
void TQtUiLink::MainWindowBusy(bool busy) {
    Send([&] { target_.MainWindowBusy(busy); });
}
void TQtUiLink::SaveWindowPlacement() {
    Send([&] { target_.SaveWindowPlacement(); });
}
void TQtUiLink::RaiseMainWindow() {
    // From the instance guard's listener: nothing to wait for.
    Post([this] { target_.RaiseMainWindow(); });
}
void TQtUiLink::DetachCurrentView() {
    Send([&] { target_.DetachCurrentView(); });
}
void TQtUiLink::ArchiveStatus(const TArchiveStatus& status) {
    {
        std::lock_guard lock(archiveMutex_);
        // Later states overwrite earlier ones; Tick delivers whatever is stored when it runs.
        archive_ = status;
    }
    // The flag is set after the store, so a tick that sees it reads this state or a newer one.
    archiveChanged_.store(true);
}
void TQtUiLink::QuitApplication() {
    Post([this] { target_.QuitApplication(); });
}

}  // namespace quillo
