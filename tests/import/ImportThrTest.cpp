// The search for data files and their import through the measurement writer.

#include <SQLiteCpp/Database.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "ImportTestUtil.h"
#include "common/TestFiles.h"
#include "core/Identifiers.h"
#include "core/LoggerTime.h"
#include "import/ZTRdat.h"

namespace quillo::test {
namespace {

TEST(FolderLayout, NamesOfDataFilesAndFolders) {
    struct Case {
        const char* name;
        bool file, folder;
    } cases[] = {
        {"08_00_00.DAT", true, false},   {"08_00_00.dat", true, false},      {"8_00_00.DAT", false, false},
        {"08_00_00.DATX", false, false}, {"08-00-00.DAT", false, false},     {"aa_00_00.DAT", false, false},
        {"20250112.DAT", false, true},   {"20250112.dat", false, true},      {"2025011.DAT", false, false},
        {"2025011A.DAT", false, false},  {"00A1P0B3.ZTR", false, true},      {"00a1p0b3.ztr", false, true},
        {"FFFFPFFF.ZTR", false, true},   {"00A1P0B3.DAT", false, false},     {"00G1P0B3.ZTR", false, false},
        {"00A1X0B3.ZTR", false, false},  {"00A1P0B3.ZTR.bak", false, false}, {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsDataFileName(c.name), c.file) << c.name;
        EXPECT_EQ(IsDataFolderName(c.name), c.folder) << c.name;
    }
}

class ImportThrTest : public ImportFixture {
protected:
    TUnitV4* Device(std::uint32_t serial) {
        return bundle_->Units().FindBySerial(static_cast<std::int32_t>(serial));
    }
    int IdOf(std::uint32_t serial) { return Device(serial) ? Device(serial)->IDPhDev() : -1; }
};

TEST_F(ImportThrTest, SearchFollowsTheDriveLayoutOnly) {
    LoggerFile a;  // 00A1P0B3
    a.count = 300;
    const fs::path first = Write({a}).front();
    ASSERT_EQ(first, drive_ / "00A1P0B3.ZTR/20250112.DAT/08_00_00.DAT");
    ASSERT_GE(fs::file_size(first), kInfoOnlyBytes);
    LoggerFile b = a;  // another logger, in lower case folders and in the root
    b.serial = 0x00020001;
    b.readTime = a.readTime + 100;
    const fs::path other = Write({b}, root_ / "gen").front();
    fs::create_directories(drive_ / "0002p001.ztr/20250113.dat");
    fs::copy_file(other, drive_ / "0002p001.ztr/20250113.dat/09_30_00.dat");
    fs::copy_file(other, drive_ / "10_00_00.DAT");
    // Not searched: files outside the layout, folders with other names, folder links.
    fs::create_directories(drive_ / "backup/20250112.DAT");
    fs::copy_file(other, drive_ / "backup/20250112.DAT/11_00_00.DAT");
    fs::copy_file(other, drive_ / "00A1P0B3.ZTR/notes.DAT");
    fs::create_directories(root_ / "elsewhere/20250114.DAT");
    fs::copy_file(other, root_ / "elsewhere/20250114.DAT/12_00_00.DAT");
    fs::create_directory_symlink(root_ / "elsewhere/20250114.DAT", drive_ / "00A1P0B3.ZTR/20250114.DAT");
    // Listed by name but refused by the library: its device information is damaged.
    LoggerFile damaged = a;
    damaged.serial = 0x00050005;
    const fs::path damagedFile = Write({damaged}).front();
    auto damagedBytes = quillo::testutil::ReadFileBytes(damagedFile);
    damagedBytes[kDevInfoOffset + 4] ^= 0xFF;  // the channel count, under the block's CRC
    ztrgen::WriteFile(damagedFile, damagedBytes);

    const auto found = Search(drive_);
    ASSERT_EQ(found.size(), 2u);
    // The root's own files come first, then the sub-folders in name order.
    EXPECT_EQ(found[0].serialText, "0002P001");
    EXPECT_EQ(found[0].serial, 0x00020001u);
    ASSERT_EQ(found[0].files.size(), 2u);
    EXPECT_EQ(found[0].files[0].fileName, (drive_ / "10_00_00.DAT").string());
    EXPECT_EQ(found[0].files[1].fileName, (drive_ / "0002p001.ztr/20250113.dat/09_30_00.dat").string());
    EXPECT_EQ(found[1].serialText, "00A1P0B3");
    ASSERT_EQ(found[1].files.size(), 1u);
    EXPECT_EQ(found[1].files[0].fileName, first.string());
    EXPECT_EQ(found[1].files[0].info.ReadTime, a.readTime);
    EXPECT_EQ(found[1].files[0].info.MBIdent, 107);
    EXPECT_EQ(found[1].device, nullptr);  // mapped by the import
    EXPECT_EQ(thread_->UnreadableCount(), 0);
    EXPECT_EQ(log_.Alarms(), 0);  // passing over what is not searched or not a data file is silent

    // The two copies of one file are one file.
    Import();
    const auto imported = thread_->DevFiles();
    EXPECT_TRUE(imported[0].files[0].isNew);
    EXPECT_FALSE(imported[0].files[1].isNew);
    EXPECT_EQ(thread_->NewFileCount(), 2);
    EXPECT_EQ(CountRows(data_).perDevice[imported[0].device->IDPhDev()], b.count);

    // A second search replaces the list; a folder that does not exist finds nothing.
    EXPECT_TRUE(Search(drive_ / "00A1P0B3.ZTR").size() == 1u);
    EXPECT_TRUE(Search(root_ / "missing").empty());
}

TEST_F(ImportThrTest, SameDriveTwiceStoresEveryRecordOnce) {
    LoggerFile a1, a2, b;
    a1.count = 240;
    a2 = a1;
    a2.day = "20250113";
    a2.readTime = a1.readTime + 86400;
    a2.firstTime = a1.firstTime + 240 * 360;
    a2.count = 200;
    b.serial = 0x00020001;
    b.type = 122;
    b.channels = 2;
    b.mask = "0x03";
    b.values = "16384,8192";
    b.count = 150;
    b.name = "09_30_00";
    Write({a1, a2, b});

    SearchAndImport(drive_);
    ASSERT_NE(Device(0x00A100B3), nullptr);
    ASSERT_NE(Device(0x00020001), nullptr);
    const std::string nameA = Device(0x00A100B3)->Name(), nameB = Device(0x00020001)->Name();
    EXPECT_EQ(log_.Texts(),
              (std::vector<std::string>{
                  "Data loading has been started (file).",
                  "150 records (of 1 files) have been loaded from device \"" + nameB + "\" [SN: 0002P001]",
                  "440 records (of 2 files) have been loaded from device \"" + nameA + "\" [SN: 00A1P0B3]",
                  "Data loading finished (file).",
              }));
    EXPECT_EQ(thread_->NewFileCount(), 3);
    EXPECT_EQ(thread_->ImportedFileCount(), 3);
    EXPECT_EQ(thread_->FailedFileCount(), 0);
    EXPECT_EQ(ui_.Count("ConfigChanged"), 1u);
    for (const auto& d : thread_->DevFiles()) {
        EXPECT_NE(d.device, nullptr);
        for (const auto& f : d.files) EXPECT_TRUE(f.isNew);
    }
    // Recorded files are committed: the rows are there before anything else is stopped.
    RowStats rows = CountRows(data_);
    EXPECT_EQ(rows.rows, 590);
    EXPECT_EQ(rows.distinct, 590);
    EXPECT_EQ(rows.perDevice[IdOf(0x00A100B3)], 440);
    EXPECT_EQ(rows.perDevice[IdOf(0x00020001)], 150);
    EXPECT_EQ(DataFileRows(*bundle_, data_), 3);
    EXPECT_FALSE(fs::exists(data_ / "import.pending"));

    // Again, also after a restart of the program: nothing new.
    log_.Clear();
    Restart();
    SearchAndImport(drive_);
    EXPECT_EQ(log_.Texts(), (std::vector<std::string>{
                                "Data loading has been started (file).",
                                "No new data found from device: \"" + nameB + "\"   [SN: 0002P001]",
                                "No new data found from device: \"" + nameA + "\"   [SN: 00A1P0B3]",
                                "Data loading finished (file).",
                            }));
    EXPECT_EQ(thread_->NewFileCount(), 0);
    EXPECT_EQ(thread_->ImportedFileCount(), 0);
    Stop();
    rows = CountRows(data_);
    EXPECT_EQ(rows.rows, 590);
    EXPECT_EQ(DataFileRows(*bundle_, data_), 3);
    EXPECT_EQ(bundle_->Units().Count(), 2u);
}

// The event line counts the records the writer committed, and those it found stored already:
// a file whose records are stored but that cannot be recorded as imported, then the same drive
// again once it can.
TEST_F(ImportThrTest, EventLinesCountWhatWasStored) {
    LoggerFile a1, a2;
    a1.count = 240;
    a2 = a1;
    a2.day = "20250113";
    a2.readTime = a1.readTime + 86400;
    a2.firstTime = a1.firstTime + 240 * 360;
    a2.count = 250;
    Write({a1, a2});
    {
        SQLite::Database main((data_ / "main.mdb").string(), SQLite::OPEN_READWRITE);
        main.exec(
            "CREATE TRIGGER refuse BEFORE INSERT ON dataFiles BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    SearchAndImport(drive_);
    const std::string name = Device(a1.serial)->Name();
    const std::string loaded =
        " records (of 2 files) have been loaded from device \"" + name + "\" [SN: 00A1P0B3]";
    EXPECT_EQ(CountRows(data_).rows, 490);
    auto texts = log_.Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "490" + loaded), texts.end())
        << ::testing::PrintToString(texts);
    const auto alarms = log_.AlarmTexts();
    ASSERT_EQ(alarms.size(), 2u);
    EXPECT_NE(alarms[0].find("could not be recorded as imported"), std::string::npos) << alarms[0];
    EXPECT_EQ(thread_->FailedFileCount(), 2);

    {
        SQLite::Database main((data_ / "main.mdb").string(), SQLite::OPEN_READWRITE);
        main.exec("DROP TRIGGER refuse");
    }
    log_.Clear();
    SearchAndImport(drive_);
    texts = log_.Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "0" + loaded + "; 490 records were stored already."),
              texts.end())
        << ::testing::PrintToString(texts);
    EXPECT_EQ(log_.Alarms(), 0);
    EXPECT_EQ(DataFileRows(*bundle_, data_), 2);
    EXPECT_EQ(CountRows(data_).rows, 490);
}

