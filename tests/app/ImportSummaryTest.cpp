// The import dialog's closing summary from what the import thread reports.

#include <gtest/gtest.h>

#include <vector>

#include "app/ImportSummary.h"
#include "model/TypeCatalog.h"
#include "model/Units.h"

using namespace quillo;

namespace {

// A logger with newFiles new and oldFiles already imported files; device null when it could not
// be stored.
TdevFile Logger(TUnitV4* device, int newFiles, int oldFiles = 0) {
    TdevFile d;
    d.device = device;
    for (int i = 0; i < newFiles + oldFiles; ++i) {
        TztrDatFile f;
        f.isNew = i < newFiles;
        d.files.push_back(f);
    }
    return d;
}

}  // namespace

TEST(ImportSummary, CountsAndResult) {
    const TTypeV4 type(99, 0x0199, "custom");
    TUnitV4 stored(nullptr, 3, 1, type);
    using R = TImportSummary::Result;
    struct Case {
        const char* name;
        std::vector<TdevFile> devFiles;
        int imported, failed;
        int written, shownFailed;
        R result;
    };
    const std::vector<Case> cases = {
        {"nothing found", {}, 0, 0, 0, 0, R::NothingNew},
        {"all files already imported", {Logger(&stored, 0, 2)}, 0, 0, 0, 0, R::NothingNew},
        {"all written", {Logger(&stored, 3, 1)}, 3, 0, 3, 0, R::Written},
        // A file started and failed is counted by the thread as imported and as failed.
        {"one started file failed", {Logger(&stored, 3)}, 3, 1, 2, 1, R::Failed},
        // The files of a logger that could not be stored fail without being started.
        {"a logger not stored", {Logger(&stored, 2), Logger(nullptr, 2)}, 2, 2, 2, 2, R::Failed},
        {"only loggers not stored", {Logger(nullptr, 1, 1)}, 0, 1, 0, 1, R::Failed},
    };
    for (const Case& c : cases) {
        const TImportSummary s = SummarizeImport(c.devFiles, c.imported, c.failed);
        EXPECT_EQ(s.written, c.written) << c.name;
        EXPECT_EQ(s.failed, c.shownFailed) << c.name;
        EXPECT_EQ(s.result, c.result) << c.name;
    }
}
