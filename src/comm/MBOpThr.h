#pragma once

// The communication thread: the one thread that talks to the RS-485 bus. It owns the port
// master, the loggers' protocol objects, the measurement writer (made when its body starts,
// stopped and freed when it ends) and the three bus operations: recorded-data download,
// current-value polling and device probes. Other threads set a request and wake it; it runs the
// operations in small interleaved steps until none has work left, closes the port when asked,
// and then sleeps until woken again.
//
// Threads: OpenPort and SetPortSpeed run while the loop is idle, on the controller thread (the
// port control) or, for the first-run wizard's port page, on the GUI thread; RequestClose, StartDownload,
// MeasureTick, SetAppClosing, SetScanRunning, Wake, Stop and the probe's Detect may be called from any
// thread. Flags shared with callers (port active, idle, close requested, polling seen, application closing,
// scan running) are atomics; the events are thread-safe. The protocol objects, the operations' step state and
// the port closing belong to this thread. The writer is published through an event: Writer() blocks until the
// body has made it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "comm/DevDetect.h"
#include "comm/InSeriesAsk.h"
#include "comm/MBMasterRTU.h"
#include "comm/Tztr40.h"
#include "core/Event.h"
#include "core/WorkerThread.h"
#include "model/Bundle.h"
#include "model/UiLink.h"
#include "storage/DBwriteMan.h"

namespace quillo {

class TMBOpThr final : public WorkerThread {
public:
    // Builds its parts and starts the thread.
    TMBOpThr(TMainDBParamsV4& bundle, TUiLink& ui);
    ~TMBOpThr() override;

    // 0 when the port (a device path) is open and active, -1 otherwise.
    int OpenPort(const std::string& portName);
    void SetPortSpeed(int baud);
    // 0 when no port is open (nothing changes); -1 when the close is requested: the thread closes
    // the port once no operation has work left, then sets PortClosed().
    int RequestClose();
    // Who asked for a download: a refusal is told to a user who asked, while the schedule of
    // an unattended PC only logs it (a box at every period would pile up on an empty desk).
    enum class TDownloadAsker : std::uint8_t { User, Schedule };
    // Refused (false) while a close is requested, and when the port is not open: then nothing is
    // queued, and the event log (an alarm entry) says why, and a message too when a user asked.
    bool StartDownload(TDownloadAsker asker = TDownloadAsker::User);
    // About every 500 ms from the port control: polls while "Run current measurement mode" is
    // checked; when it was switched off, resets every fresh-reading counter and tells the view.
    void MeasureTick();
    // The download ends after its current step, storing the current device's last time.
    void SetAppClosing();
    // A bus scan runs: its probes alone use the line (the current values and downloads, whose
    // requests to absent loggers would wait their time-outs between every two probes, are held
    // where they are, their requests kept); false resumes them.
    void SetScanRunning(bool running);
    bool ScanRunning() const { return scanRunning_.load(); }

    bool PortActive() const { return portActive_.load(); }
    // The open port's line failed (the adapter vanished): the operations are held where they are,
    // their requests kept, until the port is closed and opened again.
    bool LineGone() const { return master_.Handle()->LineGone(); }
    bool CloseRequested() const { return closeRequested_.load(); }
    bool DownloadRunning() const { return download_.Running(); }
    Event& PortClosed() { return portClosed_; }

    TMBMasterRTU& Master() { return master_; }
    TDevDetect& Detector() { return detect_; }
    TInSeriesAsk& Download() { return download_; }
    TInSeriesAskDiff& Current() { return current_; }
    // The measurement writer, once the body has made it; valid until the thread ends.
    TDBwriteMan& Writer();
    // The alarm engine told of the current readings and of the records the writer stores for the
    // first time; nullptr for none. It must outlive this thread (or be withdrawn first).
    void SetAlarmFeed(TAlarmFeed* feed);

protected:
    void Execute() override;

private:
    void PassesUntilIdle();
    void ClosePort();
    void RefuseDownload(TDownloadAsker asker);

    TMainDBParamsV4& bundle_;
    TUnitListV4& units_;
    TMBMasterRTU master_;
    TUiLink& ui_;
    Tztr40List loggers_;
    TInSeriesAsk download_;
    TInSeriesAskDiff current_;
    TDevDetect detect_;
    std::unique_ptr<TDBwriteMan> writer_;
    Event writerReady_{Event::Mode::ManualReset, false};
    std::atomic<TAlarmFeed*> alarmFeed_{nullptr};

    std::atomic<bool> portActive_{false};
    std::atomic<bool> idle_{true};
    std::atomic<bool> closeRequested_{false};
    std::atomic<bool> pollingSeen_{false};
    std::atomic<bool> appClosing_{false};
    std::atomic<bool> scanRunning_{false};
    Event portClosed_{Event::Mode::ManualReset, true};
};

}  // namespace quillo
