// The installation wizard as the main window and the port control drive it: a later installation
// opens on the scan page, the state display of the installation logic's states, the expected
// scan duration, and a close by the title bar that leaves the decision to the logic.

#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>
#include <QtTest>
#include <memory>

#include "app/MeasureLog.h"
#include "common/TestFiles.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"
#include "ui/devices/DevConfigFr.h"
#include "ui/devices/DevSetFr.h"
#include "ui/devices/InstDevFr.h"
#include "ui/link/QtUiLink.h"
#include "ui/main/MainForm.h"
#include "ui/ports/PortSelectors.h"
#include "ui/props/PropEditFr.h"
#include "ui/support/ModalAnswer.h"
#include "ui/wizard/UnitsInstallForm.h"

using namespace quillo;

namespace {

using S = TInstallLogic::State;

}  // namespace

Q_DECLARE_METATYPE(TInstallLogic::State)

class UnitsInstallFormTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TTypeListV4> types_;
    std::unique_ptr<testutil::TempDir> dir_;
    std::unique_ptr<TMainDBParamsV4> bundle_;
    std::unique_ptr<TMainForm> form_;
    std::unique_ptr<TQtUiLink> link_;
    std::unique_ptr<TUnitsInstallForm> wizard_;

    QString Text(const char* name) const { return wizard_->findChild<QLabel*>(name)->text(); }
    QPushButton* Button(const char* name) const { return wizard_->findChild<QPushButton*>(name); }

