// Data-file import benchmark: records per second from data files on disk to committed rows
// (search, reading through the reader library, the writer, each file recorded once its records
// are committed), for 500,000 records in 20 files of four loggers. The baseline is the
// writer-only figure measured in the same run: the same records, already in memory, queued to a
// writer and timed until committed.
// The last line is "RESULT import_ratio=... import_records_per_s=... writer_records_per_s=...".

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchCommon.h"
#include "ZtrGen.h"
#include "import/ZTRdat.h"
#include "import/ZtrDatFilesThr.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"
#include "model/UiLink.h"

using namespace quillo;
using namespace quillo::bench;
namespace fs = std::filesystem;

namespace {

constexpr int kLoggers = 4;
constexpr int kFilesPerLogger = 5;
constexpr int kRecordsPerFile = 25000;
constexpr std::size_t kRecords = std::size_t{kLoggers} * kFilesPerLogger * kRecordsPerFile;

// One file a day per logger, a record every few seconds, five channels each.
std::string DriveDescription() {
    std::string text;
    for (int logger = 0; logger < kLoggers; ++logger) {
        for (int day = 0; day < kFilesPerLogger; ++day) {
            const unsigned start = 789913600u + 86400u * static_cast<unsigned>(day);
            char buf[512];
            std::snprintf(buf, sizeof buf,
                          "file {serial}.ZTR/202501%02d.DAT/08_00_00.DAT\n"
                          "device type=107 channels=5 serial=0x%08X readtime=%u\n"
                          "config number=0 low=0,0,0,0,0 high=2000,2000,2000,2000,2000 decimals=1,1,2,0,1\n"
                          "stream first=1 conf=0\n"
                          "records count=%d time=%u step=3 mask=0x1F values=%d,200,300,400,500\n",
                          12 + day, 0x00200000u + static_cast<unsigned>(logger), start + 86400u,
                          kRecordsPerFile, start, logger * 1000);
            text += buf;
        }
    }
    return text;
}

// The records of every file as the import hands them over (device identifiers 1..kLoggers in
// the order the search finds the loggers).
std::vector<TDBMeasRec> ReadRecords(const std::vector<fs::path>& files) {
    std::vector<TDBMeasRec> recs;
    recs.reserve(kRecords);
    TZTRdat ztr;
    for (const auto& file : files) {
        Check(ztr.Open(file.string()), "cannot open " + file.string());
        TDBMeasRec rec;
        rec.IDDev = static_cast<std::int16_t>(ztr.Info()->SerialNo - 0x00200000u + 1);
        for (bool more = ztr.FirstRecord(rec); more; more = ztr.NextRecord(rec)) recs.push_back(rec);
        ztr.Close();
    }
    return recs;
}

double RunImport(const ScratchDir& scratch, const TTypeListV4& types, const fs::path& drive) {
    const fs::path dir = scratch.Fresh("import");
    TMainDBParamsV4 bundle(types, dir.string() + "/", false);
    Check(bundle.OpenOrCreate() == TMainDBParamsV4::OpenResult::Created, "cannot create main.mdb");
    Check(bundle.LoadAll() == 0, "cannot load main.mdb");
    TRecordingUiLink ui;
    double rate = 0;
    {
        TDBwriteMan writer(dir);
        TztrDatFilesThr thread(bundle, writer, ui);
        const auto t0 = Clock::now();
        thread.RequestSearch(drive.string()).Wait();
        thread.RequestImport().Wait();
        rate = static_cast<double>(kRecords) / Seconds(t0, Clock::now());
        Check(thread.FailedFileCount() == 0 && thread.ImportedFileCount() == kLoggers * kFilesPerLogger,
              "files not imported");
    }
    Check(CountRows(dir) == kRecords, "import row count");
    return rate;
}

double RunWriter(const ScratchDir& scratch, const std::vector<TDBMeasRec>& recs) {
    const fs::path dir = scratch.Fresh("writer");
    const auto t0 = Clock::now();
    WriterInsert(dir, recs);
    const double rate = static_cast<double>(recs.size()) / Seconds(t0, Clock::now());
    Check(CountRows(dir) == recs.size(), "writer row count");
    return rate;
}

}  // namespace

int main() {
    try {
        ScratchDir scratch;
        const fs::path drive = scratch.Fresh("drive");
        auto files = ztrgen::GenerateFromDescription(DriveDescription(), drive);
        Check(files.size() == std::size_t{kLoggers} * kFilesPerLogger, "files not generated");
        std::sort(files.begin(), files.end());  // the search's order
        const auto recs = ReadRecords(files);
        Check(recs.size() == kRecords, "records in the files: " + std::to_string(recs.size()));
        const auto types = TTypeListV4::BuildTypes();

        double writer = 0, import = 0;
        // Best of the rounds, taking turns at going first.
        for (int round = 0; round < 2; ++round) {
            if (round % 2 == 0) {
                writer = std::max(writer, RunWriter(scratch, recs));
                import = std::max(import, RunImport(scratch, *types, drive));
            } else {
                import = std::max(import, RunImport(scratch, *types, drive));
                writer = std::max(writer, RunWriter(scratch, recs));
            }
        }
        std::printf("import: writer only %.0f records/s, import from %d files %.0f records/s, ratio %.3f\n",
                    writer, kLoggers * kFilesPerLogger, import, import / writer);
        std::printf("RESULT import_ratio=%.3f import_records_per_s=%.0f writer_records_per_s=%.0f\n",
                    import / writer, import, writer);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
}
