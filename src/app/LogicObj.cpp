/*
 * Runs the program's phases as a state machine on its own worker thread. Execute parses the
 * command line, then keeps calling Step for the current state and WindowEffects for the state that
 * results, until Finished, DatabaseFailed or a stop. Each Step moves on with a compare-and-swap
 * (Advance), so a close stored meanwhile from the GUI thread is not overwritten. The installation
 * logic, communication thread and port control are built in the phases and held under objects_.
 * ShutDown stops them in order, frees the bundle, releases the instance lock and quits the UI; a
 * second instance skips it.
 */
#include "LogicObj.h"

#include <cstdio>
#include <utility>

#include "core/AppInfo.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/Tr.h"

namespace quillo {

namespace {
// A port that does not close within this is given up on (the port page opens it anew).
constexpr std::chrono::seconds kPortCloseLimit{20};
}  // namespace

TLogicObj::TLogicObj(TcmdParms options, TUiLink& ui, Periods periods)
    : WorkerThread("logic"), options_(std::move(options)), ui_(ui), periods_(periods) {
    // The thread begins at once, after every member initialiser has run, so Execute sees a fully
    // built object.
    Start();
}

// Finished ends the Execute loop at its next check, and BeginClose makes a running MeasureLoop
// reach Stopped and return; only then can StopAndWait join.
TLogicObj::~TLogicObj() {
    state_.store(State::Finished);
    UsePortControl([](TMeasureLog& m) { m.BeginClose(); });
    StopAndWait();
}

TInstallLogic* TLogicObj::InstallLogic() {
    std::lock_guard lock(objects_);
    return install_.get();
}

TMeasureLog* TLogicObj::PortControl() {
    std::lock_guard lock(objects_);
    return measure_.get();
}

// The pointer is taken and the user count raised under objects_, but use runs unlocked, so a
// question box does not hold the lock. After the count drops, the notify lets ShutDown free the
// port control.
bool TLogicObj::UsePortControl(const std::function<void(TMeasureLog&)>& use) {
    TMeasureLog* measure = nullptr;
    {
        std::lock_guard lock(objects_);
        if (!measure_) return false;
        measure = measure_.get();
        ++portUsers_;
    }
    use(*measure);
    {
        std::lock_guard lock(objects_);
        --portUsers_;
    }
    portUnused_.notify_all();
    return true;
}

// Fails and changes nothing when another thread moved the state first. For example, if CloseQuery
// stored Finished during OpenDatabase, Advance(OpenDatabase, ChoosePhase) fails and the loop then
// sees Finished.
bool TLogicObj::Advance(State from, State to) {
    return state_.compare_exchange_strong(from, to);
}

bool TLogicObj::AskAbortInstallation() {
    return ui_.AskYesNo(tr("Info"),
                        tr("Instalation process is required for proper operation of the software! Are you "
                           "sure you want to abort instal wizard?"),
                        TMessageIcon::Question);
}

void TLogicObj::CloseQuery() {
    const State s = state_.load();
    switch (s) {
        case State::BuildTypes:
        case State::OpenDatabase:
        case State::ChoosePhase:
        case State::DatabaseFailed:
        case State::WizardStart:
        case State::WizardPort:
            // Finished is stored outright, whatever the phase did meanwhile; Wake cuts short a
            // WaitForWake in Step.
            if (AskAbortInstallation()) {
                state_.store(State::Finished);
                Wake();
            }
            break;
        case State::Installing: {
            bool done = false;
            {
                std::lock_guard lock(objects_);
                done = install_ && install_->GetState() == TInstallLogic::State::InstallationDone;
            }
            // A finished installation is not aborted: the close request is ignored without a
            // question.
            if (done) break;
            if (AskAbortInstallation()) {
                state_.store(State::Finished);
                Wake();
            }
            break;
        }
        case State::Measuring: {
            bool agreed = false;
            // ConfirmClose returns 0 when the closing began, or -1 when the user kept a download
            // running. If MeasureLoop already moved to Closing, the Advance just fails.
            UsePortControl([&](TMeasureLog& m) { agreed = m.ConfirmClose() == 0; });
            if (agreed) Advance(State::Measuring, State::Closing);
            break;
        }
        default:
            break;
    }
}

void TLogicObj::CloseWithoutQuestions() {
    State s = state_.load();
    for (;;) {
        if (s == State::Finished || s == State::Closing) return;
        if (s == State::Measuring) {
            UsePortControl([](TMeasureLog& m) { m.CloseWithoutQuestions(); });
            Advance(State::Measuring, State::Closing);
            Wake();
            return;
        }
        // A phase that moves on meanwhile fails its own compare-and-swap and sees the close.
        if (state_.compare_exchange_weak(s, State::Finished)) {
            Wake();
            return;
        }
    }
}

int TLogicObj::OpenWizardPort() {
    // objects_ is held through the open, so comm_ and install_ cannot be moved out meanwhile.
    // Returns -1 without a communication thread, otherwise the port's open result.
    std::lock_guard lock(objects_);
    if (!comm_) return -1;
    TParams& p = bundle_->Params();
    const int result = comm_->OpenPort(p.PortName());
    comm_->SetPortSpeed(p.BaudRate.load());
    if (result == 0) {
        // Only a successful open still in WizardPort hands the communication thread to the
        // installation and starts it.
        if (Advance(State::WizardPort, State::Installing) && install_) {
            install_->SetCommThread(comm_.get());
            install_->StartInstall();
        }
    }
    return result;
}

void TLogicObj::WizardNext() {
    const State s = state_.load();
    if (s == State::WizardStart) {
        if (Advance(State::WizardStart, State::WizardPort)) {
            ui_.Wizard(TWizardCommand::PortPage, 0);
            ui_.Wizard(TWizardCommand::BackEnabled, 1);
            Wake();
        }
    } else if (s == State::WizardPort) {
        // The choice is kept in memory; the installation stores it when the scan is accepted.
        const TWizardChoice choice = ui_.WizardChoice();
        TParams& p = bundle_->Params();
        p.BaudRate = choice.baudRate;
        // An empty port name means no port configured (0); any name gives 1.
        p.COMPort = choice.portName.empty() ? 0 : 1;
        p.SetPortName(choice.portName);
        if (OpenWizardPort() != 0) {
            ui_.ShowMessage(tr("Communication port opening error."), tr("Communication port opening error."),
                            TMessageIcon::Error);
        }
        Wake();
    }
}

void TLogicObj::WizardBack() {
    if (Advance(State::WizardPort, State::WizardStart)) {
        ui_.Wizard(TWizardCommand::StartPage, 0);
        Wake();
    }
    // Runs even when Advance failed, so the buttons match whatever state is current.
    WindowEffects(state_.load());
}

void TLogicObj::EndInstallation() {
    // A plain store; Step(Installing) also reaches InstallDone through the installation's own
    // state.
    state_.store(State::InstallDone);
    Wake();
}

int TLogicObj::OpenDatabase() {
    dataDir_ = NormaliseDirectory(options_.DataDir, CurrentDirectory());
    bundle_ = std::make_unique<TMainDBParamsV4>(*types_, dataDir_, options_.NoMinTimeout);
    std::string error;
    // The lock is taken before OpenOrCreate, so nothing is written without it.
    switch (guard_.Acquire(dataDir_, error)) {
        case TInstanceGuard::Result::InUse:
            // A desktop instance that answers comes to the front; any other holder is named.
            if (TInstanceGuard::AskToRaise(dataDir_)) return -1;
            failure_ = error;
            exitStatus_.store(3);
            return 0;
        case TInstanceGuard::Result::Error:
            // Without the lock two programs could write one database: nothing is opened.
            AddLogEntry(error, 0);
            failure_ = error;
            return 0;
        case TInstanceGuard::Result::Acquired:
            break;
    }
    // A failed listen is only logged; the database is still opened.
    if (!guard_.Listen([this] { ui_.RaiseMainWindow(); }, error)) AddLogEntry(error, 0);
    if (bundle_->OpenOrCreate() == TMainDBParamsV4::OpenResult::Failed || bundle_->LoadAll() != 0) {
        databaseError_ = bundle_->Database().LastError();
        return 0;
    }
    ui_.BindBundle(bundle_.get());
    return 1;
}

void TLogicObj::Step(State s) {
    switch (s) {
        case State::BuildTypes:
            ui_.ShowWindows(TShowCommand::ShowSplash);
            types_ = TTypeListV4::BuildTypes();
            Advance(s, State::OpenDatabase);
            break;
        case State::OpenDatabase: {
            const int opened = OpenDatabase();
            if (opened < 0) {
                // Execute sees secondInstance_ and returns without ShutDown.
                secondInstance_.store(true);
                ui_.QuitApplication();
                Stop();
            } else {
                Advance(s, opened ? State::ChoosePhase : State::DatabaseFailed);
            }
            break;
        }
        case State::ChoosePhase:
            // The objects are built outside the lock and moved in under it, so no constructor runs
            // while objects_ is held.
            if (bundle_->Params().WasInstall.load()) {
                auto measure =
                    std::make_unique<TMeasureLog>(*bundle_, ui_, periods_.measureCycle, periods_.portReset);
                {
                    std::lock_guard lock(objects_);
                    measure_ = std::move(measure);
                }
                Advance(s, State::MeasureStart);
            } else {
                auto install =
                    std::make_unique<TInstallLogic>(*bundle_, ui_, true, nullptr, this, periods_.readyToScan);
                {
                    std::lock_guard lock(objects_);
                    install_ = std::move(install);
                }
                Advance(s, State::InstallStart);
            }
            break;
        case State::DatabaseFailed: {
            // No Advance here: Execute leaves after this one Step, so the box is shown once and
            // ShutDown follows.
            if (exitStatus_.load() == 0) exitStatus_.store(1);
            const std::string caption = tr("Main database writing error. Application will be closed.");
            // The box says what went wrong, so that the user can put it right.
            const std::string text = !failure_.empty() ? failure_ + "\n" + tr("Application will be closed.")
                                     : databaseError_.empty() ? caption
                                                              : caption + "\n" + databaseError_;
            std::fprintf(stderr, "quillo: %s\n", text.c_str());
            ui_.ShowMessage(failure_.empty() ? caption : std::string(kAppTitle), text, TMessageIcon::Error);
            break;
        }
        case State::InstallStart: {
            // This thread reaches the installation only when the wizard's port opens
            // (OpenWizardPort).
            auto comm = std::make_unique<TMBOpThr>(*bundle_, ui_);
            {
                std::lock_guard lock(objects_);
                comm_ = std::move(comm);
            }
            // The wizard opens once, on its start page.
            ui_.ShowWindows(TShowCommand::HideSplash);
            if (TInstallLogic* install = InstallLogic()) install->StartScanPage();
            Advance(s, State::WizardStart);
            break;
        }
        case State::WizardStart:
        case State::WizardPort:
            WaitForWake(periods_.wizard);
            break;
        case State::Installing: {
            TInstallLogic* install = InstallLogic();
            const TInstallLogic::State is = install ? install->GetState() : TInstallLogic::State::Idle;
            if (is == TInstallLogic::State::BackToPort) {
                TMBOpThr* comm = nullptr;
                {
                    std::lock_guard lock(objects_);
                    comm = comm_.get();
                }
                // The port page may open a port again only once this one is closed.
                if (comm && comm->RequestClose() != 0) comm->PortClosed().WaitFor(kPortCloseLimit);
                if (Advance(s, State::WizardPort)) ui_.Wizard(TWizardCommand::PortPage, 0);
            } else if (is == TInstallLogic::State::InstallationDone) {
                Advance(s, State::InstallDone);
            } else {
                WaitForWake(periods_.wizard);
            }
            break;
        }
        case State::InstallDone:
            // The installation stored the parameters, so they are reloaded before ChoosePhase
            // chooses again with WasInstall.
            StopInstallation();
            bundle_->Params().Load();
            ui_.BindBundle(bundle_.get());
            Advance(s, State::ChoosePhase);
            break;
        case State::MeasureStart:
            Advance(s, State::Measuring);
            break;
        case State::Measuring:
            // A close chosen before the loop starts is honoured without it.
            if (state_.load() == State::Measuring) {
                // MeasureLoop blocks this thread until the port control reaches Stopped.
                if (TMeasureLog* measure = PortControl()) measure->MeasureLoop();
            }
            Advance(s, State::Closing);
            break;
        case State::Closing:
            Advance(s, State::Finished);
            break;
        case State::Finished:
            break;
    }
}

// Called after each Step with the state then current. Only the wizard pages and MeasureStart
// change windows.
void TLogicObj::WindowEffects(State s) {
    switch (s) {
        case State::WizardStart:
            ui_.Wizard(TWizardCommand::NextEnabled, 1);
            ui_.Wizard(TWizardCommand::BackEnabled, 0);
            break;
        case State::WizardPort:
            ui_.Wizard(TWizardCommand::PortPage, 0);
            ui_.Wizard(TWizardCommand::NextEnabled, 1);
            ui_.Wizard(TWizardCommand::BackEnabled, 1);
            break;
        case State::MeasureStart:
            ui_.ShowWindows(TShowCommand::HideSplash);
            ui_.ShowWindows(TShowCommand::ShowMain);
            break;
        default:
            break;
    }
}

void TLogicObj::Execute() {
    // The directory is taken from the options as given; a bad command line touches nothing.
    if (options_.Parse() != 0) {
        // Status 2; the loop never runs, and ShutDown is skipped, since nothing was opened.
        exitStatus_.store(2);
        std::fprintf(stderr, "quillo: %s\n%s\n", tr("Improper command line parameters").c_str(),
                     options_.HelpText.c_str());
        ui_.ShowMessage(tr("Improper command line parameters"), options_.HelpText, TMessageIcon::Error);
        state_.store(State::Finished);
        ui_.QuitApplication();
        return;
    }
    while (!Terminated()) {
        const State s = state_.load();
        if (s == State::Finished) break;
        Step(s);
        // DatabaseFailed never advances, so looping again would repeat its message box.
        if (s == State::DatabaseFailed || Terminated()) break;
        WindowEffects(state_.load());
    }
    if (secondInstance_.load()) return;
    ShutDown();
}

void TLogicObj::StopInstallation() {
    // Both are moved out under the lock and stopped outside it. The installation ends first, since
    // it may have been given the communication thread through SetCommThread.
    std::unique_ptr<TInstallLogic> install;
    std::unique_ptr<TMBOpThr> comm;
    {
        std::lock_guard lock(objects_);
        install = std::move(install_);
        comm = std::move(comm_);
    }
    if (install) install->StopAndWait();
    if (comm) {
        comm->RequestClose();
        comm->Stop();
        comm->WaitFor();
    }
}

void TLogicObj::ShutDown() {
    ui_.DetachCurrentView();
    StopInstallation();
    std::unique_ptr<TMeasureLog> measure;
    {
        // A question about closing may still be open on the GUI thread over this port control.
        std::unique_lock lock(objects_);
        // Blocks until no UsePortControl call on the GUI thread still runs a question over this
        // port control.
        portUnused_.wait(lock, [this] { return portUsers_ == 0; });
        measure = std::move(measure_);
    }
    // The port control holds a reference to the bundle, so it is freed first. The instance lock is
    // released only after the database is closed.
    measure.reset();
    bundle_.reset();
    guard_.Release();
    state_.store(State::Finished);
    ui_.QuitApplication();
}

}  // namespace quillo
