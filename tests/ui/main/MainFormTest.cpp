// The main window and its small windows: the splash's minimum time, the advanced-mode password,
// the window placement, the page-leaving questions, the drive question, and the close that
// always goes to the controller (with the controller's questions in each phase).

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/LogicObj.h"
#include "common/TestFiles.h"
#include "core/Settings.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"
#include "ui/current/CurrMeasureFr.h"
#include "ui/datafiles/DriveWatcher.h"
#include "ui/devices/DevConfigFr.h"
#include "ui/devices/InstDevFr.h"
#include "ui/devices/QuilloDevConfFr.h"
#include "ui/events/StatusLogFr.h"
#include "ui/groups/GroupConfigFr.h"
#include "ui/groups/GroupTreeFr.h"
#include "ui/groups/InUnitListViewFr.h"
#include "ui/link/QtUiLink.h"
#include "ui/main/MainForm.h"
#include "ui/main/PasswordDlg.h"
#include "ui/main/SplashScreenForm.h"
#include "ui/support/DataDirectory.h"
#include "ui/support/DevicesFixture.h"
#include "ui/support/ModalAnswer.h"
#include "ui/support/ProgramSandbox.h"
#include "ui/wizard/UnitsInstallForm.h"

namespace quillo {

namespace fs = std::filesystem;
using testutil::ModalAnswers;

namespace {

// Casts the shown modal to a message box and clicks one of its standard buttons; on a failed cast
// QVERIFY records the failure and returns from this helper only.
void Click(QWidget* box, QMessageBox::StandardButton which) {
    auto* mb = qobject_cast<QMessageBox*>(box);
    QVERIFY(mb);
    mb->button(which)->click();
}

// Fills the field and presses the button found by object name, as a user would; the dialog must
// keep the names Password and OKBtn.
void TypePassword(QWidget* dialog, const QString& text) {
    dialog->findChild<QLineEdit*>(QStringLiteral("Password"))->setText(text);
    dialog->findChild<QPushButton*>(QStringLiteral("OKBtn"))->click();
}

// A page with changes not yet applied; records what the window did with them.
class Unapplied : public TUnappliedChanges {
public:
    // Starts modified, so the first page switch must ask.
    bool modified = true;
    // Count which answer branch the window took: Yes applies, No reverts.
    int applied = 0, reverted = 0;
    bool HasUnappliedChanges() const override { return modified; }
    QString SaveQuestion() const override { return QStringLiteral("Settings have been changed. Save?"); }
    // Both apply and revert clear the flag, so a later switch asks nothing.
    void ApplyChanges() override {
        ++applied;
        modified = false;
    }
    void RevertChanges() override {
        ++reverted;
        modified = false;
    }
};

// The user settings file with this general section; nothing is written for an empty one.
void WriteUserSettings(const QString& general) {
    // With no section the test starts with no user settings file at all, as on a first start.
    if (general.isEmpty()) return;
    // The temporary home holds no settings directory yet.
    fs::create_directories(UserSettingsPath().parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // form that reads it is built.
    std::ofstream(UserSettingsPath()) << "[General]\n" << general.toStdString();
}

}  // namespace

class MainFormTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testutil::TempDir> home_;

private slots:
    // Runs before every test function and every data row: a new temporary home, with the settings
    // session pointed at it, so no row sees another row's files.
    void init() {
        home_ = std::make_unique<testutil::TempDir>("mainform-");
        testutil::UsePrivateSession(home_->path());
    }
    // Releases the temporary home, so the next init makes a new one.
    void cleanup() { home_.reset(); }

    void pagesCaptionAndStartPage() {
        TMainForm form;
        QVERIFY(form.windowTitle().startsWith(QStringLiteral("Quillo Soft ")));
        // Counts the dots in the whole title, so the part after the prefix must carry exactly two.
        QCOMPARE(form.windowTitle().count(QLatin1Char('.')), 2);
        auto* pages = form.findChild<QTabWidget*>(QStringLiteral("MainPageControl"));
        auto* config = form.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
        QVERIFY(pages && config);
        QStringList captions;
        for (int i = 0; i < pages->count(); ++i) captions << pages->tabText(i);
        for (int i = 0; i < config->count(); ++i) captions << config->tabText(i);
        // The main tabs come first, then the configuration tabs: five and three captions.
        QCOMPARE(captions, (QStringList{"Current measurement", "Alarms", "Reports", "Configuration", "Info",
                                        "Devices", "Groups", "Settings"}));
        // The window starts on the configuration page with its devices tab.
        QCOMPARE(pages->currentIndex(), int(TMainForm::ConfigurationPage));
        QCOMPARE(config->currentIndex(), int(TMainForm::DevicesPage));
        QVERIFY(form.findChild<QWidget*>(QStringLiteral("statusLogFr")));
        QVERIFY(form.findChild<QWidget*>(QStringLiteral("currMeasure")));
        QVERIFY(form.findChild<QWidget*>(QStringLiteral("infoFr")));
    }

