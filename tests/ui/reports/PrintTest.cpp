// Printing a real report to PDF: a group of two channels with 130 minutes of stored readings is
// made by a real report thread, then its table and its graph are printed to PDF files. The pages
// are read back with poppler's tools (page count, size, text) and turned into PNG files in the
// build folder for a look.

#include <qcustomplot.h>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include "common/TestFiles.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"
#include "reports/ReportThr.h"
#include "storage/DBwriteMan.h"
#include "storage/MeasRec.h"
#include "ui/reports/PrintRep.h"
#include "ui/reports/ReportChart.h"

using namespace quillo;

namespace {

constexpr int kRows = 130;
const TDateTime kStart = EncodeDateTime(2011, 7, 14, 10, 0, 0);
// The wide group: twelve channels of six loggers, a row every 30 seconds on the next day.
constexpr int kWideRows = 90;
const TDateTime kWideStart = EncodeDateTime(2011, 7, 15, 8, 0, 0);
const QString kWideGroup = QStringLiteral(
    "North wing, second floor: the measurement ring around the boiler house, the stores and the loading bay");
const QString kLongChannel = QStringLiteral(
    "Return water temperature of the second heating circuit behind the mixing valve in the boiler house, "
    "measured at the manifold");

class ReadyLink : public TRecordingUiLink {
public:
    void ReportProgress(int code) override {
        TRecordingUiLink::ReportProgress(code);
        {
            std::lock_guard lock(mutex_);
            codes_.insert(code);
        }
        cv_.notify_all();
    }
    // Waits until the code has come more than `seen` times.
    bool WaitFor(int code, std::size_t seen = 0) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return codes_.count(code) > seen; });
    }
    std::size_t Count(int code) {
        std::lock_guard lock(mutex_);
        return codes_.count(code);
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::multiset<int> codes_;
};

QString Run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(program), p.readAllStandardError().constData());
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

int PageCount(const QString& pdf) {
    const auto m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(Run("pdfinfo", {pdf}));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// The text of a page, each line with its runs of blanks made one.
QString PageText(const QString& pdf, int page) {
    const QString n = QString::number(page);
    QStringList lines = Run("pdftotext", {"-layout", "-f", n, "-l", n, pdf, "-"}).split(QLatin1Char('\n'));
    for (QString& line : lines) line = line.simplified();
    return lines.join(QLatin1Char('\n'));
}

// The PDF files and their pages as pictures stay in the build folder for reviewers.
QString OutputDir() {
    const QString dir = QStringLiteral(QUILLO_PRINT_DIR);
    QDir().mkpath(dir);
    return dir;
}

// Renders every page to <dir>/<prefix>-N.png and returns the files.
QStringList Pictures(const QString& pdf, const QString& prefix) {
    const QString dir = OutputDir();
    for (const QString& f : QDir(dir).entryList({prefix + "-*.png"}, QDir::Files))
        QFile::remove(dir + "/" + f);
    Run("pdftoppm", {"-png", "-r", "60", pdf, dir + QLatin1Char('/') + prefix});
    QStringList files;
    for (const QString& f : QDir(dir).entryList({prefix + "-*.png"}, QDir::Files, QDir::Name))
        files << dir + QLatin1Char('/') + f;
    return files;
}

bool HasRed(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 90 && c.blue() < 90) return true;
        }
    return false;
}

// A word of a PDF page where pdftotext -bbox finds it, in points from the page's top left.
struct TWord {
    QString text;
    QRectF box;
};
struct TPage {
    QSizeF size;
    std::vector<TWord> words;
};

std::vector<TPage> PdfWords(const QString& pdf) {
    std::vector<TPage> pages;
    const QString html = Run("pdftotext", {"-bbox", pdf, "-"});
    const QRegularExpression tag(QStringLiteral(
        R"re(<page width="([\d.]+)" height="([\d.]+)">|<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        if (!m.captured(1).isEmpty()) {
            pages.push_back({QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble()), {}});
            continue;
        }
        if (pages.empty()) continue;
        QString text = m.captured(7);
        text.replace(QStringLiteral("&quot;"), QStringLiteral("\""))
            .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        text.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
            .replace(QStringLiteral("&gt;"), QStringLiteral(">"));
        pages.back().words.push_back(
            {text, QRectF(QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()),
                          QPointF(m.captured(5).toDouble(), m.captured(6).toDouble()))});
    }
    return pages;
}

