// From a drive to the reports, in-process and offscreen: a data directory installed by
// quillo-cli scan against the logger simulator, the program measuring over it with the current
// values shown, a drive with data files of both loggers of the line and of one unknown logger
// announced through the main window's drive watcher (an injected mount table), the import with
// the countdown or after the drive question and Apply, the imported rows on the reports page and
// in quillo-cli report after the program has ended, and the same drive once more, which brings
// nothing new. ctest runs each case in a process of its own (see CMakeLists.txt).

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableView>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>
#include <filesystem>
#include <memory>
#include <string>

#include "ZtrGen.h"
#include "app/LogicObj.h"
#include "common/TestFiles.h"
#include "model/Bundle.h"
#include "ui/current/CurrMeasureFr.h"
#include "ui/datafiles/DriveWatcher.h"
#include "ui/datafiles/FileMeasureFrm.h"
#include "ui/groups/GroupTreeFr.h"
#include "ui/main/MainForm.h"
#include "ui/program/DesktopProgram.h"
#include "ui/reports/ReportFrame.h"
#include "ui/reports/ReportTableModel.h"
#include "ui/support/DataDirectory.h"
#include "ui/support/ModalAnswer.h"
#include "ui/support/Pictures.h"
#include "ui/support/ProgramSandbox.h"

using namespace quillo;
namespace fs = std::filesystem;

namespace {

constexpr int kPhaseMs = 30000;

// One data file per logger, 24 records ten minutes apart from 2025-01-11 12:00:00 (logger time
// 789912000), every value one step up per record. The first logger's first channel is "Office"
// and the second's is "Boiler", both with one decimal; the second logger is of the wall-mounted
// kind the reader library only knows under another type. 0x00A100B3 is on no bus.
constexpr char kDrive[] =
    "file {serial}.ZTR/20250111.DAT/12_00_00.DAT\n"
    "device type=107 channels=4 serial=0x00210001 readtime=790000000\n"
    "config number=0 low=0,0,0,0,0,0,0,0 high=1000,1000,1000,1000,1000,1000,1000,1000 decimals=1,1,1,1\n"
    "stream first=1 conf=0\n"
    "records count=24 time=789912000 step=600 mask=0x0F values=201,202,203,204\n"
    "file {serial}.ZTR/20250111.DAT/12_00_00.DAT\n"
    "device type=87 channels=2 serial=0x00210002 readtime=790000100\n"
    "config number=0 low=0,0,0,0,0,0,0,0 high=1000,1000,1000,1000,1000,1000,1000,1000 decimals=1,1\n"
    "stream first=1 conf=0\n"
    "records count=24 time=789912000 step=600 mask=0x03 values=603,450\n"
    "file {serial}.ZTR/20250111.DAT/12_00_00.DAT\n"
    "device type=107 channels=4 serial=0x00A100B3 readtime=790000200\n"
    "config number=0 low=0,0,0,0,0,0,0,0 high=1000,1000,1000,1000,1000,1000,1000,1000 decimals=1,1,1,1\n"
    "stream first=1 conf=0\n"
    "records count=24 time=789912000 step=600 mask=0x0F values=10,20,30,40\n";
constexpr int kRecords = 24;
constexpr int kFiles = 3;

// Rows of the group "Plant" (Office, Boiler) as the generator wrote them: record, time, values.
struct Row {
    int record;
    const char* date;
    const char* office;
    const char* boiler;
};
const Row kRows[] = {
    {0, "2025-01-11 12:00:00", "20.1", "60.3"},
    {5, "2025-01-11 12:50:00", "20.6", "60.8"},
    {23, "2025-01-11 15:50:00", "22.4", "62.6"},
};

constexpr char kBaseMounts[] =
    "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "26 22 0:22 / /run rw,nosuid shared:2 - tmpfs tmpfs rw\n";

}  // namespace

class DriveImportTest : public QObject {
    Q_OBJECT