    // A later instance asked this one to come to the front.
    // The controller frees the configuration right after the detach, while the window still paints:
    // no page may keep rows over it.
    void pagesFollowTheConfigurationUntilDetached() {
        testutil::DevicesConfig config;
        QVERIFY(config.Open());
        // The group below gets the device's first input; the channel view is expected to list two
        // rows.
        TUnitV4& hall = config.AddDevice("Hall", 2, 1, {"Temperature", "Humidity"});
        TGroup& group = config.Bundle().Groups().CreateGroup("Cold store");
        group.AddMember(*hall.Inputs(true, true).front());
        // The window is called directly here, as the link would call it on the GUI thread.
        TMainForm form;
        form.BindBundle(&config.Bundle());
        form.ConfigChanged(&config.Bundle());
        form.GroupsChanged(&config.Bundle());
        // The lambdas query the models again on every call, so the counts after the detach are the
        // live ones.
        const auto deviceRows = [&] { return form.DevicesView()->DevConfig()->Tree()->Model()->rowCount(); };
        const auto channelRows = [&] { return form.GroupsView()->Channels()->Model()->rowCount(); };
        const auto groupRows = [&] { return form.GroupsView()->Groups()->Model()->rowCount(); };
        QCOMPARE(deviceRows(), 1);
        QCOMPARE(channelRows(), 2);
        QCOMPARE(groupRows(), 1);

        // The detach comes before the configuration closes, in the controller's order; afterwards
        // no page may hold rows that point into it.
        form.DetachCurrentView();
        config.Close();
        QCOMPARE(form.Bundle(), nullptr);
        QCOMPARE(deviceRows(), 0);
        QCOMPARE(channelRows(), 0);
        QCOMPARE(groupRows(), 0);
        // A download tick after the detach must run without a bundle.
        form.DevicesView()->AutoDownloadTick();
        // Each page is shown and grabbed, which paints it with no configuration bound.
        for (const auto& page : form.Pages()) {
            QVERIFY(form.ShowPage(page.second));
            QVERIFY(!form.grab().isNull());
        }
    }

    // A shut-down that asks nothing closes as "No" the questions the pages asked too, not only the
    // window's own: the device stays, and the click that asked returns.
    void pageQuestionsAreClosedAtShutDown() {
        testutil::DevicesConfig config;
        QVERIFY(config.Open());
        TUnitV4& hall = config.AddDevice("Hall", 2, 1, {"Temperature", "Humidity"});
        TMainForm form;
        form.BindBundle(&config.Bundle());
        form.ConfigChanged(&config.Bundle());
        // Switched on directly, without the password dialog.
        form.SetAdvancedMode(true);
        TdevConfigFr* devices = form.DevicesView()->DevConfig();
        // Selects the device's row, so the delete button acts on it.
        devices->findChild<QTreeView*>(QStringLiteral("TreeView"))
            ->setCurrentIndex(devices->Tree()->Model()->IndexOf(&hall));
        bool stayedOpen = false;
        ModalAnswers answers;
        // Runs while the delete question is modal: CloseQuestions is called from inside it, then
        // the box is checked to be gone.
        answers.Expect("DeleteQuestion", [&](QWidget* w) {
            form.CloseQuestions();
            stayedOpen = w->isVisible();
            // Only when the box stayed open: cancelling it ends its modal loop, so a failure does
            // not leave the test stuck.
            if (stayedOpen) static_cast<QMessageBox*>(w)->done(QMessageBox::Cancel);
        });
        // The click returns only after the question has been closed.
        QTest::mouseClick(devices->findChild<QPushButton*>(QStringLiteral("DelButton")), Qt::LeftButton);
        QCOMPARE(answers.Seen(), std::vector<std::string>{"DeleteQuestion"});
        QVERIFY2(!stayedOpen, "the page's question stayed open");
        // A question closed as "No" leaves the device in place.
        QVERIFY(!hall.Deleted());
        form.DetachCurrentView();
    }

