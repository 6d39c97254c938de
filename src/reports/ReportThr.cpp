/*
 * Runs report jobs on a worker thread for the view. Setters fill the pending fields under
 * pendingMutex_, and RequestTable or RequestGraph raise an atomic flag and wake the loop in
 * Execute. Execute snapshots the pending choice and calls BuildGraph or BuildTable. Each build
 * deletes its previous result file, asks the single generator for a new one, waits on done_ while
 * updating the status line, then takes the new file under its own mutex and reports through the UI
 * link. The table stays an open stream that the formatting and export methods read under
 * tableMutex_. The graph is drawn into a fresh chart model that is swapped in whole under
 * chartMutex_.
 */
#include "ReportThr.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "core/Tr.h"
#include "model/Bundle.h"

namespace quillo {
namespace {

// How often WaitForGenerator refreshes the status line while the generator works.
constexpr auto kProgressInterval = std::chrono::milliseconds(200);
// ApplyAutoBounds passes this NaN for both bounds to get automatic scaling.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void RemoveFile(const std::string& name) {
    if (!name.empty()) std::remove(name.c_str());
}

}  // namespace

TReportThr::TReportThr(TMainDBParamsV4& bundle, TUiLink& ui, TRecordSource source)
    : WorkerThread("report"),
      bundle_(bundle),
      ui_(ui),
      generator_(std::make_unique<TReportGenDB>(bundle, std::move(source))),
      tableStream_(&bundle),
      graphStream_(&bundle),
      chartModel_(std::make_shared<TChartModel>()),
      chartGen_(std::make_unique<TChartGen>(*chartModel_)) {
    // Start comes last, so the thread only runs once every member, the number format included, is
    // set.
    numberFormat_.decimalSeparator = UserDecimalSeparator();
    Start();
}

TReportThr::~TReportThr() {
    // The worker stops first; its Stop sets done_, so a build waiting on the generator returns
    // before the generator itself is stopped.
    StopAndWait();
    generator_->StopAndWait();
    // A job abandoned at shut-down may leave a finished result that no job took over.
    const std::string last = generator_->ResultFileName();
    // A name still held by the table or the graph is skipped here because it is removed below,
    // once.
    if (last != table_.fileName && last != graph_.fileName) RemoveFile(last);
    generator_.reset();
    // Each stream is closed before its file is deleted.
    tableStream_.CloseFile();
    graphStream_.CloseFile();
    RemoveFile(table_.fileName);
    RemoveFile(graph_.fileName);
}

void TReportThr::SetTablePeriod(TDateTime start, TDateTime end) {
    std::lock_guard lock(pendingMutex_);
    pendingTableStart_ = start;
    pendingTableEnd_ = end;
}

void TReportThr::SetGraphPeriod(TDateTime start, TDateTime end) {
    std::lock_guard lock(pendingMutex_);
    pendingGraphStart_ = start;
    pendingGraphEnd_ = end;
}

void TReportThr::SetCustomBounds(double minimum, double maximum) {
    std::lock_guard lock(pendingMutex_);
    customMin_ = minimum;
    customMax_ = maximum;
}

void TReportThr::SetPendingTableKind(int kind) {
    std::lock_guard lock(pendingMutex_);
    pendingTableKind_ = kind;
}

void TReportThr::SetPendingGraphKind(int kind) {
    std::lock_guard lock(pendingMutex_);
    pendingGraphKind_ = kind;
}

void TReportThr::SetPendingChannel(TInUnitV4* channel) {
    std::lock_guard lock(pendingMutex_);
    pendingChannel_ = channel;
}

void TReportThr::SetPendingGroup(TGroup* group) {
    std::lock_guard lock(pendingMutex_);
    pendingGroup_ = group;
}

void TReportThr::RequestTable() {
    // Execute exchanges the flag back to false, so several requests made before the thread wakes
    // make one job.
    tableRequested_.store(true);
    Wake();
}

void TReportThr::RequestGraph() {
    graphRequested_.store(true);
    Wake();
}

void TReportThr::ApplyAutoBounds() {
    std::lock_guard lock(chartMutex_);
    // Runs under chartMutex_, so a caller inside WithChart never sees the published model half
    // rescaled.
    chartGen_->Finish(kNaN, kNaN);
}

