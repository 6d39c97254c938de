// The program's first run on a fresh data directory, in-process and offscreen, over the logger
// simulator: the wizard's welcome (a title-bar close asks and "No" keeps it), the port page with
// the simulator's pseudo-terminal typed in, the bus scan with its three loggers named in the
// embedded device tree (also after a way back to the port page and on again, which starts the scan
// afresh, and after a close answered "No") and one channel renamed there, the end page, and then
// the main window measuring their current values; and the flash-drive-only way past the bus.
// Every wizard page is saved as a picture.

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTreeView>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "app/LogicObj.h"
#include "common/TestFiles.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"
#include "ui/current/CurrMeasModel.h"
#include "ui/current/CurrMeasureFr.h"
#include "ui/devices/DevConfigFr.h"
#include "ui/devices/DevSetFr.h"
#include "ui/devices/InstDevFr.h"
#include "ui/main/MainForm.h"
#include "ui/ports/PortSelectors.h"
#include "ui/program/DesktopProgram.h"
#include "ui/support/DevicesFixture.h"
#include "ui/support/ModalAnswer.h"
#include "ui/support/Pictures.h"
#include "ui/support/ProgramSandbox.h"
#include "ui/wizard/UnitsInstallForm.h"

using namespace quillo;
namespace fs = std::filesystem;

namespace {

constexpr int kPhaseMs = 30000;
// The channel name's row in the device settings of a channel.
constexpr int kInName = 1;

// The loggers of three-loggers.json as the installation names them: "<name> (<device id>)", the
// degree sign from the loggers' backquote.
struct Channel {
    const char* tree;   // the embedded tree's text
    const char* name;   // the current-value list's name
    const char* unit;   // as the current-value list shows it
    const char* value;  // the simulator's current value with the logger's decimals
};
const Channel kChannels[] = {
    {"Office (1) [ °C ]", "Office (1)", "[°C]", "21.5"},
    {"Window (1) [ % ]", "Window (1)", "[%]", "48"},
    {"Store (1) [ °C ]", "Store (1)", "[°C]", "18.7"},
    {"Outside (1) [ °C ]", "Outside (1)", "[°C]", "-3.2"},
    {"Boiler (2) [ °C ]", "Boiler (2)", "[°C]", "60.1"},
    {"Return (2) [ °C ]", "Return (2)", "[°C]", "45.3"},
    {"Pressure (3) [ bar ]", "Pressure (3)", "[bar]", "1.013"},
};

}  // namespace

class FirstRunTest : public QObject {
    Q_OBJECT

    std::unique_ptr<testutil::TempDir> root_;
    QProcess sim_;
    QString port_;

    static void Save(QWidget& window, const char* name) {
        testutil::SavePicture(window, QUILLO_SCREENSHOT_DIR, QString::fromLatin1(name));
    }
    static QPushButton* Button(QWidget& w, const char* name) { return w.findChild<QPushButton*>(name); }
    static QString Label(QWidget& w, const char* name) { return w.findChild<QLabel*>(name)->text(); }

private slots:
    void initTestCase() {
        root_ = std::make_unique<testutil::TempDir>("quillo-first-run-");
        testutil::StartProgramSandbox(root_->path(), sim_, QUILLO_SIM_BIN, QUILLO_SCENARIO, port_);
    }
    void cleanupTestCase() {
        sim_.terminate();
        sim_.waitForFinished(10000);
        root_.reset();
    }

