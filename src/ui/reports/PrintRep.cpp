#include "PrintRep.h"

#include <qcustomplot.h>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextLayout>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "ReportChart.h"
#include "core/AtomicFile.h"
#include "core/DateTime.h"
#include "core/TempFiles.h"
#include "core/Tr.h"
#include "ui/common/QtString.h"

namespace quillo {
namespace {

QString PeriodLine(TDateTime start, TDateTime end) {
    return ToQString(trf("%s: %s  %s: %s", tr("From").c_str(), DateTimeToText(start).c_str(),
                         tr("To").c_str(), DateTimeToText(end).c_str()));
}

// The lines of text wrapped into width on device (at blanks, inside a word wider than the
// width), at most maxLines of them: the last one ends elided when there is more.
QStringList WrapText(const QString& text, const QFont& font, QPaintDevice* device, double width,
                     int maxLines) {
    QTextLayout layout(text, font, device);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    if (lines.size() > maxLines) {
        const QString rest = QStringList(lines.mid(maxLines - 1)).join(QLatin1Char(' '));
        lines = lines.mid(0, maxLines - 1);
        lines << QFontMetricsF(font, device).elidedText(rest, Qt::ElideRight, width);
    }
    return lines;
}

// Text no printer cuts off: margins of at least a centimetre, and never less than the printer
// can print.
void KeepPrintableMargins(QPrinter& printer) {
    constexpr double kLeast = 10.0;  // millimetres
    printer.setFullPage(false);
    QPageLayout layout = printer.pageLayout();
    layout.setUnits(QPageLayout::Millimeter);
    const QMarginsF now = layout.margins(), minimum = layout.minimumMargins();
    auto side = [](double a, double b) { return std::max({a, b, kLeast}); };
    printer.setPageMargins(
        QMarginsF(side(now.left(), minimum.left()), side(now.top(), minimum.top()),
                  side(now.right(), minimum.right()), side(now.bottom(), minimum.bottom())),
        QPageLayout::Millimeter);
}

// How a table is laid out on its pages, in printer dots: the font of the cells, the widths of the
// date column and of the channel columns, and the channel columns of each band of pages (every
// page holds the date column; a table too wide for a page even in landscape with the smallest
// font is split into bands of columns, each printed over all rows).
struct TTableLayout {
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
    QFont font;
    double dateWidth = 0;
    double gap = 0;
    std::vector<double> widths;
    std::vector<std::pair<std::int32_t, std::int32_t>> bands;  // [first, last) channel columns
    bool fits = false;
};

constexpr int kHeadingLines = 3;  // a channel heading wraps into at most this many lines
constexpr double kSmallestPoints = 6.0;

// One table printout: the page layout in printer dots, filled line by line.
class TTablePrinter {
public:
    TTablePrinter(QPrinter& printer, TReportThr& report)
        : printer_(printer), report_(report), job_(report.TableJob()) {
        std::string title;
        headings_.push_back(ToQString(tr("Measure Date")));
        for (std::int32_t c = 0; c < job_.columns; ++c)
            headings_.push_back(report_.ColumnTitle(c, title) == 0 ? ToQString(title)
                                                                   : ToQString(tr("[unknown]")));
        // Cell texts of rows spread over the table, for the widths of the columns.
        const std::int32_t samples = std::min<std::int32_t>(job_.rows, 400);
        samples_.assign(static_cast<std::size_t>(job_.columns) + 1, {});
        for (std::int32_t k = 0; k < samples; ++k) {
            const auto row =
                static_cast<std::int32_t>(static_cast<std::int64_t>(k) * job_.rows / std::max(samples, 1));
            std::string text;
            report_.FormatRowDate(row, "  ", text);
            samples_[0] << ToQString(text);
            for (std::int32_t c = 0; c < job_.columns; ++c) {
                report_.FormatStoredCell(row, 0, false, c, text);
                samples_[static_cast<std::size_t>(c) + 1] << ToQString(text);
            }
        }
    }

    // Chooses orientation and font before the painter starts: portrait in the printer's table
    // font when the columns fit, else landscape, then smaller fonts, then bands of columns.
    void Plan() {
        QFont base = QGuiApplication::font();
        const double size = base.pointSizeF() > 0 ? base.pointSizeF() : 10.0;
        base.setPointSizeF(std::max(kSmallestPoints + 1, std::round(size * 0.8)));
        base.setBold(false);
        for (const QPageLayout::Orientation o : {QPageLayout::Portrait, QPageLayout::Landscape}) {
            printer_.setPageOrientation(o);
            layout_ = Measure(base, o);
            if (layout_.fits) return;
        }
        for (double points = base.pointSizeF() - 0.5; points >= kSmallestPoints; points -= 0.5) {
            QFont font = base;
            font.setPointSizeF(points);
            layout_ = Measure(font, QPageLayout::Landscape);
            if (layout_.fits) return;
        }
    }

