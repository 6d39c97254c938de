#pragma once

// Printing of the reports page: the table report in pages of columns under a header, laid out to
// fit the page (portrait, else landscape, else a smaller font, else bands of columns on pages of
// their own), and the graph on one landscape page with its title, period and a legend of bounded
// width. Both keep margins no printer cuts off. Printers come from Qt Print Support; a QPrinter set
// to PdfFormat prints to a file without any printer (quillo-cli, tests), and that file is written
// whole or not at all: a failed write leaves no cut-short PDF under its name.
//
// Threads: GUI thread only, while the report thread is idle or busy with the other report
// (the table cells are read through the thread's table result).

#include <QString>
#include <memory>

#include "reports/ReportThr.h"

class QPrinter;
class QWidget;

namespace quillo {

class TReportChart;

class TPrintRep {
public:
    TPrintRep();
    ~TPrintRep();
    TPrintRep(const TPrintRep&) = delete;
    TPrintRep& operator=(const TPrintRep&) = delete;

    // With the print dialog; the reason when printing fails, for the caller to show (empty when
    // printed or when the dialog is cancelled). The graph prints in landscape, the table as its
    // columns need; the printer's own page layout is restored afterwards. documentName names the
    // job in the print queue (may be empty).
    QString PrintTable(QWidget* parent, TReportThr& report, const QString& documentName);
    // title: the graph's heading, GraphTitle of the graph job; nothing is printed when it is empty.
    QString PrintGraph(QWidget* parent, TReportChart& chart, const QString& title);

    // Without dialogs, to a printer already set up. The table header names the table job's
    // group or channel and period; error is set when false is returned.
    static bool PrintTableTo(QPrinter& printer, TReportThr& report, const QString& documentName,
                             QString& error);
    // The period printed under the title is the one the chart shows: its zoomed range, else the
    // model's X range.
    static bool PrintGraphTo(QPrinter& printer, TReportChart& chart, const QString& title, QString& error);

    // "Group report graph: \"%s\"" or "Channel report graph: \"%s\"" for the job; empty when
    // the job has neither.
    static QString GraphTitle(const TReportThr::TJobInfo& job);

private:
    QPrinter* Printer();

    std::unique_ptr<QPrinter> printer_;  // kept between jobs, so the dialog remembers its choices
};

}  // namespace quillo