private slots:
    void initTestCase() { types_ = TTypeListV4::BuildTypes(); }
    void init() {
        dir_ = std::make_unique<testutil::TempDir>("quillo-ui-wizard-");
        bundle_ = std::make_unique<TMainDBParamsV4>(*types_, dir_->path().string() + "/", false);
        QCOMPARE(bundle_->OpenOrCreate(), TMainDBParamsV4::OpenResult::Created);
        QCOMPARE(bundle_->LoadAll(), 0);
        form_ = std::make_unique<TMainForm>();
        link_ = std::make_unique<TQtUiLink>(*form_);
        form_->SetLink(link_.get());
        wizard_ = std::make_unique<TUnitsInstallForm>();
        wizard_->SetLink(link_.get());
        form_->SetWizard(wizard_.get());
        form_->BindBundle(bundle_.get());
    }
    void cleanup() {
        link_->Close();
        wizard_.reset();
        link_.reset();
        form_.reset();
        bundle_.reset();
        dir_.reset();
    }

    void laterInstallationOpensOnTheScanPage_data() {
        QTest::addColumn<bool>("byEscape");
        QTest::newRow("title bar") << false;
        QTest::newRow("Escape") << true;
    }
    // "Install devices" while measuring: the port control's logic opens the wizard on the scan
    // page, without the first run's way back or its flash-drive skip; a close by the title bar
    // (or Escape) is refused by the window and carried out by the logic, which hides it.
    void laterInstallationOpensOnTheScanPage() {
        QFETCH(bool, byEscape);
        auto measureLog = std::make_unique<TMeasureLog>(*bundle_, *link_);
        TMeasureLog& measure = *measureLog;
        measure.StartDeviceInstall();
        QTRY_VERIFY(wizard_->isVisible());
        QCOMPARE(wizard_->Logic(), &measure.InstallLogic());
        QCOMPARE(wizard_->CurrentPage(), TUnitsInstallForm::ScanPage);
        QVERIFY(!Button("Previous")->isEnabled());
        QVERIFY(!Button("skipBt")->isVisible());
        QVERIFY(!Button("Next")->isEnabled());
        QCOMPARE(Button("ScanNet")->text(), QString("Scan network"));
        QCOMPARE(Text("StatusLabel"), QString("Press \"Scan network\""));
        QCOMPARE(Text("NoUnitsLabel"), QString("System found:       0       devices."));
        QCOMPARE(Text("ScanDurationLabel"), QString("A full scan takes about %1 s with the current settings.")
                                                .arg(ExpectedScanSeconds(bundle_->Params(), 0)));
        // The embedded device page: settings always editable with their buttons, no install panel.
        TdevConfigFr* dev = wizard_->DevConfig();
        QVERIFY(dev->isVisible());
        QVERIFY(dev->DevSet()->Editor()->Editable());
        QVERIFY(dev->DevSet()->findChild<QWidget*>("ButtonPanel")->isVisible());
        QVERIFY(!dev->findChild<QWidget*>("AdvConfPanel")->isVisible());

        if (byEscape)
            QTest::keyClick(wizard_.get(), Qt::Key_Escape);
        else
            QVERIFY(!wizard_->close());
        QVERIFY(wizard_->isVisible());
        QTRY_VERIFY(!wizard_->isVisible());
        QCOMPARE(measure.InstallLogic().GetState(), S::ReadyToScan);
        // The logic may still be sending its last message; as in the program, the link lets it
        // go before the port control waits for its threads.
        link_->Close();
        measureLog.reset();
    }

    // The port page offers no baud rate for a network port, and offers it again for a device.
    void networkPortGreysTheBaudRate() {
        auto* port = wizard_->findChild<TComPortComboBox*>();
        auto* rate = wizard_->findChild<TbaudRateCB*>();
        QVERIFY(port && rate && port->isEditable());
        const std::pair<QString, bool> cases[] = {
            {"tcp://10.0.0.7:4001", false},
            {"/dev/ttyUSB0", true},
            {"mbtcp://gw.site:502", false},
            {"/dev/serial/by-id/usb-x-if00-port0", true},
        };
        for (const auto& [text, enabled] : cases) {
            port->setEditText(text);
            QCOMPARE(rate->isEnabled(), enabled);
        }
    }

    // The welcome page: the sentences with their line breaks, then the supported type, all of it
    // readable in the window's first size.
    void welcomeTextFitsThePage() {
        wizard_->show();
        QVERIFY(QTest::qWaitForWindowExposed(wizard_.get()));
        QCOMPARE(wizard_->size(), QSize(TUnitsInstallForm::kWidth, TUnitsInstallForm::kHeight));
        auto* label = wizard_->findChild<QLabel*>("WelcomeLabel");
        const QString expected =
            "First running of this software needs installation of devices connected to the PC.\n\n"
            "Please follow the instructions on subsequent screens.\n"
            "After finishing of all operations given on particular screen press 'Next', 'Close' button can "
            "be used "
            "to cancel the installation.\n\n\n"
            "Warning!\n\n"
            "The following device detection procedure is required for devices connected via RS485 interface "
            "ONLY.\n"
            "There is no need of detecting the devices using USB FlashDisk data download (FlashDisk-served) "
            "at this "
            "point.\n"
            "FlashDisk-served devices will be detected and installed during the first data download.\n\n"
            "If the system consist of FlashDisk-served devices only, you can skip the following installation "
            "steps "
            "by pressing \"FLASH DRIVE Only\" button.\n\n"
            "Warning: Software supports devices of Data Logger type.";
        QCOMPARE(label->text(), expected);
        const QRect room = label->contentsRect();
        const QRect needed =
            QFontMetrics(label->font())
                .boundingRect(QRect(0, 0, room.width(), 1 << 20), Qt::TextWordWrap | Qt::AlignLeft, expected);
        QVERIFY2(needed.height() <= room.height(),
                 qPrintable(QString("%1 > %2").arg(needed.height()).arg(room.height())));
        QVERIFY(label->font().pointSize() <= 15);
    }

    void stateDisplay_data() {
        QTest::addColumn<S>("state");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("found");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("scanButton");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("progress");  // empty: hidden
        QTest::addColumn<bool>("next");
        QTest::addColumn<bool>("completed");  // the last scan went through every address
        QTest::addColumn<bool>("skip");       // "FLASH DRIVE only" offered

        QTest::newRow("ready, nothing found")
            << S::ReadyToScan << 0 << 0 << int(TUnitsInstallForm::ScanPage) << "Scan network"
            << "Press \"Scan network\""
            << "System found:       0       devices."
            << "" << false << false << true;
        QTest::newRow("scanning address 7")
            << S::Scanning << 7 << 0 << int(TUnitsInstallForm::ScanPage) << "Break scanning"
            << "Network scanning..."
            << "System found:       0       devices."
            << "Scanning of address:   7" << false << false << true;
        QTest::newRow("scanning, 3 found")
            << S::Scanning << 254 << 3 << int(TUnitsInstallForm::ScanPage) << "Break scanning"
            << "Network scanning..."
            << "System found:       3       devices."
            << "Scanning of address: 254" << true << false << false;
        QTest::newRow("scan broken off, 3 found")
            << S::ReadyToScan << 12 << 3 << int(TUnitsInstallForm::ScanPage) << "Scan network"
            << "Press \"Scan network\""
            << "System found:       3       devices."
            << "" << true << false << false;
        QTest::newRow("scan through the last address, 3 found")
            << S::ReadyToScan << 254 << 3 << int(TUnitsInstallForm::ScanPage) << "Scan network"
            << "Scanning finished: 3 devices found."
            << "System found:       3       devices."
            << "" << true << true << false;
        QTest::newRow("scan through the last address, nothing found")
            << S::ReadyToScan << 254 << 0 << int(TUnitsInstallForm::ScanPage) << "Scan network"
            << "Scanning finished: 0 devices found."
            << "System found:       0       devices."
            << "" << false << true << true;
    }
    void stateDisplay() {
        QFETCH(S, state);
        QFETCH(int, address);
        QFETCH(int, found);
        QFETCH(int, page);
        QFETCH(QString, scanButton);
        QFETCH(QString, status);
        QFETCH(QString, count);
        QFETCH(QString, progress);
        QFETCH(bool, next);
        QFETCH(bool, completed);
        QFETCH(bool, skip);
        wizard_->show();
        wizard_->ShowInstallState(state, address, found, completed);
        QCOMPARE(int(wizard_->CurrentPage()), page);
        QCOMPARE(Button("ScanNet")->text(), scanButton);
        QCOMPARE(Text("StatusLabel"), status);
        QCOMPARE(Text("NoUnitsLabel"), count);
        auto* scanLabel = wizard_->findChild<QLabel*>("ScanLabel");
        QCOMPARE(scanLabel->isVisible(), !progress.isEmpty());
        if (!progress.isEmpty()) QCOMPARE(scanLabel->text(), progress);
        QCOMPARE(Button("Next")->isEnabled(), next);
        QCOMPARE(Button("skipBt")->isEnabled(), skip);
    }

    // The end page after an accepted scan; the states the controller handles change nothing.
    void acceptedScanEndsAndOtherStatesLeaveThePage() {
        wizard_->show();
        wizard_->ShowInstallState(S::Scanning, 9, 2);
        for (S other : {S::Idle, S::Starting, S::Preparing, S::BackToPort, S::InstallationDone}) {
            wizard_->ShowInstallState(other, 0, 0);
            QCOMPARE(wizard_->CurrentPage(), TUnitsInstallForm::ScanPage);
            QCOMPARE(Text("NoUnitsLabel"), QString("System found:       2       devices."));
        }
        wizard_->ShowInstallState(S::ScanAccepted, 9, 2);
        QCOMPARE(wizard_->CurrentPage(), TUnitsInstallForm::EndPage);
        QVERIFY(!Button("Next")->isEnabled());
        QVERIFY(!Button("Previous")->isEnabled());
    }

    void removedLoggerFoundAgain_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("yes: the device comes back") << int(QMessageBox::Yes);
        QTest::newRow("no: installed as new") << int(QMessageBox::No);
    }
    // A find with the serial number of a removed device: the user is asked once whether that device
    // comes back, and the answer goes with the find to the installation.
    void removedLoggerFoundAgain() {
        QFETCH(int, answer);
        TUnitV4& removed = bundle_->Units().AddFromTypeWord(0x027A, 5);
        removed.SetSerialNumber(4242);
        removed.SetName("Boiler room");
        QCOMPARE(removed.Store(), 0);
        QVERIFY(RemoveDevice(*bundle_, removed).Ok());
        TUnitV4& found = bundle_->ScannedUnits().AddFromTypeWord(0x027A, 2);
        found.SetSerialNumber(4242);
        wizard_->show();

        testutil::ModalAnswers answers;
        QString text;
        answers.Expect("RestoreDeviceQuestion", [&](QWidget* w) {
            text = static_cast<QMessageBox*>(w)->text();
            static_cast<QMessageBox*>(w)->done(answer);
        });
        wizard_->Command(TWizardCommand::FoundCount, 1);
        QCOMPARE(answers.Seen(), std::vector<std::string>{"RestoreDeviceQuestion"});
        QVERIFY2(text.contains("address 2") && text.contains("\"Boiler room\""), qPrintable(text));
        QCOMPARE(found.RestoreOf(), answer == QMessageBox::Yes ? removed.IDPhDev() : 0);
        // Asked once per find.
        wizard_->Command(TWizardCommand::FoundCount, 1);
        QCOMPARE(answers.Seen().size(), 1u);
        QVERIFY(!Button("skipBt")->isEnabled());
    }

    void expectedDuration_data() {
        QTest::addColumn<int>("scanTimeOut");
        QTest::addColumn<int>("timeOut");
        QTest::addColumn<int>("repeats");
        QTest::addColumn<int>("found");
        QTest::addColumn<int>("seconds");
        // 253 quick misses, the last address with the whole time-out and its repetitions, and
        // one time-out for each logger found; rounded up.
        QTest::newRow("defaults") << 100 << 500 << 2 << 0 << 27;           // 25.3 + 1.5
        QTest::newRow("defaults, 3 found") << 100 << 500 << 2 << 3 << 28;  // 25.0 + 1.5 + 1.5
        QTest::newRow("rounded up") << 150 << 200 << 1 << 0 << 39;         // 37.95 + 0.4
        QTest::newRow("no scan time-out") << 0 << 500 << 2 << 0 << 381;    // every probe full
    }
    void expectedDuration() {
        QFETCH(int, scanTimeOut);
        QFETCH(int, timeOut);
        QFETCH(int, repeats);
        QFETCH(int, found);
        QFETCH(int, seconds);
        TParams& p = bundle_->Params();
        p.ScanTimeOut = scanTimeOut;
        p.TimeOut = timeOut;
        p.NoRepeats = repeats;
        QCOMPARE(ExpectedScanSeconds(p, found), seconds);
        wizard_->ShowInstallState(S::ReadyToScan, 0, found);
        QCOMPARE(Text("ScanDurationLabel"),
                 QString("A full scan takes about %1 s with the current settings.").arg(seconds));
    }
};

QTEST_MAIN(UnitsInstallFormTest)
#include "UnitsInstallFormTest.moc"