// Every word lies inside the area a printer prints (at least 7 mm from each edge: the
// printouts keep a centimetre), and no two words of a page overlap.
QString LayoutFault(const std::vector<TPage>& pages) {
    constexpr double kEdge = 7 / 25.4 * 72;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const TPage& page = pages[p];
        const QRectF printable(kEdge, kEdge, page.size.width() - 2 * kEdge, page.size.height() - 2 * kEdge);
        for (std::size_t i = 0; i < page.words.size(); ++i) {
            const TWord& w = page.words[i];
            if (!printable.contains(w.box))
                return QStringLiteral("page %1: \"%2\" lies outside the printable area")
                    .arg(p + 1)
                    .arg(w.text);
            for (std::size_t j = i + 1; j < page.words.size(); ++j) {
                // pdftotext's boxes share their edges with the next word of a run: a little overlap
                // is within its rounding.
                const QRectF both = w.box.intersected(page.words[j].box);
                if (both.width() > 0.5 && both.height() > 0.5)
                    return QStringLiteral("page %1: \"%2\" overlaps \"%3\"")
                        .arg(p + 1)
                        .arg(w.text, page.words[j].text);
            }
        }
    }
    return {};
}

std::unique_ptr<QPrinter> PdfPrinter(const QString& file) {
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(file);
    printer->setPageSize(QPageSize(QPageSize::A4));
    return printer;
}

}  // namespace

class PrintTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        for (const char* tool : {"pdfinfo", "pdftotext", "pdftoppm"})
            QVERIFY2(!QStandardPaths::findExecutable(tool).isEmpty(),
                     "poppler-utils is missing (scripts/setup installs it)");
        qputenv("TMPDIR", dir_.path().c_str());
        types_ = TTypeListV4::BuildTypes();
        bundle_ = std::make_unique<TMainDBParamsV4>(*types_, dir_.path().string() + "/", false);
        QCOMPARE(bundle_->OpenOrCreate(), TMainDBParamsV4::OpenResult::Created);
        TUnitV4& a = bundle_->Units().AddNew(types_->TypeById(5), 1);
        a.AllInputs()[0]->SetName("Hall");
        a.AllInputs()[0]->SetUnit("°C");
        a.AllInputs()[0]->SetRange(0, 100);
        a.AllInputs()[1]->SetName("Humidity");
        a.AllInputs()[1]->SetUnit("%");
        QCOMPARE(bundle_->Units().StoreAll(), 0);
        group_ = &bundle_->Groups().CreateGroup("Site");
        group_->AddMember(*a.AllInputs()[0]);
        group_->AddMember(*a.AllInputs()[1]);
        QCOMPARE(group_->Store(), 0);
        TDBwriteMan writer(dir_.path());
        std::uint64_t first = 0, last = 0;
        for (int i = 0; i < kRows; ++i) {
            TDBMeasRec rec;
            rec.MeasDate = kStart + i / 1440.0;
            rec.IDDev = 1;
            rec.IDCh = 0x3;
            // 21.0 °C rising by a tenth a minute, 45.5 %; minute 7 reads 150.2 °C, above the range.
            const auto hall = static_cast<std::int16_t>(i == 7 ? 1502 : 210 + i);
            QVERIFY(SetMeasData(rec, {hall, 455}, 0x5));
            while (writer.EnqueueAndWake(rec, &last) != 0) QVERIFY(writer.WaitForSpace());
            if (first == 0) first = last;
        }
        QVERIFY(writer.WaitStored(first, last));

        const char* names[] = {"Supply",      "Return", "Outdoor",     "Hall",   "Store", nullptr,
                               "Loading bay", "Office", "Server room", "Boiler", "Roof",  "Cellar"};
        wide_ = &bundle_->Groups().CreateGroup(kWideGroup.toStdString());
        for (int d = 0; d < 6; ++d) {
            TUnitV4& u = bundle_->Units().AddNew(types_->TypeById(5), static_cast<std::uint8_t>(2 + d));
            for (int i = 0; i < 2; ++i) {
                const char* name = names[2 * d + i];
                u.AllInputs()[i]->SetName(name ? std::string(name) + " temperature"
                                               : kLongChannel.toStdString());
                u.AllInputs()[i]->SetUnit("°C");
                wide_->AddMember(*u.AllInputs()[i]);
            }
        }
        QCOMPARE(bundle_->Units().StoreAll(), 0);
        QCOMPARE(wide_->Store(), 0);
        for (int r = 0; r < kWideRows; ++r)
            for (int d = 0; d < 6; ++d) {
                TDBMeasRec rec;
                rec.MeasDate = kWideStart + r * 30 / 86400.0;
                rec.IDDev = static_cast<std::int16_t>(2 + d);
                rec.IDCh = 0x3;
                const auto value = [&](int i) {
                    return static_cast<std::int16_t>((d * 331 + i * 97 + r * 7) % 1700 - 450);
                };
                QVERIFY(SetMeasData(rec, {value(0), value(1)}, 0x5));
                while (writer.EnqueueAndWake(rec, &last) != 0) QVERIFY(writer.WaitForSpace());
            }
        QVERIFY(writer.WaitStored(first, last));
        report_ = std::make_unique<TReportThr>(*bundle_, ui_);
        report_->SetPendingGroup(group_);
    }
    void cleanupTestCase() { report_.reset(); }

    void tableOverSeveralPages() {
        report_->SetTablePeriod(kStart, kStart + 1);
        report_->RequestTable();
        QVERIFY(ui_.WaitFor(TReportThr::kProgressTableReady));
        QCOMPARE(report_->TableJob().rows, kRows);

        const QString pdf = OutputDir() + QStringLiteral("/table.pdf");
        auto printer = PdfPrinter(pdf);
        QString error;
        QVERIFY2(TPrintRep::PrintTableTo(*printer, *report_, QStringLiteral("table"), error),
                 qPrintable(error));
        printer.reset();

        const int pages = PageCount(pdf);
        QVERIFY2(pages >= 2, qPrintable(QString::number(pages)));
        // Every page: its numbered header, the period and the column headings; every row once.
        const QRegularExpression rowDate(QStringLiteral("^2011-07-14 (\\d\\d:\\d\\d:\\d\\d)"),
                                         QRegularExpression::MultilineOption);
        QStringList times;
        QString knownRow;
        for (int page = 1; page <= pages; ++page) {
            const QString text = PageText(pdf, page);
            QVERIFY2(text.contains(QStringLiteral("Group report table: \"Site\" (page %1)").arg(page)),
                     qPrintable(text));
            QVERIFY(text.contains(QStringLiteral("From: 2011-07-14 10:00:00 To: 2011-07-15 10:00:00")));
            QVERIFY(text.contains(QStringLiteral("Measure Date")));
            QVERIFY(text.contains(QStringLiteral("Hall [°C]")) &&
                    text.contains(QStringLiteral("Humidity [%]")));
            for (auto it = rowDate.globalMatch(text); it.hasNext();) times << it.next().captured(1);
            if (page == 1)
                for (const QString& line : text.split(QLatin1Char('\n')))
                    if (line.contains(QStringLiteral("10:07:00"))) knownRow = line;
        }
        QCOMPARE(times.size(), kRows);
        QCOMPARE(times.first(), QStringLiteral("10:00:00"));
        QCOMPARE(times.last(), QStringLiteral("12:09:00"));
        QCOMPARE(QSet<QString>(times.begin(), times.end()).size(), kRows);
        // Out of range: the value with its mark, always printed (and in red, below).
        QCOMPARE(knownRow, QStringLiteral("2011-07-14 10:07:00 150.2 [>!] 45.5"));

        const QStringList pictures = Pictures(pdf, QStringLiteral("table"));
        QCOMPARE(pictures.size(), pages);
        const QImage first(pictures.first());
        QVERIFY(!first.isNull());
        QVERIFY(first.height() > first.width());  // portrait
        QVERIFY(HasRed(first));
        QVERIFY(!HasRed(QImage(pictures.last())));
    }

    void graphOnOneLandscapePage() {
        report_->SetGraphPeriod(kStart, kStart + (kRows - 1) / 1440.0);
        report_->RequestGraph();
        QVERIFY(ui_.WaitFor(TReportThr::kProgressGraphReady));
        TReportChart chart;
        chart.resize(800, 500);
        chart.ShowModel(report_->Chart());
        QCOMPARE(chart.ChannelSeriesCount(), 2);

        QCustomPlot* plot = chart.Plot();
        plot->replot();
        const QRect legendBefore = plot->legend->outerRect();
        const QString pdf = OutputDir() + QStringLiteral("/graph.pdf");
        auto printer = PdfPrinter(pdf);
        QString error;
        const QString title = TPrintRep::GraphTitle(report_->GraphJob());
        QCOMPARE(title, QStringLiteral("Group report graph: \"Site\""));
        QVERIFY2(TPrintRep::PrintGraphTo(*printer, chart, title, error), qPrintable(error));
        printer.reset();

        QCOMPARE(PageCount(pdf), 1);
        const QString text = PageText(pdf, 1);
        QVERIFY2(text.contains(title), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("From: 2011-07-14 10:00:00 To: 2011-07-14 12:09:00")));
        // The legend is printed, with the channels' titles.
        QVERIFY(text.contains(QStringLiteral("Hall [°C]")) && text.contains(QStringLiteral("Humidity [%]")));
        const QStringList pictures = Pictures(pdf, QStringLiteral("graph"));
        QCOMPARE(pictures.size(), 1);
        const QImage page(pictures.first());
        QVERIFY(page.width() > page.height());  // landscape
        QVERIFY(HasRed(page));                  // the point above the range

        // The widget is as it was: no title, the plot and its legend where they were.
        QVERIFY(plot->legend->visible());
        QCOMPARE(plot->plotLayout()->elementCount(), 2);
        QCOMPARE(plot->legend->outerRect(), legendBefore);

        // Without a group or a channel there is nothing to print.
        auto none = PdfPrinter(QString::fromStdString((dir_.path() / "none.pdf").string()));
        QVERIFY(!TPrintRep::PrintGraphTo(*none, chart, QString(), error));
        QVERIFY(!error.isEmpty());
    }

    void unwritableFileIsAnError() {
        auto printer = PdfPrinter(QStringLiteral("/nonexistent/dir/table.pdf"));
        QString error;
        QVERIFY(!TPrintRep::PrintTableTo(*printer, *report_, QString(), error));
        QVERIFY2(error.contains(QStringLiteral("/nonexistent/dir/table.pdf")), qPrintable(error));
    }

    // Twelve channels on A4 once cut the time to "2011-07-15 08:0", ran the headings into each
    // other and off the page, ran values into the next column, printed all in bold and pushed the
    // page number off the page with a long group name.
    void twelveChannelTableFitsItsPages() {
        report_->SetPendingGroup(wide_);
        report_->SetTablePeriod(kWideStart, kWideStart + 1);
        const std::size_t tables = ui_.Count(TReportThr::kProgressTableReady);
        report_->RequestTable();
        QVERIFY(ui_.WaitFor(TReportThr::kProgressTableReady, tables));
        report_->SetPendingGroup(group_);
        QCOMPARE(report_->TableJob().columns, 12);
        QCOMPARE(report_->TableJob().rows, kWideRows);

        // On A4 the table fits one band of pages; on A6 not even landscape in the smallest font
        // holds it, so it is split into bands of columns, each with the dates and every row.
        for (const auto& [size, name] : {std::pair{QPageSize::A4, QStringLiteral("table-12")},
                                         std::pair{QPageSize::A6, QStringLiteral("a6-table-12")}}) {
            const QString pdf = OutputDir() + QLatin1Char('/') + name + QStringLiteral(".pdf");
            auto printer = PdfPrinter(pdf);
            printer->setPageSize(QPageSize(size));
            QString error;
            QVERIFY2(TPrintRep::PrintTableTo(*printer, *report_, QStringLiteral("wide"), error),
                     qPrintable(error));
            QCOMPARE(printer->pageLayout().orientation(), QPageLayout::Portrait);  // the printer's own again
            printer.reset();

            const std::vector<TPage> pages = PdfWords(pdf);
            QVERIFY(!pages.empty());
            const QString fault = LayoutFault(pages);
            QVERIFY2(fault.isEmpty(), qPrintable(name + QStringLiteral(": ") + fault));
            // Every timestamp whole, once in each band; rows 30 s apart differ.
            const QRegularExpression rowDate(QStringLiteral("^2011-07-15 (\\d\\d:\\d\\d:\\d\\d)\\s"),
                                             QRegularExpression::MultilineOption);
            QStringList times;
            QString words;
            for (int page = 1; page <= static_cast<int>(pages.size()); ++page) {
                const QString text = PageText(pdf, page);
                QVERIFY2(text.contains(QStringLiteral("(page %1)").arg(page)), qPrintable(text));
                QVERIFY2(text.contains(QStringLiteral("Group report table: \"North")), qPrintable(text));
                for (auto it = rowDate.globalMatch(text); it.hasNext();) times << it.next().captured(1);
                for (const TWord& w : pages[static_cast<std::size_t>(page - 1)].words)
                    words += w.text + QLatin1Char(' ');
            }
            const int bands = static_cast<int>(times.size()) / kWideRows;
            QVERIFY2(size == QPageSize::A4 ? bands == 1 : bands > 1, qPrintable(QString::number(bands)));
            QCOMPARE(static_cast<int>(times.size()), bands * kWideRows);
            QCOMPARE(QSet<QString>(times.begin(), times.end()).size(), kWideRows);
            QCOMPARE(times[1], QStringLiteral("08:00:30"));
            // Every heading word is printed (wrapped, never cut), the cells in a regular face.
            for (const char* word :
                 {"Supply", "Return", "Outdoor", "Loading", "bay", "Server", "room", "Cellar"})
                QVERIFY2(words.contains(QLatin1String(word)), word);
            const QStringList fonts =
                Run("pdffonts", {pdf}).split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2);
            QVERIFY2(!fonts.isEmpty() &&
                         fonts.size() > fonts.filter(QRegularExpression(QStringLiteral("^\\S*Bold"))).size(),
                     qPrintable(fonts.join(QLatin1Char('\n'))));
            QCOMPARE(Pictures(pdf, name).size(), static_cast<int>(pages.size()));
        }
    }

    // A long channel name once made the legend two thirds of the page and cut the title, and the
    // graph's texts sat 1 to 4 points from the paper's edge.
    void longNamedLegendKeepsItsShare() {
        report_->SetPendingGroup(wide_);
        QVERIFY(MakeGraph(kWideStart, kWideStart + (kWideRows - 1) * 30 / 86400.0));
        report_->SetPendingGroup(group_);
        TReportChart chart;
        chart.resize(800, 500);
        chart.ShowModel(report_->Chart());
        QCOMPARE(chart.ChannelSeriesCount(), 12);

        const QString pdf = OutputDir() + QStringLiteral("/graph-legend.pdf");
        auto printer = PdfPrinter(pdf);
        QString error;
        const QString title = TPrintRep::GraphTitle(report_->GraphJob());
        const QString shownName = chart.ChannelGraph(5)->name();
        QVERIFY2(TPrintRep::PrintGraphTo(*printer, chart, title, error), qPrintable(error));
        printer.reset();
        QCOMPARE(chart.SeriesTitle(5), kLongChannel + QStringLiteral(" [°C]"));  // the chart keeps it whole
        QCOMPARE(chart.ChannelGraph(5)->name(), shownName);  // and its legend as the window shows it

        const std::vector<TPage> pages = PdfWords(pdf);
        QCOMPARE(pages.size(), std::size_t{1});
        const QString fault = LayoutFault(pages);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        const TPage& page = pages.front();
        // The legend: from its first title's left edge to the page's right, at most a quarter.
        double legendLeft = page.size.width();
        QString text;
        for (const TWord& w : page.words) {
            text += w.text + QLatin1Char(' ');
            if (w.text == QStringLiteral("Supply") || w.text == QStringLiteral("Return"))
                legendLeft = std::min(legendLeft, w.box.left());
        }
        QVERIFY2(page.size.width() - legendLeft < page.size.width() / 4,
                 qPrintable(QString::number(legendLeft)));
        QVERIFY2(text.contains(QStringLiteral("Group report graph: \"North wing")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("(page")) == false, qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("Cellar temperature [°C]")));
        QCOMPARE(Pictures(pdf, QStringLiteral("graph-legend")).size(), 1);
    }

    // A zoomed graph printed with the report's whole period in its header.
    void zoomedGraphPrintsItsPeriod() {
        QVERIFY(MakeGraph(kStart, kStart + (kRows - 1) / 1440.0));
        TReportChart chart;
        chart.resize(800, 500);
        chart.ShowModel(report_->Chart());
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        QCustomPlot* plot = chart.Plot();
        plot->replot();
        const QDateTime start(QDate(2011, 7, 14), QTime(10, 0));
        auto at = [&](int minutes, int y) {
            return QPoint(qRound(plot->xAxis->coordToPixel(ChartX(kStart + minutes / 1440.0))), y);
        };
        auto send = [&](QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
            QMouseEvent e(type, QPointF(pos), plot->mapToGlobal(QPointF(pos)), button, buttons,
                          Qt::NoModifier);
            QApplication::sendEvent(plot, &e);
        };
        const QRect area = plot->axisRect()->rect();
        const QPoint from = at(30, area.top() + 10), to = at(60, area.bottom() - 10);
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
        QVERIFY(chart.Zoomed());
        const double secondsPerPixel = 60.0 * 30 / (to.x() - from.x());

        const QString pdf = OutputDir() + QStringLiteral("/graph-zoomed.pdf");
        auto printer = PdfPrinter(pdf);
        QString error;
        QVERIFY2(TPrintRep::PrintGraphTo(*printer, chart, TPrintRep::GraphTitle(report_->GraphJob()), error),
                 qPrintable(error));
        printer.reset();
        const QString text = PageText(pdf, 1);
        const auto m = QRegularExpression(QStringLiteral("From: (\\S+ \\S+) To: (\\S+ \\S+)")).match(text);
        QVERIFY2(m.hasMatch(), qPrintable(text));
        const QString format = QStringLiteral("yyyy-MM-dd hh:mm:ss");
        const QDateTime printedFrom = QDateTime::fromString(m.captured(1), format),
                        printedTo = QDateTime::fromString(m.captured(2), format);
        QVERIFY2(std::abs(printedFrom.secsTo(start.addSecs(30 * 60))) <= 2 * secondsPerPixel,
                 qPrintable(text));
        QVERIFY2(std::abs(printedTo.secsTo(start.addSecs(60 * 60))) <= 2 * secondsPerPixel, qPrintable(text));
    }

    // A period of one instant drew no point and repeated its tick labels.
    void oneInstantGraphShowsItsPoint() {
        const TDateTime instant = kStart + 7 / 1440.0 + 1 / 1440.0;  // 10:08:00, a plain reading
        QVERIFY(MakeGraph(instant, instant));
        TReportChart chart;
        chart.resize(800, 500);
        chart.ShowModel(report_->Chart());
        QCOMPARE(chart.SeriesPointCount(0), std::size_t{1});

        const QString pdf = OutputDir() + QStringLiteral("/graph-instant.pdf");
        auto printer = PdfPrinter(pdf);
        QString error;
        QVERIFY2(TPrintRep::PrintGraphTo(*printer, chart, TPrintRep::GraphTitle(report_->GraphJob()), error),
                 qPrintable(error));
        printer.reset();
        const std::vector<TPage> pages = PdfWords(pdf);
        QCOMPARE(pages.size(), std::size_t{1});
        // The tick labels below the title: each time once.
        double periodBottom = 0;
        for (const TWord& w : pages.front().words)
            if (w.text == QStringLiteral("To:")) periodBottom = w.box.bottom();
        QStringList ticks;
        for (const TWord& w : pages.front().words)
            if (w.box.top() > periodBottom &&
                QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(w.text).hasMatch())
                ticks << w.text;
        QVERIFY2(!ticks.isEmpty() && QSet<QString>(ticks.begin(), ticks.end()).size() == ticks.size(),
                 qPrintable(ticks.join(QLatin1Char(' '))));
        QVERIFY2(ticks.contains(QStringLiteral("10:08:00")), qPrintable(ticks.join(QLatin1Char(' '))));
        // The point itself, in the first series' colour.
        const QStringList pictures = Pictures(pdf, QStringLiteral("graph-instant"));
        QCOMPARE(pictures.size(), 1);
        const QImage image(pictures.first());
        const TChartColor c = ChartSeriesColor(0);
        int seen = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor p = image.pixelColor(x, y);
                if (std::abs(p.red() - c.r) < 40 && std::abs(p.green() - c.g) < 40 &&
                    std::abs(p.blue() - c.b) < 40)
                    ++seen;
            }
        QVERIFY2(seen > 0, "no point drawn");
    }

private:
    // The report thread's graph of the period; false when it does not come.
    bool MakeGraph(TDateTime from, TDateTime to) {
        report_->SetGraphPeriod(from, to);
        const std::size_t graphs = ui_.Count(TReportThr::kProgressGraphReady);
        report_->RequestGraph();
        return ui_.WaitFor(TReportThr::kProgressGraphReady, graphs);
    }

    testutil::TempDir dir_;
    std::unique_ptr<TTypeListV4> types_;
    std::unique_ptr<TMainDBParamsV4> bundle_;
    TGroup* group_ = nullptr;
    TGroup* wide_ = nullptr;
    ReadyLink ui_;
    std::unique_ptr<TReportThr> report_;
};

QTEST_MAIN(PrintTest)
#include "PrintTest.moc"
