#include "app/ImportSummary.h"

namespace quillo {

TImportSummary SummarizeImport(const std::vector<TdevFile>& devFiles, int importedFiles, int failedFiles) {
    // Files of loggers that could not be stored count as failed but were never started.
    int unstarted = 0;
    for (const TdevFile& d : devFiles)
        for (const TztrDatFile& f : d.files)
            if (f.isNew && !d.device) ++unstarted;
    TImportSummary summary;
    summary.failed = failedFiles;
    summary.written = importedFiles - (failedFiles - unstarted);
    if (summary.failed > 0)
        summary.result = TImportSummary::Result::Failed;
    else if (summary.written > 0)
        summary.result = TImportSummary::Result::Written;
    else
        summary.result = TImportSummary::Result::NothingNew;
    return summary;
}

}  // namespace quillo
