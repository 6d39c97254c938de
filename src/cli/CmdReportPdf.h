#pragma once

// The PDF output of quillo-cli report (the only part of quillo-cli that uses Qt).

#include <string>

#include "core/DateTime.h"
#include "model/Bundle.h"
#include "reports/ReportGen.h"

namespace quillo::cli {

struct TPdfReportRequest {
    int kind = 0;  // kReportGroup or kReportChannel
    TGroup* group = nullptr;
    TInUnitV4* channel = nullptr;
    TDateTime start = 0, end = 0;
    bool graph = false;  // the graph instead of the table
    std::string output;  // the PDF file
};

// Makes the report on a report thread and prints it to the PDF file, whole or not at all; 0 on
// success, else -1 with error set. A report that lacks unreadable month files is not printed.
int PrintReportPdf(TMainDBParamsV4& bundle, const TPdfReportRequest& request, std::string& error,
                   TRecordSource source = {});

}  // namespace quillo::cli