TEST_F(ImportThrTest, LoggersAreMatchedBySerialOrInstalledWithoutAddress) {
    // Installed on the bus: found by its serial number, keeps its address.
    TUnitV4& onBus = bundle_->Units().AddFromTypeWord(MakeTypeWord(107, 4), 5);
    onBus.SetSerialNumber(0x00A100B3);
    ASSERT_EQ(onBus.Store(), 0);
    // Deleted: does not count, the logger is installed again.
    TUnitV4& gone = bundle_->Units().AddFromTypeWord(MakeTypeWord(87, 1), 6);
    gone.SetSerialNumber(0x000300A0);
    gone.MarkDeleted();
    ASSERT_EQ(gone.Store(), 0);

    LoggerFile a, c, u;
    a.count = 200;
    c.serial = 0x000300A0;
    c.type = 87;
    c.channels = 1;
    c.mask = "0x01";
    c.values = "1234";
    c.count = 200;
    u.serial = 0x00090009;  // a type the catalogue does not know
    u.type = 99;
    u.channels = 3;
    u.mask = "0x07";
    u.values = "1,2,3";
    u.count = 200;
    Write({a, c, u});
    SearchAndImport(drive_);
    const int onBusId = onBus.IDPhDev(), goneId = gone.IDPhDev();

    Restart();  // what was stored, not only what is in memory
    const auto devices = bundle_->Units().Devices(true);
    ASSERT_EQ(devices.size(), 4u);
    TUnitV4* a2 = Device(0x00A100B3);
    ASSERT_NE(a2, nullptr);
    EXPECT_EQ(a2->IDPhDev(), onBusId);
    EXPECT_EQ(a2->Address(), 5);
    TUnitV4* c2 = Device(0x000300A0);
    ASSERT_NE(c2, nullptr);
    EXPECT_NE(c2->IDPhDev(), goneId);
    EXPECT_EQ(c2->Address(), -1);
    EXPECT_EQ(&c2->Type(), &types_->TypeByWord(MakeTypeWord(87, 1)));  // the logger's own type
    TUnitV4* u2 = Device(0x00090009);
    ASSERT_NE(u2, nullptr);
    EXPECT_EQ(u2->Address(), -1);
    EXPECT_EQ(&u2->Type(), &types_->TypeByWord(MakeTypeWord(99, 3)));  // the catalogue's fallback
    Stop();
    RowStats rows = CountRows(data_);
    EXPECT_EQ(rows.perDevice[a2->IDPhDev()], 200);
    EXPECT_EQ(rows.perDevice[c2->IDPhDev()], 200);
    EXPECT_EQ(rows.perDevice[u2->IDPhDev()], 200);
}

