// Report generation benchmark. A group of 12 channels on 3 loggers (4 channels each), one row a
// minute per logger for a whole year (about 1.58 million stored rows in 12 month files):
//   - generation of the group report over one month and over the whole year, through the
//     generator thread into its temporary report file, against a bare iteration of the reader
//     over the same keys and period in the same run (best of several rounds, taking turns);
//   - peak memory (VmHWM) of a fresh child process that makes the one-month and the twelve-month
//     report, so that the two periods do not share a high-water mark.
// The last line is "RESULT report_ratio=... report_cpu_ratio=... report_rows_per_s=...
// rss_month_mb=... rss_year_mb=...", where report_ratio is the year's generation speed relative
// to the bare reader (1 = no cost beyond reading), report_cpu_ratio the same for the processor
// time of all threads (the report file is written on a thread of its own, so this shows the
// whole cost; it also varies less on a busy machine), and report_rows_per_s counts report rows
// (instants) of the year's report.

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchCommon.h"
#include "BenchYear.h"
#include "core/DateTime.h"
#include "core/Event.h"
#include "core/TempFiles.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"
#include "reports/ReportFile.h"
#include "reports/ReportGen.h"
#include "storage/DBReadMan.h"
#include "storage/MeasFile.h"
#include "storage/Sqlite.h"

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

TDateTime MonthEnd() {
    return EncodeDateTime(kYear, 1, 31, 23, 59, 59);
}

// Processor time of the whole process (every thread), user and system, in seconds.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct GenResult {
    double seconds = 0;
    double cpu = 0;  // while the caller only waits
    std::int32_t rows = 0;
};

// done must outlive the generator: it may still be inside Set when the waiter wakes.
GenResult Generate(TReportGenDB& gen, Event& done, TGroup& group, TDateTime start, TDateTime end) {
    done.Reset();
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    Check(gen.Request(kReportGroup, nullptr, &done, start, end, &group), "request refused");
    done.Wait();
    GenResult r;
    r.seconds = Seconds(t0, Clock::now());
    r.cpu = CpuSeconds() - cpu0;
    const std::string file = gen.ResultFileName();
    Check(!file.empty(), "no report file");
    TmeasMemStream s(nullptr);
    Check(s.OpenFile(file), "report file unreadable");
    r.rows = s.RowCount();
    s.CloseFile();
    fs::remove(file);
    return r;
}

// The reader alone over the same keys and period: values read, time, processor time.
std::size_t BareRead(const fs::path& dir, const std::vector<std::int32_t>& keys, TDateTime start,
                     TDateTime end, double& seconds, double& cpu) {
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    TDBReadManDAO reader(dir);
    reader.SetQuery(keys, start, end);
    std::size_t values = 0;
    double sum = 0;
    if (reader.First() == 0) {
        do {
            measRecord m;
            reader.GetValue(m);
            sum += m.value;
            ++values;
        } while (reader.Next() == 0);
    }
    seconds = Seconds(t0, Clock::now());
    cpu = CpuSeconds() - cpu0;
    Check(sum != 0, "no values");
    return values;
}

long PeakRssKb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Child: makes one report and prints its peak memory in KiB.
int RunChild(const fs::path& dir, const std::string& period) {
    Fixture f(dir, false);
    Event done(Event::Mode::ManualReset);
    TReportGenDB gen(*f.bundle);
    const GenResult r =
        Generate(gen, done, f.Group(), YearStart(), period == "year" ? YearEnd() : MonthEnd());
    std::printf("%ld %d\n", PeakRssKb(), r.rows);
    return 0;
}