    std::unique_ptr<testutil::TempDir> root_;
    QProcess sim_;
    QString port_;
    fs::path installed_;  // the scanned data directory each case starts from a copy of
    fs::path drive_;

    // Runs quillo-cli; returns its standard output, or "(failed)" with what it said.
    static QString Cli(const QStringList& args) {
        QProcess cli;
        cli.start(QUILLO_CLI_BIN, args);
        if (!cli.waitForFinished(kPhaseMs) || cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0)
            return "(failed) " + args.join(' ') + ": " + QString::fromUtf8(cli.readAllStandardError());
        return QString::fromUtf8(cli.readAllStandardOutput());
    }
    static void Save(QWidget& window, const QString& name) {
        testutil::SavePicture(window, QUILLO_SCREENSHOT_DIR, name);
    }

private slots:
    void initTestCase() {
        root_ = std::make_unique<testutil::TempDir>("quillo-drive-import-");
        testutil::StartProgramSandbox(root_->path(), sim_, QUILLO_SIM_BIN, QUILLO_SCENARIO, port_);
        if (QTest::currentTestFailed()) return;

        installed_ = root_->path() / "installed";
        const QString data = QString::fromStdString(installed_.string());
        QCOMPARE(Cli({"-b", data, "init"}), QString("created\n"));
        const QString scan = Cli({"-b", data, "--port", port_, "-BMT", "--timeout", "75", "--retries", "1",
                                  "scan", "--first", "1", "--last", "2"});
        QVERIFY2(scan.contains("System found:       2       devices."), qPrintable(scan));
        for (const QStringList& args :
             {QStringList{"set", "PortName", port_}, QStringList{"set", "COMPort", "1"},
              QStringList{"group-add", "Plant", "65537", "131073"}})
            QVERIFY2(!Cli(QStringList{"-b", data} + args).startsWith("(failed)"), qPrintable(args.join(' ')));

        drive_ = root_->path() / "media" / "STICK";
        QCOMPARE(ztrgen::GenerateFromDescription(kDrive, drive_).size(), std::size_t(kFiles));
    }
    void cleanupTestCase() {
        sim_.terminate();
        sim_.waitForFinished(10000);
        root_.reset();
    }