TEST_F(ImportThrTest, FileLargerThanTheWritersQueue) {
    LoggerFile big;
    big.count = 3500;
    big.step = 60;
    Write({big});
    SearchAndImport(drive_);
    EXPECT_EQ(thread_->RecordCount(), 3500);
    const RowStats rows = CountRows(data_);
    EXPECT_EQ(rows.rows, 3500);
    EXPECT_EQ(rows.distinct, 3500);
}

TEST_F(ImportThrTest, FileCutShortIsCompletedWithoutDuplicates) {
    LoggerFile f;
    f.count = 500;
    const fs::path file = Write({f}).front();
    // What an import ended by a crash leaves: the device installed, part of the records
    // committed, the file not recorded; and the journal an earlier version kept.
    TUnitV4& dev = bundle_->Units().AddFromTypeWord(MakeTypeWord(107, 4), -1);
    dev.SetSerialNumber(static_cast<std::int32_t>(f.serial));
    ASSERT_EQ(dev.Store(), 0);
    std::ofstream(data_ / "import.pending") << f.serial << ' ' << f.readTime << '\n';
    {
        TDBwriteMan writer(data_);
        TZTRdat ztr;
        ASSERT_TRUE(ztr.Open(file.string()));
        TDBMeasRec rec;
        rec.IDDev = static_cast<std::int16_t>(dev.IDPhDev());
        int n = 0;
        for (bool more = ztr.FirstRecord(rec); more && n < 123; more = ztr.NextRecord(rec), ++n)
            ASSERT_EQ(writer.EnqueueAndWake(rec), 0);
    }
    ASSERT_EQ(CountRows(data_).rows, 123);

    SearchAndImport(drive_);
    EXPECT_EQ(log_.Alarms(), 0);
    const auto texts = log_.Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "377 records (of 1 files) have been loaded from device \"" + dev.Name() +
                            "\" [SN: 00A1P0B3]; 123 records were stored already."),
              texts.end())
        << ::testing::PrintToString(texts);
    const RowStats rows = CountRows(data_);
    EXPECT_EQ(rows.rows, 500);
    EXPECT_EQ(rows.distinct, 500);
    EXPECT_EQ(DataFileRows(*bundle_, data_), 1);
    EXPECT_FALSE(fs::exists(data_ / "import.pending"));
}