void TReportThr::Stop() {
    WorkerThread::Stop();
    done_.Set();  // a job waiting for the generator looks at the terminated flag at once
}

int TReportThr::FormatCell(const TInUnitV4* channel, std::uint32_t options, bool quote, std::int32_t status,
                           double value, std::string& text) const {
    TNumberFormat format;
    {
        std::lock_guard lock(tableMutex_);
        // The format is copied under the lock and used without it; this overload reads no stream.
        format = numberFormat_;
    }
    return quillo::FormatCell(channel, options, quote, status, value, text, format);
}

int TReportThr::FormatStoredCell(std::int32_t row, std::uint32_t options, bool quote, std::int32_t column,
                                 std::string& text) {
    std::lock_guard lock(tableMutex_);
    return quillo::FormatStoredCell(tableStream_, row, options, quote, column, text, numberFormat_);
}

int TReportThr::FormatRowDate(std::int32_t row, const std::string& separator, std::string& text) {
    std::lock_guard lock(tableMutex_);
    return quillo::FormatRowDate(tableStream_, row, separator, text);
}

int TReportThr::ColumnTitle(std::int32_t column, std::string& text) {
    std::lock_guard lock(tableMutex_);
    return quillo::ColumnTitle(tableStream_, column, text);
}

TReportThr::TJobInfo TReportThr::InfoOf(const TJob& job, const TmeasMemStream* stream) {
    TJobInfo info;
    info.kind = job.kind;
    info.groupName = job.groupName;
    info.channelName = job.channelName;
    info.start = job.start;
    info.end = job.end;
    info.unreadFiles = job.unreadFiles;
    // A missing or closed stream gives 0 rows and 0 columns. GraphJob passes null and fills both
    // from graphRows_ and graphColumns_.
    info.rows = stream && stream->IsOpen() ? stream->RowCount() : 0;
    info.columns = stream && stream->IsOpen() ? stream->ChannelCount() : 0;
    return info;
}

TReportThr::TJobInfo TReportThr::TableJob() const {
    std::lock_guard lock(tableMutex_);
    return InfoOf(table_, &tableStream_);
}

TReportThr::TJobInfo TReportThr::GraphJob() const {
    std::lock_guard lock(chartMutex_);
    TJobInfo info = InfoOf(graph_, nullptr);
    info.rows = graphRows_;
    info.columns = graphColumns_;
    return info;
}

int TReportThr::ExportTable(const std::string& path, TExportType type, std::string& error) {
    const std::uint32_t options = bundle_.Params().RepOptions.load();
    std::lock_guard lock(tableMutex_);
    return ExportTableToFile(tableStream_, path, bundle_.DataDir(), type, options, numberFormat_, error);
}

std::string TReportThr::ProposedExportName() const {
    std::lock_guard lock(tableMutex_);
    return ProposedExportFileName(table_.start, table_.end);
}

void TReportThr::SetNumberFormat(const TNumberFormat& format) {
    std::lock_guard lock(tableMutex_);
    numberFormat_ = format;
}

TReportThr::TJob TReportThr::TakePending(bool graph) const {
    std::lock_guard lock(pendingMutex_);
    TJob job;
    // Channel and group are shared by table and graph; only the kind and the period are kept
    // separately for each.
    job.kind = graph ? pendingGraphKind_ : pendingTableKind_;
    job.channel = pendingChannel_;
    // Groups are edited on the main thread: only a group that is still in the list is used.
    const auto groups = bundle_.Groups().Groups();
    if (pendingGroup_ && std::find(groups.begin(), groups.end(), pendingGroup_) != groups.end())
        job.group = pendingGroup_;
    // The names are copied now, so a finished job keeps its titles even if the group or channel
    // changes later.
    job.groupName = job.group ? job.group->Name() : std::string();
    job.channelName = job.channel ? job.channel->Name() : std::string();
    job.start = graph ? pendingGraphStart_ : pendingTableStart_;
    job.end = graph ? pendingGraphEnd_ : pendingTableEnd_;
    return job;
}

