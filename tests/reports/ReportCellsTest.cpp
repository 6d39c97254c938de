/*
 * Tests how a stored measurement becomes cell text and how a stored table becomes a CSV or
 * tab-separated export. StatusClass and CellErrorText map a status code to a class and an error
 * text. FormatCell combines these with the value, the report options, quoting and the decimal
 * separator. The export tests write a small table into a TmeasMemStream, reopen it and pass it to
 * ExportTableToFile. The target is checked by CheckExportTarget, which refuses paths that resolve
 * to the data directory's database files or their journals.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ReportFixture.h"
#include "reports/ReportCells.h"
#include "reports/ReportExport.h"

using namespace quillo;
using namespace quillo::test;

namespace {

// Every negative status maps to this class, which has only the sign bit set.
constexpr std::int32_t kNeg = static_cast<std::int32_t>(0x80000000u);

// Binary mode keeps the exported "\r\n" line ends exactly as written.
std::string Slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// Negative codes collapse to kNeg. Above-range combined with 0x40 yields 0x40, and the two break
// flags alone give 0.
TEST(ReportCells, StatusClass) {
    struct Case {
        std::int32_t status, cls;
    } cases[] = {{0, 0},
                 {-1, kNeg},
                 {-4, kNeg},
                 {0x40, 0x40},
                 {0xC0, 0xC0},
                 {kMeasAboveRange, kMeasAboveRange},
                 {kMeasBelowRange, kMeasBelowRange},
                 {kMeasAboveRange | 0x40, 0x40},
                 {kMeasFlagBAll | kMeasFlagBChannel, 0}};
    for (const Case& c : cases) EXPECT_EQ(StatusClass(c.status), c.cls) << std::hex << c.status;
}

TEST(ReportCells, ErrorTextsWithoutAChannelType) {
    struct Case {
        std::int32_t code;
        const char* text;
    } cases[] = {{255, "???"},    {-1, "???"},   {-4, "! > MAX"},
                 {-3, "! < MIN"}, {-2, "ERROR"}, {0x40, "[Unknown error]"}};
    for (const Case& c : cases) EXPECT_EQ(CellErrorText(nullptr, c.code), c.text) << c.code;
}

using ReportCellText = ReportTest;

TEST_F(ReportCellText, FormatCellCases) {
    TUnitV4& d = AddDevice(1);
    const TInUnitV4* ch = d.AllInputs()[0].get();
    // With a channel, 0x40 and 0x80 get the channel's own texts.
    EXPECT_EQ(CellErrorText(ch, 0x40), "-LO-");
    EXPECT_EQ(CellErrorText(ch, 0x80), "-HI-");
    struct Case {
        std::int32_t status;
        double value;
        std::uint32_t options;
        bool quote;
        const char* sep;
        const char* text;
        // result is 0 for a plain or break value and -1 for any range or error status.
        int result;
    } cases[] = {
        {0, 21.5, 0, true, ".", "21.5", 0},
        {0, 21.5, 0, false, ",", "21,5", 0},
        {kMeasFlagBChannel | kMeasFlagBAll, 3, 0, true, ".", "3", 0},
        {kMeasAboveRange, 150, 0, false, ".", "150 [>!]", -1},
        {kMeasAboveRange, 150, 0, true, ".", "\"150 [>!]\"", -1},
        {kMeasAboveRange, 150.5, 0, true, ",", "\"150,5 [>!]\"", -1},
        {kMeasAboveRange, 150, kRepOptNoMinMax, true, ".", "150", -1},
        {kMeasBelowRange, -5, 0, false, ".", "-5 [<!]", -1},
        {kMeasBelowRange, -5, kRepOptNoMinMax | kRepOptNoErrorName, false, ".", "-5", -1},
        {0x40, 150, 0, false, ".", "-LO-", -1},
        {0x40, 150, 0, true, ".", "\"-LO-\"", -1},
        {0x40, 150, kRepOptNoErrorName, true, ".", "NaN", -1},
        {0x100, 1, 0, false, ".", "[Unknown error]", -1},
        {0x100, 1, kRepOptNoErrorName, false, ".", "NaN", -1},
        {-1, 0, 0, false, ".", "???", -1},
        {-3, 0, 0, true, ".", "\"???\"", -1},
        {-1, 0, kRepOptNoErrorName, true, ".", "NaN", -1},
    };
    // Quotes are added only around a marker or error text; a plain number stays bare even with
    // quote set. NoMinMax drops the range marker but keeps the -1 result, and NoErrorName turns an
    // error text into NaN.
    for (const Case& c : cases) {
        std::string text;
        TNumberFormat format;
        // The separator replaces the point in the number: 21.5 with "," gives 21,5.
        format.decimalSeparator = c.sep;
        EXPECT_EQ(FormatCell(ch, c.options, c.quote, c.status, c.value, text, format), c.result) << c.text;
        EXPECT_EQ(text, c.text);
    }
}

// Builds a table file on the in-memory stream and exports it back to text, so each test compares
// whole files.
class ReportExportTest : public ReportTest {
protected:
    // Two channels of one logger and a column whose channel is gone; rows at 10:00 and 10:01.
    std::string MakeTable(int rows) {
        // Row 0 has Hall 21.5 and a valid Yard with status 0x40. Row 1 has Hall 22.5 above range
        // and an invalid Yard, which becomes an empty cell.
        TUnitV4& d = AddDevice(1);
        d.AllInputs()[0]->SetName("Hall");
        d.AllInputs()[1]->SetName("Yard, north");
        d.AllInputs()[1]->SetUnit("%");
        TmeasSerie serie(bundle_.get());
        serie.SetChannels({d.AllInputs()[0].get(), d.AllInputs()[1].get(), nullptr});
        TmeasMemStream s(bundle_.get());
        EXPECT_TRUE(s.CreateFile(serie.entries));
        for (int r = 0; r < rows; ++r) {
            // Each row starts from the serie's entries, so the columns keep the order set by
            // SetChannels.
            TmeasRecArray e = serie.entries;
            for (auto& m : e) m.date = EncodeDateTime(2011, 7, 14, 10, r, 0);
            e[0].valid = true;
            e[0].value = 21.5 + r;
            e[0].status = r == 1 ? kMeasAboveRange : 0;
            e[1].valid = r == 0;
            e[1].value = 150;
            e[1].status = 0x40;
            s.AppendRow(e);
        }
        const std::string name = s.FileName();
        // The file is closed before its name is returned so that Export can reopen it with
        // OpenFile.
        EXPECT_TRUE(s.CloseFile());
        return name;
    }
    std::string Export(const std::string& file, TExportType type, std::uint32_t options, const char* sep) {
        TmeasMemStream s(bundle_.get());
        EXPECT_TRUE(s.OpenFile(file));
        TNumberFormat format;
        format.decimalSeparator = sep;
        std::string error;
        const auto out = dir_.path() / "out";
        // On failure the error text is streamed into the message. The file is read back either
        // way.
        EXPECT_EQ(ExportTableToFile(s, out.string(), bundle_->DataDir(), type, options, format, error), 0)
            << error;
        return Slurp(out);
    }
};

// With "." as decimal separator fields are split by ",", and with "," by ";" so that numbers keep
// their comma. "Yard, north [%]" is quoted only where "," is the field separator. Every row,
// header included, ends with a field separator before "\r\n".
TEST_F(ReportExportTest, CsvTxtSeparatorsAndOptions) {
    const std::string file = MakeTable(2);
    struct Case {
        TExportType type;
        std::uint32_t options;
        const char* sep;
        const char* text;
    } cases[] = {
        {TExportType::Csv, 0, ".",
         "Date and time,Hall [°C],\"Yard, north [%]\",\r\n"
         "2011-07-14 10:00:00,21.5,\"-LO-\",\r\n"
         "2011-07-14 10:01:00,\"22.5 [>!]\",,\r\n"},
        {TExportType::Csv, kRepOptSeparateDateTime | kRepOptNoMinMax, ",",
         "Date;Time;Hall [°C];Yard, north [%];\r\n"
         "2011-07-14;10:00:00;21,5;\"-LO-\";\r\n"
         "2011-07-14;10:01:00;22,5;;\r\n"},
        {TExportType::Txt, kRepOptNoErrorName, ",",
         "Date and time\tHall [°C]\tYard, north [%]\t\r\n"
         "2011-07-14 10:00:00\t21,5\tNaN\t\r\n"
         "2011-07-14 10:01:00\t\"22,5 [>!]\"\t\t\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Export(file, c.type, c.options, c.sep), c.text);
    std::filesystem::remove(file);
}

TEST_F(ReportExportTest, NoRowsGiveAnEmptyFile) {
    const std::string file = MakeTable(0);
    // A table without rows gives no header either.
    EXPECT_EQ(Export(file, TExportType::Csv, 0, "."), "");
    std::filesystem::remove(file);
}

TEST_F(ReportExportTest, UnwritableTargetIsReported) {
    const std::string file = MakeTable(1);
    TmeasMemStream s(bundle_.get());
    ASSERT_TRUE(s.OpenFile(file));
    std::string error;
    // A missing directory fails with -1, and the error names the file.
    EXPECT_EQ(ExportTableToFile(s, (dir_.path() / "no" / "such.csv").string(), bundle_->DataDir(),
                                TExportType::Csv, 0, {}, error),
              -1);
    EXPECT_NE(error.find("such.csv"), std::string::npos);
    // Every write to this Linux device fails. Where it cannot be opened, the check is skipped.
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (full) {
        EXPECT_EQ(WriteTableExport(s, full, TExportType::Csv, 0, {}, error), -1);
        std::fclose(full);
    }
    std::filesystem::remove(file);
}

// An export never lands on the data directory's databases or their journals, however the path
// is spelt; other names, in the data directory or beside it, are written as usual.
TEST_F(ReportExportTest, NeverWritesOverTheArchive) {
    namespace fs = std::filesystem;
    // Stores one record from July 2011, which creates the month database checked next.
    Store({MakeRec(EncodeDateTime(2011, 7, 14, 10, 0, 0), 1, 0x1, {215})});
    const fs::path data = dir_.path();
    ASSERT_TRUE(fs::exists(data / "2011-07.mdb"));
    testutil::TempDir other("quillo-export-");
    const fs::path aside = other.path();
    // The links in the second directory reach the data through a directory symlink, a file
    // symlink, a dangling symlink to a month not yet created, and a hard link.
    fs::create_directory_symlink(data, aside / "data-link");
    fs::create_symlink(data / "2011-07.mdb", aside / "month-link.csv");
    fs::create_symlink(data / "2031-01.mdb", aside / "dangling.csv");
    fs::create_hard_link(data / "2011-07.mdb", aside / "hard.csv");
    fs::create_directories(data / "sub");
    const std::string d = data.string();
    struct Case {
        std::string path;
        std::string cwd;  // for a relative path
    };
    // Refused: spellings with ".", "//", ".." and upper case; "-wal", "-shm" and "-journal"
    // journals; a future month; relative paths from a changed working directory; and every link.
    const Case refused[] = {
        {d + "/main.mdb", ""},
        {d + "/2011-07.mdb", ""},
        {d + "/./2011-07.mdb", ""},
        {d + "//main.mdb", ""},
        {d + "/sub/../2011-07.mdb", ""},
        {d + "/../" + data.filename().string() + "/main.mdb", ""},
        {d + "/main.mdb-wal", ""},
        {d + "/main.mdb-shm", ""},
        {d + "/2011-07.mdb-journal", ""},
        {d + "/2031-01.mdb", ""},  // a month still to come
        {d + "/MAIN.MDB", ""},
        {"2011-07.mdb", d},
        {"./sub/../main.mdb", d},
        {"data-link/2011-07.mdb", aside.string()},
        {(aside / "data-link" / "main.mdb").string(), ""},
        {(aside / "month-link.csv").string(), ""},
        {(aside / "dangling.csv").string(), ""},
        {(aside / "hard.csv").string(), ""},
    };
    // Allowed: a suffix after ".mdb", a one-digit month, a subdirectory, and the same name outside
    // the data directory.
    const Case allowed[] = {
        {d + "/report.csv", ""},         {d + "/main.mdb.csv", ""}, {d + "/2011-07.mdb.bak", ""},
        {d + "/2011-7.mdb", ""},         {d + "/sub/main.mdb", ""}, {(aside / "main.mdb").string(), ""},
        {"2011-07.mdb", aside.string()},
    };
    const std::string file = MakeTable(1);
    TmeasMemStream s(bundle_.get());
    ASSERT_TRUE(s.OpenFile(file));
    // The sorted listing before and after proves that refused attempts created nothing in the data
    // directory.
    auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(data)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto names = listing();
    // Snapshots of both databases show that refused targets left their contents unchanged.
    const std::string month = Slurp(data / "2011-07.mdb"), config = Slurp(data / "main.mdb");
    const fs::path cwd = fs::current_path();
    for (const Case& c : refused) {
        if (!c.cwd.empty()) fs::current_path(c.cwd);
        std::string error;
        // Both the check and the export must refuse, and the check's error must contain the path
        // as given.
        EXPECT_EQ(CheckExportTarget(c.path, bundle_->DataDir(), error), -1) << c.path;
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        error.clear();
        EXPECT_EQ(ExportTableToFile(s, c.path, bundle_->DataDir(), TExportType::Csv, 0, {}, error), -1)
            << c.path;
        EXPECT_FALSE(error.empty());
        // Restores the start directory so the next case resolves from it.
        fs::current_path(cwd);
    }
    EXPECT_EQ(listing(), names);
    EXPECT_EQ(Slurp(data / "2011-07.mdb"), month);
    EXPECT_EQ(Slurp(data / "main.mdb"), config);
    for (const Case& c : allowed) {
        if (!c.cwd.empty()) fs::current_path(c.cwd);
        std::string error;
        EXPECT_EQ(CheckExportTarget(c.path, bundle_->DataDir(), error), 0) << c.path << ": " << error;
        EXPECT_EQ(ExportTableToFile(s, c.path, bundle_->DataDir(), TExportType::Csv, 0, {}, error), 0)
            << c.path;
        // rfind with position 0 checks that the file begins with the header.
        EXPECT_EQ(Slurp(c.path).rfind("Date and time,", 0), 0u) << c.path;
        fs::remove(c.path);
        fs::current_path(cwd);
    }
    // A month name with a journal suffix matches. A doubled suffix or a prefix before the month
    // does not.
    EXPECT_TRUE(IsDataDirDatabaseName("1999-12.mdb-wal"));
    EXPECT_FALSE(IsDataDirDatabaseName("main.mdb-wal-shm"));
    EXPECT_FALSE(IsDataDirDatabaseName("x2011-07.mdb"));
    std::filesystem::remove(file);
}

TEST(ReportExport, SeparatorsAndProposedName) {
    EXPECT_EQ(ExportSeparators(TExportType::Csv, 0, ".").field, ",");
    // When the decimal separator is ",", fields are split by ";" instead of ",".
    EXPECT_EQ(ExportSeparators(TExportType::Csv, 0, ",").field, ";");
    EXPECT_EQ(ExportSeparators(TExportType::Txt, 0, ",").field, "\t");
    EXPECT_EQ(ExportSeparators(TExportType::Csv, 0, ".").dateTime, " ");
    // SeparateDateTime splits date and time with the field separator; otherwise a space joins
    // them.
    EXPECT_EQ(ExportSeparators(TExportType::Txt, kRepOptSeparateDateTime, ".").dateTime, "\t");
    EXPECT_EQ(
        ProposedExportFileName(EncodeDateTime(2011, 7, 14, 9, 30, 0), EncodeDateTime(2011, 7, 14, 17, 30, 0)),
        "Quillo 110714_0930-110714_1730");
    // The filter alternates a description and a pattern, separated by "|".
    EXPECT_EQ(ExportDialogFilter(), "CSV File (*.csv)|*.csv|Text report file (*.txt)|*.txt");
    // The program runs with the C numeric locale; the user's separator comes from the environment.
    EXPECT_FALSE(UserDecimalSeparator().empty());
}
