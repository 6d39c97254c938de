// Printing a real report to PDF: a group of two channels with 130 minutes of stored readings is
// made by a real report thread, then its table and its graph are printed to PDF files. The pages
// are read back with poppler's tools (page count, size, text) and turned into PNG files in the
// build folder for a look.

#include <qcustomplot.h>
#include <QApplication>
#include <QDir>
#include <QImage>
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
    bool WaitFor(int code) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return codes_.count(code) > 0; });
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

        // The widget is as it was: no title, no legend.
        QCustomPlot* plot = chart.Plot();
        QVERIFY(!plot->legend->visible());
        QCOMPARE(plot->plotLayout()->rowCount(), 1);
        QCOMPARE(plot->plotLayout()->columnCount(), 1);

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

private:
    testutil::TempDir dir_;
    std::unique_ptr<TTypeListV4> types_;
    std::unique_ptr<TMainDBParamsV4> bundle_;
    TGroup* group_ = nullptr;
    ReadyLink ui_;
    std::unique_ptr<TReportThr> report_;
};

QTEST_MAIN(PrintTest)
#include "PrintTest.moc"
