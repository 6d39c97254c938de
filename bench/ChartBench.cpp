// Report graph benchmark (offscreen). A group of 12 channels on 3 loggers (4 channels each), one
// row a minute per logger for a whole year: the year's graph holds 6.3 million points, one day of
// the same group 17,280. Figures, each against a baseline measured in the same run:
//   - replot_ratio: a full replot of the year's graph / of the day's graph (same widget size);
//   - cursor_ratio: the repaint after a mouse move with the cursor on / a full replot of the year;
//   - graph_job_ratio: graph request until the chart shows it / table request until the table is
//     ready, both over the year, through the report thread;
//   - rss_graph_mb: peak memory (VmHWM) of a fresh process that makes the year's graph and shows
//     it, so that the data fixture does not count.
// Times are the median of several rounds, the two sides of a ratio taking turns.
// The last line is "RESULT replot_ratio=... cursor_ratio=... graph_job_ratio=... rss_graph_mb=...".
// With QUILLO_BENCH_PICTURES=DIR the two graphs are saved there as chart-year.png and chart-day.png.

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <qcustomplot.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BenchCommon.h"
#include "BenchYear.h"
#include "core/DateTime.h"
#include "core/TempFiles.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"
#include "reports/ReportThr.h"
#include "storage/MeasFile.h"
#include "storage/Sqlite.h"
#include "ui/reports/ReportChart.h"

using namespace quillo;
namespace fs = std::filesystem;

