// The generator tool: descriptions become files and drive folder trees the reader accepts.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "ZtrTestUtil.h"
#include "common/TestFiles.h"

namespace {

// The description is written to a temporary file and handed to the generator executable through
// the shell. The test then reads both generated files back: once by walking their records and once
// by opening the second file for its device information.
TEST(ZtrGenerator, DescriptionWritesADriveTree) {
    ztrtest::TempDir dir;
    const auto description = dir.path() / "drive.txt";
    std::ofstream(description) << R"(# one logger, two files
file {serial}.ZTR/20250112.DAT/01_02_03.DAT
device type=107 channels=2 serial=0x00A100B3 readtime=790009999
config number=0 decimals=1,2
stream first=1 conf=0
records count=30 time=790000000 step=60 mask=0x0003 values=100,200

file {serial}.ZTR/20250113.DAT/04_05_06.DAT
device type=122 channels=1 serial=0x00A100B3 readtime=790099999
config number=0 low=0 high=1000
stream first=1 conf=0
record time=790090000 mask=0x01 values=16384
)";
    // Each path is wrapped in single quotes so that a temporary path containing spaces survives
    // the shell. Standard output is thrown away, so only the exit status is checked.
    const std::string command = std::string("'") + ZTRGEN_PATH + "' '" + description.string() + "' '" +
                                (dir.path() / "drive").string() + "' > /dev/null";
    // std::system returns 0 only when the shell ran the command and the generator exited with
    // status 0.
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The top folder comes from the description's {serial} placeholder, in the form that
    // SerialDisplay produces for 0x00A100B3 further down.
    const auto first = dir.path() / "drive/00A1P0B3.ZTR/20250112.DAT/01_02_03.DAT";
    const auto second = dir.path() / "drive/00A1P0B3.ZTR/20250113.DAT/04_05_06.DAT";
    ASSERT_TRUE(std::filesystem::is_regular_file(first));
    ASSERT_TRUE(std::filesystem::is_regular_file(second));

    // WalkBytes opens the bytes and delivers every record. The 30 records come from the single
    // `records count=30` line.
    auto records = ztrtest::WalkBytes(quillo::testutil::ReadFileBytes(first));
    ASSERT_EQ(records.size(), 30u);
    // The records line starts at 790000000 and steps 60, so record 29 is at 790000000 + 1740.
    EXPECT_EQ(records[29].time, 790000000u + 29 * 60);
    // The values 129 and 229 are 100 + 29 and 200 + 29, so each record of the line adds one to
    // each value. The third word packs the configured decimals 1 and 2 at two bits per channel: 1
    // | 2 << 2 = 9.
    EXPECT_EQ(records[29].values, (std::vector<std::uint16_t>{129, 229, 1 | 2 << 2}));
    records = ztrtest::WalkBytes(quillo::testutil::ReadFileBytes(second));
    ASSERT_EQ(records.size(), 1u);
    // The second file's device type 122 with low=0 and high=1000 scales the raw 16384 to 500, the
    // same case KindOneScalesChannelValues checks.
    EXPECT_EQ(records[0].values[0], 500);

    const auto bytes = quillo::testutil::ReadFileBytes(second);
    ZTRfile* file = OpenZTRmemory(bytes.data(), bytes.size(), 0);
    ASSERT_NE(file, nullptr);
    // Unary plus turns the field into a plain integer value before EXPECT_EQ takes its arguments
    // by reference.
    EXPECT_EQ(+GetDevInfo(file)->ReadTime, 790099999u);
    CloseZTRfile(&file);
}

// The example description next to the corpus folder yields four files. The first three walk to
// 240, 240 and 100 records, and the fourth names a device type the reader refuses.
TEST(ZtrGenerator, ExampleDriveDescriptionGenerates) {
    std::ifstream in(std::string(ZTRDAT_CORPUS_DIR) + "/../drive-example.txt");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Empty text means the example file could not be read, so the test stops before the generator
    // runs on nothing.
    ASSERT_FALSE(text.empty());
    ztrtest::TempDir dir;
    const auto files = ztrgen::GenerateFromDescription(text, dir.path());
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0], dir.path() / "00A1P0B3.ZTR/20250112.DAT/08_00_00.DAT");
    EXPECT_EQ(ztrtest::WalkBytes(quillo::testutil::ReadFileBytes(files[0])).size(), 240u);
    EXPECT_EQ(ztrtest::WalkBytes(quillo::testutil::ReadFileBytes(files[1])).size(), 240u);
    EXPECT_EQ(ztrtest::WalkBytes(quillo::testutil::ReadFileBytes(files[2])).size(), 100u);
    EXPECT_EQ(OpenZTRfile(files[3].c_str()), nullptr);  // type 87
}

// Every malformed description must throw std::runtime_error, and its message must name the line at
// fault.
TEST(ZtrGenerator, BadDescriptionsAreReportedWithTheirLine) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"device type=107\n", "line 1"},
        {"file a\nrecord time=1\n", "line 2: records need a stream line first"},
        {"file a\nstream\nrecord time=1 mask=0x3 values=1\n", "line 3: one value per set mask bit"},
        {"file a\nstream\nrecord time=1 mask=0x0x\n", "line 3: bad number for mask"},
        {"file a\nbogus\n", "line 2: unknown line"},
        {"file a\nstream\ndamage page=7 badcrc\n", "line 3: no page with that number"},
    };
    ztrtest::TempDir dir;
    for (const auto& c : cases) {
        try {
            ztrgen::GenerateFromDescription(c.text, dir.path());
            // This is reached only when the generator accepted a description that should have been
            // refused.
            ADD_FAILURE() << c.text;
        } catch (const std::runtime_error& e) {
            // A substring match, so the message may carry more text around the expected part.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(ztrgen::SerialDisplay(0x00A100B3), "00A1P0B3");
    EXPECT_EQ(ztrgen::SerialDisplay(0x12345678), "1234P5678");
}

// The committed seed corpus is what the generator writes today, and the reader gets through
// every seed.
TEST(ZtrGenerator, CommittedSeedCorpusIsCurrent) {
    // The seed corpus is regenerated into a temporary folder and compared byte for byte with the
    // committed files. A generator change that alters any seed fails here until the corpus is
    // committed again.
    ztrtest::TempDir dir;
    const auto written = ztrgen::WriteSeedCorpus(dir.path());
    const std::filesystem::path committed = ZTRDAT_CORPUS_DIR;
    for (const auto& path : written) {
        SCOPED_TRACE(path.filename().string());
        EXPECT_EQ(quillo::testutil::ReadFileBytes(path),
                  quillo::testutil::ReadFileBytes(committed / path.filename()));
        // The walk's result is dropped; only failures raised inside WalkBytes count against the
        // test.
        ztrtest::WalkBytes(quillo::testutil::ReadFileBytes(path));
    }
    std::size_t count = 0;
    // A bool adds as 0 or 1, so only regular files are counted. A committed seed that the
    // generator no longer writes makes the counts differ.
    for (const auto& entry : std::filesystem::directory_iterator(committed)) count += entry.is_regular_file();
    EXPECT_EQ(count, written.size());
}

}  // namespace
