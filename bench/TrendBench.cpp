// Live trend memory benchmark: the trend store holding a day of polls of a full line, 254 loggers
// with 8 channels each (2,032 channels), at the poll period the bus gives for that many.
//
// The period: one poll of a logger is a read of its current block and one read of each channel's
// decimals (1 + 8 transactions). A transaction's time is the larger of what the current-value
// polling measures over the simulator's pseudo-terminal (as the download benchmark measures it)
// and what the frames take on the wire at the fastest baud rate the settings offer (characters
// and the silent interval after each frame); a pseudo-terminal carries bytes without a baud rate,
// so on a real line the wire's time is the floor. A cycle is 254 such polls, and the port control
// starts one at most every 500 ms.
//
// The store is then fed as the communication thread feeds it, with simulated times (one poll time
// per logger, a reply missing now and then), for 24 h and for one hour more; the figure is the
// growth of the process's resident memory over the day. The last line is
// "RESULT rss_trend_mb=... trend_period_s=... trend_points=... trend_store_mb=... rss_trend_25h_mb=...".

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "BenchCommon.h"
#include "BenchSim.h"
#include "comm/LoggerProtocol.h"
#include "comm/MBOpThr.h"
#include "comm/RtuFrame.h"
#include "core/Identifiers.h"
#include "model/Bundle.h"
#include "model/TrendStore.h"
#include "model/TypeCatalog.h"
#include "model/UiLink.h"

