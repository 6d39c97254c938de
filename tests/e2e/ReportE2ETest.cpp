// quillo-cli report over a data directory made by the real model and writer; the output is read
// back with Python's csv module, as a user's script would read it.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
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

using CliRun = quillo::testutil::ShellRun;

using Table = std::vector<std::vector<std::string>>;

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Parses a file with Python's csv module; fields are passed back separated by unit and record
// separators so that commas, quotes and blanks survive unchanged.
Table ParseWithPython(const fs::path& file, const std::string& delimiter) {
    const std::string script =
        "import csv,sys\n"
        "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
        "    for row in csv.reader(f, delimiter=sys.argv[2]):\n"
        "        sys.stdout.write('\\x1f'.join(row) + '\\x1e')\n";
    const fs::path py = file.parent_path() / "parse.py";
    std::ofstream(py) << script;
    const CliRun r = quillo::testutil::RunShell("python3 '" + py.string() + "' '" + file.string() + "' '" +
                                                delimiter + "'");
    EXPECT_EQ(r.status, 0);
    Table rows;
    std::string row;
    std::istringstream in(r.out);
    while (std::getline(in, row, '\x1e')) {
        std::vector<std::string> fields;
        std::string field;
        std::istringstream fs(row);
        while (std::getline(fs, field, '\x1f')) fields.push_back(field);
        if (!row.empty() && row.back() == '\x1f') fields.push_back("");
        rows.push_back(fields);
    }
    return rows;
}

TDBMeasRec Rec(TDateTime date, std::int16_t dev, std::uint16_t mask, const std::vector<std::int16_t>& words,
               std::uint16_t decimals) {
    TDBMeasRec rec;
    rec.MeasDate = date;
    rec.IDDev = dev;
    rec.IDCh = mask;
    EXPECT_TRUE(SetMeasData(rec, words, decimals));
    return rec;
}

class ReportCli : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quillo-report-e2e-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        auto types = TTypeListV4::BuildTypes();
        auto bundle = std::make_unique<TMainDBParamsV4>(*types, dir_.string() + "/", false);
        ASSERT_EQ(bundle->OpenOrCreate(), TMainDBParamsV4::OpenResult::Created);
        TUnitV4& a = bundle->Units().AddNew(types->TypeById(5), 1);
        TUnitV4& b = bundle->Units().AddNew(types->TypeById(5), 2);
        a.AllInputs()[0]->SetName("Hall");
        a.AllInputs()[0]->SetUnit("°C");
        a.AllInputs()[0]->SetRange(0, 100);
        a.AllInputs()[1]->SetName("Hall, humidity");
        a.AllInputs()[1]->SetUnit("%");
        b.AllInputs()[0]->SetName("Yard");
        b.AllInputs()[0]->SetUnit("°C");
        ASSERT_EQ(bundle->Units().StoreAll(), 0);
        TGroup& g = bundle->Groups().CreateGroup("Site");
        g.AddMember(*a.AllInputs()[0]);
        g.AddMember(*a.AllInputs()[1]);
        g.AddMember(*b.AllInputs()[0]);
        ASSERT_EQ(g.Store(), 0);
        {
            TDBwriteMan writer(dir_);
            const TDateTime t = EncodeDateTime(2011, 7, 14, 10, 0, 0);
            const std::vector<TDBMeasRec> recs = {
                Rec(t, 1, 0x3, {215, 455}, 0x5),                  // 21.5 °C, 45.5 %
                Rec(t, 2, 0x1, {-32}, 0x1),                       // -3.2 °C
                Rec(t + 15 / 1440.0, 1, 0x3, {1502, 460}, 0x5),   // 150.2 °C: above the range
                Rec(t + 30 / 1440.0, 2, 0x101, {-31, 0x1}, 0x1),  // Yard with the logger's low flag
            };
            std::uint64_t first = 0, last = 0;
            for (const TDBMeasRec& r : recs) {
                ASSERT_EQ(writer.EnqueueAndWake(r, &last), 0);
                if (first == 0) first = last;
            }
            ASSERT_TRUE(writer.WaitStored(first, last));
        }
    }
    void TearDown() override { fs::remove_all(dir_); }

    CliRun Cli(const std::string& args) {
        return quillo::testutil::RunShell(std::string("'") + QUILLO_CLI_PATH + "' -b '" + dir_.string() +
                                          "' " + args + " 2>/dev/null");
    }

    fs::path dir_;
};

}  // namespace

