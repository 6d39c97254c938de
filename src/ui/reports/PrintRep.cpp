#include "PrintRep.h"

#include <qcustomplot.h>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <cmath>
#include <vector>

#include "ReportChart.h"
#include "core/DateTime.h"
#include "core/Tr.h"

namespace quillo {
namespace {

constexpr std::uint32_t kTagWidthMask = 0x00FFFFFFu;
constexpr std::uint32_t kTagHeading = 0x80000000u;
constexpr std::uint32_t kTagNotPlain = 0xFF000000u;

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

QString PeriodLine(TDateTime start, TDateTime end) {
    return Q(trf("%s: %s  %s: %s", tr("From").c_str(), FormatDateTime("yyyy-mm-dd hh:nn:ss", start).c_str(),
                 tr("To").c_str(), FormatDateTime("yyyy-mm-dd hh:nn:ss", end).c_str()));
}

struct TPrintItem {
    QString text;
    std::uint32_t tag = 0;  // width in thousandths of an inch, kind in the high byte
};

// One table printout: the page layout in printer dots, filled line by line.
class TTablePrinter {
public:
    TTablePrinter(QPrinter& printer, QPainter& painter, TReportThr& report)
        : printer_(printer), painter_(painter), report_(report), job_(report.TableJob()) {}

    void Run() {
        // The table font is the printer's, bold and a fifth smaller.
        QFont font = painter_.font();
        const double size = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
        font.setPointSizeF(std::round(size * 0.8));
        font.setBold(true);
        tableFont_ = font;
        dpiX_ = printer_.logicalDpiX();
        dpiY_ = printer_.logicalDpiY();
        lineGap_ = dpiY_ / 10;
        lineHeight_ = QFontMetrics(tableFont_, &printer_).height() + lineGap_;
        colorPrinter_ = printer_.colorMode() == QPrinter::Color;

        // Column widths of the view, spread over the page width.
        std::vector<int> pixels{TReportThr::kDateColumnWidth};
        headings_.push_back({Q(tr("Measure Date")), 0});
        for (std::int32_t c = 0; c < job_.columns; ++c) {
            std::string title;
            pixels.push_back(TReportThr::kChannelColumnWidth);
            headings_.push_back({report_.ColumnTitle(c, title) == 0 ? Q(title) : Q(tr("[unknown]")), 0});
        }
        double sum = 0;
        for (int p : pixels) sum += p;
        const double pageWidth = printer_.width();
        for (std::size_t j = 0; j < pixels.size(); ++j) {
            const auto thousandths =
                static_cast<std::uint32_t>(std::floor(pixels[j] * 1000.0 * (pageWidth / sum) / dpiX_));
            widths_.push_back(thousandths & kTagWidthMask);
            headings_[j].tag = kTagHeading | widths_[j];
        }

        y_ = 0;
        StartPage();
        std::vector<TPrintItem> line(widths_.size());
        for (std::int32_t row = 0; row < job_.rows; ++row) {
            if ((row & 63) == 0) QCoreApplication::processEvents();
            if (printer_.printerState() == QPrinter::Aborted) return;
            // A line that would not fit goes to a new page (never an empty page after the last).
            if (printer_.height() < y_ + lineHeight_) {
                if (!printer_.newPage()) return;
                y_ = 0;
                StartPage();
            }
            std::string text;
            report_.FormatRowDate(row, "  ", text);
            line[0] = {Q(text), widths_[0]};
            for (std::int32_t c = 0; c < job_.columns; ++c) {
                const int r = report_.FormatStoredCell(row, 0, false, c, text);
                const auto j = static_cast<std::size_t>(c) + 1;
                line[j] = {Q(text), widths_[j] | (r == 0 ? 0u : kTagNotPlain)};
            }
            PrintLine(line);
        }
    }

private:
    void StartPage() {
        ++page_;
        PrintPageHeader();
        PrintLine(headings_);
    }