namespace {

using namespace quillo;
using namespace quillo::bench;

constexpr int kLoggers = 254;
constexpr int kChannels = 8;
constexpr int kTxPerPoll = 1 + kChannels;  // the current block and each channel's decimals
constexpr int kBaud = 115200;              // the fastest the settings offer
constexpr double kCycleSeconds = 0.5;      // the port control asks for a poll cycle this often
constexpr int kMeasuredLoggers = 16;
constexpr int kMeasuredCycles = 6;

long RssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// Seconds per transaction of the current-value polling over the simulator's pseudo-terminal.
double MeasuredTransactionSeconds(const ScratchDir& scratch) {
    std::string json = R"({"loggers": [)";
    for (int a = 1; a <= kMeasuredLoggers; ++a) {
        if (a > 1) json += ",";
        json += R"({"address": )";
        json += std::to_string(a);
        json += R"(, "channels": 8, "decimals": [1, 1, 1, 1, 2, 2, 0, 0]})";
    }
    json += "]}";
    auto server = StartSimulator(json);
    const auto types = TTypeListV4::BuildTypes();
    TMainDBParamsV4 bundle(*types, scratch.Fresh("poll").string() + "/", false);
    Check(bundle.OpenOrCreate() != TMainDBParamsV4::OpenResult::Failed, "cannot create main.mdb");
    Check(bundle.LoadAll() == 0, "cannot load main.mdb");
    bundle.Params().TimeOut = 500;
    bundle.Params().NoRepeats = 2;
    bundle.Params().BaudRate = kBaud;
    for (int a = 1; a <= kMeasuredLoggers; ++a)
        bundle.Units().AddFromTypeWord(MakeTypeWord(0x7A, kChannels), a);
    TRecordingUiLink ui;
    ui.SetCurrentMeasurement(true);
    TMBOpThr thread(bundle, ui);
    Check(thread.OpenPort(server->SlavePath()) == 0, "cannot open the simulator's port");
    thread.SetPortSpeed(kBaud);
    auto cycle = [&] {
        const std::uint64_t before = thread.Current().Cycles();
        thread.MeasureTick();
        while (thread.Current().Cycles() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    cycle();  // the first fills the decimals' caches and settles the line
    const std::uint64_t tx0 = thread.Master().Handle()->Transactions();
    const auto t0 = Clock::now();
    for (int i = 0; i < kMeasuredCycles; ++i) cycle();
    const double seconds = Seconds(t0, Clock::now());
    const std::uint64_t tx = thread.Master().Handle()->Transactions() - tx0;
    Check(tx == static_cast<std::uint64_t>(kMeasuredCycles) * kMeasuredLoggers * kTxPerPoll,
          "the polling did not read every channel");
    thread.RequestClose();
    thread.PortClosed().Wait();
    server->Stop();
    return seconds / static_cast<double>(tx);
}

// Seconds per transaction on the wire: a read of `registers` holding registers (request 8 bytes,
// reply 5 + 2 per register), each frame followed by the silent interval.
double WireTransactionSeconds(int registers) {
    const double ch = std::chrono::duration<double>(RtuCharTime(kBaud)).count();
    const double gap = std::chrono::duration<double>(RtuFrameGap(kBaud)).count();
    return (8 + 5 + 2 * registers) * ch + 2 * gap;
}

// Feeds every channel from `from` to `to` (seconds of the simulated run), one cycle per period.
void Feed(TTrendStore& store, double period, double pollSeconds, double from, double to, long long& points) {
    const TDateTime start = EncodeDateTime(2026, 3, 1, 0, 0, 0, 0);
    for (long long c = static_cast<long long>(std::ceil(from / period)); c * period < to; ++c) {
        for (int logger = 0; logger < kLoggers; ++logger) {
            const double at = c * period + logger * pollSeconds;
            const bool silent = (c + logger) % 997 == 0;
            for (int k = 0; k < kChannels; ++k) {
                const int id = logger * kChannels + k + 1;
                const int raw = static_cast<int>(std::lround(200 + 150 * std::sin(at / 3600.0 + id)));
                store.Add(id, {raw / 10.0, silent ? -1 : 0, start + at / 86400.0});
                ++points;
            }
        }
    }
}

}  // namespace

int main() {
    try {
        ScratchDir scratch;
        const double measured = MeasuredTransactionSeconds(scratch);
        const double wirePoll =
            WireTransactionSeconds(ztr40::kCurrentCount) + kChannels * WireTransactionSeconds(1);
        const double pollSeconds = std::max(measured * kTxPerPoll, wirePoll);
        const double period = std::max(kCycleSeconds, kLoggers * pollSeconds);

        const long rss0 = RssKb();
        TTrendStore store;
        long long points = 0;
        const auto t0 = Clock::now();
        Feed(store, period, pollSeconds, 0, 86400, points);
        const double feedSeconds = Seconds(t0, Clock::now());
        const double rssDay = static_cast<double>(RssKb() - rss0) / 1024.0;
        const double storeMb = static_cast<double>(store.MemoryBytes()) / (1024.0 * 1024.0);
        const std::size_t kept = store.PointCount(1);
        Feed(store, period, pollSeconds, 86400, 90000, points);
        const double rss25 = static_cast<double>(RssKb() - rss0) / 1024.0;

        std::printf("channels                 %d (%d loggers x %d)\n", kLoggers * kChannels, kLoggers,
                    kChannels);
        std::printf(
            "transaction              %.2f ms measured (pseudo-terminal), %.2f ms on the wire at %d bit/s\n",
            measured * 1e3, wirePoll / kTxPerPoll * 1e3, kBaud);
        std::printf("poll of a logger         %.1f ms (%d transactions)\n", pollSeconds * 1e3, kTxPerPoll);
        std::printf("poll period used         %.2f s\n", period);
        std::printf("points fed in 24 h       %lld (%.1f s), kept per channel %zu\n", points, feedSeconds,
                    kept);
        std::printf(
            "store's own count        %.1f MB (%.2f bytes per kept point)\n", storeMb,
            static_cast<double>(store.MemoryBytes()) / (static_cast<double>(kept) * kLoggers * kChannels));
        std::printf("RSS growth after 24 h    %.1f MB, after 25 h %.1f MB\n", rssDay, rss25);
        std::printf(
            "RESULT rss_trend_mb=%.1f trend_period_s=%.2f trend_points=%zu trend_store_mb=%.1f "
            "rss_trend_25h_mb=%.1f\n",
            rssDay, period, kept, storeMb, rss25);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "trend bench: %s\n", e.what());
        return 1;
    }
}
