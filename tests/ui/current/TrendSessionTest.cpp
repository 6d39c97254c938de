// The trend in a whole program, in-process and offscreen: a data directory installed by
// quillo-cli scan against the logger simulator on a pseudo-terminal, the program polling it, two
// channels ticked whose lines grow with the polls, and a double click on the trend that lands on
// the reports page with the group of exactly those channels and the trend's period; with one
// channel ticked, on that channel; with channels no group holds alone, on the smallest group that
// holds them.

#include <qcustomplot.h>
#include <QCheckBox>
#include <QProcess>
#include <QTabWidget>
#include <QTreeView>
#include <QtTest>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>

#include "app/LogicObj.h"
#include "common/TestFiles.h"
#include "model/Groups.h"
#include "reports/ReportThr.h"
#include "ui/current/CurrMeasureFr.h"
#include "ui/current/TrendPane.h"
#include "ui/groups/GroupTreeFr.h"
#include "ui/groups/InUnitListViewFr.h"
#include "ui/main/MainForm.h"
#include "ui/program/DesktopProgram.h"
#include "ui/reports/ReportChart.h"
#include "ui/reports/ReportFrame.h"
#include "ui/support/ProgramSandbox.h"

using namespace quillo;

namespace {

constexpr int kPhaseMs = 30000;
constexpr double kSecond = 1.0 / kSecsPerDay;

}  // namespace

class TrendSessionTest : public QObject {
    Q_OBJECT

    std::unique_ptr<testutil::TempDir> root_;
    QProcess sim_;
    QString port_;

    static QString Cli(const QStringList& args) {
        QProcess cli;
        cli.start(QUILLO_CLI_BIN, args);
        if (!cli.waitForFinished(kPhaseMs) || cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0)
            return "(failed) " + args.join(' ') + ": " + QString::fromUtf8(cli.readAllStandardError());
        return QString::fromUtf8(cli.readAllStandardOutput());
    }

private slots:
    void initTestCase() {
        root_ = std::make_unique<testutil::TempDir>("quillo-trend-session-");
        testutil::StartProgramSandbox(root_->path(), sim_, QUILLO_SIM_BIN, QUILLO_SCENARIO, port_);
        if (QTest::currentTestFailed()) return;
    }
    void cleanupTestCase() {
        sim_.terminate();
        sim_.waitForFinished(10000);
        root_.reset();
    }

