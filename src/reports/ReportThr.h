#pragma once

// The worker behind the report view. The view stores what it wants (kind, group or channel,
// period, custom value bounds) in the pending fields and raises a table or a graph request; the
// thread hands the job to the generator, shows progress in a status line, opens the finished
// report file and hands the table columns to the view, or fills the chart model, and tells the
// view when the result is ready. Table and graph keep results of their own. The same object
// formats the cells of its table result for the view, the export and the printout.
//
// Threads:
// - main thread (the view): the Set…/Request… operations, ApplyAutoBounds, the formatting and
//   export operations, TableJob/GraphJob, WithChart, Chart; Stop and the destructor (owner).
// - report thread: Execute with its jobs; the generator runs on its own thread.
// Guards: pendingMutex_ the pending fields and custom bounds; tableMutex_ the table result
// (stream, file, job fields) that the view reads while the thread replaces it; chartMutex_ the
// published chart model and the graph job fields. Request flags are atomics. Messages to the
// view go through the UI link and are never sent while one of these mutexes is held.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Event.h"
#include "core/Log.h"
#include "core/WorkerThread.h"
#include "model/UiLink.h"
#include "reports/ChartGen.h"
#include "reports/ReportCells.h"
#include "reports/ReportExport.h"
#include "reports/ReportFile.h"
#include "reports/ReportGen.h"

namespace quillo {

class TMainDBParamsV4;
class TGroup;

class TReportThr final : public WorkerThread {
public:
    // Report-progress codes sent to the view (without the 0x10000 of the message).
    static constexpr int kProgressReset = 0x00;
    static constexpr int kProgressTableMaking = 0x02;
    static constexpr int kProgressTableReady = 0x03;
    static constexpr int kProgressGraphMaking = 0x12;
    static constexpr int kProgressGraphReady = 0x13;
    static constexpr int kDateColumnWidth = 125;
    static constexpr int kChannelColumnWidth = 75;

    // What a finished job was made of, for titles, printing and the export name.
    struct TJobInfo {
        int kind = kReportGroup;
        std::string groupName;    // group report
        std::string channelName;  // channel report
        TDateTime start = 0, end = 0;
        std::int32_t rows = 0, columns = 0;
        std::vector<std::string> unreadFiles;  // month files the report lacks (see UnreadFiles)
    };

    // Starts the thread (and its generator).
    TReportThr(TMainDBParamsV4& bundle, TUiLink& ui, TRecordSource source = {});
    // Stops the generator and the thread, deletes both result files.
    ~TReportThr() override;

    void SetTablePeriod(TDateTime start, TDateTime end);
    void SetGraphPeriod(TDateTime start, TDateTime end);
    // NaN for an automatic bound.
    void SetCustomBounds(double minimum, double maximum);
    void SetPendingTableKind(int kind);
    void SetPendingGraphKind(int kind);
    void SetPendingChannel(TInUnitV4* channel);
    void SetPendingGroup(TGroup* group);
    void RequestTable();
    void RequestGraph();
    // Rescales the chart model automatically (the custom bounds were switched off).
    void ApplyAutoBounds();
    // Marks the thread terminated and wakes it, also out of a wait for the generator.
    void Stop() override;

    // Formatting over the table result (see ReportCells.h).
    int FormatCell(const TInUnitV4* channel, std::uint32_t options, bool quote, std::int32_t status,
                   double value, std::string& text) const;
    int FormatStoredCell(std::int32_t row, std::uint32_t options, bool quote, std::int32_t column,
                         std::string& text);
    int FormatRowDate(std::int32_t row, const std::string& separator, std::string& text);
    int ColumnTitle(std::int32_t column, std::string& text);
    TJobInfo TableJob() const;
    TJobInfo GraphJob() const;
    // Writes the table result as the "Export..." button does, with the stored RepOptions; never
    // over one of the data directory's databases (see CheckExportTarget).
    int ExportTable(const std::string& path, TExportType type, std::string& error);
    std::string ProposedExportName() const;
    // The user's decimal separator unless set otherwise (tests).
    void SetNumberFormat(const TNumberFormat& format);

    // Runs f with the published chart model, which nothing changes meanwhile.
    template <class F>
    void WithChart(F&& f) const {
        std::lock_guard lock(chartMutex_);
        f(static_cast<const TChartModel&>(*chartModel_));
    }
    // The published chart model itself, to be kept without a copy: the report thread builds every
    // graph in a model of its own and never changes one it has published; only ApplyAutoBounds
    // sets the value axis and break lines of the published one again, on the caller's thread.
    std::shared_ptr<const TChartModel> Chart() const {
        std::lock_guard lock(chartMutex_);
        return chartModel_;
    }

protected:
    void Execute() override;

private:
    struct TJob {
        int kind = kReportGroup;
        TInUnitV4* channel = nullptr;
        TGroup* group = nullptr;
        std::string groupName, channelName;
        std::string fileName;
        TDateTime start = 0, end = 0;
        std::vector<std::string> unreadFiles;
    };

    // The pending choice and period of the table or the graph; a group that is no longer in
    // the list is dropped.
    TJob TakePending(bool graph) const;
    static void SetJobChoice(TJob& job, const TJob& choice);
    void BuildTable();
    void BuildGraph();
    // Waits for the generator while showing its progress; false when terminated meanwhile.
    bool WaitForGenerator(bool graph);
    static TJobInfo InfoOf(const TJob& job, const TmeasMemStream* stream);

    TMainDBParamsV4& bundle_;
    TUiLink& ui_;
    std::unique_ptr<TReportGenDB> generator_;
    Event done_{Event::Mode::ManualReset};
    TStatusLine* status_ = nullptr;  // report thread only

    mutable std::mutex pendingMutex_;
    double customMin_ = std::numeric_limits<double>::quiet_NaN();
    double customMax_ = std::numeric_limits<double>::quiet_NaN();
    TDateTime pendingTableStart_ = 0, pendingTableEnd_ = 0;
    TDateTime pendingGraphStart_ = 0, pendingGraphEnd_ = 0;
    int pendingTableKind_ = kReportGroup;
    int pendingGraphKind_ = kReportGroup;
    TInUnitV4* pendingChannel_ = nullptr;
    TGroup* pendingGroup_ = nullptr;

    std::atomic<bool> tableRequested_{false};
    std::atomic<bool> graphRequested_{false};

    mutable std::mutex tableMutex_;
    TJob table_;
    TmeasMemStream tableStream_;
    TNumberFormat numberFormat_;

    mutable std::mutex chartMutex_;
    TJob graph_;
    TmeasMemStream graphStream_;  // report thread only
    std::shared_ptr<TChartModel> chartModel_;
    std::unique_ptr<TChartGen> chartGen_;
    std::int32_t graphRows_ = 0, graphColumns_ = 0;
};

}  // namespace quillo
