// quillo-cli scan, poll and download: the RS-485 work of the desktop program without its
// windows. Each run makes the communication thread, opens the port (the stored PortName, or
// --port for this run), does its work and lets the thread close the port once nothing is left.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CliCommon.h"
#include "app/AlarmWatch.h"
#include "app/InstallLogic.h"
#include "comm/InSeriesAsk.h"
#include "comm/MBOpThr.h"
#include "core/DateTime.h"
#include "core/Identifiers.h"
#include "core/Log.h"
#include "core/LoggerTime.h"
#include "core/Tr.h"
#include "model/UiLink.h"

namespace quillo::cli {
namespace {

constexpr int kFirstAddress = 1;
constexpr int kLastAddress = 254;

CLI::App* g_root = nullptr;

bool Given(const char* option) {
    return g_root && g_root->count(option) > 0;
}

// The communication thread on an open port, with this run's overrides of the stored settings
// (kept in memory only). With an alarm engine, the readings and the stored records raise alarms,
// whose actions end (or are stopped at their limits) before the run does.
class CommRun {
public:
    explicit CommRun(Session& s, TAlarmWatch* alarms = nullptr) : s_(s), alarms_(alarms) {}
    ~CommRun() {
        // The writer, owned by the thread, stores everything queued before the thread ends.
        thread_.reset();
        if (alarms_) alarms_->Finish();
    }

    bool Start() {
        const GlobalOptions& o = s_.Options();
        TParams& p = s_.Bundle().Params();
        if (Given("--timeout")) p.TimeOut = o.timeoutMs;
        if (Given("--retries")) p.NoRepeats = o.noRepeats;
        if (Given("--baud")) p.BaudRate = o.baudRate;
        const std::string port = o.port.empty() ? p.PortName() : o.port;
        if (port.empty()) {
            Fail(tr("There is no communication port defined!"));
            return false;
        }
        thread_ = std::make_unique<TMBOpThr>(s_.Bundle(), ui_);
        thread_->SetAlarmFeed(alarms_);
        if (thread_->OpenPort(port) != 0) {
            AddLogEntry(trf("Communication port opening error [%s].", port.c_str()), 0);
            return false;
        }
        thread_->SetPortSpeed(p.BaudRate.load());
        return true;
    }
    // Waits until the thread has done what it was asked and closed the port.
    void Finish() {
        if (thread_->RequestClose() != 0) thread_->PortClosed().Wait();
    }