TEST_F(ImportThrTest, FileWhoseRecordsAreNotStoredIsImportedAgainLater) {
    LoggerFile f;
    f.count = 300;
    Write({f});
    // A month file that cannot be made: the writer refuses its records.
    fs::create_directories(data_ / "2025-01.mdb");
    SearchAndImport(drive_);
    EXPECT_EQ(thread_->FailedFileCount(), 1);
    EXPECT_GE(log_.Alarms(), 1);
    EXPECT_EQ(DataFileRows(*bundle_, data_), 0);

    fs::remove(data_ / "2025-01.mdb");
    log_.Clear();
    Restart();
    SearchAndImport(drive_);
    EXPECT_EQ(thread_->FailedFileCount(), 0);
    EXPECT_EQ(log_.Alarms(), 0);
    const RowStats rows = CountRows(data_);
    EXPECT_EQ(rows.rows, 300);
    EXPECT_EQ(rows.distinct, 300);
    EXPECT_EQ(DataFileRows(*bundle_, data_), 1);
}

TEST_F(ImportThrTest, FileShorterThanTheInformationBlockIsListedAndImported) {
    LoggerFile few, many;
    few.serial = 0x00050005;
    few.count = 5;
    many.count = 300;
    const auto files = Write({few, many});
    ASSERT_LT(fs::file_size(files[0]), kInfoOnlyBytes);
    ASSERT_GT(fs::file_size(files[1]), kInfoOnlyBytes);

    const auto found = Search(drive_);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].serial, few.serial);
    EXPECT_EQ(found[0].files.at(0).info.ReadTime, few.readTime);
    Import();
    EXPECT_EQ(log_.Alarms(), 0);
    RowStats rows = CountRows(data_);
    EXPECT_EQ(rows.perDevice[IdOf(few.serial)], 5);
    EXPECT_EQ(rows.perDevice[IdOf(many.serial)], 300);
    EXPECT_EQ(DataFileRows(*bundle_, data_), 2);
}

