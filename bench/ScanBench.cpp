// Bus scan benchmark: the installation's scan of addresses 1..254 over the simulator with three
// loggers (1, 127 and 254), with the settings of a new data directory (time-out 500 ms, two
// repetitions, scan time-out 100 ms), through the communication thread as the wizard runs it.
// Figures: the whole scan in seconds, and the time an empty address costs against the scan
// time-out (1.0 would be the time-out alone, with nothing spent around it).

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchCommon.h"
#include "BenchSim.h"
#include "app/InstallLogic.h"
#include "comm/MBOpThr.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"
#include "model/UiLink.h"

namespace {

using namespace quillo;
using namespace quillo::bench;

constexpr int kLoggers[] = {1, 127, 254};

// Notes when each address's probe begins (the scan announces every address it takes).
class ScanClock : public TRecordingUiLink {
public:
    void InstallState() override {
        std::lock_guard lock(mutex_);
        if (logic_ && logic_->GetState() == TInstallLogic::State::Scanning) {
            const int a = logic_->ScanAddress();
            if (a > 0 && (marks_.empty() || marks_.back().first != a)) marks_.emplace_back(a, Clock::now());
        }
    }
    void Watch(const TInstallLogic* logic) {
        std::lock_guard lock(mutex_);
        logic_ = logic;
    }
    std::vector<std::pair<int, Clock::time_point>> Marks() {
        std::lock_guard lock(mutex_);
        return marks_;
    }

private:
    std::mutex mutex_;
    const TInstallLogic* logic_ = nullptr;
    std::vector<std::pair<int, Clock::time_point>> marks_;
};

bool IsLogger(int address) {
    for (int a : kLoggers)
        if (a == address) return true;
    return false;
}

}  // namespace

int main() {
    try {
        std::string scenario = R"({"loggers": [)";
        for (int a : kLoggers) {
            if (a != kLoggers[0]) scenario += ", ";
            scenario += R"({"address": )" + std::to_string(a) +
                        R"(, "channels": 4, "names": ["Hall", "Cellar", "Roof", "Yard"]})";
        }
        scenario += "]}";
        const auto server = StartSimulator(scenario);
        ScratchDir scratch;

        auto types = TTypeListV4::BuildTypes();
        TMainDBParamsV4 bundle(*types, scratch.Fresh("scan").string() + "/", false);
        Check(bundle.OpenOrCreate() != TMainDBParamsV4::OpenResult::Failed, "cannot create main.mdb");
        Check(bundle.LoadAll() == 0, "cannot load main.mdb");
        const TParams& p = bundle.Params();
        ScanClock ui;
        double scanSeconds = 0;
        std::vector<std::pair<int, Clock::time_point>> marks;
        int found = 0;
        {
            TMBOpThr comm(bundle, ui);
            Check(comm.OpenPort(server->SlavePath()) == 0, "cannot open " + server->SlavePath());
            comm.SetPortSpeed(115200);
            TInstallLogic logic(bundle, ui, false, &comm, nullptr);
            ui.Watch(&logic);
            logic.StartScanPage();
            while (logic.GetState() != TInstallLogic::State::ReadyToScan)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto t0 = Clock::now();
            logic.ToggleScan();
            // The scan is over once the last address has been probed and every logger listed.
            const auto limit = t0 + std::chrono::minutes(15);
            while (!(logic.ScanAddress() == TInstallLogic::kLastAddress &&
                     logic.FoundCount() == static_cast<int>(std::size(kLoggers)))) {
                Check(Clock::now() < limit, "the scan did not end");
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            scanSeconds = Seconds(t0, Clock::now());
            found = logic.FoundCount();
            logic.ToggleScan();
            ui.Watch(nullptr);
            marks = ui.Marks();
            comm.RequestClose();
            comm.PortClosed().Wait();
        }
        server->Stop();

        // An empty address costs from the start of its probe to the start of the next one.
        double emptySeconds = 0;
        int empty = 0;
        for (std::size_t i = 0; i + 1 < marks.size(); ++i) {
            if (IsLogger(marks[i].first)) continue;
            emptySeconds += Seconds(marks[i].second, marks[i + 1].second);
            ++empty;
        }
        Check(empty > 0, "no empty address was timed");
        const double perEmpty = emptySeconds / empty;
        std::printf("settings                 TimeOut %d ms, NoRepeats %d, ScanTimeOut %d ms\n",
                    p.TimeOut.load(), p.NoRepeats.load(), p.ScanTimeOut.load());
        std::printf("loggers found            %d of %zu\n", found, std::size(kLoggers));
        std::printf("whole scan 1..254        %.2f s\n", scanSeconds);
        std::printf("empty address            %.1f ms (%d timed)\n", perEmpty * 1e3, empty);
        std::printf("RESULT scan_s=%.2f scan_overhead_ratio=%.3f\n", scanSeconds,
                    perEmpty * 1e3 / p.ScanTimeOut.load());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scan bench: %s\n", e.what());
        return 1;
    }
}
