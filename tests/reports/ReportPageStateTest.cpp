#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reports/ReportPageState.h"
#include "reports/ReportThr.h"

using namespace quillo;

namespace {

constexpr int kReset = TReportThr::kProgressReset;
constexpr int kTableMaking = TReportThr::kProgressTableMaking;
constexpr int kTableReady = TReportThr::kProgressTableReady;
constexpr int kGraphMaking = TReportThr::kProgressGraphMaking;
constexpr int kGraphReady = TReportThr::kProgressGraphReady;
constexpr int kTableTab = -1;  // the table tab shown
constexpr int kGraphTab = -2;  // the graph tab shown

// Refresh, Print..., Export... enabled, Export... visible, Show cursor visible.
std::string Flags(const TReportPageActions& a) {
    std::string s;
    for (bool b : {a.refresh, a.print, a.exportEnabled, a.exportVisible, a.cursorVisible}) s += b ? '1' : '0';
    return s;
}

// The page's state after progress codes and tab changes in turn, from the page as built.
TReportPageState AfterSteps(const std::vector<int>& steps) {
    TReportPageState state;
    for (int step : steps) {
        if (step == kTableTab || step == kGraphTab)
            state = ReportTabShown(state, step == kTableTab, state.tableShown, state.chartShown);
        else
            state = ReportProgressed(state, step);
    }
    return state;
}

}  // namespace

// Progress codes and tab changes in turn, from the page as built (table tab, no result shown).
// A tab shown finds the results shown as the progress codes left them.
TEST(ReportPageState, ActionsFollowTabsAndProgress) {
    struct Case {
        const char* what;
        std::vector<int> steps;
        const char* expected;
    } cases[] = {
        {"as built", {}, "10010"},
        {"reset after results", {kTableReady, kGraphReady, kReset}, "10010"},
        {"table being made", {kGraphReady, kTableMaking}, "00010"},
        {"table ready", {kReset, kTableMaking, kTableReady}, "11110"},
        {"graph being made, table shown", {kTableReady, kGraphMaking}, "00110"},
        // Kept too: a graph finished while the table tab is shown enables "Print..." there.
        {"graph ready, no table", {kReset, kGraphMaking, kGraphReady}, "11010"},
        {"graph tab, graph ready", {kGraphReady, kGraphTab}, "11101"},
        {"graph tab, no graph", {kTableReady, kGraphTab}, "10001"},
        {"back on the table tab", {kTableReady, kGraphTab, kTableTab}, "11110"},
        {"graph made on the graph tab", {kGraphTab, kGraphMaking}, "00001"},
        // "Export..." (hidden there) keeps what it had when the tab was shown.
        {"graph remade on the graph tab", {kGraphReady, kGraphTab, kGraphMaking}, "00101"},
        {"graph finished on the graph tab", {kGraphTab, kGraphMaking, kGraphReady}, "11001"},
        // Kept as the page has always done it: a table finished while the graph tab is shown
        // enables "Print..." there although no graph is shown, until the tab changes.
        {"table finished on the graph tab", {kGraphTab, kTableMaking, kTableReady}, "11101"},
        {"then the tab changes", {kGraphTab, kTableMaking, kTableReady, kTableTab, kGraphTab}, "10001"},
        {"a code that is no progress", {kTableReady, 0x7F}, "11110"},
    };
    for (const Case& c : cases) {
        TReportPageState state = AfterSteps(c.steps);
        EXPECT_EQ(Flags(ReportPageActions(state)), c.expected) << c.what;
    }
}

// A tab shown takes the page's own word on what is shown: a result never hidden counts.
TEST(ReportPageState, TabShownTakesWhatThePageShows) {
    struct Case {
        bool tableTab, tableShown, chartShown;
        const char* expected;
    } cases[] = {
        {true, true, false, "11110"},
        {true, false, true, "10010"},
        {false, true, false, "10001"},
        {false, false, true, "11101"},
    };
    for (const Case& c : cases) {
        TReportPageState making = ReportProgressed({}, kTableMaking);
        EXPECT_EQ(Flags(ReportPageActions(ReportTabShown({}, c.tableTab, c.tableShown, c.chartShown))),
                  c.expected);
        // The tab changes no report being made.
        EXPECT_FALSE(
            ReportPageActions(ReportTabShown(making, c.tableTab, c.tableShown, c.chartShown)).refresh);
    }
}

// A period that starts later than it ends holds back "Refresh", "Print..." and "Export..." and
// is said on the page, whatever is shown; put right, the actions are as before.
TEST(ReportPageState, ReversedPeriodHoldsTheActions) {
    const TDateTime noon = EncodeDateTime(2026, 3, 1, 12, 0, 0);
    const TDateTime second = 1.0 / kSecsPerDay;
    struct Case {
        const char* what;
        std::vector<int> steps;
        TDateTime start, end;
        const char* expected;
        bool message;
    } cases[] = {
        {"zero length", {}, noon, noon, "10010", false},
        {"one second", {kTableReady}, noon, noon + second, "11110", false},
        {"reversed by a second", {kTableReady}, noon + second, noon, "00010", true},
        {"reversed, graph tab with a graph", {kGraphReady, kGraphTab}, noon + 1, noon, "00001", true},
        {"reversed while a table is made", {kTableMaking}, noon + 1, noon, "00010", true},
    };
    for (const Case& c : cases) {
        TReportPageState state = AfterSteps(c.steps);
        const TReportPageState before = state;
        state = ReportPeriodChosen(state, c.start, c.end);
        EXPECT_EQ(Flags(ReportPageActions(state)), c.expected) << c.what;
        EXPECT_EQ(ReportPageActions(state).periodMessage, c.message) << c.what;
        EXPECT_EQ(Flags(ReportPageActions(ReportPeriodChosen(state, c.start, c.start))),
                  Flags(ReportPageActions(before)))
            << c.what;
    }
}
