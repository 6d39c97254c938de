/*
 * Drives the report thread against a small stored data set and checks, through a recording UI
 * link, the progress codes it reports, the table and chart it builds, and the formatting and
 * export that read the finished table. Each test sets periods and a pending choice, requests a
 * job, then blocks in WaitForCode until a ready code arrives, since jobs run on the report thread.
 * Hooks on the link let a test act on the report thread in the middle of a job, to request a graph
 * or to stop. A log capture checks the entries the thread writes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>

#include "ReportFixture.h"
#include "common/LogCapture.h"
#include "core/Log.h"
#include "reports/ReportThr.h"

using namespace quillo;
using namespace quillo::test;

namespace {

// Passed as the upper custom bound, so that only the lower one is fixed.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Records like the CLI's link and lets the test wait for report-progress codes; a hook runs on
// the report thread inside the (synchronous) progress message, while the job is being made.
class WaitingUiLink : public TRecordingUiLink {
public:
    void ReportProgress(int code) override {
        TRecordingUiLink::ReportProgress(code);
        // The hook is copied under the lock and run after the lock is released, so a hook that
        // calls back into the thread cannot deadlock on mutex_ if that thread reports progress on
        // this link again. Notifying after the hook lets a waiter see what the hook did.
        std::function<void(int)> hook;
        {
            std::lock_guard lock(mutex_);
            codes_.push_back(code);
            hook = hook_;
        }
        if (hook) hook(code);
        cv_.notify_all();
    }
    void SetHook(std::function<void(int)> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }
    // Waits until code has been reported count times (a minute at most, so a fault fails the
    // test instead of hanging it).
    bool WaitForCode(int code, int count = 1) {
        // Counts every occurrence, so waiting for a count of 2 passes over a first job's ready
        // code.
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(60),
                            [&] { return std::count(codes_.begin(), codes_.end(), code) >= count; });
    }
    std::vector<int> Codes() {
        std::lock_guard lock(mutex_);
        return codes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<int> codes_;
    std::function<void(int)> hook_;
};

}  // namespace

// One device with input 0 ranged 0 to 100, 500 records a minute apart from t0_, and both inputs in
// the group "two".
class ReportThread : public ReportTest {
protected:
    void SetUp() override {
        ReportTest::SetUp();
        a_ = &AddDevice(1);
        a_->AllInputs()[0]->SetRange(0, 100);
        std::vector<TDBMeasRec> recs;
        // Mask 0x3 carries both inputs. Input 0 gets 200+i and input 1 gets 5, and 0x1 gives input
        // 0 one decimal. So row 0 reads 20, and row 7 (raw 1500) reads 150, above the range
        // maximum of 100.
        for (int i = 0; i < 500; ++i)
            recs.push_back(MakeRec(t0_ + i / 1440.0, 1, 0x3,
                                   {static_cast<std::int16_t>(i == 7 ? 1500 : 200 + i), 5}, 0x1));
        Store(recs);
        group_ = &bundle_->Groups().CreateGroup("two");
        group_->AddMember(*a_->AllInputs()[0]);
        group_->AddMember(*a_->AllInputs()[1]);
        ASSERT_EQ(group_->Store(), 0);
    }

    // Midnight of 2011-07-14, which yields the 110714_0000 in the proposed export name.
    const TDateTime t0_ = EncodeDateTime(2011, 7, 14, 0, 0, 0);
    TUnitV4* a_ = nullptr;
    TGroup* group_ = nullptr;
};

TEST_F(ReportThread, TableOfAGroupAndItsCells) {
    testutil::LogCapture log;
    WaitingUiLink ui;
    TReportThr thr(*bundle_, ui);
    thr.SetNumberFormat({});
    // A one-day period covers all 500 minutes of records.
    thr.SetTablePeriod(t0_, t0_ + 1);
    thr.SetPendingTableKind(kReportGroup);
    thr.SetPendingGroup(group_);
    thr.RequestTable();
    ASSERT_TRUE(ui.WaitForCode(TReportThr::kProgressTableReady));
    EXPECT_EQ(ui.Codes(), (std::vector<int>{0x00, 0x02, 0x03}));
    EXPECT_EQ(ui.Count("BindReportThread"), 1u);
    EXPECT_GE(ui.Count("BusyPulse"), 1u);
    EXPECT_EQ(ui.Messages()[1].object, &thr);
    EXPECT_EQ(ui.TableTitles(),
              (std::vector<std::string>{"Measure Date", a_->AllInputs()[0]->Name() + " [°C]",
                                        a_->AllInputs()[1]->Name() + " [°C]"}));
    EXPECT_EQ(ui.TableWidths(), (std::vector<int>{125, 75, 75}));
    for (const auto& m : ui.Messages())
        if (m.name == "ReportTableColumns") {
            EXPECT_EQ(m.arg, 500);
        }

    const auto info = thr.TableJob();
    EXPECT_EQ(info.rows, 500);
    EXPECT_EQ(info.columns, 2);
    EXPECT_EQ(info.groupName, "two");
    EXPECT_EQ(thr.ProposedExportName(), "Quillo 110714_0000-110715_0000");

    std::string text;
    // Row 0 of input 0 is raw 200 with one decimal, giving "20".
    EXPECT_EQ(thr.FormatStoredCell(0, 0, false, 0, text), 0);
    EXPECT_EQ(text, "20");
    // Row 7 is 150, above the maximum of 100, so the text gets the "[>!]" mark and the call
    // returns -1. kRepOptNoMinMax removes only the mark; the result stays -1.
    EXPECT_EQ(thr.FormatStoredCell(7, 0, false, 0, text), -1);
    EXPECT_EQ(text, "150 [>!]");
    EXPECT_EQ(thr.FormatStoredCell(7, kRepOptNoMinMax, false, 0, text), -1);
    EXPECT_EQ(text, "150");
    // Rows run from 0 to 499, so row 500 fails and leaves the text empty.
    EXPECT_EQ(thr.FormatStoredCell(500, 0, false, 0, text), -1);
    EXPECT_EQ(text, "");
    EXPECT_EQ(thr.FormatRowDate(1, "", text), 0);
    EXPECT_EQ(text, "2011-07-14 00:01:00");
    // The second argument goes between date and time; an empty one gives a single space.
    EXPECT_EQ(thr.FormatRowDate(1, "  ", text), 0);
    EXPECT_EQ(text, "2011-07-14  00:01:00");
    EXPECT_EQ(thr.FormatRowDate(500, "", text), -1);
    EXPECT_EQ(thr.ColumnTitle(1, text), 0);
    EXPECT_EQ(text, a_->AllInputs()[1]->Name() + " [°C]");
    // There are two data columns, with indices 0 and 1.
    EXPECT_EQ(thr.ColumnTitle(2, text), -1);

    std::string error;
    const auto out = dir_.path() / "t.csv";
    ASSERT_EQ(thr.ExportTable(out.string(), TExportType::Csv, error), 0) << error;
    std::ifstream in(out, std::ios::binary);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) ++lines;
    // One header line plus 500 rows.
    EXPECT_EQ(lines, 501);

    thr.StopAndWait();  // the closing log entry follows the ready message
    const auto texts = log.Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Initialisation of the  report (table)"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Creating of the report (table) done (record: 500)"),
              texts.end());
}

// The report view gets the same alarm entry as quillo-cli when a month file cannot be read.
TEST_F(ReportThread, UnreadableMonthFileIsNamedInTheLog) {
    const std::filesystem::path july = dir_.path() / "2011-07.mdb";
    // Overwrites July's month file with CSV text, so it cannot be read as a database.
    std::ofstream(july, std::ios::binary | std::ios::trunc) << "Date and time,T\r\n";
    testutil::LogCapture log;
    WaitingUiLink ui;
    TReportThr thr(*bundle_, ui);
    thr.SetTablePeriod(t0_, t0_ + 1);
    thr.SetPendingTableKind(kReportGroup);
    thr.SetPendingGroup(group_);
    thr.RequestTable();
    ASSERT_TRUE(ui.WaitForCode(TReportThr::kProgressTableReady));
    thr.StopAndWait();
    // The unreadable file yields no rows, and its path appears in exactly one log entry.
    EXPECT_EQ(thr.TableJob().rows, 0);
    const auto texts = log.Texts();
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [&](const std::string& t) { return t.find(july.string()) != std::string::npos; }),
              1);
}

// The view keeps the published model while it shows it; the next graph is made in a model of its
// own and the shown one stays as it is meanwhile (read here while the thread works).
TEST_F(ReportThread, AShownGraphStaysWhileTheNextIsMade) {
    WaitingUiLink ui;
    TReportThr thr(*bundle_, ui);
    thr.SetGraphPeriod(t0_, t0_ + 10 / 1440.0);
    thr.SetPendingGraphKind(kReportChannel);
    thr.SetPendingChannel(a_->AllInputs()[0].get());
    thr.RequestGraph();
    ASSERT_TRUE(ui.WaitForCode(TReportThr::kProgressGraphReady));
    // Holding this shared pointer keeps the model alive after the thread publishes another one.
    const std::shared_ptr<const TChartModel> shown = thr.Chart();
    ASSERT_EQ(shown->series.size(), 2u);
    auto sum = [&] {
        double total = 0;
        for (const TChartPoint& p : shown->series[1].points) total += p.y;
        return total;
    };
    const double before = sum();
    thr.SetGraphPeriod(t0_, t0_ + 100 / 1440.0);
    thr.RequestGraph();
    const auto readyCount = [&] {
        const auto codes = ui.Codes();
        return std::count(codes.begin(), codes.end(), TReportThr::kProgressGraphReady);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Reads the shown model over and over while the second job runs. Any change to its 11 points
    // (minutes 0 to 10) or to their sum fails the test at once.
    while (readyCount() < 2 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(shown->series[1].points.size(), 11u);
        ASSERT_EQ(sum(), before);
    }
    ASSERT_TRUE(ui.WaitForCode(TReportThr::kProgressGraphReady, 2));
    EXPECT_NE(thr.Chart(), shown);
    // A 100-minute period gives 101 points, one per minute including both ends.
    EXPECT_EQ(thr.Chart()->series.at(1).points.size(), 101u);
    EXPECT_EQ(shown->series[1].points.size(), 11u);
}

TEST_F(ReportThread, GraphRequestedWhileATableIsMadeFollowsIt) {
    WaitingUiLink ui;
    TReportThr thr(*bundle_, ui);
    thr.SetTablePeriod(t0_, t0_ + 1);
    thr.SetGraphPeriod(t0_, t0_ + 10 / 1440.0);
    thr.SetPendingTableKind(kReportChannel);
    thr.SetPendingGraphKind(kReportChannel);
    thr.SetPendingChannel(a_->AllInputs()[0].get());
    thr.SetCustomBounds(10, kNaN);
    // Runs on the report thread while the table is being made, so the graph request waits behind
    // the table job. The expected codes show the table's ready code before the graph's.
    ui.SetHook([&](int code) {
        if (code == TReportThr::kProgressTableMaking) thr.RequestGraph();
    });
    thr.RequestTable();
    ASSERT_TRUE(ui.WaitForCode(TReportThr::kProgressGraphReady));
    EXPECT_EQ(ui.Codes(), (std::vector<int>{0x00, 0x02, 0x03, 0x12, 0x13}));
    EXPECT_EQ(thr.TableJob().rows, 500);  // the table keeps its own result
    EXPECT_EQ(thr.TableJob().channelName, a_->AllInputs()[0]->Name());
    const auto graph = thr.GraphJob();
    EXPECT_EQ(graph.rows, 11);
    EXPECT_EQ(graph.kind, kReportChannel);
    thr.WithChart([&](const TChartModel& chart) {
        ASSERT_EQ(chart.series.size(), 2u);
        ASSERT_EQ(chart.series[1].points.size(), 11u);
        // Row 7's 150 lies outside 0 to 100 and is drawn red.
        EXPECT_EQ(chart.series[1].points[7].color, kChartRed);
        EXPECT_EQ(chart.bottom.maximum, t0_ + 10 / 1440.0);
        EXPECT_EQ(chart.left.minimum, 10);  // the custom minimum
    });
    thr.ApplyAutoBounds();
    thr.WithChart([&](const TChartModel& chart) {
        // Auto bounds pad the data span 20 to 150 by 3% of 130 on each side, giving 16.1 and
        // 153.9.
        EXPECT_NEAR(chart.left.minimum, 20 - (150 - 20) * 0.03, 1e-9);
        EXPECT_NEAR(chart.left.maximum, 150 + (150 - 20) * 0.03, 1e-9);
    });
}

TEST_F(ReportThread, MissingChoiceGivesAnEmptyTable) {
    WaitingUiLink ui;
    TReportThr thr(*bundle_, ui);
    thr.SetTablePeriod(t0_, t0_ + 1);
    thr.SetPendingTableKind(kReportGroup);  // no group chosen
    thr.RequestTable();
    ASSERT_TRUE(ui.WaitForCode(TReportThr::kProgressTableReady));
    EXPECT_EQ(ui.TableTitles(), (std::vector<std::string>{"Measure Date"}));
    EXPECT_EQ(thr.TableJob().rows, 0);
    std::string text;
    // With no rows, even row 0 fails.
    EXPECT_EQ(thr.FormatRowDate(0, "", text), -1);
}

TEST_F(ReportThread, StopDuringAJobSendsNothingMore) {
    testutil::LogCapture log;
    WaitingUiLink ui;
    auto thr = std::make_unique<TReportThr>(*bundle_, ui);
    thr->SetTablePeriod(t0_, t0_ + 1);
    thr->SetPendingTableKind(kReportGroup);
    thr->SetPendingGroup(group_);
    // The hook keeps a raw pointer because thr is reset before the link's codes are checked.
    TReportThr* raw = thr.get();
    ui.SetHook([raw](int code) {
        // Stop is called on the report thread, from inside its own progress message.
        if (code == TReportThr::kProgressTableMaking) raw->Stop();
    });
    thr->RequestTable();
    ASSERT_TRUE(ui.WaitForCode(TReportThr::kProgressTableMaking));
    thr->WaitFor();
    EXPECT_TRUE(thr->Finished());
    // Destroying the thread first means any message it still sent would show up in the checked
    // codes.
    thr.reset();
    EXPECT_EQ(ui.Codes(), (std::vector<int>{0x00, 0x02}));
    EXPECT_EQ(ui.Count("ReportTableColumns"), 0u);
    for (const std::string& t : log.Texts())
        EXPECT_EQ(t.find("Creating of the report"), std::string::npos) << t;
    // Nothing of the abandoned job stays behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "tmp"));
}
