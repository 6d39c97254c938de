#pragma once
// What an ended import of data files tells the user: how many files were written, how many
// failed, and so which of the three results the import dialog shows.

#include <vector>

#include "import/ZtrDatFilesThr.h"

namespace quillo {

struct TImportSummary {
    enum class Result {
        Failed,      // a warning naming the failed files (and the written ones, if any)
        Written,     // the written files
        NothingNew,  // "No new data found !!"
    };
    int written = 0;
    int failed = 0;
    Result result = Result::NothingNew;
};

// devFiles, importedFiles and failedFiles as the import thread reports them once the import ended.
TImportSummary SummarizeImport(const std::vector<TdevFile>& devFiles, int importedFiles, int failedFiles);

}  // namespace quillo
