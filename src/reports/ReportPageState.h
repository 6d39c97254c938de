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
//
// A period whose start is later than its end asks for nothing: "Refresh", "Print..." and
// "Export..." wait, and the page says why, until the period is put right.

#include "core/DateTime.h"

namespace quillo {

enum class TReportResult { Table, Graph };

struct TReportPageState {
    bool tableTab = true;     // the table tab is shown, not the graph tab
    bool tableShown = false;  // the table result is shown
    bool chartShown = false;  // the graph result is shown
    bool making = false;      // the report thread makes a table or a graph
    TReportResult printFollows = TReportResult::Table;
    bool exportReady = false;     // the result "Export..." was last pointed at was shown then
    bool periodReversed = false;  // the period chosen starts later than it ends
};

struct TReportPageActions {
    bool refresh = true;
    bool print = false;
    bool exportEnabled = false;
    bool exportVisible = true;   // the table tab's action
    bool cursorVisible = false;  // "Show cursor": the graph tab's option
    bool periodMessage = false;  // the page says that the period starts later than it ends
};

// The tab shown changed (or is shown first), with whether each result is shown now.
TReportPageState ReportTabShown(TReportPageState state, bool tableTab, bool tableShown, bool chartShown);
// A progress code of the report thread (TReportThr::kProgress...); other codes change nothing.
TReportPageState ReportProgressed(TReportPageState state, int code);
// The period in the pickers changed (or is set first).
TReportPageState ReportPeriodChosen(TReportPageState state, TDateTime start, TDateTime end);
TReportPageActions ReportPageActions(const TReportPageState& state);

}  // namespace quillo
