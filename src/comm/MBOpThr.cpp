#include "comm/MBOpThr.h"

#include <chrono>
#include <system_error>

#include "core/Log.h"
#include "core/Tr.h"

namespace quillo {

TMBOpThr::TMBOpThr(TMainDBParamsV4& bundle, TUiLink& ui)
    : WorkerThread("MBOpThr"),
      bundle_(bundle),
      units_(bundle.Units()),
      ui_(ui),
      download_(master_, bundle, loggers_, ui),
      current_(master_, bundle.Units(), ui),
      detect_(master_, [this] { Wake(); }) {
    Start();
}

TMBOpThr::~TMBOpThr() {
    StopAndWait();
}

int TMBOpThr::OpenPort(const std::string& portName) {
    if (!master_.Open(portName)) return -1;
    TParams& p = bundle_.Params();
    master_.SetTimeouts(p.TimeOut.load());
    master_.SetNoRetry(p.NoRepeats.load());
    detect_.SetScanTimeout(p.ScanTimeOut.load());
    master_.SetCharSpace(4);
    if (!master_.Opened()) return -1;
    portActive_.store(true);
    portClosed_.Reset();
    Wake();
    return 0;
}

void TMBOpThr::SetPortSpeed(int baud) {
    master_.SetSpeed(baud);
}

int TMBOpThr::RequestClose() {
    if (!master_.Opened()) return 0;
    closeRequested_.store(true);
    Wake();
    return -1;
}

bool TMBOpThr::StartDownload(TDownloadAsker asker) {
    if (closeRequested_.load()) return false;
    if (!portActive_.load()) {
        // A request kept for later would start on its own once some port opens, long after the
        // user asked for it.
        RefuseDownload(asker);
        return false;
    }
    download_.Request();
    idle_.store(false);
    Wake();
    return true;
}

void TMBOpThr::MeasureTick() {
    if (closeRequested_.load()) return;
    if (ui_.CurrentMeasurementChecked()) {
        current_.Request();
        idle_.store(false);
        Wake();
        pollingSeen_.store(true);
        return;
    }
    if (!pollingSeen_.exchange(false)) return;
    for (TUnitV4* device : units_.Devices(true)) {
        for (TInUnitV4* ch : device->Inputs(false, true)) {
            if (ch->FreshCount() == 0) continue;
            ch->ResetFresh();
            ui_.ChannelValue(ch);
        }
    }
}

void TMBOpThr::RefuseDownload(TDownloadAsker asker) {
    std::string port = master_.PortName();
    if (port.empty()) port = bundle_.Params().PortName();
    const int error = master_.LastOpenError();
    const std::string text =
        error != 0 ? trf("The download cannot start: the communication port %s could not be opened (%s).",
                         port.c_str(), std::generic_category().message(error).c_str())
                   : trf("The download cannot start: the communication port %s is not open.", port.c_str());
    AddLogEntry(text, 0);
    if (asker == TDownloadAsker::User) ui_.ShowMessage(tr("Error!!"), text, TMessageIcon::Error);
}

void TMBOpThr::SetScanRunning(bool running) {
    if (scanRunning_.exchange(running) == running) return;
    // What the scan held waits for a pass.
    if (!running) Wake();
}

void TMBOpThr::SetAppClosing() {
    appClosing_.store(true);
    download_.SetAppClosing(true);
}

TDBwriteMan& TMBOpThr::Writer() {
    writerReady_.Wait();
    return *writer_;
}

void TMBOpThr::SetAlarmFeed(TAlarmFeed* feed) {
    alarmFeed_.store(feed);
    current_.SetAlarmFeed(feed);
}

void TMBOpThr::Execute() {
    writer_ = std::make_unique<TDBwriteMan>(bundle_.DataDir());
    writer_->SetStoredHook([this](const std::vector<TDBMeasRec>& records) {
        if (TAlarmFeed* feed = alarmFeed_.load()) feed->RecordsStored(records);
    });
    download_.SetWriter(writer_.get());
    writerReady_.Set();
    for (;;) {
        if (portActive_.load()) PassesUntilIdle();
        if (closeRequested_.load()) ClosePort();
        if (Terminated()) break;
        WaitForWake();
    }
    // Everything queued so far is stored before the writer ends.
    download_.SetWriter(nullptr);
    writer_->StopAndWait();
}

void TMBOpThr::PassesUntilIdle() {
    using Clock = std::chrono::steady_clock;
    idle_.store(false);
    Clock::time_point mark{};
    // A stop leaves the loop too, so the owner never waits for a whole download.
    while (!idle_.load() && !Terminated()) {
        idle_.store(true);
        // Every request on a vanished line fails at once: the download and the polling are held
        // where they are (as during a scan) until the port is opened again, rather than use up
        // their error limits. A probe still fails, so that a scan's caller does not wait for ever.
        if (!scanRunning_.load() && !master_.Handle()->LineGone()) {
            int r = download_.Step();
            if (r == 1 || r == -2) idle_.store(false);
            r = current_.Step();
            if (r == 1 || r == -2) idle_.store(false);
        }
        detect_.Step();
        const auto now = Clock::now();
        if (now > mark) {
            ui_.BusyPulse(TBusySource::Communication);
            mark = now + std::chrono::milliseconds(500);
        }
    }
    ui_.BusyPulse(TBusySource::Communication);
}

void TMBOpThr::ClosePort() {
    // Said here, once, whoever closes it (the port control, to open it again; quillo-cli at its
    // end): the operations held on the failed line say nothing of it.
    if (master_.Handle()->LineGone())
        AddLogEntry(trf("The communication port %s is gone.", master_.PortName().c_str()), 0);
    closeRequested_.store(false);
    portActive_.store(false);
    master_.Close();
    Wake();
    portClosed_.Set();
}

}  // namespace quillo
