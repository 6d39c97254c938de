// The search for data files and their import through the measurement writer.

#include <unistd.h>

#include <algorithm>

#include "ImportTestUtil.h"
#include "core/Identifiers.h"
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
    // Listed by name but refused by the library: too short to hold the information block.
    LoggerFile tiny = a;
    tiny.serial = 0x00050005;
    tiny.count = 3;
    Write({tiny});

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
    // What an import ended by a crash leaves: the file named in the journal, the device
    // installed, part of the records committed, the file not recorded.
    TUnitV4& dev = bundle_->Units().AddFromTypeWord(MakeTypeWord(107, 4), -1);
    dev.SetSerialNumber(static_cast<std::int32_t>(f.serial));
    ASSERT_EQ(dev.Store(), 0);
    TImportJournal journal(data_);
    ASSERT_TRUE(journal.Begin(f.serial, f.readTime));
    ASSERT_TRUE(journal.Pending(f.serial, f.readTime));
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
    const RowStats rows = CountRows(data_);
    EXPECT_EQ(rows.rows, 500);
    EXPECT_EQ(rows.distinct, 500);
    EXPECT_EQ(DataFileRows(*bundle_, data_), 1);
    EXPECT_FALSE(journal.Pending(f.serial, f.readTime));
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
    EXPECT_TRUE(fs::exists(data_ / "import.pending"));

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