    void PrintPageHeader() {
        QString title;
        if (job_.kind == kReportGroup && !job_.groupName.empty())
            title = Q(trf("Group report table: \"%s\"    (page %d)", job_.groupName.c_str(), page_));
        else if (job_.kind == kReportChannel && !job_.channelName.empty())
            title = Q(trf("Channel report table: \"%s\"    (page %d)", job_.channelName.c_str(), page_));
        if (title.isEmpty()) return;
        QFont font = tableFont_;
        font.setPointSizeF(tableFont_.pointSizeF() * 1.5);
        font.setBold(true);
        painter_.setFont(font);
        painter_.setPen(Qt::black);
        const int height = QFontMetrics(font, &printer_).height();
        for (const QString& text : {title, PeriodLine(job_.start, job_.end)}) {
            painter_.drawText(QRect(0, y_, printer_.width(), height), Qt::AlignHCenter | Qt::AlignTop, text);
            y_ += lineHeight_ + lineGap_;
        }
    }

    void PrintLine(const std::vector<TPrintItem>& items) {
        int x = 0;
        for (const TPrintItem& item : items) {
            const int width =
                static_cast<int>(std::lround(dpiX_ * static_cast<double>(item.tag & kTagWidthMask) / 1000.0));
            const std::uint32_t kind = item.tag & ~kTagWidthMask;
            QFont font = tableFont_;
            font.setBold(kind != 0 || tableFont_.bold());
            font.setUnderline(kind == kTagHeading);
            painter_.setFont(font);
            painter_.setPen(kind == kTagNotPlain && colorPrinter_ ? Qt::red : Qt::black);
            painter_.drawText(QRect(x, y_, width, lineHeight_),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, item.text);
            x += width;
        }
        y_ += 2 * lineGap_;
    }

    QPrinter& printer_;
    QPainter& painter_;
    TReportThr& report_;
    const TReportThr::TJobInfo job_;
    QFont tableFont_;
    int dpiX_ = 0, dpiY_ = 0;
    int lineGap_ = 0, lineHeight_ = 0;
    bool colorPrinter_ = true;
    std::vector<std::uint32_t> widths_;
    std::vector<TPrintItem> headings_;
    int y_ = 0;
    int page_ = 0;
};

QString CannotPrint(const QPrinter& printer) {
    const QString where =
        printer.outputFileName().isEmpty() ? printer.printerName() : printer.outputFileName();
    return Q(trf("Cannot print to \"%s\".", where.toStdString().c_str()));
}

}  // namespace

QString TPrintRep::GraphTitle(const TReportThr::TJobInfo& job) {
    if (job.kind == kReportGroup && !job.groupName.empty())
        return Q(trf("Group report graph: \"%s\"", job.groupName.c_str()));
    if (job.kind == kReportChannel && !job.channelName.empty())
        return Q(trf("Channel report graph: \"%s\"", job.channelName.c_str()));
    return {};
}

bool TPrintRep::PrintTableTo(QPrinter& printer, TReportThr& report, const QString& documentName,
                             QString& error) {
    if (!documentName.isEmpty()) printer.setDocName(documentName);
    QPainter painter;
    if (!painter.begin(&printer)) {
        error = CannotPrint(printer);
        return false;
    }
    TTablePrinter(printer, painter, report).Run();
    painter.end();
    return true;
}

bool TPrintRep::PrintGraphTo(QPrinter& printer, TReportChart& chart, const QString& title, QString& error) {
    if (title.isEmpty()) {
        error = Q(tr("The graph report names neither a group nor a channel."));
        return false;
    }
    QCustomPlot* plot = chart.Plot();
    printer.setDocName(title);
    // The plot draws in screen pixels; at 96 dots per inch fonts and pens keep their sizes.
    printer.setResolution(96);
    printer.setFullPage(false);
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);

