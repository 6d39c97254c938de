#pragma once
// The logic controller: drives the program through its phases (device types, the data
// directory's database, the first-time installation with the wizard, the measuring phase) and
// shuts every thread down in a fixed order. The main window never closes itself: every close
// request comes here (CloseQuery), and the controller decides.
//
// Threads: the phases run on the controller's own thread, which also runs the port control's
// measuring loop. CloseQuery, WizardNext and WizardBack run on the GUI thread; CloseQuery and
// EndInstallation also on the installation thread. The state is atomic; moves that depend on the
// state are compare-and-swap, so a close chosen meanwhile is never overwritten. The pointers to
// the installation logic, the communication thread and the port control are guarded by
// objects_; they are moved out under it and stopped outside it, so no thread waits for another
// while holding it. Questions to the user are asked with objects_ released: the port control is
// used outside the lock under a count of its users, and the shut-down waits for that count to
// reach zero before it frees the port control.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "app/CmdParms.h"
#include "app/InstallLogic.h"
#include "app/InstanceGuard.h"
#include "app/MeasureLog.h"
#include "comm/MBOpThr.h"
#include "core/WorkerThread.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"
#include "model/UiLink.h"

namespace quillo {

class TLogicObj final : public WorkerThread, public TInstallOwner {
public:
    enum class State : std::uint8_t {
        BuildTypes,
        OpenDatabase,
        ChoosePhase,
        DatabaseFailed,
        InstallStart,
        WizardStart,
        WizardPort,
        Installing,
        InstallDone,
        MeasureStart,
        Measuring,
        Closing,
        Finished
    };
    // The waits of the phases; tests shorten them.
    struct Periods {
        std::chrono::milliseconds wizard{500};
        std::chrono::milliseconds measureCycle = TMeasureLog::kCyclePeriod;
        std::chrono::milliseconds portReset = TMeasureLog::kResetPeriod;
        std::chrono::milliseconds readyToScan = TInstallLogic::kReadyPeriod;
    };

    // Starts the thread at once.
    TLogicObj(TcmdParms options, TUiLink& ui, Periods periods);
    TLogicObj(TcmdParms options, TUiLink& ui) : TLogicObj(std::move(options), ui, Periods{}) {}
    // Closes without asking (as "Yes" would) and waits for the shut-down.
    ~TLogicObj() override;

    void CloseQuery() override;
    // A close that asks nothing (the session ends, the service stops): in every state the
    // program shuts down in its usual order, a running download is ended and what the writer
    // holds is committed. Any thread.
    void CloseWithoutQuestions();
    void WizardNext() override;
    void WizardBack() override;
    void EndInstallation() override;

    State GetState() const { return state_.load(); }
    // True when another program works on the data directory: this one asked it to come to the
    // front and ended.
    bool SecondInstance() const { return secondInstance_.load(); }
    // The program's exit status once the controller has ended: 0, or 1 (the data directory or
    // its database could not be opened), 2 (a bad command line), 3 (the data directory is held
    // by a program that is not a desktop instance answering on its socket).
    int ExitStatus() const { return exitStatus_.load(); }
    const std::string& DataDir() const { return dataDir_; }
    // The current installation logic and port control, or null. For the windows that drive
    // them; valid while the controller stays in their phase.
    TInstallLogic* InstallLogic();
    TMeasureLog* PortControl();

protected:
    void Execute() override;

private:
    bool Advance(State from, State to);
    void Step(State s);
    void WindowEffects(State s);
    int OpenDatabase();  // 1 opened, 0 failed, -1 second instance
    void StopInstallation();
    void ShutDown();
    bool AskAbortInstallation();
    int OpenWizardPort();
    // Runs use on the port control with objects_ released; false when there is none.
    bool UsePortControl(const std::function<void(TMeasureLog&)>& use);

    TcmdParms options_;
    TUiLink& ui_;
    const Periods periods_;
    std::unique_ptr<TTypeListV4> types_;
    std::atomic<State> state_{State::BuildTypes};
    std::atomic<bool> secondInstance_{false};
    std::atomic<int> exitStatus_{0};
    std::string failure_;        // why the database phase failed, when known; controller thread only
    std::string databaseError_;  // what main.mdb failed on (a pipe, a permission, a foreign file); same
    std::string dataDir_;        // set before the database phase, read-only afterwards
    TInstanceGuard guard_;
    std::unique_ptr<TMainDBParamsV4> bundle_;
    std::mutex objects_;  // install_, comm_, measure_
    std::unique_ptr<TInstallLogic> install_;
    std::unique_ptr<TMBOpThr> comm_;
    std::unique_ptr<TMeasureLog> measure_;
    int portUsers_ = 0;  // guarded by objects_
    std::condition_variable portUnused_;
};

}  // namespace quillo
