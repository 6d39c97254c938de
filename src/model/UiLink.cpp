/*
 * Implements the recording link. Every notification becomes a Message (name, number, pointer)
 * appended under one mutex, and questions and message boxes are logged as Questions. The interface
 * states and the wizard choice are plain fields, set by the Set methods and read back by the
 * worker-facing getters. AskYesNo draws from a queue filled by QueueAnswers before falling back to
 * the default answer. The accessors return copies, so a caller may read them while other threads
 * go on recording.
 */
#include "UiLink.h"

#include <algorithm>
#include <utility>

namespace quillo {

// Every recording method funnels through here. It takes mutex_ itself, so a caller must not hold
// mutex_ when calling it.
void TRecordingUiLink::Record(const char* name, std::int64_t arg, const void* object) {
    std::lock_guard lock(mutex_);
    messages_.push_back({name, arg, object});
}

void TRecordingUiLink::ConfigChanged(TMainDBParamsV4* bundle) {
    Record("ConfigChanged", 0, bundle);
}
void TRecordingUiLink::InstallListChanged(TMainDBParamsV4* bundle) {
    Record("InstallListChanged", 0, bundle);
}
void TRecordingUiLink::GroupsChanged(TMainDBParamsV4* bundle) {
    Record("GroupsChanged", 0, bundle);
}
void TRecordingUiLink::BusyPulse(TBusySource source) {
    // The enum value becomes the arg: Download 0, Report 2, Communication 3.
    Record("BusyPulse", static_cast<int>(source), nullptr);
}
void TRecordingUiLink::ShowWindows(TShowCommand command) {
    Record("ShowWindows", static_cast<int>(command), nullptr);
}
void TRecordingUiLink::ReportProgress(int code) {
    Record("ReportProgress", code, nullptr);
}
void TRecordingUiLink::BindBundle(TMainDBParamsV4* bundle) {
    Record("BindBundle", 0, bundle);
}
void TRecordingUiLink::BindPortControl(TMeasureLog* portControl) {
    Record("BindPortControl", 0, portControl);
}
void TRecordingUiLink::BindReportThread(TReportThr* reportThread) {
    Record("BindReportThread", 0, reportThread);
}
void TRecordingUiLink::ChannelValue(TInUnitV4* channel) {
    // The arg is 1 whatever the channel. A test tells a single channel from the nullptr refresh by
    // the object pointer.
    Record("ChannelValue", 1, channel);
}
void TRecordingUiLink::ArchiveStatus(const TArchiveStatus& status) {
    // The arg is the waiting count only when the server was reached. Reachable with 5 waiting
    // gives 5; unreachable gives -1 whatever waiting holds. The other fields are not recorded.
    Record("ArchiveStatus", status.reachable ? status.waiting : -1, nullptr);
}
void TRecordingUiLink::InstallState() {
    Record("InstallState", 0, nullptr);
}

void TRecordingUiLink::ReportTableColumns(const std::vector<std::string>& titles,
                                          const std::vector<int>& widths, std::int32_t rowCount) {
    {
        std::lock_guard lock(mutex_);
        tableTitles_ = titles;
        tableWidths_ = widths;
    }
    Record("ReportTableColumns", rowCount, nullptr);
}
std::vector<std::string> TRecordingUiLink::TableTitles() const {
    std::lock_guard lock(mutex_);
    return tableTitles_;
}
std::vector<int> TRecordingUiLink::TableWidths() const {
    std::lock_guard lock(mutex_);
    return tableWidths_;
}

bool TRecordingUiLink::AskYesNo(const std::string& caption, const std::string& text, TMessageIcon icon) {
    std::lock_guard lock(mutex_);
    // Answers are used first in, first out. The question is logged with the answer it got, so
    // tests can check both.
    bool answer = defaultAnswer_;
    if (!answers_.empty()) {
        answer = answers_.front();
        answers_.erase(answers_.begin());
    }
    questions_.push_back({caption, text, icon, answer});
    return answer;
}

void TRecordingUiLink::ShowMessage(const std::string& caption, const std::string& text, TMessageIcon icon) {
    std::lock_guard lock(mutex_);
    // Message boxes are logged among the questions with answer false, in call order alongside
    // AskYesNo's entries.
    questions_.push_back({caption, text, icon, false});
}

bool TRecordingUiLink::CurrentMeasurementChecked() {
    std::lock_guard lock(mutex_);
    return currentMeasurement_;
}

bool TRecordingUiLink::AutoDownloadChecked() {
    std::lock_guard lock(mutex_);
    return autoDownload_;
}

TDateTime TRecordingUiLink::DownloadStartMoment() {
    std::lock_guard lock(mutex_);
    return startMoment_;
}

void TRecordingUiLink::QueueAnswers(std::vector<bool> answers) {
    std::lock_guard lock(mutex_);
    answers_.insert(answers_.end(), answers.begin(), answers.end());
}

void TRecordingUiLink::SetDefaultAnswer(bool answer) {
    std::lock_guard lock(mutex_);
    defaultAnswer_ = answer;
}

void TRecordingUiLink::SetCurrentMeasurement(bool on) {
    std::lock_guard lock(mutex_);
    currentMeasurement_ = on;
}

void TRecordingUiLink::SetAutoDownload(bool on) {
    std::lock_guard lock(mutex_);
    autoDownload_ = on;
}

void TRecordingUiLink::SetDownloadStartMoment(TDateTime moment) {
    std::lock_guard lock(mutex_);
    startMoment_ = moment;
}

void TRecordingUiLink::Wizard(TWizardCommand command, int arg) {
    // NextEnabled (4) with arg 1 is recorded as 4001, and FoundCount (6) with arg 12 as 6012. The
    // two parts stay separable while arg is between 0 and 999.
    Record("Wizard", static_cast<std::int64_t>(command) * 1000 + arg, nullptr);
}

TWizardChoice TRecordingUiLink::WizardChoice() {
    std::lock_guard lock(mutex_);
    return wizardChoice_;
}

void TRecordingUiLink::MainWindowBusy(bool busy) {
    Record("MainWindowBusy", busy ? 1 : 0, nullptr);
}

void TRecordingUiLink::SaveWindowPlacement() {
    Record("SaveWindowPlacement", 0, nullptr);
}

void TRecordingUiLink::RaiseMainWindow() {
    Record("RaiseMainWindow", 0, nullptr);
}

void TRecordingUiLink::DetachCurrentView() {
    Record("DetachCurrentView", 0, nullptr);
}

void TRecordingUiLink::QuitApplication() {
    Record("QuitApplication", 0, nullptr);
}

void TRecordingUiLink::SetWizardChoice(TWizardChoice choice) {
    std::lock_guard lock(mutex_);
    // The choice is returned as set until it is replaced; WizardChoice hands out a copy.
    wizardChoice_ = std::move(choice);
}

std::vector<TRecordingUiLink::Message> TRecordingUiLink::Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<TRecordingUiLink::Question> TRecordingUiLink::Questions() const {
    std::lock_guard lock(mutex_);
    return questions_;
}

std::size_t TRecordingUiLink::Count(const std::string& name) const {
    std::lock_guard lock(mutex_);
    // Counts messages by exact name, over every message since the last Clear.
    return static_cast<std::size_t>(
        std::count_if(messages_.begin(), messages_.end(), [&](const Message& m) { return m.name == name; }));
}

void TRecordingUiLink::Clear() {
    std::lock_guard lock(mutex_);
    // Only the two logs are emptied. Queued answers, the default answer, the preset states, the
    // wizard choice and the kept table columns all remain.
    messages_.clear();
    questions_.clear();
}

}  // namespace quillo