    // Title, period and legend for the printout only.
    const auto [start, end] = chart.Period();
    auto* titleElement = new QCPTextElement(plot, title + QLatin1Char('\n') + PeriodLine(start, end),
                                            QFont(plot->font().family(), 12, QFont::Bold));
    plot->plotLayout()->insertRow(0);
    plot->plotLayout()->addElement(0, 0, titleElement);
    for (int k = 0; k < chart.ChannelSeriesCount(); ++k)
        if (chart.SeriesInLegend(k)) chart.ChannelGraph(k)->addToLegend();
    plot->legend->setVisible(true);
    // The legend sits right of the plot, at its top; an empty element below takes the rest.
    auto* side = new QCPLayoutGrid;
    plot->plotLayout()->addElement(1, 1, side);
    plot->plotLayout()->setColumnStretchFactor(1, 0.001);
    side->addElement(0, 0, plot->legend);
    side->addElement(1, 0, new QCPLayoutElement(plot));
    side->setRowStretchFactor(0, 0.001);
    const QMargins margins = plot->axisRect()->minimumMargins();
    plot->axisRect()->setMinimumMargins(QMargins(0, 0, 0, 0));

    bool ok = false;
    QCPPainter painter;
    if (painter.begin(&printer)) {
        painter.setMode(QCPPainter::pmVectorized);
        painter.setMode(QCPPainter::pmNoCaching);
        const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
        // The value labels and the legend take some of the page's width.
        chart.SetDateAxisWidth(page.width() - 250);
        plot->toPainter(&painter, page.width(), page.height());
        chart.SetDateAxisWidth(0);
        painter.end();
        ok = true;
    } else {
        error = CannotPrint(printer);
    }

    plot->axisRect()->insetLayout()->addElement(plot->legend, Qt::AlignTop | Qt::AlignRight);
    plot->legend->setVisible(false);
    for (int k = 0; k < chart.ChannelSeriesCount(); ++k) chart.ChannelGraph(k)->removeFromLegend();
    plot->plotLayout()->remove(side);
    plot->plotLayout()->remove(titleElement);
    plot->plotLayout()->simplify();
    plot->axisRect()->setMinimumMargins(margins);
    plot->replot();
    return ok;
}

TPrintRep::TPrintRep() = default;
TPrintRep::~TPrintRep() = default;

QPrinter* TPrintRep::Printer() {
    if (!printer_) printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return printer_.get();
}

bool TPrintRep::PrintTable(QWidget* parent, TReportThr& report, const QString& documentName) {
    QPrinter& printer = *Printer();
    QPrintDialog dialog(&printer, parent);
    if (dialog.exec() != QDialog::Accepted) return false;
    const QPageLayout::Orientation previous = printer.pageLayout().orientation();
    printer.setPageOrientation(QPageLayout::Portrait);
    QString error;
    const bool ok = PrintTableTo(printer, report, documentName, error);
    printer.setPageOrientation(previous);
    if (!ok) QMessageBox::warning(parent, Q(tr("Print...")), error);
    return ok;
}

bool TPrintRep::PrintGraph(QWidget* parent, TReportChart& chart, const QString& title) {
    QPrinter& printer = *Printer();
    QPrintDialog dialog(&printer, parent);
    if (dialog.exec() != QDialog::Accepted) return false;
    chart.ShowBusyText(Q(tr("Graph is being printed. Please wait...")));
    const QPageLayout::Orientation previous = printer.pageLayout().orientation();
    const int resolution = printer.resolution();
    const QMarginsF margins = printer.pageLayout().margins();
    printer.setPageOrientation(QPageLayout::Landscape);
    QString error;
    const bool ok = PrintGraphTo(printer, chart, title, error);
    printer.setPageOrientation(previous);
    printer.setResolution(resolution);
    printer.setPageMargins(margins, printer.pageLayout().units());
    chart.ShowBusyText(QString());
    if (!ok) QMessageBox::warning(parent, Q(tr("Print...")), error);
    return ok;
}

}  // namespace quillo