    TMBOpThr& Thread() { return *thread_; }
    TRecordingUiLink& Ui() { return ui_; }

private:
    Session& s_;
    TAlarmWatch* alarms_;
    TRecordingUiLink ui_;
    std::unique_ptr<TMBOpThr> thread_;
};

int RunPoll(Session& s) {
    if (s.Open(false) < 0) return kExitFailure;
    TAlarmWatch alarms(s.Bundle());
    CommRun run(s, &alarms);
    if (!run.Start()) return kExitFailure;
    run.Ui().SetCurrentMeasurement(true);
    run.Thread().MeasureTick();
    run.Finish();
    // The rows of the current measurement view: channels of devices on the bus.
    for (TInUnitV4* ch : s.Bundle().Units().AllInputs(false, true)) {
        if (ch->Device().Address() == -1) continue;
        std::printf("%d\t%s\t%d\n", ch->IDLogDev(), CurrentValueText(*ch).c_str(), ch->StateStatus(0));
    }
    return kExitOk;
}

int RunDownload(Session& s, const std::string& from, bool forward) {
    std::optional<TDateTime> start;
    if (!from.empty()) {
        start = TextToDateTime(from);
        if (!start) {
            Fail(trf("%s is not a time of the form yyyy-mm-dd hh:nn:ss.", from.c_str()));
            return kExitUsage;
        }
        // A logger keeps no time outside its clock's range: asked from such a time it sends
        // nothing, and the run would end as if it had succeeded.
        if (*start < kLoggerTimeFirst || *start >= kLoggerTimeLimit) {
            Fail(
                trf("%s lies outside the loggers' time range: the start must lie from %s up to (not "
                    "including) %s.",
                    from.c_str(), FormatDateTime("yyyy-mm-dd hh:nn:ss", kLoggerTimeFirst).c_str(),
                    FormatDateTime("yyyy-mm-dd hh:nn:ss", kLoggerTimeLimit).c_str()));
            return kExitUsage;
        }
    }
    if (s.Open(false) < 0) return kExitFailure;
    TAlarmWatch alarms(s.Bundle());
    CommRun run(s, &alarms);
    if (!run.Start()) return kExitFailure;
    run.Ui().SetAutoDownload(!start);
    if (start) run.Ui().SetDownloadStartMoment(*start);
    run.Thread().StartDownload();
    run.Finish();
    const int downloaded = run.Thread().Download().StatusCode() == kDownloadFinished ? kExitOk : kExitFailure;
    // Forwarded whatever the download's outcome: one logger that stopped answering must not keep
    // the records of the others from the archive. Both under the lock this run holds.
    if (!forward) return downloaded;
    const int forwarded = ForwardIfJoined(s);
    return downloaded != kExitOk ? downloaded : forwarded;
}

int RunScan(Session& s, int first, int last) {
    if (first < kFirstAddress || last > kLastAddress || first > last) {
        Fail(trf("The addresses must lie within %d..%d, the first not above the last.", kFirstAddress,
                 kLastAddress));
        return kExitUsage;
    }
    if (s.Open(false, true) < 0) return kExitFailure;
    TUnitListV4& installed = s.Bundle().Units();
    TUnitListV4& found = s.Bundle().ScannedUnits();
    ResetScanList(s.Bundle());
    {
        CommRun run(s);
        if (!run.Start()) return kExitFailure;
        TDevDetect& probe = run.Thread().Detector();
        int count = 0;
        std::vector<int> rechecks;
        auto taken = [&](int a) { return installed.FindByAddress(a) || found.FindByAddress(a); };
        for (int next = first;;) {
            int address = 0;
            bool full = true;
            if (!rechecks.empty()) {
                // A late answer was seen: the addresses it may concern go first, fully probed.
                address = rechecks.back();
                rechecks.pop_back();
                if (taken(address)) continue;
            } else {
                // Addresses in use by an installed device or an earlier find are not probed.
                while (next <= last && taken(next)) ++next;
                if (next > last) break;
                address = next++;
                full = ScanProbeIsFull(address, last);
            }
            if (probe.Detect(static_cast<std::uint8_t>(address), full) != 0) break;
            probe.Completion().Wait();
            run.Thread().Wake();
            TakeScanRechecks(probe, rechecks);
            if (probe.Result() != kMBOk) continue;
            const TUnitV4& d = AddFoundDevice(found, probe, address);
            ++count;
            std::printf("%d\t%s\t%d\t%s\n", address, SerialNumberText(probe.SerialNumber()).c_str(),
                        d.IDType(), d.Type().Name().c_str());
        }
        run.Finish();
        std::printf("%s\n", trf("System found:       %d       devices.", count).c_str());
    }

    // Nobody to ask whether a removed logger found again comes back as it was: it does, since
    // that loses nothing (installed as new, its records and groups would stay behind).
    for (const TUnitV4* d : RestoreEveryRemovedDevice(s.Bundle())) {
        const TUnitV4* removed = installed.FindById(d->RestoreOf());
        std::printf("%s\n",
                    trf("Address %d: %s is a removed device and is brought back with its channels, records "
                        "and group memberships.",
                        d->Address(), removed ? removed->Name().c_str() : "")
                        .c_str());
    }
    // Accepted and closed, as the wizard's "Next >>" and "Close" do.
    if (AcceptFoundDevices(s.Bundle()) != 0) {
        Fail(trf("Cannot store the devices: %s", s.Bundle().Database().LastError().c_str()));
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace

void AddCommCommands(CLI::App& app) {
    g_root = &app;
    static int first = kFirstAddress, last = kLastAddress;
    static std::string from;
    CLI::App* scan = app.add_subcommand("scan", tr("Search the RS-485 line for loggers and install them"));
    scan->add_option("--first", first, tr("First address to probe"));
    scan->add_option("--last", last, tr("Last address to probe"));
    OnCommand(scan, [](Session& s) { return RunScan(s, first, last); });
    OnCommand(app.add_subcommand("poll", tr("Read the current values of every installed logger once")),
              RunPoll);
    CLI::App* download =
        app.add_subcommand("download", tr("Download the recorded data of every installed logger"));
    download->add_option("--from", from,
                         tr("Start at this time (yyyy-mm-dd hh:nn:ss) instead of after the last download"));
    static bool forward = false;
    download->add_flag(
        "--forward", forward,
        tr("Then forward to the central archive, when this data directory joined one as a site"));
    OnCommand(download, [](Session& s) { return RunDownload(s, from, forward); });
}

}  // namespace quillo::cli
