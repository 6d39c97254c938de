// The library as a deliverable: what it exports and where its diagnostics go.

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "ZtrTestUtil.h"

// Defined in CHeaderUse.c, which is compiled as C. The extern "C" linkage keeps the name unmangled
// so the link finds it.
extern "C" int ztrdat_count_records_c(const void* data, size_t size);

namespace {

// The C helper must walk all 100 records. With a size of 0, OpenZTRmemory fails, and the helper
// reports this as -1.
TEST(ZtrdatLibrary, UsableFromC) {
    ztrgen::StreamBuilder stream(1, 0);
    for (std::uint32_t i = 0; i < 100; ++i) stream.Add(ztrgen::Record{790000000 + i, 0x03, {1, 2}});
    const auto bytes = ztrtest::MakeFile(ztrgen::Device{}, ztrgen::Config{}, stream.Finish());
    EXPECT_EQ(ztrdat_count_records_c(bytes.data(), bytes.size()), 100);
    EXPECT_EQ(ztrdat_count_records_c(bytes.data(), 0), -1);
}

// nm lists the dynamic symbols the shared library defines. The set must equal the nine reader
// entry points exactly, so any extra exported symbol fails the test just as a missing one does.
TEST(ZtrdatLibrary, ExportsOnlyTheReaderFunctions) {
    const std::string command = std::string("nm -D --defined-only '") + ZTRDAT_LIBRARY_PATH + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    std::array<char, 512> line{};
    while (std::fgets(line.data(), line.size(), pipe) != nullptr) {
        std::istringstream in(line.data());
        std::string address, type, name;
        // Each nm line reads as address, type letter and name. A line that does not yield all
        // three fields is skipped.
        if (in >> address >> type >> name) names.insert(name);
    }
    // pclose returns nm's exit status, which is non-zero when nm could not run or could not read
    // the library.
    ASSERT_EQ(pclose(pipe), 0);
    const std::set<std::string> expected{"OpenZTRfile", "OpenZTRfileInfoOnly", "OpenZTRmemory",
                                         "GetDevInfo",  "IsZTRfileTruncated",  "initAnalyser",
                                         "getFirstReg", "getNextReg",          "CloseZTRfile"};
    EXPECT_EQ(names, expected);
}

// Captures what the library writes to stderr and stdout while `action` runs.
template <typename Action>
std::pair<std::string, std::string> Capture(Action action) {
    ztrtest::TempDir dir;
    const auto errPath = dir.path() / "err";
    const auto outPath = dir.path() / "out";
    // Flushing before the descriptors are swapped keeps output that was already buffered from
    // landing in the capture files.
    std::fflush(stderr);
    std::fflush(stdout);
    // Copies of the original descriptors 2 and 1 are kept so the terminal streams can be put back
    // afterwards.
    const int savedErr = dup(2);
    const int savedOut = dup(1);
    FILE* err = std::fopen(errPath.c_str(), "w");
    FILE* out = std::fopen(outPath.c_str(), "w");
    // Redirecting at the descriptor level catches both stdio output and direct writes to
    // descriptors 2 and 1.
    dup2(fileno(err), 2);
    dup2(fileno(out), 1);
    action();
    // A second flush pushes output buffered during `action` into the files before the original
    // descriptors return.
    std::fflush(stderr);
    std::fflush(stdout);
    dup2(savedErr, 2);
    dup2(savedOut, 1);
    close(savedErr);
    close(savedOut);
    std::fclose(err);
    std::fclose(out);
    auto slurp = [](const std::filesystem::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    // The files are read only after fclose, so everything written has reached them.
    return {slurp(errPath), slurp(outPath)};
}

// The same actions, opening and closing a good file and then opening a missing one, run twice.
// Without ZTRDAT_DEBUG, nothing may appear on either stream. With it set to "1", diagnostics go to
// standard error only.
TEST(ZtrdatLibrary, DiagnosticsOnlyOnStandardErrorWhenAsked) {
    ztrtest::TempDir dir;
    ztrgen::StreamBuilder stream(1, 0);
    stream.Add(ztrgen::Record{790000000, 1, {4}});
    const auto file = dir.path() / "a.ZTR";
    ztrgen::WriteFile(file, ztrtest::MakeFile(ztrgen::Device{}, ztrgen::Config{}, stream.Finish()));
    const auto missing = dir.path() / "missing.ZTR";
    auto run = [&] {
        ZTRfile* f = OpenZTRfile(file.c_str());
        CloseZTRfile(&f);
        EXPECT_EQ(OpenZTRfile(missing.c_str()), nullptr);
    };

    unsetenv("ZTRDAT_DEBUG");
    auto quiet = Capture(run);
    EXPECT_EQ(quiet.first, "");
    EXPECT_EQ(quiet.second, "");

    setenv("ZTRDAT_DEBUG", "1", 1);
    auto loud = Capture(run);
    // Unset at once so that later tests in the same process run quiet.
    unsetenv("ZTRDAT_DEBUG");
    EXPECT_EQ(loud.second, "");
    // The size line must carry the file's exact byte count followed by the library's own text,
    // trailing space included.
    EXPECT_NE(loud.first.find(std::to_string(std::filesystem::file_size(file)) + " bytes readed \n"),
              std::string::npos);
    // The file holds a device section of 24 bytes and a pages section of 536 bytes, which is two
    // 268-byte pages: the configuration page and one stream page.
    EXPECT_NE(loud.first.find("section type=  1 section len=24\n"), std::string::npos);
    EXPECT_NE(loud.first.find("section type=128 section len=536\n"), std::string::npos);
    EXPECT_NE(loud.first.find("CRC OK"), std::string::npos);
    // This line comes from the attempt to open the missing file.
    EXPECT_NE(loud.first.find("File error"), std::string::npos);
}

}  // namespace
