#pragma once

// What decides the enabled actions of the reports page, and the one rule from it to them. The
// page keeps one TReportPageState, moves it on with the tab shown and the report thread's
// progress codes, and applies ReportPageActions in one place.
//
// "Print..." and "Export..." are enabled by whether a result is shown, but by the result of the
// last thing that moved them: a tab shown points both at that tab's result, a table progress
// code points both at the table, a graph progress code points "Print..." at the graph and leaves
// "Export..." (hidden on the graph tab) as it was. So a table finished while the graph tab is
// shown enables "Print..." there until the tab changes.

namespace quillo {

enum class TReportResult { Table, Graph };

struct TReportPageState {
    bool tableTab = true;     // the table tab is shown, not the graph tab
    bool tableShown = false;  // the table result is shown
    bool chartShown = false;  // the graph result is shown
    bool making = false;      // the report thread makes a table or a graph
    TReportResult printFollows = TReportResult::Table;
    bool exportReady = false;  // the result "Export..." was last pointed at was shown then
};

struct TReportPageActions {
    bool refresh = true;
    bool print = false;
    bool exportEnabled = false;
    bool exportVisible = true;   // the table tab's action
    bool cursorVisible = false;  // "Show cursor": the graph tab's option
};

// The tab shown changed (or is shown first), with whether each result is shown now.
TReportPageState ReportTabShown(TReportPageState state, bool tableTab, bool tableShown, bool chartShown);
// A progress code of the report thread (TReportThr::kProgress...); other codes change nothing.
TReportPageState ReportProgressed(TReportPageState state, int code);
TReportPageActions ReportPageActions(const TReportPageState& state);

}  // namespace quillo
