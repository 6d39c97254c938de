// quillo-cli report --format pdf over a data directory made by the real model and writer, run
// without a display and without a Qt platform chosen; the PDF is read back with poppler's tools.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/TestFiles.h"
#include "common/TestProcess.h"
#include "core/DateTime.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"
#include "storage/DBwriteMan.h"

namespace fs = std::filesystem;
using namespace quillo;

namespace {

using quillo::testutil::FileNames;
using quillo::testutil::ReadFileText;
using quillo::testutil::RunShell;
using quillo::testutil::ShellRun;

// The text of the PDF with every run of blanks made one.
std::string PdfText(const fs::path& pdf) {
    const ShellRun r = RunShell("pdftotext -layout '" + pdf.string() + "' - | tr -s ' '");
    EXPECT_EQ(r.status, 0);
    return r.out;
}

std::string PdfInfo(const fs::path& pdf, const std::string& field) {
    const ShellRun r = RunShell("pdfinfo '" + pdf.string() + "'");
    std::smatch m;
    const std::regex line(field + ":\\s+([^\\n]*)");
    return std::regex_search(r.out, m, line) ? m[1].str() : std::string();
}

class ReportPdfCli : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RunShell("command -v pdftotext >/dev/null && command -v pdfinfo >/dev/null").status, 0)
            << "poppler-utils is missing (scripts/setup installs it)";
        std::string pattern = (fs::temp_directory_path() / "quillo-report-pdf-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        auto types = TTypeListV4::BuildTypes();
        auto bundle = std::make_unique<TMainDBParamsV4>(*types, dir_.string() + "/", false);
        ASSERT_EQ(bundle->OpenOrCreate(), TMainDBParamsV4::OpenResult::Created);
        TUnitV4& a = bundle->Units().AddNew(types->TypeById(5), 1);
        a.AllInputs()[0]->SetName("Hall");
        a.AllInputs()[0]->SetUnit("°C");
        a.AllInputs()[0]->SetRange(0, 100);
        a.AllInputs()[1]->SetName("Humidity");
        a.AllInputs()[1]->SetUnit("%");
        ASSERT_EQ(bundle->Units().StoreAll(), 0);
        TGroup& g = bundle->Groups().CreateGroup("Site");
        g.AddMember(*a.AllInputs()[0]);
        g.AddMember(*a.AllInputs()[1]);
        ASSERT_EQ(g.Store(), 0);
        TDBwriteMan writer(dir_);
        const TDateTime t = EncodeDateTime(2011, 7, 14, 10, 0, 0);
        std::uint64_t first = 0, last = 0;
        const std::vector<std::vector<std::int16_t>> readings = {{215, 455}, {1502, 460}, {220, 470}};
        for (std::size_t i = 0; i < readings.size(); ++i) {
            TDBMeasRec rec;
            rec.MeasDate = t + static_cast<double>(i) * 15 / 1440.0;
            rec.IDDev = 1;
            rec.IDCh = 0x3;
            ASSERT_TRUE(SetMeasData(rec, readings[i], 0x5));
            ASSERT_EQ(writer.EnqueueAndWake(rec, &last), 0);
            if (first == 0) first = last;
        }
        ASSERT_TRUE(writer.WaitStored(first, last));
    }
    void TearDown() override {
        if (mounted_) umount2(disk_.c_str(), MNT_DETACH);
        fs::remove_all(dir_);
    }

    // No display, no platform and no runtime directory, as under cron: the command must choose
    // the offscreen platform itself.
    ShellRun Cli(const std::string& args) {
        return RunShell("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_RUNTIME_DIR '" +
                        std::string(QUILLO_CLI_PATH) + "' -b '" + dir_.string() + "' " + args + " 2>&1");
    }

    fs::path dir_;
    fs::path disk_;
    bool mounted_ = false;
};

}  // namespace