void TReportThr::SetJobChoice(TJob& job, const TJob& choice) {
    job.kind = choice.kind;
    job.channel = choice.channel;
    job.group = choice.group;
    job.groupName = choice.groupName;
    job.channelName = choice.channelName;
}

void TReportThr::Execute() {
    ui_.ReportProgress(kProgressReset);
    ui_.BindReportThread(this);
    status_ = NewStatus();
    for (;;) {
        bool worked = false;
        // The graph is checked before the table, so when both are requested in one pass the graph
        // is built first.
        if (graphRequested_.exchange(false)) {
            const TJob choice = TakePending(true);
            {
                std::lock_guard lock(chartMutex_);
                // Only kind, channel and group are set here; the build takes the period again
                // itself.
                SetJobChoice(graph_, choice);
            }
            ui_.ReportProgress(kProgressGraphMaking);
            BuildGraph();
            worked = true;
        }
        if (tableRequested_.exchange(false)) {
            const TJob choice = TakePending(false);
            {
                std::lock_guard lock(tableMutex_);
                SetJobChoice(table_, choice);
            }
            ui_.ReportProgress(kProgressTableMaking);
            BuildTable();
            worked = true;
        }
        // Termination is checked after the builds. A build stopped midway returns early, and the
        // loop then ends here.
        if (Terminated()) break;
        if (!worked) {
            // The status line is cleared only when this pass built nothing, just before sleeping.
            SetStatus(status_, {}, -1, 0);
            WaitForWake();
        }
    }
    FreeStatus(status_);
}

bool TReportThr::WaitForGenerator(bool graph) {
    for (;;) {
        // Returns early when the generator signals done_ or Stop sets it; otherwise it times out
        // every 200 ms to refresh the progress.
        const bool finished = done_.WaitFor(kProgressInterval);
        // Termination wins over a finished generator, so a stopped build never takes the result.
        if (Terminated()) return false;
        const std::int32_t progress = generator_->Progress();
        // A progress of -1 shows the initialisation text instead of the processed date.
        const std::string what = progress == -1
                                     ? tr("Initialisation")
                                     : FormatDateTime("yyyy-mm-dd  hh:nn:ss", generator_->ProcessedDate());
        SetStatus(status_,
                  graph ? trf("Generating of the graph [%s]", what.c_str())
                        : trf("Generating of the table [%s]", what.c_str()),
                  progress == -1 ? -1 : progress, 1);
        ui_.BusyPulse(TBusySource::Report);
        if (finished) return true;
    }
}

void TReportThr::BuildTable() {
    const std::string init = tr("Initialisation of the  report (table)");
    SetStatus(status_, init, -1, 1);
    AddLogEntry(init);
    // The period is read fresh, so a period changed after Execute's snapshot is still used; the
    // choice comes from that snapshot.
    const TJob period = TakePending(false);
    TJob job;
    {
        std::lock_guard lock(tableMutex_);
        table_.start = period.start;
        table_.unreadFiles.clear();
        table_.end = period.end;
        tableStream_.CloseFile();
        RemoveFile(table_.fileName);
        // Clearing the name means a stop before the new file arrives leaves no stale name. The
        // destructor then removes the generator's last file as unowned.
        table_.fileName.clear();
        // A copy, so the request and the wait run without holding tableMutex_.
        job = table_;
    }
    // Reset before Request, so an old signal is not taken for this job's finish.
    done_.Reset();
    const bool accepted = generator_->Request(job.kind, job.channel, &done_, job.start, job.end, job.group);
    if (!WaitForGenerator(false)) return;

    // Column 0 is the date. Each channel adds a column titled "name [unit]", or "[unknown]" when
    // its record has no channel.
    std::vector<std::string> titles{tr("Measure Date")};
    std::vector<int> widths{kDateColumnWidth};
    std::int32_t rows = 0;
    {
        std::lock_guard lock(tableMutex_);
        // A refused request has no file of its own: the table stays empty rather than showing
        // whatever the generator made last.
        table_.fileName = accepted ? generator_->ResultFileName() : std::string();
        table_.unreadFiles = accepted ? generator_->UnreadFiles() : std::vector<std::string>();
        // A file that will not open is logged. The table keeps the name but has no open stream, so
        // it shows 0 rows.
        if (!table_.fileName.empty() && !tableStream_.OpenFile(table_.fileName))
            AddLogEntry(trf("Cannot read the report file %s: %s", table_.fileName.c_str(),
                            tableStream_.LastError().c_str()),
                        0);
        if (tableStream_.IsOpen()) {
            rows = tableStream_.RowCount();
            for (const measRecord& m : tableStream_.Serie().entries) {
                titles.push_back(m.channel ? m.channel->Name() + " [" + m.channel->Unit() + "]"
                                           : tr("[unknown]"));
                widths.push_back(kChannelColumnWidth);
            }
        }
    }
    // Columns go out before the ready code, so the view has them when it reacts to it.
    ui_.ReportTableColumns(titles, widths, rows);
    ui_.ReportProgress(kProgressTableReady);
    AddLogEntry(trf("Creating of the report (table) done (record: %d)", rows));
}