TEST_F(ReportCli, GroupReportAsCsvFile) {
    const fs::path out = dir_ / "site.csv";
    const CliRun r =
        Cli("report --group Site --from '2011-07-14 00:00:00' --to '2011-07-15' -o '" + out.string() + "'");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    const Table expected = {
        {"Date and time", "Hall [°C]", "Hall, humidity [%]", "Yard [°C]"},
        {"2011-07-14 10:00:00", "21.5", "45.5", "-3.2"},
        {"2011-07-14 10:15:00", "150.2 [>!]", "46", ""},
        {"2011-07-14 10:30:00", "", "", "-LO-"},
    };
    EXPECT_EQ(ParseWithPython(out, ","), expected);
}

TEST_F(ReportCli, ChannelReportAsTextOnStandardOutputWithOptions) {
    const fs::path out = dir_ / "stdout.txt";
    CliRun r =
        Cli("report --channel 0x10001 --from '2011-07-14 10:00' --to '2011-07-14 10:15' --format txt "
            "--options 5");
    ASSERT_EQ(r.status, 0);
    std::ofstream(out, std::ios::binary) << r.out;
    EXPECT_EQ(ParseWithPython(out, "\t"), (Table{{"Date", "Time", "Hall [°C]"},
                                                 {"2011-07-14", "10:00:00", "21.5"},
                                                 {"2011-07-14", "10:15:00", "150.2"}}));
    EXPECT_NE(r.out.find("\r\n"), std::string::npos);

    // Without --options the stored RepOptions apply.
    ASSERT_EQ(Cli("set RepOptions 2").status, 0);
    r = Cli("report --channel 131073 --from '2011-07-14 10:30' --to '2011-07-14 10:30'");
    ASSERT_EQ(r.status, 0);
    std::ofstream(out, std::ios::binary | std::ios::trunc) << r.out;
    EXPECT_EQ(ParseWithPython(out, ","),
              (Table{{"Date and time", "Yard [°C]"}, {"2011-07-14 10:30:00", "NaN"}}));

    // A period without values gives an empty export.
    r = Cli("report --channel 131073 --from '2012-01-01' --to '2012-01-02'");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

// Removing a logger keeps its records reportable: its channel is still found by its identifier,
// and its stored name, unit and range make the report as before the removal.
TEST_F(ReportCli, ChannelOfARemovedLogger) {
    {
        auto types = TTypeListV4::BuildTypes();
        TMainDBParamsV4 bundle(*types, dir_.string() + "/", false);
        ASSERT_EQ(bundle.OpenOrCreate(), TMainDBParamsV4::OpenResult::Opened);
        ASSERT_EQ(bundle.LoadAll(), 0);
        ASSERT_TRUE(RemoveDevice(bundle, *bundle.Units().FindById(1)).Ok());
    }
    const fs::path out = dir_ / "hall.csv";
    const CliRun r = Cli("report --channel 0x10001 --from '2011-07-14 00:00:00' --to '2011-07-15' -o '" +
                         out.string() + "'");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(ParseWithPython(out, ","), (Table{{"Date and time", "Hall [°C]"},
                                                {"2011-07-14 10:00:00", "21.5"},
                                                {"2011-07-14 10:15:00", "150.2 [>!]"}}));
}

TEST_F(ReportCli, RefusedRequests) {
    EXPECT_EQ(Cli("report --group Nowhere --from 2011-07-14 --to 2011-07-15").status, 1);
    EXPECT_EQ(Cli("report --channel 0x70001 --from 2011-07-14 --to 2011-07-15").status, 1);
    EXPECT_EQ(Cli("report --group Site --from yesterday --to 2011-07-15").status, 2);
    EXPECT_EQ(Cli("report --group Site --from 2011-07-15 --to '2011-07-14 23:59:59'").status, 2);
    EXPECT_EQ(Cli("report --group Site --from 2011-07-14 --to 2011-07-14").status, 0);  // one instant
    EXPECT_EQ(Cli("report --group Site --channel 0x10001 --from 2011-07-14 --to 2011-07-15").status, 2);
    EXPECT_EQ(Cli("report --from 2011-07-14 --to 2011-07-15").status, 2);
    EXPECT_EQ(Cli("report --group Site --from 2011-07-14 --to 2011-07-15 --format xls").status, 2);
    EXPECT_EQ(Cli("report --group Site --from 2011-07-14 --to 2011-07-15 -o /nonexistent/dir/x.csv").status,
              1);
}

// "-o DATA/2011-07.mdb" once replaced a month of the archive by a CSV, "-o DATA/main.mdb" the
// configuration. However the output is spelt, the data directory's databases and their journals
// are refused before anything is written; the message names the file.
TEST_F(ReportCli, NeverWritesOverTheArchive) {
    const std::string month = ReadAll(dir_ / "2011-07.mdb"), config = ReadAll(dir_ / "main.mdb");
    const fs::path mnt = dir_.string() + "-mnt", link = dir_.string() + "-link";
    fs::create_directories(mnt);
    fs::create_directory_symlink(dir_, link);
    const std::string cli = std::string("'") + QUILLO_CLI_PATH + "' -b '" + dir_.string() + "' ";
    const std::string report = "report --group Site --from 2011-07-14 --to 2011-07-15 -o ";
    const bool canBind = quillo::testutil::RunShell("unshare --mount true 2>/dev/null").status == 0;
    struct Case {
        std::string command;
        std::string named;  // the output as given, which the message names
        bool needsBind = false;
    };
    const std::string d = dir_.string();
    const std::vector<Case> cases = {
        {cli + report + "'" + d + "/2011-07.mdb'", d + "/2011-07.mdb"},
        {cli + report + "'" + d + "/main.mdb'", d + "/main.mdb"},
        {cli + report + "'" + d + "/main.mdb-wal'", d + "/main.mdb-wal"},
        {cli + report + "'" + d + "/2011-08.mdb'", d + "/2011-08.mdb"},
        {"cd '" + d + "' && " + cli + report + "2011-07.mdb", "2011-07.mdb"},
        {"cd '" + d + "' && " + cli + report + "../" + dir_.filename().string() + "/main.mdb",
         "../" + dir_.filename().string() + "/main.mdb"},
        {cli + report + "'" + link.string() + "/2011-07.mdb'", link.string() + "/2011-07.mdb"},
        {"unshare --mount --propagation private sh -c \"mount --bind '" + d + "' '" + mnt.string() + "' && " +
             cli + report + "'" + mnt.string() + "/2011-07.mdb'\"",
         mnt.string() + "/2011-07.mdb", true},
    };
    for (const Case& c : cases) {
        if (c.needsBind && !canBind) continue;
        // Standard error only: the refusal is all that is printed.
        const CliRun r = quillo::testutil::RunShell(c.command + " 2>&1 >/dev/null");
        EXPECT_EQ(r.status, 1) << c.command;
        EXPECT_NE(r.out.find(c.named), std::string::npos) << r.out;
    }
    EXPECT_EQ(ReadAll(dir_ / "2011-07.mdb"), month);
    EXPECT_EQ(ReadAll(dir_ / "main.mdb"), config);
    EXPECT_FALSE(fs::exists(dir_ / "2011-08.mdb"));
    EXPECT_FALSE(fs::exists(dir_ / "main.mdb-wal"));
    // The archive still reads in full, and other names in the directory are written as usual.
    const CliRun r = Cli(report + "'" + d + "/site.csv'");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ParseWithPython(dir_ / "site.csv", ",").size(), 4u);
    fs::remove(link);
    fs::remove(mnt);
    if (!canBind) RecordProperty("bind_mount", "not permitted here; that case was left out");
}

// A report over a month file that is cut short or overwritten once printed nothing and exited 0.
// It names the file on standard error and exits 1; a month without a file is no error.
TEST_F(ReportCli, UnreadableMonthFileFailsTheRunAndIsNamed) {
    const fs::path july = dir_ / "2011-07.mdb";
    const std::string report = "report --group Site --from 2011-07-14 --to 2011-07-15";
    EXPECT_EQ(Cli("report --group Site --from 2011-08-01 --to 2011-09-30").status, 0);  // no such months
    const std::string intact = ReadAll(july);
    struct Case {
        const char* what;
        std::string content;
    } cases[] = {
        {"cut short", intact.substr(0, intact.size() / 2)},
        {"overwritten by an export", "Date and time,Hall [°C]\r\n"},
    };
    for (const Case& c : cases) {
        std::ofstream(july, std::ios::binary | std::ios::trunc) << c.content;
        const CliRun r = quillo::testutil::RunShell(std::string("'") + QUILLO_CLI_PATH + "' -b '" +
                                                    dir_.string() + "' " + report + " 2>&1 >/dev/null");
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.out.find(july.string()), std::string::npos) << c.what << ": " << r.out;
    }
}