// A data file cut short (a drive pulled while the logger wrote, a copy broken off) imports the
// records it holds, says so, and stays unrecorded, so that its complete copy still imports the rest.
TEST_F(ImportThrTest, FileCutShortImportsWhatItHoldsAndItsCompleteCopyTheRest) {
    LoggerFile f;
    const fs::path file = Write({f}).front();
    const auto complete = quillo::testutil::ReadFileBytes(file);
    // The logger's first data pages written again after the complete ones, the write broken
    // off: one record of logger time 0 without values in each.
    auto rewritten = complete;
    std::vector<ztrgen::Page> pages;
    for (std::uint16_t number : {1, 2, 3}) {
        ztrgen::Page p;
        p.number = number;
        p.baseTime = 0;
        p.used = 4;
        p.data[2] = 4;
        pages.push_back(p);
    }
    const auto tail = ztrgen::FileBytes({ztrgen::PagesSection(pages)});
    rewritten.insert(rewritten.end(), tail.begin(), tail.end() - 100);

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"first 3000 bytes", {complete.begin(), complete.begin() + 3000}},
        {"first data pages rewritten and cut off", rewritten},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        log_.Clear();
        ztrgen::WriteFile(file, c.bytes);
        int holds = 0;
        {
            TZTRdat ztr;
            ASSERT_TRUE(ztr.Open(file.string()));
            ASSERT_TRUE(ztr.Truncated());
            TDBMeasRec rec;
            for (bool more = ztr.FirstRecord(rec); more; more = ztr.NextRecord(rec)) ++holds;
        }
        ASSERT_GT(holds, 100);
        ASSERT_LE(holds, f.count);

        SearchAndImport(drive_);
        EXPECT_EQ(thread_->FailedFileCount(), 0);
        RowStats rows = CountRows(data_);
        EXPECT_EQ(rows.rows, holds);
        EXPECT_EQ(rows.distinct, holds);
        EXPECT_DOUBLE_EQ(rows.firstDate, LoggerTimeToDateTime(f.firstTime));
        const auto alarms = log_.AlarmTexts();
        ASSERT_EQ(alarms.size(), 1u);
        EXPECT_NE(alarms[0].find(file.string()), std::string::npos) << alarms[0];
        EXPECT_EQ(DataFileRows(*bundle_, data_), 0);

        // The complete copy: the rest, nothing twice, and now the file is recorded.
        ztrgen::WriteFile(file, complete);
        log_.Clear();
        Restart();
        SearchAndImport(drive_);
        EXPECT_EQ(log_.Alarms(), 0);
        rows = CountRows(data_);
        EXPECT_EQ(rows.rows, f.count);
        EXPECT_EQ(rows.distinct, f.count);
        EXPECT_EQ(DataFileRows(*bundle_, data_), 1);
    }
}