void TReportThr::BuildGraph() {
    // The new model and its generator are local; no other thread can reach them until the swap
    // below.
    auto model = std::make_shared<TChartModel>();
    auto gen = std::make_unique<TChartGen>(*model);
    const TJob period = TakePending(true);
    gen->SetXRange(period.start, period.end);
    TJob job;
    double customMin, customMax;
    {
        std::lock_guard lock(pendingMutex_);
        customMin = customMin_;
        customMax = customMax_;
    }
    const std::string init = tr("Initialisation of the report (graph)");
    SetStatus(status_, init, -1, 1);
    AddLogEntry(init);
    {
        std::lock_guard lock(chartMutex_);
        graph_.start = period.start;
        graph_.unreadFiles.clear();
        graph_.end = period.end;
        graphStream_.CloseFile();
        RemoveFile(graph_.fileName);
        graph_.fileName.clear();
        // Until the new graph is published, GraphJob reports 0 rows and 0 columns.
        graphRows_ = graphColumns_ = 0;
        // The old graph is gone with its file. Whoever still shows the old model keeps it as it
        // is: an empty model of its own is published in its place.
        chartModel_ = std::make_shared<TChartModel>();
        chartGen_ = std::make_unique<TChartGen>(*chartModel_);
        chartGen_->Clear();
        job = graph_;
    }
    done_.Reset();
    const bool accepted = generator_->Request(job.kind, job.channel, &done_, job.start, job.end, job.group);
    if (!WaitForGenerator(true)) return;

    // The graph is built aside and published whole, so the view never sees half of it.
    const std::string fileName = accepted ? generator_->ResultFileName() : std::string();
    // graphStream_ is used only by this thread, so it is opened without chartMutex_.
    const bool opened = !fileName.empty() && graphStream_.OpenFile(fileName);
    gen->BeginUpdate();
    gen->Clear();
    gen->Init();
    gen->BuildSeries(accepted ? generator_->SelectedChannels() : TarrInUnitV4{});
    const std::int32_t rows = opened ? graphStream_.RowCount() : 0;
    gen->Reserve(static_cast<std::size_t>(rows));
    for (std::int32_t r = 0; r < rows; ++r) {
        // A stop inside the row loop drops the half-built model; the empty model published above
        // stays.
        if (Terminated()) return;
        // A row whose read returns nonzero is skipped, and the loop goes on to the next row.
        if (graphStream_.ReadRow(r) == 0) gen->AddRow(graphStream_.Serie().entries);
    }
    // These bounds were read at the start of the build; later SetCustomBounds calls do not reach
    // this graph.
    gen->Finish(customMin, customMax);
    {
        std::lock_guard lock(chartMutex_);
        graph_.fileName = fileName;
        graph_.unreadFiles = accepted ? generator_->UnreadFiles() : std::vector<std::string>();
        graphRows_ = rows;
        graphColumns_ = opened ? graphStream_.ChannelCount() : 0;
        // The swap happens under the lock. A view that kept the previous model from Chart still
        // holds it unchanged.
        chartModel_ = std::move(model);
        chartGen_ = std::move(gen);
    }
    ui_.ReportProgress(kProgressGraphReady);
    AddLogEntry(tr("Creating of the report (graph) done"));
}

}  // namespace quillo
