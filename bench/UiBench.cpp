// Current-value page benchmark: 254 loggers with 8 channels each, installed in memory, listed on the
// page as the main window shows it (offscreen). Per update every channel gets a new reading, then
// the GUI thread does what the link's timer does for a poll cycle (MeasurementUpdated) and paints
// the list at once. Baseline in the same run: painting the same list without an update.
// The last line is "RESULT current_update_ratio=... update_ms=... repaint_ms=...", where
// current_update_ratio is the GUI-thread time per update as a fraction of the 500 ms poll period
// (best of several rounds).
//
// The live trend on the same page: 12 channels ticked over the 24 h period, the trend store
// holding a day of their polls at the fastest poll period (500 ms; a point now and then without a
// reply or out of range). A tick adds one poll to the store (the communication thread's part, not
// timed) and lets the trend take it up and draw it (Refresh, as its timer does). trend_update_ratio
// is the GUI-thread time per tick as a fraction of the poll period (best of several rounds).

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QTreeView>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "BenchCommon.h"
#include "model/Bundle.h"
#include "model/TrendStore.h"
#include "model/TypeCatalog.h"
#include "ui/current/CurrMeasureFr.h"
#include "ui/current/TrendPane.h"

using namespace quillo;

namespace {

using bench::Check;

constexpr int kLoggers = 254;
constexpr int kChannels = 8;
constexpr double kPollPeriodMs = 500;
constexpr int kRounds = 7;
constexpr int kUpdatesPerRound = 20;

// Readings of every kind the page shows: plain values, out of range, no reply, logger flags.
void NewReadings(TUnitListV4& units, int update) {
    int n = 0;
    for (TUnitV4* device : units.Devices())
        for (TInUnitV4* ch : device->Inputs()) {
            const int k = (n++ + update) % 16;
            const int status = k == 3 ? -4 : k == 7 ? -1 : k == 11 ? 64 : 0;
            if (ch->FreshCount() == 0) ch->IncFresh();
            ch->State().SetReading({20.0 + 0.01 * (update % 1000) + 0.1 * k, status, Now()});
        }
}

constexpr int kTrendChannels = 12;
constexpr int kDaySpanIndex = 3;  // the chooser's 24 h

// One poll of the trended channels at `time`: every 97th poll unanswered, every 61st reading above
// the range, the values wandering.
void AddPoll(TTrendStore& store, const std::vector<std::int32_t>& ids, std::int64_t poll, TDateTime time) {
    for (std::size_t c = 0; c < ids.size(); ++c) {
        const std::int64_t k = poll + static_cast<std::int64_t>(c) * 13;
        const std::int32_t status = poll % 97 == 0 ? -1 : k % 61 == 0 ? -4 : 0;
        store.Add(ids[c],
                  {20.0 + 5.0 * std::sin(0.001 * static_cast<double>(k)) + 0.1 * static_cast<double>(c),
                   status, time});
    }
}

// Best (smallest) mean milliseconds per step over the rounds.
template <typename Step>
double BestMs(Step step) {
    double best = std::numeric_limits<double>::max();
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer clock;
        qint64 total = 0;
        for (int i = 0; i < kUpdatesPerRound; ++i) total += step(round * kUpdatesPerRound + i, clock);
        best = std::min(best, static_cast<double>(total) / 1e6 / kUpdatesPerRound);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    try {
        bench::ScratchDir scratch;
        const auto types = TTypeListV4::BuildTypes();
        TMainDBParamsV4 bundle(*types, scratch.Fresh("data").string() + "/", false);
        Check(bundle.OpenOrCreate() == TMainDBParamsV4::OpenResult::Created, "cannot create main.mdb");
        for (int address = 1; address <= kLoggers; ++address) {
            TUnitV4& d = bundle.Units().AddFromTypeWord((kChannels << 8) | 0x7A, address);
            for (TInUnitV4* ch : d.Inputs()) ch->SetDecimalDivisor(100);
        }

        TcurrMeasureFr page;
        page.resize(644, 593);  // the main window's design size
        page.SetBundle(&bundle);
        page.RefreshChannels();
        page.show();
        QApplication::processEvents();
        auto* list = page.findChild<QTreeView*>("VST");
        Check(list && list->model()->rowCount() == kLoggers * kChannels,
              "the page does not list every channel");
        QWidget* viewport = list->viewport();

        const double repaintMs = BestMs([&](int, QElapsedTimer& clock) {
            clock.start();
            viewport->repaint();
            return clock.nsecsElapsed();
        });
        const double updateMs = BestMs([&](int update, QElapsedTimer& clock) {
            NewReadings(bundle.Units(), update);  // the communication thread's part, not timed
            clock.start();
            page.MeasurementUpdated();
            viewport->repaint();
            QApplication::processEvents();  // whatever the update queued runs on the GUI thread too
            return clock.nsecsElapsed();
        });
        const double ratio = updateMs / kPollPeriodMs;

        // The trend: a day of polls in the store, then one poll a tick.
        TTrendStore store;
        std::vector<std::int32_t> trended;
        for (TUnitV4* device : bundle.Units().Devices())
            for (TInUnitV4* ch : device->Inputs())
                if (static_cast<int>(trended.size()) < kTrendChannels) trended.push_back(ch->IDLogDev());
        const double pollDays = kPollPeriodMs / 86400000.0;
        const std::int64_t dayPolls = static_cast<std::int64_t>(86400000.0 / kPollPeriodMs);
        const TDateTime start = Now() - 1.0;
        std::int64_t poll = 0;
        for (; poll < dayPolls; ++poll)
            AddPoll(store, trended, poll, start + static_cast<double>(poll) * pollDays);
        page.SetTrendStore(&store);
        page.SetTrendSpanIndex(kDaySpanIndex);
        for (std::int32_t id : trended) page.ToggleTrend(id);
        TTrendPane* trend = page.Trend();
        trend->Refresh();
        QApplication::processEvents();
        Check(trend->PointCount(kTrendChannels - 1) + 2 >= static_cast<std::size_t>(dayPolls),
              "the trend does not hold a day of polls");
        const double trendMs = BestMs([&](int, QElapsedTimer& clock) {
            AddPoll(store, trended, poll, start + static_cast<double>(poll) * pollDays);
            ++poll;
            clock.start();
            trend->Refresh();
            QApplication::processEvents();
            return clock.nsecsElapsed();
        });
        const double trendRatio = trendMs / kPollPeriodMs;
        std::printf("trend                    %d channels x %zu points (24 h at %.0f ms)\n", kTrendChannels,
                    trend->PointCount(0), kPollPeriodMs);
        std::printf("trend tick               %.3f ms (of a %.0f ms poll period)\n", trendMs, kPollPeriodMs);
        std::printf("channels listed          %d (%d loggers x %d)\n", kLoggers * kChannels, kLoggers,
                    kChannels);
        std::printf("visible rows             %d\n", list->indexAt(QPoint(0, viewport->height() - 1)).row() -
                                                         list->indexAt(QPoint(0, 0)).row() + 1);
        std::printf("repaint, no update       %.3f ms\n", repaintMs);
        std::printf("update + repaint         %.3f ms (of a %.0f ms poll period)\n", updateMs, kPollPeriodMs);
        std::printf(
            "RESULT current_update_ratio=%.5f update_ms=%.3f repaint_ms=%.3f trend_update_ratio=%.5f "
            "trend_tick_ms=%.3f\n",
            ratio, updateMs, repaintMs, trendRatio, trendMs);
        page.Detach();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ui bench: %s\n", e.what());
        return 1;
    }
}