    // A page added later connects to the notice board only: every call of the UI link and the
    // window's own changes must reach it, in the order they came.
    void aPageThatSubscribesHearsEveryBindingAndChange() {
        TMainForm form;
        QStringList heard;
        QObject page;
        TUiHub& hub = form.Hub();
        // Builds one slot per signal that appends its label; heard is captured by reference and
        // the label pointer by value.
        const auto note = [&](const char* what) { return [&heard, what] { heard << QLatin1String(what); }; };
        // Sender and receiver live on this thread, so each slot runs during the emit and heard
        // keeps the call order.
        QObject::connect(&hub, &TUiHub::linkBound, &page, note("link"));
        QObject::connect(&hub, &TUiHub::bundleBound, &page, note("bundle"));
        QObject::connect(&hub, &TUiHub::portControlBound, &page, note("port"));
        QObject::connect(&hub, &TUiHub::reportThreadBound, &page, note("report thread"));
        QObject::connect(&hub, &TUiHub::configChanged, &page, note("config"));
        QObject::connect(&hub, &TUiHub::groupsChanged, &page, note("groups"));
        QObject::connect(&hub, &TUiHub::installListChanged, &page, note("install list"));
        QObject::connect(&hub, &TUiHub::measurementUpdated, &page, note("values"));
        QObject::connect(&hub, &TUiHub::reportTableColumns, &page, note("columns"));
        QObject::connect(&hub, &TUiHub::advancedModeChanged, &page, note("advanced"));
        QObject::connect(&hub, &TUiHub::detaching, &page, note("detaching"));

        testutil::DevicesConfig config;
        QVERIFY(config.Open());
        // A null link, port control and report thread still announce themselves: binding is heard
        // even with nothing to bind.
        form.SetLink(nullptr);
        form.BindBundle(&config.Bundle());
        form.BindPortControl(nullptr);
        form.BindReportThread(nullptr);
        form.ConfigChanged(&config.Bundle());
        form.GroupsChanged(&config.Bundle());
        form.InstallListChanged(&config.Bundle());
        form.MeasurementUpdated();
        form.ReportTableColumns({"Date"}, {120}, 0);
        form.SetAdvancedMode(false);
        form.DetachCurrentView();
        // Eleven calls, eleven labels, in the order the calls were made.
        QCOMPARE(heard, (QStringList{"link", "bundle", "port", "report thread", "config", "groups",
                                     "install list", "values", "columns", "advanced", "detaching"}));
    }

    void raiseRestoresAMinimisedWindow() {
        TMainForm form;
        form.showMinimized();
        QTRY_VERIFY(form.isMinimized());
        // The window state changes through the window system, hence the polling on both sides.
        form.RaiseMainWindow();
        QTRY_VERIFY(!form.isMinimized());
        QVERIFY(form.isVisible());
    }

    void splashStaysUpItsMinimumFromTheFirstPaint() {
        TSplashScreenForm splash;
        TMainForm form;
        form.SetSplash(&splash);
        // Commands that arrive before the splash was ever painted wait for its paint too.
        form.ShowWindows(TShowCommand::HideSplash);
        form.ShowWindows(TShowCommand::ShowMain);
        splash.show();
        QTRY_VERIFY(splash.Painted());
        QVERIFY(splash.VersionText().startsWith(QLatin1Char('v')));
        QVERIFY(!form.isVisible());
        QVERIFY(splash.isVisible());
        // The form appears only after the splash minimum has passed since the first paint, within
        // six seconds.
        QTRY_VERIFY_WITH_TIMEOUT(form.isVisible(), 6000);
        // Measured from the first paint, not from when the commands arrived.
        QVERIFY(splash.SinceFirstPaint() >= TMainForm::kSplashMinimumMs);
        QVERIFY(!splash.isVisible());
        // Afterwards the commands act at once.
        form.ShowWindows(TShowCommand::ShowSplash);
        QVERIFY(splash.isVisible());
        form.ShowWindows(TShowCommand::HideSplash);
        QVERIFY(!splash.isVisible());
    }

