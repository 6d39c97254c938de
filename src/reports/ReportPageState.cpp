/*
 * Pure transition functions over a TReportPageState value. Each event (tab shown, progress code,
 * period chosen) takes the state by value, changes some fields and returns the new copy.
 * ReportPageActions then turns the result into button states. Nothing is shared between calls: the
 * caller keeps the one state and feeds it each event in the order the events arrive.
 */
#include "ReportPageState.h"

#include "ReportThr.h"

namespace quillo {

TReportPageState ReportTabShown(TReportPageState state, bool tableTab, bool tableShown, bool chartShown) {
    state.tableTab = tableTab;
    state.tableShown = tableShown;
    state.chartShown = chartShown;
    state.printFollows = tableTab ? TReportResult::Table : TReportResult::Graph;
    // Export readiness follows the tab's own result. For example, graph tab with chartShown true
    // and tableShown false gives exportReady true.
    state.exportReady = tableTab ? tableShown : chartShown;
    return state;
}

TReportPageState ReportProgressed(TReportPageState state, int code) {
    switch (code) {
        case TReportThr::kProgressReset:
            state.tableShown = false;
            state.chartShown = false;
            // Clearing making is what lets "Refresh" be enabled again after a reset.
            state.making = false;
            state.exportReady = false;
            break;
        case TReportThr::kProgressTableMaking:
        case TReportThr::kProgressTableReady:
            // One code sets both flags: Making gives tableShown false and making true, while Ready
            // gives the reverse.
            state.tableShown = code == TReportThr::kProgressTableReady;
            state.making = code == TReportThr::kProgressTableMaking;
            state.printFollows = TReportResult::Table;
            state.exportReady = state.tableShown;
            break;
        case TReportThr::kProgressGraphMaking:
        case TReportThr::kProgressGraphReady:
            state.chartShown = code == TReportThr::kProgressGraphReady;
            state.making = code == TReportThr::kProgressGraphMaking;
            state.printFollows = TReportResult::Graph;
            break;
        default:
            break;
    }
    return state;
}

TReportPageState ReportPeriodChosen(TReportPageState state, TDateTime start, TDateTime end) {
    state.periodReversed = start > end;
    return state;
}

TReportPageActions ReportPageActions(const TReportPageState& state) {
    const auto shown = [&state](TReportResult result) {
        return result == TReportResult::Table ? state.tableShown : state.chartShown;
    };
    TReportPageActions actions;
    actions.refresh = !state.making && !state.periodReversed;
    // "Print..." checks only the result that printFollows names. With printFollows Graph and
    // chartShown false, it stays off even while the table is shown.
    actions.print = shown(state.printFollows) && !state.periodReversed;
    actions.exportEnabled = state.exportReady && !state.periodReversed;
    actions.exportVisible = state.tableTab;
    actions.cursorVisible = !state.tableTab;
    actions.periodMessage = state.periodReversed;
    return actions;
}

}  // namespace quillo