namespace {

using bench::Check;
using bench::kYear;
using bench::kYearDevices;
using bench::YearEnd;
using bench::YearStart;
using Fixture = bench::YearFixture;
using bench::Clock;
using bench::Seconds;

constexpr int kRounds = 15;
constexpr int kJobRounds = 7;

TDateTime DayStart() {
    return EncodeDate(kYear, 6, 15);
}
TDateTime DayEnd() {
    return EncodeDateTime(kYear, 6, 15, 23, 59, 59);
}

// The report thread's messages; waits for the n-th report of a code.
class CountingLink : public TRecordingUiLink {
public:
    void ReportProgress(int code) override {
        TRecordingUiLink::ReportProgress(code);
        {
            std::lock_guard lock(mutex_);
            ++counts_[code];
        }
        cv_.notify_all();
    }
    int Count(int code) {
        std::lock_guard lock(mutex_);
        return counts_[code];
    }
    void WaitFor(int code, int count) {
        std::unique_lock lock(mutex_);
        Check(cv_.wait_for(lock, std::chrono::minutes(10), [&] { return counts_[code] >= count; }),
              "report not ready in time");
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<int, int> counts_;
};

// Runs a graph job of the period and hands the model to the chart; seconds from the request
// (and, in showSeconds, the chart's part: taking the model and drawing it).
double GraphJob(TReportThr& report, CountingLink& ui, TReportChart& chart, TDateTime start, TDateTime end,
                double* showSeconds = nullptr) {
    const int before = ui.Count(TReportThr::kProgressGraphReady);
    const auto t0 = Clock::now();
    report.SetGraphPeriod(start, end);
    report.RequestGraph();
    ui.WaitFor(TReportThr::kProgressGraphReady, before + 1);
    const auto t1 = Clock::now();
    chart.ShowModel(report.Chart());
    const auto t2 = Clock::now();
    if (showSeconds) *showSeconds = Seconds(t1, t2);
    return Seconds(t0, t2);
}

double TableJob(TReportThr& report, CountingLink& ui, TDateTime start, TDateTime end) {
    const int before = ui.Count(TReportThr::kProgressTableReady);
    const auto t0 = Clock::now();
    report.SetTablePeriod(start, end);
    report.RequestTable();
    ui.WaitFor(TReportThr::kProgressTableReady, before + 1);
    return Seconds(t0, Clock::now());
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ReplotMs(TReportChart& chart) {
    QElapsedTimer t;
    t.start();
    chart.Plot()->replot(QCustomPlot::rpImmediateRefresh);
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// A mouse move over the plot with the cursor on, and the repaint it asks for.
double CursorMoveMs(TReportChart& chart, int step) {
    QCustomPlot* plot = chart.Plot();
    const QRect area = plot->axisRect()->rect();
    const QPoint pos(area.left() + 5 + (step * 37) % (area.width() - 10), area.center().y());
    QElapsedTimer t;
    t.start();
    QMouseEvent move(QEvent::MouseMove, QPointF(pos), plot->mapToGlobal(QPointF(pos)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(plot, &move);
    plot->repaint();
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

void ShowActive(TReportChart& chart) {
    chart.resize(1200, 700);
    chart.show();
    chart.activateWindow();
    for (int i = 0; i < 200 && QGuiApplication::applicationState() != Qt::ApplicationActive; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    QApplication::processEvents();
}

long PeakRssKb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Child: the year's graph made and shown; prints its peak memory in KiB and the points drawn.
int RunChild(int argc, char** argv, const fs::path& dir) {
    QApplication app(argc, argv);
    Fixture f(dir, false);
    CountingLink ui;
    TReportThr report(*f.bundle, ui);
    report.SetPendingGroup(&f.Group());
    TReportChart chart;
    ShowActive(chart);
    GraphJob(report, ui, chart, YearStart(), YearEnd());
    ReplotMs(chart);
    long points = 0;
    for (int k = 0; k < chart.ChannelSeriesCount(); ++k)
        points += static_cast<long>(chart.SeriesPointCount(k));
    std::printf("%ld %ld\n", PeakRssKb(), points);
    return 0;
}

double ChildPeakMb(const fs::path& dir, long& points) {
    int fds[2];
    Check(pipe(fds) == 0, "pipe");
    const pid_t pid = fork();
    Check(pid >= 0, "fork");
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execl("/proc/self/exe", "quillo_bench_chart", "--child", dir.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "child failed");
    long kb = 0;
    Check(std::sscanf(out.c_str(), "%ld %ld", &kb, &points) == 2, "child output");
    return static_cast<double>(kb) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    // Offscreen unless told otherwise: the figures must not depend on a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    try {
        if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return RunChild(1, argv, argv[2]);

        std::string pattern = TempPath() + "quillo-bench-chart-XXXXXX";
        Check(mkdtemp(pattern.data()) != nullptr, "cannot create a temporary directory");
        const fs::path dir = pattern;
        fs::create_directory(dir / "tmp");
        setenv("TMPDIR", (dir / "tmp").c_str(), 1);
        struct Cleanup {
            fs::path dir;
            ~Cleanup() {
                std::error_code ec;
                fs::remove_all(dir, ec);
            }
        } cleanup{dir};

        const auto tf = Clock::now();
        bench::FillYearMonthFiles(dir, true);
        { Fixture create(dir, true); }
        std::printf("fixture: %d loggers x 4 channels, one row a minute for a year in %.1f s\n", kYearDevices,
                    Seconds(tf, Clock::now()));
        std::fflush(stdout);

        long childPoints = 0;
        const double rss = ChildPeakMb(dir, childPoints);

        int qargc = 1;
        QApplication app(qargc, argv);
        Fixture f(dir, false);
        CountingLink ui;
        TReportThr report(*f.bundle, ui);
        report.SetPendingGroup(&f.Group());
        TReportChart year, day;
        ShowActive(day);
        ShowActive(year);

        std::vector<double> graphJobs, tableJobs, shows;
        double show = 0;
        for (int round = 0; round < kJobRounds; ++round) {
            if (round % 2 == 0) {
                tableJobs.push_back(TableJob(report, ui, YearStart(), YearEnd()));
                graphJobs.push_back(GraphJob(report, ui, year, YearStart(), YearEnd(), &show));
                shows.push_back(show);
            } else {
                graphJobs.push_back(GraphJob(report, ui, year, YearStart(), YearEnd(), &show));
                shows.push_back(show);
                tableJobs.push_back(TableJob(report, ui, YearStart(), YearEnd()));
            }
        }
        GraphJob(report, ui, day, DayStart(), DayEnd());
        long yearPoints = 0, dayPoints = 0;
        for (int k = 0; k < year.ChannelSeriesCount(); ++k)
            yearPoints += static_cast<long>(year.SeriesPointCount(k));
        for (int k = 0; k < day.ChannelSeriesCount(); ++k)
            dayPoints += static_cast<long>(day.SeriesPointCount(k));
        Check(yearPoints == 12L * 365 * 1440 && dayPoints == 12L * 1440, "unexpected point counts");
        Check(childPoints == yearPoints, "child point count");

        std::vector<double> yearReplots, dayReplots, cursorMoves;
        ReplotMs(year);
        ReplotMs(day);
        for (int round = 0; round < kRounds; ++round) {
            if (round % 2 == 0) {
                yearReplots.push_back(ReplotMs(year));
                dayReplots.push_back(ReplotMs(day));
            } else {
                dayReplots.push_back(ReplotMs(day));
                yearReplots.push_back(ReplotMs(year));
            }
        }
        year.SetCursorEnabled(true);
        for (int i = 0; i < 4 * kRounds; ++i) cursorMoves.push_back(CursorMoveMs(year, i));
        Check(!year.ReadOut().isEmpty() || QGuiApplication::applicationState() != Qt::ApplicationActive,
              "no read-out");

        // Pictures of both graphs for a look at what the thinning draws.
        if (const char* pictures = std::getenv("QUILLO_BENCH_PICTURES")) {
            year.grab().save(QString::fromUtf8(pictures) + QStringLiteral("/chart-year.png"));
            day.grab().save(QString::fromUtf8(pictures) + QStringLiteral("/chart-day.png"));
        }

        const double graphJob = Median(graphJobs), tableJob = Median(tableJobs);
        const double yearMs = Median(yearReplots), dayMs = Median(dayReplots), cursorMs = Median(cursorMoves);
        std::printf("year: %ld points, full replot %.2f ms; day: %ld points, full replot %.2f ms\n",
                    yearPoints, yearMs, dayPoints, dayMs);
        std::printf("cursor move and repaint %.3f ms (application %s)\n", cursorMs,
                    QGuiApplication::applicationState() == Qt::ApplicationActive ? "active" : "inactive");
        std::printf(
            "year: graph job %.2f s (the chart's part %.2f s), table job %.2f s; peak RSS with the year's "
            "graph %.1f MiB\n",
            graphJob, Median(shows), tableJob, rss);
        std::printf("RESULT replot_ratio=%.3f cursor_ratio=%.4f graph_job_ratio=%.3f rss_graph_mb=%.1f\n",
                    yearMs / dayMs, cursorMs / yearMs, graphJob / tableJob, rss);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
}
