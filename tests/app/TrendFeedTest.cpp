// The live trend fed by the port control's polling over a simulated line: every polled channel
// gets a point per poll cycle, a logger that does not answer gives gaps, and a removed device's
// channels lose their rings.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "Scenario.h"
#include "SimServer.h"
#include "app/MeasureLog.h"
#include "common/SimLineStart.h"
#include "common/TestFiles.h"
#include "common/TestWait.h"
#include "core/Identifiers.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"
#include "model/UiLink.h"

namespace quillo {
namespace {

using namespace std::chrono_literals;
using testutil::WaitUntil;

TEST(TrendFeed, ThePollFillsTheTrendWithValuesAndGaps) {
    testutil::TempDir dir("trend-feed-");
    const auto types = TTypeListV4::BuildTypes();
    TMainDBParamsV4 bundle(*types, dir.path().string() + "/", false);
    ASSERT_NE(bundle.OpenOrCreate(), TMainDBParamsV4::OpenResult::Failed);
    ASSERT_EQ(bundle.LoadAll(), 0);
    bundle.Params().TimeOut = 150;
    bundle.Params().NoRepeats = 0;
    bundle.Params().BaudRate = 115200;
    std::unique_ptr<sim::TSimServer> server;
    testutil::StartSimServer(R"({"loggers": [
        {"address": 1, "channels": 2, "decimals": [1, 2], "current": [215, -307]},
        {"address": 2, "channels": 1, "decimals": [0], "current": [42]}]})",
                             server);
    ASSERT_TRUE(server);
    TUnitV4& first = bundle.Units().AddFromTypeWord(MakeTypeWord(0x7A, 2), 1);
    TUnitV4& second = bundle.Units().AddFromTypeWord(MakeTypeWord(0x50, 1), 2);
    TUnitV4& silent = bundle.Units().AddFromTypeWord(MakeTypeWord(0x50, 1), 9);  // nobody answers there
    for (TUnitV4* d : {&first, &second, &silent}) ASSERT_EQ(d->Store(), 0);
    bundle.Params().SetPortName(server->SlavePath());
    bundle.Params().COMPort = 1;

    TRecordingUiLink ui;
    TMeasureLog log(bundle, ui, 5ms, 5ms);
    std::thread loop([&] { log.MeasureLoop(); });
    TTrendStore& trend = log.Trend();
    TInSeriesAskDiff& polling = log.CommThread().Current();
    ASSERT_TRUE(WaitUntil([&] { return log.GetPhase() == TMeasureLog::Phase::Running; }));
    EXPECT_EQ(trend.Channels(), 0u);  // nothing polled yet
    ui.SetCurrentMeasurement(true);
    ASSERT_TRUE(WaitUntil([&] { return polling.Cycles() >= 3; }));

    struct Want {
        TInUnitV4* ch;
        const char* shown;  // at the channel's decimals; nullptr for a gap
    };
    const Want wants[] = {
        {first.Inputs()[0], "21.5"},
        {first.Inputs()[1], "-3.07"},
        {second.Inputs()[0], "42"},
        {silent.Inputs()[0], nullptr},
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(w.shown ? w.shown : "gap");
        const auto points = trend.PointsAfter(w.ch->IDLogDev(), 0);
        ASSERT_GE(points.size(), 3u);
        for (std::size_t k = 0; k < points.size(); ++k) {
            if (k > 0) {
                EXPECT_GT(points[k].Time, points[k - 1].Time);
            }
            if (!w.shown) {
                EXPECT_EQ(points[k].Status, -1);
                continue;
            }
            EXPECT_EQ(points[k].Status, 0);
            char text[32];
            std::snprintf(text, sizeof text, "%.*f", w.ch->DisplayDecimals(), points[k].Value);
            EXPECT_STREQ(text, w.shown);
        }
    }
    EXPECT_EQ(trend.Channels(), 4u);

    // The second logger removed: once a cycle has passed without it, its ring is gone.
    ASSERT_TRUE(RemoveDevice(bundle, second).Ok());
    const std::uint64_t cycles = polling.Cycles();
    ASSERT_TRUE(WaitUntil([&] { return polling.Cycles() >= cycles + 2; }));
    EXPECT_EQ(trend.PointCount(second.Inputs(true)[0]->IDLogDev()), 0u);
    EXPECT_EQ(trend.Channels(), 3u);
    EXPECT_GT(trend.PointCount(first.Inputs()[0]->IDLogDev()), 3u);

    EXPECT_EQ(log.ConfirmClose(), 0);
    loop.join();
    server->Stop();
}

}  // namespace
}  // namespace quillo