    // Each row gives the typed password, the answer to the warning, the boxes expected in order,
    // and whether advanced mode ends on.
    void advancedModePassword_data() {
        QTest::addColumn<QString>("password");  // empty: the dialog is cancelled
        QTest::addColumn<bool>("confirm");      // the answer to the warning
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("on");
        QTest::newRow("right, confirmed")
            << "kop bramel" << true << QStringList{"PasswordDlg", "AdvancedWarning"} << true;
        QTest::newRow("right, not confirmed")
            << "kop bramel" << false << QStringList{"PasswordDlg", "AdvancedWarning"} << false;
        QTest::newRow("letter case differs")
            << "Kop bramel" << true << QStringList{"PasswordDlg", "AuthorizationError"} << false;
        // A prefix of the right password is no match.
        QTest::newRow("wrong") << "kop" << true << QStringList{"PasswordDlg", "AuthorizationError"} << false;
        // HMAC pads its key with zero bytes: a NUL byte typed (or pasted) after it is no match.
        QTest::newRow("with a NUL after it") << QString("kop bramel") + QChar(0) << true
                                             << QStringList{"PasswordDlg", "AuthorizationError"} << false;
        // An empty password means the dialog is cancelled, and no further box follows.
        QTest::newRow("cancelled") << "" << true << QStringList{"PasswordDlg"} << false;
    }
    void advancedModePassword() {
        QFETCH(QString, password);
        QFETCH(bool, confirm);
        QFETCH(QStringList, boxes);
        QFETCH(bool, on);
        TMainForm form;
        // The dialog belongs to the test; the form shows it when the button is clicked.
        TPasswordDlg dialog(&form);
        form.SetPasswordDialog(&dialog);
        auto* button = form.findChild<QPushButton*>(QStringLiteral("AdvancedMode"));
        QCOMPARE(button->text(), QStringLiteral("Show advanced options"));
        // Each handler answers the modal shown under that name; Seen lists the names in the order
        // they came up.
        ModalAnswers answers;
        answers.Expect("PasswordDlg", [&](QWidget* w) {
            QCOMPARE(w->windowTitle(), QStringLiteral("Authorization"));
            // The field must be empty each time the dialog opens.
            QVERIFY(w->findChild<QLineEdit*>(QStringLiteral("Password"))->text().isEmpty());
            if (password.isEmpty())
                w->findChild<QPushButton*>(QStringLiteral("CancelBtn"))->click();
            else
                TypePassword(w, password);
        });
        answers.Expect("AdvancedWarning", [&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            QCOMPARE(box->windowTitle(), QStringLiteral("WARNING"));
            // No is the default, so pressing Enter does not switch the mode on.
            QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
            Click(w, confirm ? QMessageBox::Yes : QMessageBox::No);
        });
        answers.Expect("AuthorizationError", [&](QWidget* w) {
            QCOMPARE(qobject_cast<QMessageBox*>(w)->text(), QStringLiteral("Incorect password"));
            Click(w, QMessageBox::Ok);
        });
        // The click returns only after every box in the chain has been answered.
        button->click();
        QStringList seen;
        for (const auto& s : answers.Seen()) seen << QString::fromStdString(s);
        QCOMPARE(seen, boxes);
        // Only the right password with the warning confirmed leaves the mode on.
        QCOMPARE(form.AdvancedMode(), on);
        QCOMPARE(button->text(),
                 on ? QStringLiteral("Hide advanced options") : QStringLiteral("Show advanced options"));
        // Switching off must show no box: the number seen stays as it was.
        if (on) {
            // Switching off asks nothing.
            button->click();
            QVERIFY(!form.AdvancedMode());
            QCOMPARE(answers.Seen().size(), std::size_t(boxes.size()));
        }
    }