    void firstRunEndToEnd() {
        const fs::path data = root_->path() / "bases";
        fs::create_directories(data);
        {
            TDesktopProgram program({"-b", data.string()}, {0});
            TUnitsInstallForm& wizard = program.Wizard();
            TMainForm& main = program.MainForm();

            // Welcome.
            QTRY_VERIFY_WITH_TIMEOUT(wizard.isVisible(), kPhaseMs);
            QCOMPARE(wizard.CurrentPage(), TUnitsInstallForm::StartPage);
            QVERIFY(Button(wizard, "skipBt")->isVisible());
            // The controller's welcome state sets the buttons right after the wizard opened.
            QTRY_VERIFY(!Button(wizard, "Previous")->isEnabled());
            QVERIFY(Button(wizard, "Next")->isEnabled());
            QVERIFY(!main.isVisible());
            Save(wizard, "wizard-welcome");

            // A close by the title bar asks whether to abort; "No" keeps the wizard where it was.
            {
                testutil::ModalAnswers answers;
                answers.Expect("Question", [](QWidget* box) {
                    static_cast<QMessageBox*>(box)->button(QMessageBox::No)->click();
                });
                QVERIFY(!wizard.close());
                QTRY_COMPARE(answers.Seen().size(), std::size_t(1));
            }
            QVERIFY(wizard.isVisible());
            QCOMPARE(wizard.CurrentPage(), TUnitsInstallForm::StartPage);
            QCOMPARE(program.Logic().GetState(), TLogicObj::State::WizardStart);

            // Port: the simulator's pseudo-terminal is not listed, so it is typed.
            Button(wizard, "Next")->click();
            QTRY_COMPARE(wizard.CurrentPage(), TUnitsInstallForm::PortPage);
            QVERIFY(Button(wizard, "Previous")->isEnabled());
            QLineEdit* typed = wizard.PortBox()->lineEdit();
            QVERIFY(typed);
            typed->clear();
            QTest::keyClicks(typed, port_);
            QCOMPARE(QString::fromStdString(wizard.Choice().portName), port_);
            QCOMPARE(wizard.Choice().baudRate, 115200);
            Save(wizard, "wizard-port");

            // Scan until the three loggers are found, then break it off.
            Button(wizard, "Next")->click();
            QTRY_COMPARE_WITH_TIMEOUT(wizard.CurrentPage(), TUnitsInstallForm::ScanPage, kPhaseMs);
            TInstallLogic* install = wizard.Logic();
            QVERIFY(install);
            QTRY_COMPARE_WITH_TIMEOUT(install->GetState(), TInstallLogic::State::ReadyToScan, kPhaseMs);
            QCOMPARE(Button(wizard, "ScanNet")->text(), QString("Scan network"));
            QVERIFY(!Button(wizard, "Next")->isEnabled());
            TinstDevFr* tree = wizard.DevConfig()->Tree();
            QAbstractItemModel* model = tree->Tree()->model();
            TDevSetFr* settings = wizard.DevConfig()->DevSet();
            auto scanUntilThreeFound = [&] {
                Button(wizard, "ScanNet")->click();
                QTRY_COMPARE(Button(wizard, "ScanNet")->text(), QString("Break scanning"));
                QCOMPARE(Label(wizard, "StatusLabel"), QString("Network scanning..."));
                QTRY_COMPARE_WITH_TIMEOUT(Label(wizard, "NoUnitsLabel"),
                                          QString("System found:       3       devices."), kPhaseMs);
                QVERIFY(Label(wizard, "ScanLabel").startsWith("Scanning of address: "));
                QVERIFY(Button(wizard, "Next")->isEnabled());
                Button(wizard, "ScanNet")->click();
                QTRY_COMPARE(Button(wizard, "ScanNet")->text(), QString("Scan network"));
                QCOMPARE(install->GetState(), TInstallLogic::State::ReadyToScan);
                QVERIFY(!wizard.findChild<QLabel*>("ScanLabel")->isVisible());
                QTRY_COMPARE(model->rowCount(), 3);
            };
            scanUntilThreeFound();
            QVERIFY(!QTest::currentTestFailed());
            tree->Tree()->setCurrentIndex(model->index(0, 0, model->index(0, 0)));
            QTRY_VERIFY(settings->ShownChannel());

            // Back to the port page (the controller closes the port) and on again (it reopens it
            // and the installation forgets what it found): the scan page starts afresh.
            auto backToPortAndOn = [&] {
                QVERIFY(Button(wizard, "Previous")->isEnabled());
                Button(wizard, "Previous")->click();
                QTRY_COMPARE_WITH_TIMEOUT(wizard.CurrentPage(), TUnitsInstallForm::PortPage, kPhaseMs);
                QTRY_COMPARE(program.Logic().GetState(), TLogicObj::State::WizardPort);
                // The port page's buttons follow the page switch.
                QTRY_VERIFY(Button(wizard, "Next")->isEnabled());
                QCOMPARE(QString::fromStdString(wizard.Choice().portName), port_);
                Button(wizard, "Next")->click();
                QTRY_COMPARE_WITH_TIMEOUT(wizard.CurrentPage(), TUnitsInstallForm::ScanPage, kPhaseMs);
                QTRY_COMPARE_WITH_TIMEOUT(install->GetState(), TInstallLogic::State::ReadyToScan, kPhaseMs);
                QCOMPARE(Label(wizard, "NoUnitsLabel"), QString("System found:       0       devices."));
                QVERIFY(!Button(wizard, "Next")->isEnabled());
                QCOMPARE(model->rowCount(), 0);
                QVERIFY(!settings->ShownChannel());
            };
            backToPortAndOn();
            QVERIFY(!QTest::currentTestFailed());
            scanUntilThreeFound();
            QVERIFY(!QTest::currentTestFailed());

            // A close asks whether to abort; the installation empties its list of found devices
            // after the answer, so the tree has let go of them before the question comes. "No"
            // keeps the wizard on the scan page (the way back and on starts it afresh).
            {
                testutil::ModalAnswers answers;
                int rowsAtQuestion = -1;
                answers.Expect("Question", [&](QWidget* box) {
                    rowsAtQuestion = model->rowCount();
                    static_cast<QMessageBox*>(box)->button(QMessageBox::No)->click();
                });
                QVERIFY(!wizard.close());
                QTRY_COMPARE(answers.Seen().size(), std::size_t(1));
                QCOMPARE(rowsAtQuestion, 0);
            }
            QVERIFY(wizard.isVisible());
            QCOMPARE(wizard.CurrentPage(), TUnitsInstallForm::ScanPage);
            QTRY_COMPARE(install->GetState(), TInstallLogic::State::ReadyToScan);
            QCOMPARE(model->rowCount(), 0);
            backToPortAndOn();
            QVERIFY(!QTest::currentTestFailed());
            scanUntilThreeFound();
            QVERIFY(!QTest::currentTestFailed());

            // The found loggers' channels with the names and units they reported.
            QStringList shown;
            for (int d = 0; d < model->rowCount(); ++d) {
                const QModelIndex device = model->index(d, 0);
                for (int c = 0; c < model->rowCount(device); ++c)
                    shown << model->index(c, 0, device).data().toString();
            }
            QStringList expected;
            for (const Channel& ch : kChannels) expected << QString::fromUtf8(ch.tree);
            QCOMPARE(shown, expected);
            const QModelIndex first = model->index(0, 0, model->index(0, 0));
            tree->Tree()->expand(first.parent());
            tree->Tree()->setCurrentIndex(first);
            QTRY_COMPARE(settings->ShownChannel(), tree->Model()->ChannelAt(first));
            Save(wizard, "wizard-scan");

            // Naming a channel: "Apply" changes the found logger in memory, the installation
            // stores it with the others.
            QVERIFY(testutil::TypeValue(*settings->Editor(), 0, kInName, "Lobby"));
            QTest::mouseClick(settings->findChild<QPushButton*>("ApplyBT"), Qt::LeftButton);
            QTRY_COMPARE(first.data().toString(), QString::fromUtf8("Lobby [ °C ]"));

            // Accept, end page, close: the main window takes over and measures.
            Button(wizard, "Next")->click();
            QTRY_COMPARE(wizard.CurrentPage(), TUnitsInstallForm::EndPage);
            QVERIFY(!Button(wizard, "Next")->isEnabled());
            QVERIFY(!Button(wizard, "Previous")->isEnabled());
            Save(wizard, "wizard-end");
            Button(wizard, "Finish")->click();
            QTRY_VERIFY(!wizard.isVisible());
            QTRY_VERIFY_WITH_TIMEOUT(main.isVisible(), kPhaseMs);
            QTRY_COMPARE_WITH_TIMEOUT(program.Logic().GetState(), TLogicObj::State::Measuring, kPhaseMs);

            main.CurrentView()->findChild<QCheckBox*>("DoMeasureCB")->setChecked(true);
            QAbstractItemModel* values = main.CurrentView()->findChild<QTreeView*>("VST")->model();
            auto row = [&](int r) {
                QStringList cells;
                for (int c = 0; c < 3; ++c) cells << values->index(r, c).data().toString();
                return cells;
            };
            QStringList want;
            for (const Channel& ch : kChannels)
                want << QStringList{QString::fromUtf8(ch.name), QString::fromUtf8(ch.unit), ch.value}.join(
                    '|');
            want[0].replace("Office (1)", "Lobby");
            auto all = [&] {
                QStringList rows;
                for (int r = 0; r < values->rowCount(); ++r) rows << row(r).join('|');
                return rows;
            };
            QTRY_COMPARE_WITH_TIMEOUT(all(), want, kPhaseMs);

            program.CloseWithoutQuestions();
            QTRY_COMPARE_WITH_TIMEOUT(program.Logic().GetState(), TLogicObj::State::Finished, kPhaseMs);
        }

        // What the installation stored: the port, the three loggers, the installation done.
        auto types = TTypeListV4::BuildTypes();
        TMainDBParamsV4 stored(*types, data.string() + "/", false);
        QCOMPARE(stored.OpenOrCreate(), TMainDBParamsV4::OpenResult::Opened);
        QCOMPARE(stored.LoadAll(), 0);
        QCOMPARE(stored.Params().WasInstall.load(), 1);
        QCOMPARE(QString::fromStdString(stored.Params().PortName()), port_);
        QCOMPARE(stored.Params().BaudRate.load(), 115200);
        QStringList addresses;
        for (const TUnitV4* unit : stored.Units().Devices()) addresses << QString::number(unit->Address());
        QCOMPARE(addresses, QStringList({"1", "2", "4"}));
        QCOMPARE(stored.Units().AllInputs().front()->Name(), std::string("Lobby"));
    }