    void importFromADrive_data() {
        QTest::addColumn<bool>("autoDownload");
        QTest::newRow("automatic import") << true;
        QTest::newRow("asked") << false;
    }
    void importFromADrive() {
        QFETCH(bool, autoDownload);
        const fs::path data = root_->path() / (autoDownload ? "automatic" : "asked");
        fs::copy(installed_, data, fs::copy_options::recursive);
        const QString dataText = QString::fromStdString(data.string());
        if (autoDownload) QVERIFY(!Cli({"-b", dataText, "set", "autoDownload", "1"}).startsWith("(failed)"));
        const QString from = "2025-01-11 00:00:00", to = "2025-01-12 00:00:00";
        {
            TDesktopProgram program({"-b", data.string()}, {0});
            TMainForm& main = program.MainForm();
            QTRY_VERIFY_WITH_TIMEOUT(main.isVisible(), kPhaseMs);
            QTRY_COMPARE_WITH_TIMEOUT(program.Logic().GetState(), TLogicObj::State::Measuring, kPhaseMs);

            // Measuring: the line's current values are shown.
            main.CurrentView()->findChild<QCheckBox*>("DoMeasureCB")->setChecked(true);
            QAbstractItemModel* values = main.CurrentView()->findChild<QTreeView*>("VST")->model();
            auto shown = [&] {
                QStringList rows;
                for (int r = 0; r < values->rowCount(); ++r)
                    rows << values->index(r, 0).data().toString() + '|' +
                                values->index(r, 2).data().toString();
                return rows;
            };
            QTRY_COMPARE_WITH_TIMEOUT(shown(),
                                      (QStringList{"Office (1)|21.5", "Window (1)|19.8", "Store (1)|18.7",
                                                   "Outside (1)|-3.2", "Boiler (2)|60.1", "Return (2)|45.3"}),
                                      kPhaseMs);

            // The drive appears in the mount table under a removable root.
            TfileMeasureFrm& dialog = *main.DataFileDialog();
            dialog.SetCountdownInterval(0);
            TDriveWatcher& watcher = *main.DriveWatcher();
            int mountId = 0;  // 0: not mounted
            watcher.SetRemovableRoots({QString::fromStdString((root_->path() / "media").string())});
            watcher.SetRemovableDevice([](unsigned, unsigned) { return false; });
            watcher.SetSource([&] {
                std::string table = kBaseMounts;
                if (mountId)
                    table += std::to_string(mountId) + " 26 8:17 / " + drive_.string() +
                             " rw,nosuid shared:80 - vfat /dev/sdb1 rw\n";
                return table;
            });
            QVERIFY(watcher.Start(false));
            testutil::ModalAnswers answers;
            QStringList questions;
            auto expectQuestion = [&] {
                answers.Expect("DriveQuestion", [&](QWidget* w) {
                    auto* box = static_cast<QMessageBox*>(w);
                    questions << box->windowTitle() + '|' + box->text();
                    box->button(QMessageBox::Yes)->click();
                });
            };
            auto plugIn = [&](int id) {
                mountId = 0;
                watcher.Rescan();
                expectQuestion();  // with automatic import it must not come
                mountId = id;
                watcher.Rescan();
            };
            auto resultBox = [&]() -> QMessageBox* {
                auto* box = dialog.findChild<QMessageBox*>("ImportResult");
                return box && box->isVisible() ? box : nullptr;
            };
            // Apply: pressed by the countdown, or by hand and the result box confirmed; its text.
            auto apply = [&]() -> QString {
                if (!QTest::qWaitFor([&] { return dialog.isVisible(); }, kPhaseMs)) return "(no dialog)";
                QString text;
                if (autoDownload) {
                    for (int left = TfileMeasureFrm::kCountdownSeconds; left > 0; --left) {
                        if (dialog.Importing()) return "(imported before the countdown ended)";
                        dialog.CountdownTick();
                    }
                    if (!dialog.Importing()) return "(no import after the countdown)";
                } else {
                    dialog.findChild<QPushButton*>("ApplyBT")->click();
                    QMessageBox* box = nullptr;
                    if (!QTest::qWaitFor([&] { return (box = resultBox()) != nullptr; }, kPhaseMs))
                        return "(no result box)";
                    text = box->windowTitle() + '|' + box->text();
                    box->button(QMessageBox::Ok)->click();
                }
                if (!QTest::qWaitFor([&] { return !dialog.Busy(); }, kPhaseMs)) return "(still busy)";
                return text;
            };

            plugIn(40);
            QTRY_VERIFY_WITH_TIMEOUT(dialog.isVisible(), kPhaseMs);
            QCOMPARE(dialog.windowTitle(), QString("Data found ..."));
            auto* list = dialog.findChild<QTreeWidget*>("DevList");
            QStringList loggers;
            for (int i = 0; i < list->topLevelItemCount(); ++i) loggers << list->topLevelItem(i)->text(0);
            QCOMPARE(loggers, (QStringList{"0021P001", "0021P002", "00A1P0B3"}));
            QCOMPARE(dialog.findChild<QPushButton*>("ApplyBT")->text(),
                     autoDownload ? QString("Apply (6)") : QString("Apply"));
            Save(dialog, autoDownload ? "drive-import-countdown" : "drive-import-dialog");
            const QString written = apply();
            if (autoDownload) {
                QCOMPARE(written, QString());
            } else {
                const QString detected =
                    "New drive has been detected: " + QString::fromStdString(drive_.string());
                QCOMPARE(questions, QStringList{detected + "|" + detected +
                                                "\nDo you want to search for data available on the drive?"});
                QVERIFY2(QRegularExpression(
                             QString("^Information\\|%1 files has been written\\. \\(\\d+\\.\\d+ s\\)$")
                                 .arg(kFiles))
                             .match(written)
                             .hasMatch(),
                         qPrintable(written));
            }
            QVERIFY(!dialog.isVisible());
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QVERIFY(!resultBox());
            QCOMPARE(testutil::StoredRows(data), std::int64_t(kFiles * kRecords));

            // The reports page: the group over the day of the files.
            QVERIFY(main.ShowPage(main.ReportsView()));
            TReportFrame& reports = *main.ReportsView();
            TMainDBParamsV4* bundle = main.Bundle();
            QVERIFY(bundle);
            const TGroup* plant = bundle->Groups().FindByName("Plant");
            QVERIFY(plant);
            reports.findChild<QTabWidget*>("RepPageControl")->setCurrentIndex(TReportFrame::GroupsTab);
            reports.Groups()->SelectGroup(plant, false);
            reports.SetTableBeginDate(QDateTime::fromString(from, "yyyy-MM-dd HH:mm:ss"));
            reports.SetTableEndDate(QDateTime::fromString(to, "yyyy-MM-dd HH:mm:ss"));
            reports.findChild<QTabWidget*>("ShowDataPageControl")->setCurrentIndex(TReportFrame::TableTab);
            QTest::mouseClick(reports.findChild<QPushButton*>("RefreshRepBnt"), Qt::LeftButton);
            TReportTableModel* table = reports.TableModel();
            QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), kRecords, kPhaseMs);
            QTRY_VERIFY(reports.Table()->isVisible());
            QCOMPARE(table->columnCount(), 3);
            QCOMPARE(table->headerData(1, Qt::Horizontal).toString(), QString::fromUtf8("Office (1) [°C]"));
            QCOMPARE(table->headerData(2, Qt::Horizontal).toString(), QString::fromUtf8("Boiler (2) [°C]"));
            for (const Row& row : kRows) {
                QStringList cells;
                for (int c = 0; c < 3; ++c) cells << table->index(row.record, c).data().toString();
                QCOMPARE(cells, (QStringList{row.date, row.office, row.boiler}));
            }
            Save(main, autoDownload ? "drive-import-reports-automatic" : "drive-import-reports");