    void Run(QPainter& painter) {
        painter_ = &painter;
        QFont bold = layout_.font;
        bold.setBold(true);
        plainFont_.emplace(layout_.font, &printer_);
        markedFont_.emplace(bold, &printer_);
        const QFontMetricsF metrics(layout_.font, &printer_);
        lineHeight_ = metrics.lineSpacing() * 1.25;
        colorPrinter_ = printer_.colorMode() == QPrinter::Color;
        bool first = true;
        for (const auto& band : layout_.bands) {
            std::int32_t row = 0;
            do {
                if (!first && !printer_.newPage()) return;
                first = false;
                y_ = 0;
                StartPage(band);
                for (; row < job_.rows && y_ + lineHeight_ <= printer_.height(); ++row) {
                    if ((row & 63) == 0) QCoreApplication::processEvents();
                    if (printer_.printerState() == QPrinter::Aborted) return;
                    PrintRow(row, band);
                }
            } while (row < job_.rows);
        }
    }

private:
    TTableLayout Measure(const QFont& font, QPageLayout::Orientation orientation) {
        TTableLayout l;
        l.orientation = orientation;
        l.font = font;
        const QFontMetricsF metrics(font, &printer_);
        QFont boldFont = font;
        boldFont.setBold(true);
        const QFontMetricsF bold(boldFont, &printer_);
        l.gap = metrics.averageCharWidth() * 1.5;
        // The time is never cut: the column is as wide as the widest date the table can show.
        l.dateWidth = std::max(bold.horizontalAdvance(QStringLiteral("8888-88-88  88:88:88")),
                               bold.horizontalAdvance(headings_[0].section(QLatin1Char(' '), 0, 0)));
        for (const QString& text : samples_[0])
            l.dateWidth = std::max(l.dateWidth, metrics.horizontalAdvance(text));
        const double least = bold.horizontalAdvance(QStringLiteral("-8888.8"));
        std::vector<double> wanted;  // the width of the heading on one line
        for (std::int32_t c = 0; c < job_.columns; ++c) {
            double values = least;
            for (const QString& text : samples_[static_cast<std::size_t>(c) + 1])
                values = std::max(values, bold.horizontalAdvance(text));  // a marked value prints bold
            // A heading wraps at its blanks; its longest word is cut only when it is much wider
            // than the values.
            const QString& heading = headings_[static_cast<std::size_t>(c) + 1];
            double word = 0;
            for (const QString& w : heading.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                word = std::max(word, bold.horizontalAdvance(w));
            l.widths.push_back(std::max(values, std::min(word, 2 * values)));
            wanted.push_back(std::max(l.widths.back(), bold.horizontalAdvance(heading)));
        }
        const double page = printer_.width();
        double used = l.dateWidth + l.gap;
        std::int32_t bandStart = 0;
        l.fits = true;
        for (std::int32_t c = 0; c < job_.columns; ++c) {
            const double w = l.widths[static_cast<std::size_t>(c)] + l.gap;
            if (used + w - l.gap > page && c > bandStart) {
                l.fits = false;
                l.bands.emplace_back(bandStart, c);
                bandStart = c;
                used = l.dateWidth + l.gap;
            }
            used += w;
        }
        l.bands.emplace_back(bandStart, job_.columns);
        // A single column wider than the page is narrowed; its texts are elided.
        for (double& w : l.widths) w = std::min(w, std::max(page - l.dateWidth - l.gap, 1.0));
        if (l.bands.size() > 1) {
            l.fits = false;
            return l;
        }
        // Room left on the page goes to headings that would wrap, in equal shares.
        double spare = page - l.dateWidth;
        for (double w : l.widths) spare -= w + l.gap;
        for (bool more = true; more && spare > 0.5;) {
            std::size_t hungry = 0;
            for (std::size_t c = 0; c < l.widths.size(); ++c) hungry += l.widths[c] < wanted[c] ? 1 : 0;
            if (hungry == 0) break;
            const double share = spare / static_cast<double>(hungry);
            more = false;
            for (std::size_t c = 0; c < l.widths.size(); ++c) {
                const double add = std::min(wanted[c] - l.widths[c], share);
                if (add <= 0) continue;
                l.widths[c] += add;
                spare -= add;
                more = true;
            }
        }
        return l;
    }

    void StartPage(const std::pair<std::int32_t, std::int32_t>& band) {
        ++page_;
        PrintPageHeader();
        PrintHeadings(band);
    }

    void PrintPageHeader() {
        const bool group = job_.kind == kReportGroup && !job_.groupName.empty();
        const bool channel = job_.kind == kReportChannel && !job_.channelName.empty();
        if (!group && !channel) return;
        QFont font = layout_.font;
        font.setPointSizeF(layout_.font.pointSizeF() * 1.5);
        font.setBold(true);
        painter_->setFont(font);
        painter_->setPen(Qt::black);
        const QFontMetricsF metrics(font, &printer_);
        auto titleOf = [&](const QString& name) {
            const std::string n = name.toStdString();
            return ToQString(group ? trf("Group report table: \"%s\"    (page %d)", n.c_str(), page_)
                                   : trf("Channel report table: \"%s\"    (page %d)", n.c_str(), page_));
        };
        // A long name is elided so that the page number always shows.
        const QString name = ToQString(group ? job_.groupName : job_.channelName);
        const double room = printer_.width() - metrics.horizontalAdvance(titleOf(QString()));
        const QString title = titleOf(metrics.elidedText(name, Qt::ElideMiddle, std::max(room, 0.0)));
        const double height = metrics.height();
        for (const QString& text : {title, PeriodLine(job_.start, job_.end)}) {
            painter_->drawText(QRectF(0, y_, printer_.width(), height), Qt::AlignHCenter | Qt::AlignTop,
                               metrics.elidedText(text, Qt::ElideRight, printer_.width()));
            y_ += height * 1.2;
        }
        y_ += lineHeight_ * 0.5;
    }

    // The headings of the date column and the band's channels, wrapped in their columns.
    void PrintHeadings(const std::pair<std::int32_t, std::int32_t>& band) {
        QFont font = layout_.font;
        font.setBold(true);
        painter_->setFont(font);
        painter_->setPen(Qt::black);
        const QFontMetricsF metrics(font, &printer_);
        std::vector<QStringList> lines;
        std::vector<double> widths;
        lines.push_back(WrapText(headings_[0], font, &printer_, layout_.dateWidth, kHeadingLines));
        widths.push_back(layout_.dateWidth);
        for (std::int32_t c = band.first; c < band.second; ++c) {
            const double w = layout_.widths[static_cast<std::size_t>(c)];
            lines.push_back(
                WrapText(headings_[static_cast<std::size_t>(c) + 1], font, &printer_, w, kHeadingLines));
            widths.push_back(w);
        }
        qsizetype most = 1;
        for (const QStringList& l : lines) most = std::max(most, l.size());
        double x = 0;
        for (std::size_t j = 0; j < lines.size(); ++j) {
            for (qsizetype i = 0; i < lines[j].size(); ++i)
                painter_->drawText(QRectF(x, y_ + i * metrics.lineSpacing(), widths[j], metrics.height()),
                                   Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, lines[j][i]);
            x += widths[j] + layout_.gap;
        }
        y_ += most * metrics.lineSpacing() + metrics.descent();
        painter_->setPen(QPen(Qt::black, 0));
        painter_->drawLine(QPointF(0, y_), QPointF(x - layout_.gap, y_));
        y_ += lineHeight_ * 0.25;
    }

    void PrintRow(std::int32_t row, const std::pair<std::int32_t, std::int32_t>& band) {
        std::string text;
        report_.FormatRowDate(row, "  ", text);
        PrintCell(ToQString(text), 0, layout_.dateWidth, false);
        double x = layout_.dateWidth + layout_.gap;
        for (std::int32_t c = band.first; c < band.second; ++c) {
            const int r = report_.FormatStoredCell(row, 0, false, c, text);
            const double w = layout_.widths[static_cast<std::size_t>(c)];
            PrintCell(ToQString(text), x, w, r != 0);
            x += w + layout_.gap;
        }
        y_ += lineHeight_;
    }

    // A cell never runs into the next column: what does not fit is elided.
    void PrintCell(const QString& text, double x, double width, bool marked) {
        const TCellFont& font = marked ? *markedFont_ : *plainFont_;
        painter_->setFont(font.font);
        painter_->setPen(marked && colorPrinter_ ? Qt::red : Qt::black);
        const QString shown = font.metrics.horizontalAdvance(text) <= width
                                  ? text
                                  : font.metrics.elidedText(text, Qt::ElideRight, width);
        painter_->drawText(QRectF(x, y_, width, lineHeight_),
                           Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }

    // The cells' fonts with their metrics, made once a printout (a year of rows has millions
    // of cells).
    struct TCellFont {
        TCellFont(const QFont& f, QPaintDevice* device) : font(f), metrics(f, device) {}
        QFont font;
        QFontMetricsF metrics;
    };

    QPrinter& printer_;
    TReportThr& report_;
    const TReportThr::TJobInfo job_;
    QPainter* painter_ = nullptr;
    std::vector<QString> headings_;
    std::vector<QStringList> samples_;
    TTableLayout layout_;
    std::optional<TCellFont> plainFont_, markedFont_;
    double lineHeight_ = 0;
    bool colorPrinter_ = true;
    double y_ = 0;
    int page_ = 0;
};

QString CannotPrint(const QPrinter& printer) {
    const QString where =
        printer.outputFileName().isEmpty() ? printer.printerName() : printer.outputFileName();
    return ToQString(trf("Cannot print to \"%s\".", where.toStdString().c_str()));
}

// Qt's PDF writer does not report a failed write (a full disk leaves a file without its end). The
// PDF is therefore made in a scratch file, checked to end as a PDF ends, and only then copied to
// its place whole (see TAtomicFile): the target gets all of it or keeps what it held.
bool CopyWholePdf(const std::string& scratch, TAtomicFile& out, std::string& error) {
    std::FILE* in = std::fopen(scratch.c_str(), "rb");
    if (!in) {
        error = scratch + ": " + std::strerror(errno);
        return false;
    }
    char tail[64] = {};
    std::size_t tailSize = 0;
    if (std::fseek(in, -static_cast<long>(sizeof tail), SEEK_END) != 0) std::rewind(in);
    tailSize = std::fread(tail, 1, sizeof tail, in);
    std::string end(tail, tailSize);
    while (!end.empty() && std::isspace(static_cast<unsigned char>(end.back()))) end.pop_back();
    if (end.size() < 5 || end.compare(end.size() - 5, 5, "%%EOF") != 0) {
        std::fclose(in);
        error = tr("the PDF could not be made whole");
        return false;
    }
    std::rewind(in);
    bool ok = true;
    char buffer[65536];
    while (ok) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, in);
        if (n > 0 && out.Write(buffer, n, error) != 0) ok = false;
        if (n < sizeof buffer) {
            if (std::ferror(in)) {
                error = scratch + ": " + std::strerror(errno);
                ok = false;
            }
            break;
        }
    }
    std::fclose(in);
    return ok && out.Commit(error) == 0;
}

// Runs paint (which prints to the printer, false when it cannot); a printer that prints to a PDF
// file gets the file whole or not at all. A target that cannot be written fails before anything
// is printed.
template <class Paint>
bool PrintWhole(QPrinter& printer, QString& error, Paint&& paint) {
    const QString target = printer.outputFileName();
    if (printer.outputFormat() != QPrinter::PdfFormat || target.isEmpty()) {
        if (paint()) return true;
        error = CannotPrint(printer);
        return false;
    }
    std::string reason;
    TAtomicFile out;
    if (out.Open(target.toStdString(), reason) != 0) {
        error = CannotPrint(printer) + QLatin1Char(' ') + ToQString(reason);
        return false;
    }
    std::string scratch;
    try {
        scratch = NewTempFileName("~SEpdf");
    } catch (const std::system_error& e) {
        error = CannotPrint(printer) + QLatin1Char(' ') + ToQString(e.what());
        return false;
    }
    printer.setOutputFileName(ToQString(scratch));
    bool ok = paint();
    printer.setOutputFileName(target);
    if (!ok) error = CannotPrint(printer);
    if (ok && !CopyWholePdf(scratch, out, reason)) {
        error = CannotPrint(printer) + QLatin1Char(' ') + ToQString(reason);
        ok = false;
    }
    std::remove(scratch.c_str());
    return ok;
}

}  // namespace

QString TPrintRep::GraphTitle(const TReportThr::TJobInfo& job) {
    if (job.kind == kReportGroup && !job.groupName.empty())
        return ToQString(trf("Group report graph: \"%s\"", job.groupName.c_str()));
    if (job.kind == kReportChannel && !job.channelName.empty())
        return ToQString(trf("Channel report graph: \"%s\"", job.channelName.c_str()));
    return {};
}

bool TPrintRep::PrintTableTo(QPrinter& printer, TReportThr& report, const QString& documentName,
                             QString& error) {
    if (!documentName.isEmpty()) printer.setDocName(documentName);
    // Orientation, font and margins are the table's own; the printer keeps its settings.
    const QPageLayout previous = printer.pageLayout();
    KeepPrintableMargins(printer);
    TTablePrinter table(printer, report);
    table.Plan();
    const bool ok = PrintWhole(printer, error, [&] {
        QPainter painter;
        if (!painter.begin(&printer)) return false;
        table.Run(painter);
        return painter.end();
    });
    printer.setPageLayout(previous);
    return ok;
}

bool TPrintRep::PrintGraphTo(QPrinter& printer, TReportChart& chart, const QString& title, QString& error) {
    if (title.isEmpty()) {
        error = ToQString(tr("The graph report names neither a group nor a channel."));
        return false;
    }
    QCustomPlot* plot = chart.Plot();
    printer.setDocName(title);
    // The plot draws in screen pixels; at 96 dots per inch fonts and pens keep their sizes.
    printer.setResolution(96);
    printer.setPageOrientation(QPageLayout::Landscape);
    KeepPrintableMargins(printer);
    const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());

