// The automatic download's schedule over a sequence of clock ticks: each tick's start and the
// minute it remembers carry over to the next tick, as on the devices page.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/AutoDownload.h"

using namespace quillo;

namespace {

constexpr int At(int h, int m, int s) {
    return (h * 60 + m) * 60 + s;
}

struct Tick {
    int time;
    bool starts;
};

}  // namespace

TEST(AutoDownload, DownloadDueOverTicks) {
    struct Case {
        std::string name;
        TAutoDownloadSchedule schedule;
        std::vector<Tick> ticks;
    };
    const std::vector<Case> cases = {
        {"base 06:00, period 01:00",
         {true, 3600, At(6, 0, 0)},
         {{At(5, 59, 59), false},
          {At(6, 0, 0), false},
          {At(6, 0, 1), true},
          {At(6, 0, 5), false},
          {At(6, 30, 0), false},
          {At(6, 59, 59), false},
          {At(7, 0, 0), true},
          {At(7, 0, 6), false},
          {At(8, 0, 6), false},
          {At(9, 0, 5), true}}},
        {"every two hours, never before the base",
         {true, 7200, At(6, 0, 0)},
         {{At(4, 0, 0), false},
          {At(6, 0, 3), true},
          {At(7, 0, 0), false},
          {At(8, 0, 0), true},
          {At(22, 0, 2), true}}},
        {"period 00:00", {true, 0, At(6, 0, 0)}, {{At(6, 0, 1), false}, {At(7, 0, 0), false}}},
        {"switched off", {false, 3600, At(6, 0, 0)}, {{At(6, 0, 1), false}}},
        {"one start per clock minute",
         {true, 2, 0},
         {{At(6, 0, 1), true}, {At(6, 0, 2), false}, {At(6, 0, 59), false}, {At(6, 1, 0), true}}},
        {"the remembered minute 0 skips a start due in minute 00:00",
         {true, 3600, 0},
         {{At(0, 0, 3), false}, {At(1, 0, 2), true}}},
    };
    for (const Case& c : cases) {
        int remembered = 0;
        for (const Tick& tick : c.ticks) {
            const TAutoDownloadDecision due = DownloadDue(tick.time, c.schedule, remembered);
            EXPECT_EQ(due.start, tick.starts) << c.name << " at " << tick.time;
            EXPECT_EQ(due.lastStartMinute, tick.starts ? tick.time - tick.time % 60 : remembered)
                << c.name << " at " << tick.time;
            remembered = due.lastStartMinute;
        }
    }
}