    void trendGrowsAndOpensItsReport() {
        const QString data = QString::fromStdString((root_->path() / "data").string());
        QCOMPARE(Cli({"-b", data, "init"}), QString("created\n"));
        const QString scan = Cli({"-b", data, "--port", port_, "-BMT", "--timeout", "75", "--retries", "1",
                                  "scan", "--first", "1", "--last", "1"});
        QVERIFY2(scan.contains("System found:       1       devices."), qPrintable(scan));
        for (const QStringList& args :
             {QStringList{"set", "PortName", port_}, QStringList{"set", "COMPort", "1"},
              QStringList{"group-add", "Pair", "65538", "65537"},
              QStringList{"group-add", "All", "65537", "65538", "65540"}})
            QVERIFY2(!Cli(QStringList{"-b", data} + args).startsWith("(failed)"), qPrintable(args.join(' ')));

        TDesktopProgram program({"-b", data.toStdString()}, {0});
        TMainForm& main = program.MainForm();
        QTRY_VERIFY_WITH_TIMEOUT(main.isVisible(), kPhaseMs);
        QTRY_COMPARE_WITH_TIMEOUT(program.Logic().GetState(), TLogicObj::State::Measuring, kPhaseMs);
        QVERIFY(main.ShowPage(main.CurrentView()));
        TcurrMeasureFr& page = *main.CurrentView();
        page.MeasureBox()->setChecked(true);
        QAbstractItemModel* rows = page.List()->model();
        QTRY_COMPARE_WITH_TIMEOUT(rows->rowCount(), 4, kPhaseMs);

        // Two channels ticked: their lines grow as the polls arrive.
        for (int row : {0, 1}) rows->setData(rows->index(row, 0), Qt::Checked, Qt::CheckStateRole);
        TTrendPane& trend = *page.Trend();
        QTRY_VERIFY_WITH_TIMEOUT(trend.PointCount(0) >= 1 && trend.PointCount(1) >= 1, kPhaseMs);
        const std::size_t first = trend.PointCount(0);
        QTRY_VERIFY_WITH_TIMEOUT(trend.PointCount(0) >= first + 3, kPhaseMs);
        QTRY_VERIFY_WITH_TIMEOUT(trend.Plot()->graph(1)->dataCount() >= 4, kPhaseMs);
        // The simulator's values (a poll the loaded machine missed is a gap, not a value).
        auto firstValue = [&](int graph) {
            const auto points = trend.Plot()->graph(graph)->data();
            for (auto it = points->constBegin(); it != points->constEnd(); ++it)
                if (!std::isnan(it->value)) return float(it->value);
            return std::numeric_limits<float>::quiet_NaN();
        };
        QCOMPARE(firstValue(0), 21.5f);
        QCOMPARE(firstValue(1), 19.8f);

        // A double click: the reports page, the group of exactly these two, the trend's period.
        auto doubleClick = [&] {
            QWidget* plot = trend.Plot();
            QTest::mouseDClick(plot, Qt::LeftButton, {}, plot->rect().center());
        };
        TReportFrame& reports = *main.ReportsView();
        doubleClick();
        const TDateTime newest = trend.Newest();
        QTRY_COMPARE(main.findChild<QTabWidget*>("MainPageControl")->currentWidget(),
                     static_cast<QWidget*>(&reports));
        QCOMPARE(reports.ShowPages()->currentIndex(), int(TReportFrame::GraphTab));
        QCOMPARE(reports.ChoicePages()->currentIndex(), int(TReportFrame::GroupsTab));
        QVERIFY(reports.Groups()->SelectedGroup());
        QCOMPARE(reports.Groups()->SelectedGroup()->Name(), std::string("Pair"));
        QTRY_COMPARE_WITH_TIMEOUT(reports.Chart()->ChannelSeriesCount(), 2, kPhaseMs);
        const TReportThr::TJobInfo job = reports.ReportThread()->GraphJob();
        QCOMPARE(job.groupName, std::string("Pair"));
        QVERIFY2(std::abs(job.end - newest) <= kSecond,
                 qPrintable(QString::number((job.end - newest) / kSecond)));
        QVERIFY(std::abs(job.start - (newest - 600 * kSecond)) <= kSecond);

        // One channel ticked, over an hour: that channel alone.
        QVERIFY(main.ShowPage(&page));
        rows->setData(rows->index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
        emit trend.SpanBox()->activated(1);
        QTRY_VERIFY(trend.isVisible());
        doubleClick();
        QTRY_COMPARE(main.findChild<QTabWidget*>("MainPageControl")->currentWidget(),
                     static_cast<QWidget*>(&reports));
        QCOMPARE(reports.ChoicePages()->currentIndex(), int(TReportFrame::ChannelsTab));
        QVERIFY(reports.Channels()->SelectedChannel());
        QCOMPARE(reports.Channels()->SelectedChannel()->IDLogDev(), 65538);
        QTRY_COMPARE_WITH_TIMEOUT(reports.ReportThread()->GraphJob().kind, kReportChannel, kPhaseMs);
        const TReportThr::TJobInfo single = reports.ReportThread()->GraphJob();
        QVERIFY(std::abs(single.end - single.start - 3600 * kSecond) <= 2 * kSecond);

        // Two channels no group holds alone: the smallest group that holds both.
        QVERIFY(main.ShowPage(&page));
        rows->setData(rows->index(2, 0), Qt::Checked, Qt::CheckStateRole);
        QTRY_VERIFY(trend.isVisible());
        doubleClick();
        QTRY_COMPARE(main.findChild<QTabWidget*>("MainPageControl")->currentWidget(),
                     static_cast<QWidget*>(&reports));
        QCOMPARE(reports.ChoicePages()->currentIndex(), int(TReportFrame::GroupsTab));
        QVERIFY(reports.Groups()->SelectedGroup());
        QCOMPARE(reports.Groups()->SelectedGroup()->Name(), std::string("All"));
        QTRY_COMPARE_WITH_TIMEOUT(reports.ReportThread()->GraphJob().groupName, std::string("All"), kPhaseMs);

        program.CloseWithoutQuestions();
        QTRY_COMPARE_WITH_TIMEOUT(program.Logic().GetState(), TLogicObj::State::Finished, kPhaseMs);
    }
};

QTEST_MAIN(TrendSessionTest)
#include "TrendSessionTest.moc"