    // "FLASH DRIVE only" on the welcome page: no bus, no device, the installation counts as done
    // and the program goes on into the measuring phase.
    void flashDriveOnlySkipsTheBus() {
        const fs::path data = root_->path() / "flash-only";
        fs::create_directories(data);
        {
            TDesktopProgram program({"-b", data.string()}, {0});
            TUnitsInstallForm& wizard = program.Wizard();
            QTRY_VERIFY_WITH_TIMEOUT(wizard.isVisible(), kPhaseMs);
            QCOMPARE(wizard.CurrentPage(), TUnitsInstallForm::StartPage);
            Button(wizard, "skipBt")->click();
            QTRY_VERIFY(!wizard.isVisible());
            QTRY_VERIFY_WITH_TIMEOUT(program.MainForm().isVisible(), kPhaseMs);
            QTRY_COMPARE_WITH_TIMEOUT(program.Logic().GetState(), TLogicObj::State::Measuring, kPhaseMs);
            program.CloseWithoutQuestions();
            QTRY_COMPARE_WITH_TIMEOUT(program.Logic().GetState(), TLogicObj::State::Finished, kPhaseMs);
        }
        auto types = TTypeListV4::BuildTypes();
        TMainDBParamsV4 stored(*types, data.string() + "/", false);
        QCOMPARE(stored.OpenOrCreate(), TMainDBParamsV4::OpenResult::Opened);
        QCOMPARE(stored.LoadAll(), 0);
        QCOMPARE(stored.Params().WasInstall.load(), 1);
        QCOMPARE(stored.Units().Count(), std::size_t(0));
    }
};

QTEST_MAIN(FirstRunTest)
#include "FirstRunTest.moc"