TEST_F(ReportPdfCli, TableAndGraph) {
    const std::string period = "--group Site --from '2011-07-14 00:00:00' --to '2011-07-15 00:00:00'";
    const fs::path table = dir_ / "table.pdf";
    ShellRun r = Cli("report " + period + " --format pdf -o '" + table.string() + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    // Qt's own chatter (here: no runtime directory, as under cron) stays out of the output.
    EXPECT_EQ(r.out.find("XDG_RUNTIME_DIR"), std::string::npos) << r.out;
    EXPECT_EQ(PdfInfo(table, "Pages"), "1");
    std::string text = PdfText(table);
    EXPECT_NE(text.find("Group report table: \"Site\" (page 1)"), std::string::npos) << text;
    EXPECT_NE(text.find("From: 2011-07-14 00:00:00 To: 2011-07-15 00:00:00"), std::string::npos) << text;
    EXPECT_NE(text.find("Measure Date Hall [°C] Humidity [%]"), std::string::npos) << text;
    EXPECT_NE(text.find("2011-07-14 10:15:00 150.2 [>!] 46"), std::string::npos) << text;

    const fs::path graph = dir_ / "graph.pdf";
    r = Cli("report " + period + " --format pdf --graph -o '" + graph.string() + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(PdfInfo(graph, "Pages"), "1");
    std::smatch size;
    const std::string pageSize = PdfInfo(graph, "Page size");
    ASSERT_TRUE(std::regex_search(pageSize, size, std::regex("([0-9.]+) x ([0-9.]+)"))) << pageSize;
    EXPECT_GT(std::stod(size[1]), std::stod(size[2])) << "landscape: " << pageSize;
    text = PdfText(graph);
    EXPECT_NE(text.find("Group report graph: \"Site\""), std::string::npos) << text;
    EXPECT_NE(text.find("Hall [°C]"), std::string::npos) << text;
}

// Through a pipe the standard output carries the PDF alone: the report's progress lines once went
// there too and spoilt it.
TEST_F(ReportPdfCli, PdfThroughStandardOutputIsThePdfAlone) {
    const fs::path piped = dir_ / "piped.pdf";
    const ShellRun r = RunShell("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" +
                                std::string(QUILLO_CLI_PATH) + "' -b '" + dir_.string() +
                                "' report --group Site --from '2011-07-14 00:00:00' --to '2011-07-15 "
                                "00:00:00' --format pdf -o /dev/stdout 2>/dev/null | cat > '" +
                                piped.string() + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    std::ifstream in(piped, std::ios::binary);
    std::string head(5, '\0');
    in.read(head.data(), 5);
    EXPECT_EQ(head, "%PDF-");
    EXPECT_EQ(PdfInfo(piped, "Pages"), "1");
}

TEST_F(ReportPdfCli, UsageErrors) {
    const std::string period = "--group Site --from '2011-07-14 00:00:00' --to '2011-07-15 00:00:00'";
    // A PDF goes to a file; the graph is printed only.
    EXPECT_EQ(Cli("report " + period + " --format pdf").status, 2);
    EXPECT_EQ(Cli("report " + period + " --graph -o '" + (dir_ / "x.csv").string() + "'").status, 2);
    EXPECT_FALSE(fs::exists(dir_ / "x.csv"));
    // Never over the archive.
    const ShellRun r = Cli("report " + period + " --format pdf -o '" + (dir_ / "main.mdb").string() + "'");
    EXPECT_NE(r.status, 0);
    EXPECT_GT(fs::file_size(dir_ / "main.mdb"), 0u);
    EXPECT_EQ(PdfInfo(dir_ / "main.mdb", "Pages"), "");
}

// A full disk once left a PDF cut short (no trailer) under the target's name and exited 0; CSV and
// TXT failed but left their cut-short file. Every format now fails naming the file, and the target
// keeps what it held, or is not made at all. A target that is not a regular file (/dev/full, a
// pipe behind /dev/stdout) is written directly, each write checked.
TEST_F(ReportPdfCli, FailedWritesLeaveNothingBehind) {
    disk_ = dir_ / "disk";
    fs::create_directories(disk_);
    if (mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "a small file system cannot be mounted here (needs root)";
    mounted_ = true;
    const fs::path kept = disk_ / "kept", absent = disk_ / "absent";
    std::ofstream(kept, std::ios::binary) << "yesterday's report";
    {
        std::ofstream filler(disk_ / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), block.size())) {
        }
    }
    const std::set<std::string> before = FileNames(disk_);
    const std::string period = "--group Site --from '2011-07-14 00:00:00' --to '2011-07-15 00:00:00'";
    for (const char* format : {"pdf", "csv", "txt"}) {
        for (const fs::path& target : {kept, absent, fs::path("/dev/full")}) {
            const ShellRun r =
                Cli("report " + period + " --format " + format + " -o '" + target.string() + "'");
            EXPECT_EQ(r.status, 1) << format << " to " << target << ": " << r.out;
            EXPECT_NE(r.out.find(target.string()), std::string::npos) << format << ": " << r.out;
        }
        EXPECT_EQ(ReadFileText(kept), "yesterday's report") << format;
        EXPECT_EQ(FileNames(disk_), before) << format;  // nothing beside the targets either
    }
    // Through a FIFO, whole.
    const fs::path fifo = dir_ / "fifo", received = dir_ / "received";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const char* format : {"pdf", "csv"}) {
        const ShellRun r = RunShell("cat '" + fifo.string() + "' > '" + received.string() + "' & '" +
                                    std::string(QUILLO_CLI_PATH) + "' -b '" + dir_.string() + "' report " +
                                    period + " --format " + format + " -o '" + fifo.string() +
                                    "' >/dev/null 2>&1; s=$?; wait; exit $s");
        EXPECT_EQ(r.status, 0) << format;
        const std::string out = ReadFileText(received);
        if (std::string(format) == "pdf")
            EXPECT_EQ(PdfInfo(received, "Pages"), "1");
        else
            EXPECT_NE(out.find("2011-07-14 10:15:00,\"150.2 [>!]\",46"), std::string::npos) << out;
    }
}

// A report is written whole where it goes: a link keeps pointing to the file it named, which
// holds the new report; the old report is replaced only once the new one is complete.
TEST_F(ReportPdfCli, ReplacesTheFileBehindALink) {
    const fs::path real = dir_ / "real.pdf", link = dir_ / "link.pdf";
    std::ofstream(real, std::ios::binary) << "old";
    fs::create_symlink(real, link);
    const ShellRun r =
        Cli("report --group Site --from '2011-07-14 00:00:00' --to '2011-07-15 00:00:00' --format pdf -o '" +
            link.string() + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(PdfInfo(real, "Pages"), "1");
}

// A month that cannot be read (here: bytes that are no database, unreadable for root as well)
// once gave a PDF with no sign of the missing month and exit 0. Table and graph now fail, name
// the file and print nothing, as the CSV and TXT runs fail.
TEST_F(ReportPdfCli, UnreadableMonthFailsAndPrintsNothing) {
    const fs::path june = dir_ / "2011-06.mdb";
    std::ofstream(june, std::ios::binary) << std::string(4096, '\x5a') << "not a database";
    const std::string period = "--group Site --from '2011-06-01 00:00:00' --to '2011-07-15 00:00:00'";
    for (const char* graph : {"", "--graph"}) {
        const fs::path pdf = dir_ / "report.pdf";
        const ShellRun r = Cli("report " + period + " --format pdf " + graph + " -o '" + pdf.string() + "'");
        EXPECT_EQ(r.status, 1) << graph << ": " << r.out;
        EXPECT_NE(r.out.find(june.string()), std::string::npos) << graph << ": " << r.out;
        EXPECT_FALSE(fs::exists(pdf)) << graph;
    }
    // The same over the months that can be read is a report as usual.
    EXPECT_EQ(
        Cli("report --group Site --from '2011-07-01 00:00:00' --to '2011-07-15 00:00:00' --format pdf -o '" +
            (dir_ / "july.pdf").string() + "'")
            .status,
        0);
}