    void placement_data() {
        QTest::addColumn<QString>("stored");  // the settings file's general section
        QTest::addColumn<int>("left");        // -1: centred on the screen
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        // Read here to build the expected position for a window stored off the screen.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // A first start: the design width on this small screen, and a height that leaves room for
        // the window manager's title bar (-1).
        QTest::newRow("none") << "" << -1 << -1 << 644 << -1;
        QTest::newRow("stored") << "WINPOSX=20\nWINPOSY=30\nWINSIZEX=700\nWINSIZEY=500\n"
                                << 20 << 30 << 700 << 500;
        // A position past the screen is pulled back to 50 pixels inside it: on a screen 1920 by
        // 1080 the window lands at 1870, 1030.
        QTest::newRow("off the right and bottom")
            << "WINPOSX=5000\nWINPOSY=4000\nWINSIZEX=700\nWINSIZEY=500\n"
            << screen.width() - 50 << screen.height() - 50 << 700 << 500;
        // Negative positions are kept as stored.
        QTest::newRow("negative kept") << "WINPOSX=-500\nWINPOSY=-20\nWINSIZEX=700\nWINSIZEY=500\n"
                                       << -500 << -20 << 700 << 500;
        // Without a height the position is dropped and the window is centred, while the stored
        // width is kept.
        QTest::newRow("height missing") << "WINPOSX=20\nWINPOSY=30\nWINSIZEX=700\n" << -1 << -1 << 700 << 593;
        QTest::newRow("not a number") << "WINPOSX=20\nWINPOSY=x\nWINSIZEX=700\nWINSIZEY=500\n"
                                      << -1 << -1 << 644 << 593;
    }
    void placement() {
        QFETCH(QString, stored);
        QFETCH(int, left);
        QFETCH(int, top);
        QFETCH(int, width);
        QFETCH(int, height);
        // Written before the form is built, since the form reads its placement when it is made.
        WriteUserSettings(stored);
        TMainForm form;
        form.show();
        // Waits until the window is exposed, so the window manager has applied its geometry.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // On a screen with 1040 free pixels and a 16-pixel font line, the height may be at most
        // 1008 and no less than the form's minimum.
        if (height == -1) {
            const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
            QCOMPARE(form.width(), width);
            QVERIFY2(
                form.height() + 2 * form.fontMetrics().height() <= free.height() &&
                    form.height() >= form.minimumHeight(),
                qPrintable(
                    QStringLiteral("%1 high on a screen %2 high").arg(form.height()).arg(free.height())));
        } else {
            QCOMPARE(form.size(), QSize(width, height));
        }
        // Centred within two pixels (Manhattan length) of the available area's centre minus half
        // the window.
        if (left == -1) {
            const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
            const QPoint expected = centre - QPoint(form.width() / 2, form.height() / 2);
            QVERIFY2((form.pos() - expected).manhattanLength() <= 2,
                     qPrintable(QStringLiteral("%1,%2 %3x%4 centre %5,%6")
                                    .arg(form.x())
                                    .arg(form.y())
                                    .arg(form.width())
                                    .arg(form.height())
                                    .arg(centre.x())
                                    .arg(centre.y())));
        } else {
            QCOMPARE(form.pos(), QPoint(left, top));
        }
        // What is written at shut-down is read back the same.
        form.move(33, 44);
        form.resize(650, 400);
        form.SaveWindowPlacement();
        // Keys written under [General] are read by QSettings with no group prefix.
        QSettings s(QString::fromStdString(UserSettingsPath().string()), QSettings::IniFormat);
        QCOMPARE(s.value("WINPOSX").toInt(), 33);
        QCOMPARE(s.value("WINPOSY").toInt(), 44);
        QCOMPARE(s.value("WINSIZEX").toInt(), 650);
        QCOMPARE(s.value("WINSIZEY").toInt(), 400);
    }

    // The device tree's share of the devices page is kept with the window's placement, within
    // its bounds.
    void deviceTreeShareKept_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("share");
        // With nothing stored, or with a value that is not a number, the default share is used.
        QTest::newRow("none") << "" << int(TdevConfigFr::kDefaultTreeShare);
        QTest::newRow("stored") << "DEVTREESHARE=620\n" << 620;
        // A stored 3 is raised to the least share allowed.
        QTest::newRow("too small") << "DEVTREESHARE=3\n" << int(TdevConfigFr::kMinTreeShare);
        QTest::newRow("not a number") << "DEVTREESHARE=wide\n" << int(TdevConfigFr::kDefaultTreeShare);
    }
    void deviceTreeShareKept() {
        QFETCH(QString, stored);
        QFETCH(int, share);
        WriteUserSettings(stored);
        TMainForm form;
        TdevConfigFr* devices = form.DevicesView()->DevConfig();
        QCOMPARE(devices->TreeShare(), share);
        // Set after the load, so 440 is written whatever was read.
        devices->SetTreeShare(440);
        form.SaveWindowPlacement();
        QSettings s(QString::fromStdString(UserSettingsPath().string()), QSettings::IniFormat);
        QCOMPARE(s.value("DEVTREESHARE").toInt(), 440);
    }