TEST_F(ImportThrTest, LoggerThatCannotBeStoredGetsNoRows) {
    LoggerFile installed, met;
    met.serial = 0x00060006;
    met.count = 120;
    Write({installed, met});
    TUnitV4& dev = bundle_->Units().AddFromTypeWord(MakeTypeWord(107, 4), -1);
    dev.SetSerialNumber(static_cast<std::int32_t>(installed.serial));
    ASSERT_EQ(dev.Store(), 0);
    const int installedId = dev.IDPhDev();
    // The configuration can no longer be written (a write-protected main.mdb).
    ASSERT_EQ(bundle_->Database().OpenDB(bundle_->MainDBPath(), true), 0);

    SearchAndImport(drive_);
    EXPECT_EQ(Device(met.serial), nullptr);
    RowStats rows = CountRows(data_);
    EXPECT_EQ(rows.rows, installed.count);  // only under the identifier that is stored
    EXPECT_EQ(rows.perDevice[installedId], installed.count);
    bool named = false;
    for (const auto& text : log_.AlarmTexts())
        named = named || text.find("[SN: 0006P006]") != std::string::npos;
    EXPECT_TRUE(named);
    // Its file, and the other file that could not be recorded as imported.
    EXPECT_EQ(thread_->FailedFileCount(), 2);
    EXPECT_EQ(DataFileRows(*bundle_, data_), 0);

    // Writable again: the next import installs the logger and loads its file.
    log_.Clear();
    Restart();
    SearchAndImport(drive_);
    EXPECT_EQ(log_.Alarms(), 0);
    ASSERT_NE(Device(met.serial), nullptr);
    rows = CountRows(data_);
    EXPECT_EQ(rows.perDevice[IdOf(met.serial)], met.count);
    EXPECT_EQ(rows.perDevice[installedId], installed.count);
    EXPECT_EQ(rows.rows, installed.count + met.count);
    EXPECT_EQ(DataFileRows(*bundle_, data_), 2);
}

TEST_F(ImportThrTest, EntriesThatCannotBeReadAreNamedAndTheRestImported) {
    LoggerFile f;
    const fs::path good = Write({f}).front();
    const fs::path day = good.parent_path();
    const fs::path loop = day / "09_00_00.DAT", dangling = day / "10_00_00.DAT";
    fs::create_symlink(loop.filename(), loop);
    fs::create_symlink(root_ / "gone.DAT", dangling);

    const auto found = Search(drive_);
    EXPECT_EQ(thread_->UnreadableCount(), 2);
    const auto alarms = log_.AlarmTexts();
    ASSERT_EQ(alarms.size(), 2u);
    EXPECT_NE(alarms[0].find(loop.string()), std::string::npos) << alarms[0];
    EXPECT_NE(alarms[1].find(dangling.string()), std::string::npos) << alarms[1];
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(found[0].files.size(), 1u);
    Import();
    EXPECT_EQ(CountRows(data_).rows, f.count);
    EXPECT_EQ(DataFileRows(*bundle_, data_), 1);
}

TEST_F(ImportThrTest, StoppingDuringAnImportLeavesNoWaiterBehind) {
    LoggerFile big;
    big.count = 20000;
    big.step = 30;
    Write({big});
    Search(drive_);
    thread_->RequestImport();
    thread_.reset();  // ends the import wherever it is, a wait for the writer included
    Stop();
    RowStats rows = CountRows(data_);
    EXPECT_EQ(rows.rows, rows.distinct);
    EXPECT_LE(rows.rows, 20000);
    // Whatever was cut short is completed by the next import.
    Restart();
    SearchAndImport(drive_);
    Stop();
    rows = CountRows(data_);
    EXPECT_EQ(rows.rows, 20000);
    EXPECT_EQ(rows.distinct, 20000);
}

}  // namespace
}  // namespace quillo::test
