// The desktop side of the UI link: worker calls reach the GUI thread, sent calls wait for their
// handler without ever deadlocking, and a flood of value updates becomes one repaint per tick.

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ui/link/QtUiLink.h"

namespace quillo {

// Records on which thread each call arrived.
class RecordingTarget : public TUiLinkTarget {
public:
    // One recorded call: the override's name and the thread it ran on, which the worker test
    // compares with the GUI thread.
    struct Call {
        std::string name;
        QThread* thread;
    };
    // Returns a copy taken under the lock, so the test can walk the list while another call is
    // still being recorded.
    std::vector<Call> Calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int Count(const std::string& name) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        // A bool adds as 0 or 1, so this counts the calls whose name matches exactly.
        for (const auto& c : calls_) n += c.name == name;
        return n;
    }
    // The last code handed to ReportProgress, or -1 until one arrives; the flood test compares it
    // with the last code the worker sent.
    int lastProgress = -1;
    // Returned by AskYesNo, so a test can check that the GUI thread's reply is what the worker
    // gets back.
    bool answer = true;

    void ConfigChanged(TMainDBParamsV4*) override { Record("ConfigChanged"); }
    void InstallListChanged(TMainDBParamsV4*) override { Record("InstallListChanged"); }
    void GroupsChanged(TMainDBParamsV4*) override { Record("GroupsChanged"); }
    void ShowWindows(TShowCommand) override { Record("ShowWindows"); }
    void BindBundle(TMainDBParamsV4*) override { Record("BindBundle"); }
    void BindPortControl(TMeasureLog*) override { Record("BindPortControl"); }
    void BindReportThread(TReportThr*) override { Record("BindReportThread"); }
    void MeasurementUpdated() override { Record("MeasurementUpdated"); }
    // Optional hook called with every progress code before it is recorded; the order test uses it
    // to log the codes as they arrive.
    std::function<void(int)> onProgress;
    void ReportProgress(int code) override {
        lastProgress = code;
        if (onProgress) onProgress(code);
        Record("ReportProgress");
    }
    void InstallState() override { Record("InstallState"); }
    void ReportTableColumns(const std::vector<std::string>&, const std::vector<int>&, std::int32_t) override {
        Record("ReportTableColumns");
    }
    bool AskYesNo(const std::string&, const std::string&, TMessageIcon) override {
        Record("AskYesNo");
        return answer;
    }
    void ShowMessage(const std::string&, const std::string&, TMessageIcon) override { Record("ShowMessage"); }
    void Wizard(TWizardCommand, int) override { Record("Wizard"); }
    TWizardChoice WizardChoice() override {
        Record("WizardChoice");
        // A fixed choice, so the worker test can check that a returned struct crosses the link
        // intact.
        return {"/dev/ttyUSB7", 9600};
    }
    void MainWindowBusy(bool) override { Record("MainWindowBusy"); }
    void SaveWindowPlacement() override { Record("SaveWindowPlacement"); }
    void RaiseMainWindow() override { Record("RaiseMainWindow"); }
    void DetachCurrentView() override { Record("DetachCurrentView"); }
    void QuitApplication() override { Record("QuitApplication"); }

private:
    // Every override ends here; the lock guards the vector against a reader on another thread.
    void Record(const char* name) {
        std::lock_guard lock(mutex_);
        calls_.push_back({name, QThread::currentThread()});
    }
    // Mutable so that the const readers Calls and Count can lock it.
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

class QtUiLinkTest : public QObject {
    Q_OBJECT
private slots:
    // The worker makes eight calls, some of which return a value; all eight must run on the test's
    // thread, which is the GUI thread here.
    void workerCallsRunOnTheGuiThread() {
        RecordingTarget target;
        TQtUiLink link(target);
        std::atomic<bool> finished{false};
        bool answer = false;
        TWizardChoice choice;
        // The lambda captures by reference: answer and choice are written only by the worker and
        // read only after the join.
        std::thread worker([&] {
            link.ConfigChanged(nullptr);
            link.ShowWindows(TShowCommand::ShowMain);
            link.BindBundle(nullptr);
            answer = link.AskYesNo("Info", "Sure?", TMessageIcon::Question);
            choice = link.WizardChoice();
            link.DetachCurrentView();
            link.RaiseMainWindow();
            link.QuitApplication();
            finished.store(true);
        });
        // QTRY_VERIFY turns the event loop while it polls, which is what lets the worker's calls
        // run here; joining first would block on the calls that wait for their handler.
        QTRY_VERIFY(finished.load());
        worker.join();
        // QuitApplication is the last call; waiting for it makes sure that nothing is still queued
        // when the list is copied.
        QTRY_COMPARE(target.Count("QuitApplication"), 1);
        const auto calls = target.Calls();
        // Eight calls in, eight records: none dropped and none run twice.
        QCOMPARE(calls.size(), std::size_t{8});
        for (const auto& c : calls) QVERIFY2(c.thread == QThread::currentThread(), c.name.c_str());
        QVERIFY(answer);
        QCOMPARE(choice.portName, std::string("/dev/ttyUSB7"));
        QCOMPARE(choice.baudRate, 9600);
    }