// Peak memory of a fresh process making the report of the period, in MiB.
double ChildPeakMb(const fs::path& dir, const char* period, std::int32_t& rows) {
    int fds[2];
    Check(pipe(fds) == 0, "pipe");
    const pid_t pid = fork();
    Check(pid >= 0, "fork");
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execl("/proc/self/exe", "quillo_bench_report", "--child", dir.c_str(), period,
              static_cast<char*>(nullptr));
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
    Check(std::sscanf(out.c_str(), "%ld %d", &kb, &rows) == 2, "child output");
    return kb / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return RunChild(argv[2], argv[3]);

        std::string pattern = TempPath() + "quillo-bench-report-XXXXXX";
        Check(mkdtemp(pattern.data()) != nullptr, "cannot create a temporary directory");
        const fs::path dir = pattern;
        // Report files go into the scratch directory too, and vanish with it.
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
        bench::FillYearMonthFiles(dir, false);
        std::printf("fixture: %d loggers x 4 channels, one row a minute for a year (%d rows) in %.1f s\n",
                    kYearDevices, kYearDevices * 365 * 1440, Seconds(tf, Clock::now()));
        std::fflush(stdout);

        double genMonth = 1e9, genYear = 1e9, bareMonth = 1e9, bareYear = 1e9;
        double genYearCpu = 1e9, bareYearCpu = 1e9;
        std::int32_t rowsMonth = 0, rowsYear = 0;
        std::size_t valuesYear = 0;
        {
            Fixture f(dir, true);
            const auto keys = [&] {
                std::vector<std::int32_t> k;
                for (TInUnitV4* c : f.Group().Channels(true, true)) k.push_back(c->IDLogDev());
                return k;
            }();
            Event done(Event::Mode::ManualReset);
            TReportGenDB gen(*f.bundle);
            auto runGen = [&] {
                const GenResult m = Generate(gen, done, f.Group(), YearStart(), MonthEnd());
                const GenResult y = Generate(gen, done, f.Group(), YearStart(), YearEnd());
                genMonth = std::min(genMonth, m.seconds);
                genYear = std::min(genYear, y.seconds);
                genYearCpu = std::min(genYearCpu, y.cpu);
                rowsMonth = m.rows;
                rowsYear = y.rows;
            };
            auto runBare = [&] {
                double s = 0, cpu = 0;
                BareRead(dir, keys, YearStart(), MonthEnd(), s, cpu);
                bareMonth = std::min(bareMonth, s);
                valuesYear = BareRead(dir, keys, YearStart(), YearEnd(), s, cpu);
                bareYear = std::min(bareYear, s);
                bareYearCpu = std::min(bareYearCpu, cpu);
            };
            for (int round = 0; round < 3; ++round) {
                if (round % 2 == 0) {
                    runBare();
                    runGen();
                } else {
                    runGen();
                    runBare();
                }
            }
        }
        Check(rowsYear == 365 * 1440 && rowsMonth == 31 * 1440, "unexpected row counts");
        Check(valuesYear == static_cast<std::size_t>(rowsYear) * 12, "unexpected value count");

        std::int32_t childRows = 0;
        const double rssMonth = ChildPeakMb(dir, "month", childRows);
        Check(childRows == rowsMonth, "child month rows");
        const double rssYear = ChildPeakMb(dir, "year", childRows);
        Check(childRows == rowsYear, "child year rows");

        std::printf("month: %d rows, generation %.3f s, bare reader %.3f s, peak RSS %.1f MiB\n", rowsMonth,
                    genMonth, bareMonth, rssMonth);
        std::printf(
            "year:  %d rows, generation %.3f s (%.0f rows/s, processor %.3f s), bare reader %.3f s "
            "(processor %.3f s), peak RSS %.1f MiB\n",
            rowsYear, genYear, rowsYear / genYear, genYearCpu, bareYear, bareYearCpu, rssYear);
        std::printf(
            "RESULT report_ratio=%.3f report_cpu_ratio=%.3f report_rows_per_s=%.0f rss_month_mb=%.1f "
            "rss_year_mb=%.1f\n",
            bareYear / genYear, bareYearCpu / genYearCpu, rowsYear / genYear, rssMonth, rssYear);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
}
