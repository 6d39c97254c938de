// quillo-cli report --format pdf over a data directory made by the real model and writer, run
// without a display and without a Qt platform chosen; the PDF is read back with poppler's tools.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/TestProcess.h"
#include "core/DateTime.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"
#include "storage/DBwriteMan.h"

namespace fs = std::filesystem;
using namespace quillo;

namespace {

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
    void TearDown() override { fs::remove_all(dir_); }

    // No display, no platform and no runtime directory, as under cron: the command must choose
    // the offscreen platform itself.
    ShellRun Cli(const std::string& args) {
        return RunShell("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_RUNTIME_DIR '" +
                        std::string(QUILLO_CLI_PATH) + "' -b '" + dir_.string() + "' " + args + " 2>&1");
    }

    fs::path dir_;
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
