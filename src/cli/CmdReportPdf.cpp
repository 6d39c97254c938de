// quillo-cli report --format pdf: the table report, or with --graph the graph, printed to a PDF
// file by the reports page's own printing code. Qt lives only in this command: the application
// object is made here, on the offscreen platform, so cron jobs need no display.

#include <QApplication>
#include <QPrinter>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "CmdReportPdf.h"
#include "core/Tr.h"
#include "reports/ReportThr.h"
#include "ui/reports/PrintRep.h"
#include "ui/reports/ReportChart.h"

namespace quillo::cli {
namespace {

// The report thread's messages, with a wait for the report being ready.
class ReadyLink : public TRecordingUiLink {
public:
    void ReportProgress(int code) override {
        TRecordingUiLink::ReportProgress(code);
        {
            std::lock_guard lock(mutex_);
            if (code == TReportThr::kProgressTableReady || code == TReportThr::kProgressGraphReady)
                ready_ = true;
        }
        cv_.notify_all();
    }
    void WaitReady() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return ready_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool ready_ = false;
};

// Qt's debug output and warnings (a missing runtime directory under cron, fonts, platform) are
// no business of a report run; critical messages still reach standard error.
void QuietQtMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
}

}  // namespace

int PrintReportPdf(TMainDBParamsV4& bundle, const TPdfReportRequest& request, std::string& error,
                   TRecordSource source) {
    // A PDF needs no screen; the platform is chosen before the application object exists.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const QtMessageHandler previousHandler = qInstallMessageHandler(QuietQtMessages);
    static int argc = 1;
    static char programName[] = "quillo-cli";
    static char* argv[] = {programName, nullptr};
    QApplication app(argc, argv);
    // Qt resets the message locale; the catalogs are bound again for this process.
    InitTranslations(CurrentLanguage());

    ReadyLink ui;
    TReportThr report(bundle, ui, std::move(source));
    if (request.graph) {
        report.SetGraphPeriod(request.start, request.end);
        report.SetPendingGraphKind(request.kind);
    } else {
        report.SetTablePeriod(request.start, request.end);
        report.SetPendingTableKind(request.kind);
    }
    report.SetPendingGroup(request.group);
    report.SetPendingChannel(request.channel);
    request.graph ? report.RequestGraph() : report.RequestTable();
    ui.WaitReady();
    // A PDF without some months would pass for the whole period: nothing is printed, and the
    // run fails naming the files (as each alarm line does).
    const std::vector<std::string> unread =
        request.graph ? report.GraphJob().unreadFiles : report.TableJob().unreadFiles;
    if (!unread.empty()) {
        std::string files;
        for (const std::string& f : unread) files += (files.empty() ? "" : ", ") + f;
        error = trf("the month files %s could not be read; no PDF was written", files.c_str());
        qInstallMessageHandler(previousHandler);
        return -1;
    }

    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(request.output));
    printer.setPageSize(QPageSize(QPageSize::A4));
    QString message;
    bool ok = false;
    if (request.graph) {
        TReportChart chart;
        chart.resize(1100, 700);
        chart.ShowModel(report.Chart());
        ok = TPrintRep::PrintGraphTo(printer, chart, TPrintRep::GraphTitle(report.GraphJob()), message);
    } else {
        const QString name = QString::fromStdString(request.output);
        ok = TPrintRep::PrintTableTo(printer, report, name.section(QLatin1Char('/'), -1), message);
    }
    if (!ok) error = message.toStdString();
    qInstallMessageHandler(previousHandler);
    return ok ? 0 : -1;
}

}  // namespace quillo::cli