    // The trend's share of the current-measurement page (0: pushed out of sight) is kept with the
    // window's placement.
    void trendShareKept_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("share");
        QTest::newRow("none") << "" << 450;
        // A stored 0 is kept as 0, not raised to a least value.
        QTest::newRow("out of sight") << "TRENDSHARE=0\n" << 0;
        QTest::newRow("stored") << "TRENDSHARE=300\n" << 300;
    }
    void trendShareKept() {
        QFETCH(QString, stored);
        QFETCH(int, share);
        WriteUserSettings(stored);
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The share is applied once the page is laid out, hence the shown window, the current page
        // and the ten-pixel tolerance.
        QVERIFY(form.ShowPage(form.CurrentView()));
        QTRY_VERIFY(std::abs(form.CurrentView()->TrendShare() - share) <= 10);
        form.CurrentView()->SetTrendShare(0);
        form.SaveWindowPlacement();
        QSettings s(QString::fromStdString(UserSettingsPath().string()), QSettings::IniFormat);
        QCOMPARE(s.value("TRENDSHARE").toInt(), 0);
    }

    // The event log's height is kept with the window's placement, held between its least and
    // what leaves the pages their room; dragging the grip above it changes it.
    void logHeightKept_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("height");
        // Every row fixes the window at 700 by 580, so the upper bound is the same in every row.
        const QString window = "WINPOSX=0\nWINPOSY=0\nWINSIZEX=700\nWINSIZEY=580\n";
        QTest::newRow("none") << window << int(TstatusLogFr::kLogHeight);
        QTest::newRow("stored") << window + "LOGHEIGHT=300\n" << 300;
        QTest::newRow("too small") << window + "LOGHEIGHT=10\n" << int(TstatusLogFr::kMinLogHeight);
        // 900 is cut to 580 - 250 = 330.
        QTest::newRow("taller than the window allows") << window + "LOGHEIGHT=900\n" << 580 - 250;
        QTest::newRow("not a number") << window + "LOGHEIGHT=tall\n" << int(TstatusLogFr::kLogHeight);
    }
    void logHeightKept() {
        QFETCH(QString, stored);
        QFETCH(int, height);
        WriteUserSettings(stored);
        TMainForm form;
        TstatusLogFr* log = form.StatusLog();
        QCOMPARE(log->LogHeight(), height);

        // The drag starts from a known height of 150 in a window of known size.
        form.resize(700, 580);
        log->SetLogHeight(150);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The grip shows with the log, after layout, hence the polling.
        log->ShowLog(true);
        QTRY_VERIFY(log->Grip()->isVisible());
        // Builds a mouse event at (10, 2 + dy) in the grip's coordinates, with its global point,
        // and delivers it synchronously.
        const auto send = [&](QEvent::Type type, int dy, Qt::MouseButtons buttons) {
            const QPointF local(10, 2 + dy);
            QMouseEvent e(type, local, log->Grip()->mapToGlobal(local), Qt::LeftButton, buttons,
                          Qt::NoModifier);
            QApplication::sendEvent(log->Grip(), &e);
        };
        // Press at y 2, move to y -38: 40 pixels up, so 150 grows to 190.
        send(QEvent::MouseButtonPress, 0, Qt::LeftButton);
        send(QEvent::MouseMove, -40, Qt::LeftButton);  // up: the log grows
        send(QEvent::MouseButtonRelease, -40, Qt::NoButton);
        QCOMPARE(log->LogHeight(), 190);
        form.SaveWindowPlacement();
        QSettings s(QString::fromStdString(UserSettingsPath().string()), QSettings::IniFormat);
        QCOMPARE(s.value("LOGHEIGHT").toInt(), 190);
    }

    void leavingAPageAsks_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("switched");
        QTest::addColumn<int>("applied");
        QTest::addColumn<int>("reverted");
        // Yes applies and No reverts, and both let the tab change; Cancel keeps the old tab and
        // does neither.
        QTest::newRow("yes") << int(QMessageBox::Yes) << true << 1 << 0;
        QTest::newRow("no") << int(QMessageBox::No) << true << 0 << 1;
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << false << 0 << 0;
    }
    void leavingAPageAsks() {
        QFETCH(int, answer);
        QFETCH(bool, switched);
        QFETCH(int, applied);
        QFETCH(int, reverted);
        TMainForm form;
        Unapplied settings;
        // The window asks a registered source before a tab is left while it has unapplied changes.
        form.AddUnappliedChanges(&settings);
        auto* config = form.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
        ModalAnswers answers;
        answers.Expect("SaveChangesQuestion", [&](QWidget* w) {
            QVERIFY(w->windowTitle().isEmpty() || w->windowTitle() == QApplication::applicationDisplayName());
            Click(w, QMessageBox::StandardButton(answer));
        });
        // Changing the tab asks synchronously; on Cancel the configuration tabs stay on Devices.
        config->setCurrentIndex(TMainForm::GroupsPage);
        QCOMPARE(answers.Seen().size(), std::size_t{1});
        QCOMPARE(config->currentIndex(), switched ? int(TMainForm::GroupsPage) : int(TMainForm::DevicesPage));
        QCOMPARE(settings.applied, applied);
        QCOMPARE(settings.reverted, reverted);
        // The main pages share the rule; nothing unapplied: no question.
        settings.modified = false;
        auto* pages = form.findChild<QTabWidget*>(QStringLiteral("MainPageControl"));
        pages->setCurrentIndex(TMainForm::InfoPage);
        QCOMPARE(pages->currentIndex(), int(TMainForm::InfoPage));
        QCOMPARE(answers.Seen().size(), std::size_t{1});
    }

    void driveInserted_data() {
        QTest::addColumn<bool>("bundle");
        QTest::addColumn<int>("autoDriveDownload");
        QTest::addColumn<int>("autoDownload");
        QTest::addColumn<int>("answer");  // 0: no question expected
        QTest::addColumn<bool>("searched");
        // No question and no search without a bundle, or with drive downloads off; with automatic
        // download on the search starts without asking; otherwise the user is asked.
        QTest::newRow("before the configuration") << false << 1 << 0 << 0 << false;
        QTest::newRow("drives ignored") << true << 0 << 1 << 0 << false;
        QTest::newRow("search at once") << true << 1 << 1 << 0 << true;
        QTest::newRow("asked, yes") << true << 1 << 0 << int(QMessageBox::Yes) << true;
        QTest::newRow("asked, no") << true << 1 << 0 << int(QMessageBox::No) << false;
    }
    void driveInserted() {
        QFETCH(bool, bundle);
        QFETCH(int, autoDriveDownload);
        QFETCH(int, autoDownload);
        QFETCH(int, answer);
        QFETCH(bool, searched);
        auto types = TTypeListV4::BuildTypes();
        auto b = testutil::OpenBundle(*types, home_->path() / "data");
        QVERIFY(b);
        // Only the in-memory parameters of the opened bundle are changed.
        b->Params().autoDriveDownload = autoDriveDownload;
        b->Params().autoDownload = autoDownload;
        TMainForm form;
        if (bundle) form.BindBundle(b.get());
        QString searchedPath;
        // The search is replaced by a recorder of the path it was given.
        form.SetDataSearch([&](const QString& path) { searchedPath = path; });
        ModalAnswers answers;
        answers.Expect("DriveQuestion", [&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            QCOMPARE(box->windowTitle(), QStringLiteral("New drive has been detected: /media/usb0"));
            QCOMPARE(box->text(), QStringLiteral("New drive has been detected: /media/usb0\n"
                                                 "Do you want to search for data available on the drive?"));
            Click(w, QMessageBox::StandardButton(answer));
        });
        // A medium mounted under /media shows up in the mount table.
        std::string table = "22 1 0:21 / /proc rw - proc proc rw\n";
        // The source captures the table by reference, so the line appended after Start is seen by
        // the next rescan.
        form.DriveWatcher()->SetSource([&] { return table; });
        form.DriveWatcher()->Start(false);
        // A line in the Linux mountinfo format, with /media/usb0 as its mount point; only this
        // line is new after Start.
        table += "40 22 8:17 / /media/usb0 rw,nosuid - vfat /dev/sdb1 rw\n";
        // The rescan runs at once, and the question it shows is answered inside it.
        form.DriveWatcher()->Rescan();
        // One box only in the rows that expect a question.
        QCOMPARE(answers.Seen().size(), std::size_t(answer != 0));
        QCOMPARE(searchedPath, searched ? QStringLiteral("/media/usb0") : QString());
        form.DetachCurrentView();
    }

    // The installation wizard is modal over the main window: the new-drive question and the
    // workers' boxes stack over it, not over the window it blocks.
    void questionsStackOverTheModalWizard() {
        auto types = TTypeListV4::BuildTypes();
        auto b = testutil::OpenBundle(*types, home_->path() / "data");
        QVERIFY(b);
        b->Params().autoDriveDownload = 1;
        b->Params().autoDownload = 0;
        TMainForm form;
        TUnitsInstallForm wizard;
        form.SetWizard(&wizard);
        form.BindBundle(b.get());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The wizard becomes the active modal widget over the shown main window.
        wizard.ShowWizard(true);
        QVERIFY(QTest::qWaitForWindowExposed(&wizard));
        QCOMPARE(QApplication::activeModalWidget(), &wizard);

        std::vector<QWidget*> parents;
        ModalAnswers answers;
        // Each handler records the parent of its box; the message gets Ok, both questions No.
        for (const char* name : {"DriveQuestion", "Question", "Message"}) {
            // name is captured by value, so each handler keeps its own label.
            answers.Expect(name, [&, name](QWidget* w) {
                parents.push_back(w->parentWidget());
                Click(w, name == std::string("Message") ? QMessageBox::Ok : QMessageBox::No);
            });
        }
        std::string table = "22 1 0:21 / /proc rw - proc proc rw\n";
        form.DriveWatcher()->SetSource([&] { return table; });
        form.DriveWatcher()->Start(false);
        table += "40 22 8:17 / /media/usb0 rw,nosuid - vfat /dev/sdb1 rw\n";
        form.DriveWatcher()->Rescan();
        // The question answered No returns false.
        QVERIFY(!form.AskYesNo("Info", "A question", TMessageIcon::Question));
        form.ShowMessage("Info", "A message", TMessageIcon::Information);
        QCOMPARE(answers.Seen(), (std::vector<std::string>{"DriveQuestion", "Question", "Message"}));
        // All three boxes stack over the wizard, not over the main window it blocks.
        QCOMPARE(parents, (std::vector<QWidget*>{&wizard, &wizard, &wizard}));
        // The wizard is hidden before the detach.
        wizard.ShowWizard(false);
        form.DetachCurrentView();
    }

    // The window's close goes to the controller, whatever the phase; the controller asks where
    // it must, through the link, on this thread.
    void closeGoesToTheController_data() {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<int>("answer");  // 0: no question expected
        QTest::addColumn<bool>("ends");
        // In the wizard phase the controller asks: No keeps it there and Yes ends it; while
        // measuring it ends without a question.
        QTest::newRow("wizard, no") << false << int(QMessageBox::No) << false;
        QTest::newRow("wizard, yes") << false << int(QMessageBox::Yes) << true;
        QTest::newRow("measuring") << true << 0 << true;
    }
    void closeGoesToTheController() {
        QFETCH(bool, installed);
        QFETCH(int, answer);
        QFETCH(bool, ends);
        const fs::path dir = home_->path() / "data";
        if (installed) {
            auto types = TTypeListV4::BuildTypes();
            auto b = testutil::OpenBundle(*types, dir);
            QVERIFY(b);
            // Marks the data directory as installed, so the controller is expected to reach the
            // measuring phase rather than the wizard; Store returns 0 here.
            QCOMPARE(b->Params().Store("WasInstall", "1"), 0);
        }
        TMainForm form;
        TQtUiLink link(form);
        // The controller gets the data directory on its command line and talks to the window only
        // through the link.
        auto logic = std::make_unique<TLogicObj>(TcmdParms({"-b", dir.string()}), link);
        // The window's close is handed to the controller's CloseQuery.
        form.SetCloseHandler([&] { logic->CloseQuery(); });
        using State = TLogicObj::State;
        const State phase = installed ? State::Measuring : State::WizardStart;
        // The controller may take up to 20 seconds to reach its first phase.
        QTRY_VERIFY_WITH_TIMEOUT(logic->GetState() == phase, 20000);
        if (installed) QTRY_VERIFY(form.isVisible());
        ModalAnswers answers;
        // The controller's question comes through the link with the title Info.
        answers.Expect("Question", [&](QWidget* w) {
            QCOMPARE(qobject_cast<QMessageBox*>(w)->windowTitle(), QStringLiteral("Info"));
            Click(w, QMessageBox::StandardButton(answer));
        });
        // The close handler runs but close() returns false: only the controller ends the program.
        QVERIFY(!form.close());  // the window itself never closes
        QCOMPARE(answers.Seen().size(), std::size_t(answer != 0));
        if (ends)
            QTRY_VERIFY_WITH_TIMEOUT(logic->GetState() == State::Finished, 20000);
        else
            QCOMPARE(logic->GetState(), phase);
        // As the program entry ends: the loop is over, so the link lets the controller go.
        link.Close();
        logic.reset();
    }
};

}  // namespace quillo

// QTEST_MAIN creates a QApplication, since these tests build widgets.
QTEST_MAIN(quillo::MainFormTest)
#include "MainFormTest.moc"