    // The chart's own legend, beside the plot, takes at most a fifth of the page's width: longer
    // channel titles are elided there (the full titles stay with the chart).
    chart.SetLegendTextWidth(page.width() / 5);
    const int legendWidth = plot->legend->visible() ? plot->legend->minimumOuterSizeHint().width() : 0;

    // Title and period for the printout only, above the plot; a long name is elided to its width.
    const QFont titleFont(plot->font().family(), 12, QFont::Bold);
    const QFontMetrics titleMetrics(titleFont);
    const int titleWidth = std::max(page.width() - legendWidth - 20, 50);
    auto* titleElement = new QCPTextElement(
        plot,
        titleMetrics.elidedText(title, Qt::ElideMiddle, titleWidth) + QLatin1Char('\n') +
            titleMetrics.elidedText(PeriodLine(chart.ShownPeriod().first, chart.ShownPeriod().second),
                                    Qt::ElideRight, titleWidth),
        titleFont);
    plot->plotLayout()->insertRow(0);
    plot->plotLayout()->addElement(0, 0, titleElement);
    const QMargins margins = plot->axisRect()->minimumMargins();
    plot->axisRect()->setMinimumMargins(QMargins(0, 0, 0, 0));

    bool ok = PrintWhole(printer, error, [&] {
        QCPPainter painter;
        if (!painter.begin(&printer)) return false;
        painter.setMode(QCPPainter::pmVectorized);
        painter.setMode(QCPPainter::pmNoCaching);
        // The value labels and the legend take some of the page's width.
        chart.SetDateAxisWidth(page.width() - legendWidth - 100);
        plot->toPainter(&painter, page.width(), page.height());
        chart.SetDateAxisWidth(0);
        return painter.end();
    });