    // Called on the GUI thread itself with no loop turning, so the link must call the target
    // directly.
    void aSentCallOnTheGuiThreadRunsAtOnce() {
        RecordingTarget target;
        TQtUiLink link(target);
        // Without an event loop turning: a queued call would never run and the caller would hang.
        link.ShowWindows(TShowCommand::HideSplash);
        // True is target.answer coming back through the link.
        QVERIFY(link.AskYesNo("Info", "Sure?", TMessageIcon::Question));
        QCOMPARE(target.Count("ShowWindows"), 1);
        QCOMPARE(target.Count("AskYesNo"), 1);
    }

    // "Table ready" followed at once by "graph being made": the page must see both, in order.
    void reportStatesArriveInOrder() {
        RecordingTarget target;
        TQtUiLink link(target);
        std::vector<int> seen;
        target.onProgress = [&](int code) { seen.push_back(code); };
        std::thread worker([&] {
            // Six codes with a repeated 2; five are expected below, so a code equal to the one
            // before it is dropped while the order of the others is kept.
            for (int code : {0, 2, 2, 3, 0x12, 0x13}) link.ReportProgress(code);
        });
        worker.join();
        // 0, 2, 2, 3, 0x12, 0x13 arrive as 0, 2, 3, 0x12, 0x13.
        QTRY_COMPARE(seen.size(), std::size_t{5});
        QCOMPARE(seen, (std::vector<int>{0, 2, 3, 0x12, 0x13}));
    }

    // 100000 value updates, 100 busy pulses and 100000 progress codes are sent from a worker
    // before the loop turns once.
    void aFloodOfValuesIsOneUpdatePerTick() {
        RecordingTarget target;
        TQtUiLink link(target);
        std::thread worker([&] {
            for (int i = 0; i < 100000; ++i) {
                link.ChannelValue(nullptr);
                // i % 1000 == 0 holds for i = 0, 1000, …, 99000: 100 pulses, the count checked
                // below.
                if (i % 1000 == 0) link.BusyPulse(TBusySource::Communication);
                link.ReportProgress(i % 7);
            }
        });
        worker.join();  // the loop did not turn meanwhile: nothing may have been queued per call
        // All 100000 values end up as one MeasurementUpdated on the next tick.
        QTRY_COMPARE(target.Count("MeasurementUpdated"), 1);
        // The codes repeat 0 to 6, so the number delivered is bounded by kMaxProgressCodes, not by
        // the 100000 calls.
        QVERIFY(target.Count("ReportProgress") <= int(TQtUiLink::kMaxProgressCodes));
        // The last code sent is 99999 % 7 = 4, and it must be the one that arrives last.
        QCOMPARE(target.lastProgress, 99999 % 7);
        QCOMPARE(link.BusyPulses(), std::uint64_t{100});
        // Nothing more arrives on later ticks without new values.
        QSignalSpy ticks(link.findChild<QTimer*>(), &QTimer::timeout);
        QTRY_VERIFY(ticks.count() >= 3);
        QCOMPARE(target.Count("MeasurementUpdated"), 1);
        // A single new value after quiet ticks gives exactly one more update.
        link.ChannelValue(nullptr);
        QTRY_COMPARE(target.Count("MeasurementUpdated"), 2);
    }

    void aClosedLinkReleasesWaitingWorkers() {
        RecordingTarget target;
        TQtUiLink link(target);
        std::atomic<bool> returned{false};
        // Starts as true, so a false afterwards can only come from the closed link.
        bool answer = true;
        std::thread worker([&] {
            answer = link.AskYesNo("Info", "Sure?", TMessageIcon::Question);
            returned.store(true);
        });
        // The message loop is over (events are not processed any more): closing lets the
        // worker go with "No" instead of waiting for ever.
        link.Close();
        // The loop never turns here, so the join returns only because Close released the waiting
        // worker.
        worker.join();
        QVERIFY(returned.load());
        QVERIFY(!answer);
        // Turning the loop now shows that the released call was never delivered to the target
        // afterwards either.
        QCoreApplication::processEvents();
        QCOMPARE(target.Count("AskYesNo"), 0);
        // Later calls do not wait either.
        std::thread late([&] { link.ShowWindows(TShowCommand::ShowMain); });
        late.join();
        QCoreApplication::processEvents();
        QCOMPARE(target.Count("ShowWindows"), 0);
    }
};

}  // namespace quillo

// QTEST_GUILESS_MAIN makes a QCoreApplication and runs the slots on its thread, the thread the
// link treats as the GUI thread.
QTEST_GUILESS_MAIN(quillo::QtUiLinkTest)
#include "QtUiLinkTest.moc"