            // The same drive again: its files are known, nothing new is stored.
            plugIn(41);
            const QString again = apply();
            QCOMPARE(again, autoDownload ? QString() : QString("Information|No new data found !!"));
            QCOMPARE(testutil::StoredRows(data), std::int64_t(kFiles * kRecords));
            QCOMPARE(questions.size(), autoDownload ? 0 : 2);

            program.CloseWithoutQuestions();
            QTRY_COMPARE_WITH_TIMEOUT(program.Logic().GetState(), TLogicObj::State::Finished, kPhaseMs);
        }

        // The same rows from the command line (CSV lines end in CR LF), and the logger from the drive
        // installed off the bus.
        const QStringList csv =
            Cli({"-b", dataText, "report", "--group", "Plant", "--from", from, "--to", to})
                .split("\r\n", Qt::SkipEmptyParts);
        QCOMPARE(csv.size(), 1 + kRecords);
        QCOMPARE(csv[0], QString::fromUtf8("Date and time,Office (1) [°C],Boiler (2) [°C]"));
        for (const Row& row : kRows)
            QCOMPARE(csv[1 + row.record], QStringList({row.date, row.office, row.boiler}).join(','));
        const QString devices = Cli({"-b", dataText, "devices"});
        QVERIFY2(QRegularExpression("^D\\t\\d+\\t-\\t00A1P0B3\\t", QRegularExpression::MultilineOption)
                     .match(devices)
                     .hasMatch(),
                 qPrintable(devices));
    }
};

QTEST_MAIN(DriveImportTest)
#include "DriveImportTest.moc"