    plot->plotLayout()->remove(titleElement);
    plot->plotLayout()->simplify();
    chart.SetLegendTextWidth(0);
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

QString TPrintRep::PrintTable(QWidget* parent, TReportThr& report, const QString& documentName) {
    QPrinter& printer = *Printer();
    QPrintDialog dialog(&printer, parent);
    if (dialog.exec() != QDialog::Accepted) return {};
    QString error;
    PrintTableTo(printer, report, documentName, error);
    return error;
}

QString TPrintRep::PrintGraph(QWidget* parent, TReportChart& chart, const QString& title) {
    QPrinter& printer = *Printer();
    QPrintDialog dialog(&printer, parent);
    if (dialog.exec() != QDialog::Accepted) return {};
    chart.ShowBusyText(ToQString(tr("Graph is being printed. Please wait...")));
    const QPageLayout::Orientation previous = printer.pageLayout().orientation();
    const int resolution = printer.resolution();
    const QMarginsF margins = printer.pageLayout().margins();
    printer.setPageOrientation(QPageLayout::Landscape);
    QString error;
    PrintGraphTo(printer, chart, title, error);
    printer.setPageOrientation(previous);
    printer.setResolution(resolution);
    printer.setPageMargins(margins, printer.pageLayout().units());
    chart.ShowBusyText(QString());
    return error;
}

}  // namespace quillo
