// The settings page over a real configuration: what it shows, which values "Apply" stores (and
// which it refuses), a port path typed by hand with the port control reopening on it, a
// write-protected main.mdb, "Revert", and the central archive's server and site name.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>
#include <QtTest>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/MeasureLog.h"
#include "common/TestFiles.h"
#include "common/WriteProtect.h"
#include "core/Log.h"
#include "core/Tr.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"
#include "model/UiLink.h"
#include "ui/ports/PortSelectors.h"
#include "ui/props/PropertyEditLink.h"
#include "ui/settings/SettingsFr.h"
#include "ui/support/DataDirectory.h"
#include "ui/support/ModalAnswer.h"

using namespace quillo;
using namespace std::chrono_literals;
using testutil::ModalAnswers;

namespace {

// Caption of the multi-choice row behind RepOptions: bit i of RepOptions selects choice i, so
// RepOptions 5 (binary 101) shows choices 0 and 2.
const char* const kExportCaption = "Export options";

// A parameter as its field holds it (times in seconds, not as shown).
std::string Raw(const TParams& p, const std::string& key) {
    // These four keys read the field itself, because Display formats them for the grid:
    // AutoDownloadBaseTime 45240 is shown as 12:34 but compared here as "45240".
    if (key == "PortName") return p.PortName();
    if (key == "RepOptions") return std::to_string(p.RepOptions.load());
    if (key == "AutoDownloadTime") return std::to_string(p.AutoDownloadTime.load());
    if (key == "AutoDownloadBaseTime") return std::to_string(p.AutoDownloadBaseTime.load());
    // Any other key falls back to its displayed text; "?" stands for a key Display has no text
    // for, so a comparison fails visibly instead of matching an empty value.
    return p.Display(key).value_or("?");
}

// The alarm entries of the event log from index first on.
QStringList Alarms(std::size_t first) {
    QStringList out;
    // Normal entries are skipped, so only alarms are counted; this lets a slot check that a
    // refusal went to a message box and not to the event log.
    for (const alarmRec& e : LogEntriesFrom(first))
        if (!e.normal) out << QString::fromStdString(e.text);
    return out;
}

// A pseudo-terminal: the kind of port a user types by hand (QSerialPortInfo never lists one).
class Pty {
public:
    // Opens the master side and unlocks it; if any step fails, Path stays empty, which the test
    // checks before using it.
    Pty() {
        fd_ = posix_openpt(O_RDWR | O_NOCTTY);
        // ptsname gives the path of the slave side, the name a user would type into the port row.
        if (fd_ >= 0 && grantpt(fd_) == 0 && unlockpt(fd_) == 0) path_ = ptsname(fd_);
    }
    // Closing the master ends the pseudo-terminal, so a Pty must outlive anything that still has
    // its path open.
    ~Pty() {
        if (fd_ >= 0) ::close(fd_);
    }
    const std::string& Path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace

// init gives every slot a fresh temporary directory, bundle and page. Slots call SetConfig
// themselves, so groupsRowsAndChoices can inspect the page before any configuration arrives.
class SettingsFrTest : public QObject {
    Q_OBJECT

private:
    // Built once per test object and shared by every bundle opened on the per-slot directories.
    std::unique_ptr<TTypeListV4> types_ = TTypeListV4::BuildTypes();
    std::unique_ptr<testutil::TempDir> dir_;
    std::unique_ptr<TMainDBParamsV4> bundle_;
    std::unique_ptr<TsettingsFr> page_;
    // Event log size at init, so Alarms reads only the entries the running slot produced.
    std::size_t firstEntry_ = 0;

    // Opens the configuration in the current temporary directory; the write-protect slot calls it
    // again after protecting main.mdb.
    std::unique_ptr<TMainDBParamsV4> NewBundle() { return testutil::OpenBundle(*types_, dir_->path()); }
    // The parameters as the table holds them, read the way the next start reads them.
    std::unique_ptr<TParams> Stored() {
        // A separate TParams loaded from the bundle's database, so it shows what reached the table
        // and not the in-memory copy the page edits.
        auto p = std::make_unique<TParams>(&bundle_->Database(), false);
        p->Load();
        return p;
    }
    TpropEditFr* Editor() const { return page_->Editor(); }
    QAbstractItemModel* Model() const { return Editor()->Tree()->model(); }
    // Group and property of a caption.
    std::pair<int, int> Find(const QString& caption) const {
        // Linear search over the editor's groups and their properties; {-1, -1} means no such
        // caption.
        const TarrayRootLevel& levels = Editor()->Levels();
        for (int g = 0; g < int(levels.size()); ++g)
            for (int p = 0; p < int(levels[g].props.size()); ++p)
                if (levels[g].props[p].caption == caption) return {g, p};
        return {-1, -1};
    }
    TpropTreeEl& Prop(const QString& caption) {
        const auto [g, p] = Find(caption);
        // Stops at once and names the caption, instead of indexing the level array with -1.
        if (g < 0) qFatal("no property %s", qPrintable(caption));
        return Editor()->Levels()[g].props[p];
    }
    QModelIndex Index(const QString& caption, int column = 1) const {
        const auto [g, p] = Find(caption);
        // Rows sit under their group's top-level row; column 1 holds the shown value, while column
        // 0 is the caption cell that Open selects.
        return Model()->index(p, column, Model()->index(g, 0));
    }
    QString Shown(const QString& caption) const { return Index(caption).data().toString(); }
    QPushButton* Button(const char* name) const { return page_->findChild<QPushButton*>(name); }
    // Both buttons must be enabled; slots use false to mean nothing is left to apply or revert.
    bool ButtonsEnabled() const { return Button("ApplyBT")->isEnabled() && Button("revertBT")->isEnabled(); }
    void Show() {
        page_->resize(560, 480);
        page_->show();
        // Made active so the key clicks the slots send reach the editors.
        QApplication::setActiveWindow(page_.get());
        QVERIFY(QTest::qWaitForWindowActive(page_.get()));
    }
    // Opens the row's editor by selecting it, as a click does.
    QWidget* Open(const QString& caption) {
        // Selecting the row opens its editor; the editor widget is polled for up to 2000 ms, and
        // nullptr means none appeared in that time.
        Editor()->Tree()->setCurrentIndex(Index(caption, 0));
        QWidget* editor = nullptr;
        if (!QTest::qWaitFor(
                [&] { return (editor = Editor()->Tree()->indexWidget(Index(caption))) != nullptr; }, 2000))
            return nullptr;
        return editor;
    }
    void SetChoices(const QString& caption, std::uint32_t bits) {
        // Bit i of bits sets or clears the selected flag of choice i and keeps the rest of its
        // value: 0b110 clears choice 0 and selects choices 1 and 2.
        for (int i = 0; i < int(Prop(caption).choices->size()); ++i) {
            valDesc& c = (*Prop(caption).choices)[i];
            c.value = (bits >> i) & 1u ? (c.value | kChoiceSelected) : (c.value & ~kChoiceSelected);
        }
    }

private slots:
    void init() {
        // A fresh directory per slot, so every slot starts from a newly created configuration with
        // its default values.
        dir_ = std::make_unique<testutil::TempDir>("quillo-ui-settings-");
        bundle_ = NewBundle();
        QVERIFY(bundle_);
        page_ = std::make_unique<TsettingsFr>();
        // Taken after the bundle is opened, so entries written while it opens are not counted as
        // the slot's alarms.
        firstEntry_ = LogEntryCount();
    }
    void cleanup() {
        // The page goes first because it holds a pointer to the bundle, and the bundle goes before
        // the directory that holds its files.
        page_.reset();
        bundle_.reset();
        dir_.reset();
    }

    void groupsRowsAndChoices() {
        QCOMPARE(page_->objectName(), QString("SettingsFr"));
        QCOMPARE(Editor()->objectName(), QString("propEditFr"));
        QVERIFY(page_->findChild<QWidget*>("ButtonPanel"));
        QCOMPARE(Button("ApplyBT")->text(), QString("Apply"));
        QCOMPARE(Button("revertBT")->text(), QString("Revert"));
        QCOMPARE(page_->SaveQuestion(), QString("Settings have been changed. Do you want to save changes?"));

        // kind is compared as a plain number with the property's kind; before is the text the grid
        // shows while no configuration is set.
        struct Row {
            const char* caption;
            int kind;
            const char* before;  // shown before a configuration arrives
        };
        const std::vector<std::pair<const char*, std::vector<Row>>> expected = {
            {"Serial Port",
             {{"Port", 3, ""},
              {"Baudrate [bps]", 4, ""},
              {"Timeout [ms]", 6, "500"},
              {"Retries", 6, "2"},
              {"Scan timeout [ms]", 6, "100"}}},
            {"Data from Flash Drive",
             {{"Detect a newly connected flash drive", 4, ""},
              {"Automatically find and import all new data", 4, ""}}},
            {"Data from RS-485 interface",
             {{"Automatic data download", 4, ""},
              {"Time between automatic download [hh:mm]", 11, ""},
              {"Base time of automatic download [hh:mm]", 11, ""}}},
            {"Reports", {{kExportCaption, 12, ""}}},
        };
        // Checks both the editor's level array and the tree model's top-level rows, so the two
        // agree on the groups and their order.
        const TarrayRootLevel& levels = Editor()->Levels();
        QCOMPARE(levels.size(), expected.size());
        for (std::size_t g = 0; g < expected.size(); ++g) {
            QCOMPARE(levels[g].caption, QString(expected[g].first));
            QCOMPARE(Model()->index(int(g), 0).data().toString(), QString(expected[g].first));
            QCOMPARE(levels[g].props.size(), expected[g].second.size());
            for (std::size_t p = 0; p < levels[g].props.size(); ++p) {
                const TpropTreeEl& el = levels[g].props[p];
                const Row& row = expected[g].second[p];
                QCOMPARE(el.caption, QString(row.caption));
                // Every row's hint is expected to equal its caption.
                QCOMPARE(el.hint, el.caption);
                QCOMPARE(int(el.kind), row.kind);
                QCOMPARE(Shown(row.caption), QString(row.before));
            }
        }
        const auto texts = [&](const char* caption) {
            QStringList out;
            for (const valDesc& c : *Prop(caption).choices) out << c.text;
            return out;
        };
        // The Port choices are expected to be the port selector's own list after a leading "none",
        // so the expectation follows whatever ports this machine has.
        TComPortComboBox ports;
        ports.Fill();
        QStringList portChoices{"none"};
        for (int i = 0; i < ports.count(); ++i) portChoices << ports.itemText(i);
        QCOMPARE(texts("Port"), portChoices);
        // Without serial ports the selector's placeholder is offered beside "none".
        if (TComPortComboBox::PortPaths().isEmpty()) QCOMPARE(texts("Port"), (QStringList{"none", "[none]"}));
        QCOMPARE(texts("Baudrate [bps]"),
                 (QStringList{"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"}));
        QCOMPARE(texts("Automatic data download"), (QStringList{"no", "yes"}));
        QCOMPARE(texts(kExportCaption),
                 (QStringList{"Exclude Min/Max info", "Exclude error name", "Separate date and time"}));

        // Without a configuration "Apply" stores nothing and keeps the defaults.
        Prop("Timeout [ms]").value = "900";
        // Without SetConfig there is no bundle to store into: the edited value stays in the
        // property tree and the table keeps the default 500.
        page_->ApplyBTClick();
        QCOMPARE(Prop("Timeout [ms]").value, QString("900"));
        QCOMPARE(Stored()->TimeOut.load(), 500);

        // The button bar and editing come with advanced mode.
        Show();
        // Outside advanced mode the button bar is hidden and the editor is read-only; advanced
        // mode shows the bar, but both buttons stay disabled until something is edited.
        QVERIFY(!page_->findChild<QWidget*>("ButtonPanel")->isVisible());
        QVERIFY(!Editor()->Editable());
        page_->SetAdvancedMode(true);
        QVERIFY(page_->findChild<QWidget*>("ButtonPanel")->isVisible());
        QVERIFY(Editor()->Editable());
        QVERIFY(!ButtonsEnabled());
        page_->SetAdvancedMode(false);
        QVERIFY(!page_->findChild<QWidget*>("ButtonPanel")->isVisible());
    }

    void showsTheStoredValues() {
        page_->SetConfig(bundle_.get());
        // What a newly created configuration shows; the export row is empty because no option is
        // selected.
        const std::map<QString, QString> fresh = {
            {"Port", "none"},
            {"Baudrate [bps]", "115200"},
            {"Timeout [ms]", "500"},
            {"Retries", "2"},
            {"Scan timeout [ms]", "100"},
            {"Detect a newly connected flash drive", "yes"},
            {"Automatically find and import all new data", "no"},
            {"Automatic data download", "no"},
            {"Time between automatic download [hh:mm]", "01:00"},
            {"Base time of automatic download [hh:mm]", "00:00"},
            {kExportCaption, ""},
        };
        for (const auto& [caption, text] : fresh) {
            QCOMPARE(Shown(caption), text);
            QCOMPARE(Prop(caption).value, text);
        }

        TParams& p = bundle_->Params();
        const std::pair<const char*, const char*> stored[] = {
            {"PortName", "/dev/ttyS7"},        {"COMPort", "1"},       {"AutoDownloadTime", "90000"},
            {"AutoDownloadBaseTime", "45240"}, {"RepOptions", "5"},    {"autoDriveDownload", "0"},
            {"AutoDownloadFromRS485", "1"},    {"ScanTimeOut", "250"},
        };
        // Store returns 0 on success; each key goes through the bundle's own TParams, which
        // ShowValues then reads.
        for (const auto& [key, value] : stored) QCOMPARE(p.Store(key, value), 0);
        page_->ShowValues();
        QCOMPARE(Shown("Port"), QString("/dev/ttyS7"));
        QCOMPARE(Shown("Time between automatic download [hh:mm]"), QString("00:15"));  // over a day
        // 45240 s is 12 h (43200 s) plus 34 min (2040 s), shown as 12:34.
        QCOMPARE(Shown("Base time of automatic download [hh:mm]"), QString("12:34"));
        // RepOptions 5 is binary 101: choices 0 and 2 are shown, joined by a comma in choice
        // order, and choice 1 stays unselected.
        QCOMPARE(Shown(kExportCaption), QString("Exclude Min/Max info,Separate date and time"));
        const std::vector<valDesc>& options = *Prop(kExportCaption).choices;
        for (int i = 0; i < 3; ++i) QCOMPARE(bool(options[i].value & kChoiceSelected), i != 1);
        QCOMPARE(Shown("Detect a newly connected flash drive"), QString("no"));
        QCOMPARE(Shown("Automatic data download"), QString("yes"));
        QCOMPARE(Shown("Scan timeout [ms]"), QString("250"));
        // A port flag without a path is no port.
        QCOMPARE(p.Store("PortName", ""), 0);
        // COMPort is still 1 from the list above, yet the empty PortName makes the row show
        // "none".
        page_->ShowValues();
        QCOMPARE(Shown("Port"), QString("none"));
    }

    // "Apply" stores a value only when it passes the parameters' check; a refused one leaves the
    // old value, in memory and in the table, the page shows the stored value again, and a box
    // tells the user what was not stored and what the setting accepts.
    void applyStoresValidValuesOnly_data() {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("told");  // what the box says; empty: no box

        // Each row is named after its caption and typed text; stored is the raw field (seconds for
        // times) and shown is the grid text after Apply.
        const auto row = [](const char* caption, const char* text, const char* key, const char* stored,
                            const char* shown, const QString& told = {}) {
            QTest::addRow("%s %s", caption, text) << caption << text << key << stored << shown << told;
        };
        const char* timeOut =
            "Timeout [ms]: the value \"%1\" was not stored. The time-out must be a number of "
            "milliseconds from 150 to 150000.";
        const char* retries =
            "Retries: the value \"%1\" was not stored. The number of retries must be from 1 to 20.";
        const char* scan =
            "Scan timeout [ms]: the value \"%1\" was not stored. The scan time-out must be a "
            "number of milliseconds from 20 to 150000.";
        const char* time =
            "%2: the value \"%1\" was not stored. The value must be a time of day from 00:00 to "
            "23:59, written hh:mm.";
        const char* period = "Time between automatic download [hh:mm]";
        const char* base = "Base time of automatic download [hh:mm]";
        // told fills %1 with the refused text and, where the format has %2, puts the caption
        // there.
        const auto told = [](const char* format, const char* text, const char* caption = "") {
            return QString(format).arg(text, caption);
        };
        // The time-out bounds 150 and 150000 are both accepted; 50, 150001 and an empty text are
        // refused and the default 500 stays.
        row("Timeout [ms]", "50", "TimeOut", "500", "500", told(timeOut, "50"));
        row("Timeout [ms]", "150", "TimeOut", "150", "150");
        row("Timeout [ms]", "150000", "TimeOut", "150000", "150000");
        row("Timeout [ms]", "150001", "TimeOut", "500", "500", told(timeOut, "150001"));
        row("Timeout [ms]", "", "TimeOut", "500", "500", told(timeOut, ""));
        // Retries accept 1 to 20; 0 and 21 are refused and the default 2 stays.
        row("Retries", "0", "NoRepeats", "2", "2", told(retries, "0"));
        row("Retries", "1", "NoRepeats", "1", "1");
        row("Retries", "20", "NoRepeats", "20", "20");
        row("Retries", "21", "NoRepeats", "2", "2", told(retries, "21"));
        // The scan time-out accepts 20 to 150000; outside that the default 100 stays.
        row("Scan timeout [ms]", "19", "ScanTimeOut", "100", "100", told(scan, "19"));
        row("Scan timeout [ms]", "20", "ScanTimeOut", "20", "20");
        row("Scan timeout [ms]", "150000", "ScanTimeOut", "150000", "150000");
        row("Scan timeout [ms]", "150001", "ScanTimeOut", "100", "100", told(scan, "150001"));
        row("Baudrate [bps]", "9600", "BaudRate", "9600", "9600");
        // 02:30 is stored as 2 × 3600 + 30 × 60 = 9000 seconds and shown back as 02:30.
        row(period, "02:30", "AutoDownloadTime", "9000", "02:30");
        // 25:99 is no time of day; the field keeps its default 3600 seconds, shown as 01:00.
        row(period, "25:99", "AutoDownloadTime", "3600", "01:00", told(time, "25:99", period));
        // 23:59 is 82800 + 3540 = 86340 seconds, the top of the accepted range.
        row(base, "23:59", "AutoDownloadBaseTime", "86340", "23:59");
        // Minute 60 is refused; the base time keeps 0, shown as 00:00.
        row(base, "12:60", "AutoDownloadBaseTime", "0", "00:00", told(time, "12:60", base));
        // The yes/no rows store 1 for "yes" and 0 for "no".
        row("Detect a newly connected flash drive", "no", "autoDriveDownload", "0", "no");
        row("Automatically find and import all new data", "yes", "autoDownload", "1", "yes");
        row("Automatic data download", "yes", "AutoDownloadFromRS485", "1", "yes");
    }
    void applyStoresValidValuesOnly() {
        QFETCH(QString, caption);
        QFETCH(QString, text);
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QFETCH(QString, told);
        page_->SetConfig(bundle_.get());
        // Written straight into the property tree, without opening an editor.
        Prop(caption).value = text;
        ModalAnswers answers;
        QString said, shownMeanwhile;
        // Runs while the refusal box is up: it records the box's text and what the grid shows at
        // that moment, then presses Ok so that ApplyBTClick can return.
        answers.Expect("SettingRefused", [&](QWidget* box) {
            said = qobject_cast<QMessageBox*>(box)->text();
            shownMeanwhile = Shown(caption);
            // Only the period rows also save a picture of the box, and only if the screenshot
            // directory can be created.
            if (key == "AutoDownloadTime" && QDir().mkpath(QUILLO_SCREENSHOT_DIR))  // a picture of the box
                box->grab().save(QUILLO_SCREENSHOT_DIR "/settings-refused.png");
            qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
        });
        page_->ApplyBTClick();
        // For accepted values no box appears, so said stays empty and matches the row's empty
        // told.
        QCOMPARE(said, told);
        // Checked only when a box appeared: while it is up, the grid already shows the stored
        // value and not the refused text.
        if (!told.isEmpty()) QCOMPARE(shownMeanwhile, shown);  // the grid shows what is stored
        // Both the in-memory parameters and a fresh load from the table must hold the expected raw
        // value.
        QCOMPARE(QString::fromStdString(Raw(bundle_->Params(), key.toStdString())), stored);
        QCOMPARE(QString::fromStdString(Raw(*Stored(), key.toStdString())), stored);
        QCOMPARE(Shown(caption), shown);
        // Whether the value was stored or refused, nothing is left marked modified and both
        // buttons end up disabled.
        QVERIFY(!Editor()->Modified());
        QVERIFY(!ButtonsEnabled());
        QCOMPARE(Alarms(firstEntry_), QStringList());  // told in the box, not in the event log
    }

    // "none", the selector's "[none]" and an empty text all store no port.
    void noPortStoresComPortZero() {
        // Every pass first stores a real port with COMPort 1, so each way of writing "no port"
        // starts from the same state.
        for (const char* none : {"none", "[none]", ""}) {
            QCOMPARE(bundle_->Params().Store("PortName", "/dev/ttyUSB0"), 0);
            QCOMPARE(bundle_->Params().Store("COMPort", "1"), 0);
            page_->SetConfig(bundle_.get());
            QCOMPARE(Shown("Port"), QString("/dev/ttyUSB0"));
            Prop("Port").value = none;
            page_->ApplyBTClick();
            const auto stored = Stored();
            // Both the in-memory parameters and the reloaded table must have COMPort 0 and an
            // empty path.
            for (const TParams* p : {&bundle_->Params(), stored.get()}) {
                QCOMPARE(p->COMPort.load(), 0);
                QCOMPARE(p->PortName(), std::string());
            }
            QCOMPARE(Shown("Port"), QString("none"));
        }
    }

    void exportOptionsStoreTheirBits() {
        page_->SetConfig(bundle_.get());
        // Starts from RepOptions 1 (choice 0 only); SetChoices with 0b110 clears choice 0 and
        // selects choices 1 and 2, so Apply stores 6.
        QCOMPARE(bundle_->Params().Store("RepOptions", "1"), 0);
        page_->ShowValues();
        SetChoices(kExportCaption, 0b110);
        page_->ApplyBTClick();
        QCOMPARE(bundle_->Params().RepOptions.load(), 6u);
        QCOMPARE(Stored()->RepOptions.load(), 6u);
        QCOMPARE(Shown(kExportCaption), QString("Exclude error name,Separate date and time"));
    }

    // A pseudo-terminal path typed by hand is stored as the port, and the port control, stuck on
    // a port that could not be opened, reopens on it.
    void typedPtyPathIsStoredAndReopened() {
        // Declared first, so it is destroyed after the measuring thread has been joined.
        Pty pty;
        QVERIFY(!pty.Path().empty());
        TParams& p = bundle_->Params();
        // A path that cannot exist, with COMPort 1, so the port control starts on a port it cannot
        // open.
        QCOMPARE(p.Store("PortName", "/nonexistent/ttyX"), 0);
        QCOMPARE(p.Store("COMPort", "1"), 0);
        TRecordingUiLink ui;
        // MeasureLoop runs on its own thread; the slot ends it with ConfirmClose followed by join.
        TMeasureLog portControl(*bundle_, ui, 5ms, 5ms);
        std::thread loop([&] { portControl.MeasureLoop(); });
        // A missing device is waited for as an unplugged adapter; the page's path replaces it.
        const bool failed =
            QTest::qWaitFor([&] { return portControl.GetPhase() == TMeasureLog::Phase::PortGone; }, 5000);

        page_->SetConfig(bundle_.get());
        // With the port control attached, the applied path is expected to bring it from PortGone
        // to Running below.
        page_->SetPortControl(&portControl);
        Show();
        page_->SetAdvancedMode(true);
        auto* combo = qobject_cast<QComboBox*>(Open("Port"));
        QVERIFY(combo && combo->isEditable());
        QCOMPARE(combo->currentText(), QString("/nonexistent/ttyX"));
        // Ctrl+A selects the shown path so the typed pty path replaces it, and Return commits the
        // edit.
        QTest::keyClick(combo, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(combo, QString::fromStdString(pty.Path()));
        QTest::keyClick(combo, Qt::Key_Return);
        QTRY_VERIFY(ButtonsEnabled());
        QVERIFY(page_->HasUnappliedChanges());
        // A real mouse click goes through the button's signal rather than calling ApplyBTClick.
        QTest::mouseClick(Button("ApplyBT"), Qt::LeftButton);

        const bool running =
            QTest::qWaitFor([&] { return portControl.GetPhase() == TMeasureLog::Phase::Running; }, 5000);
        // ConfirmClose and join come before any check, so a failed QVERIFY cannot return while the
        // thread is still running.
        portControl.ConfirmClose();
        loop.join();
        QVERIFY(failed);
        QVERIFY(running);
        const auto stored = Stored();
        for (const TParams* params : {&p, stored.get()}) {
            QCOMPARE(params->PortName(), pty.Path());
            QCOMPARE(params->COMPort.load(), 1);
        }
        QCOMPARE(Shown("Port"), QString::fromStdString(pty.Path()));
        QVERIFY(!ButtonsEnabled());
        QVERIFY(!page_->HasUnappliedChanges());
        // The log must hold the exact "opened" message with the pty path in brackets.
        bool opened = false;
        for (const alarmRec& e : LogEntriesFrom(firstEntry_))
            opened |= e.text == "Communication port has been opened. [" + pty.Path() + "]";
        QVERIFY(opened);
    }

    // A network port is typed and stored as it stands; the baud rate, which does not apply to it,
    // is greyed, and offered again for a device path.
    void networkPortGreysTheBaudRate() {
        const QString baud = QStringLiteral("Baudrate [bps]");
        QCOMPARE(bundle_->Params().Store("PortName", "/dev/ttyUSB0"), 0);
        QCOMPARE(bundle_->Params().Store("COMPort", "1"), 0);
        page_->SetConfig(bundle_.get());
        Show();
        page_->SetAdvancedMode(true);
        // With a device path stored, the baud rate row starts editable.
        QVERIFY(Model()->flags(Index(baud)) & Qt::ItemIsEditable);
        auto* combo = qobject_cast<QComboBox*>(Open("Port"));
        QVERIFY(combo && combo->isEditable());
        QTest::keyClick(combo, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(combo, QStringLiteral("mbtcp://gw.site:502"));
        QTest::keyClick(combo, Qt::Key_Return);
        QTRY_VERIFY(ButtonsEnabled());
        // Greyed as soon as the name is entered, before it is applied.
        QVERIFY(!(Model()->flags(Index(baud)) & Qt::ItemIsEditable));
        QTest::mouseClick(Button("ApplyBT"), Qt::LeftButton);
        QCOMPARE(bundle_->Params().PortName(), std::string("mbtcp://gw.site:502"));
        QCOMPARE(Shown("Port"), QString("mbtcp://gw.site:502"));
        // After Apply the baud rate property itself is read-only, not only its model flag.
        QCOMPARE(Prop(baud).kind, std::uint8_t(pkReadOnly));
        QVERIFY(!(Model()->flags(Index(baud)) & Qt::ItemIsEditable));

        // Storing a device path and calling ShowValues makes the baud rate editable again, without
        // Apply.
        QCOMPARE(bundle_->Params().Store("PortName", "/dev/ttyUSB1"), 0);
        page_->ShowValues();
        QVERIFY(Model()->flags(Index(baud)) & Qt::ItemIsEditable);
    }

    // A main.mdb that cannot be written: each setting the table refused is an alarm entry that
    // names it, nothing is taken as stored, and the page shows the values in force.
    void writeProtectedDatabaseRaisesAlarms() {
        // Stored while main.mdb is still writable, so the protected file holds a known port.
        QCOMPARE(bundle_->Params().Store("PortName", "/dev/ttyUSB0"), 0);
        QCOMPARE(bundle_->Params().Store("COMPort", "1"), 0);
        // The bundle is closed before the file is protected and is opened afresh afterwards.
        bundle_.reset();
        const std::string file = (dir_->path() / "main.mdb").string();
        testutil::WriteProtected protect({file});
        // If this user can still open the file for writing, the slot could not fail, so it is
        // skipped.
        if (const int fd = ::open(file.c_str(), O_WRONLY); fd >= 0) {
            ::close(fd);
            QSKIP("this user writes into write-protected files");
        }
        bundle_ = NewBundle();
        QVERIFY(bundle_);
        page_->SetConfig(bundle_.get());
        // Three settings are changed: the time-out, the port and the export options (choice 1
        // only).
        Prop("Timeout [ms]").value = "900";
        Prop("Port").value = "none";
        SetChoices(kExportCaption, 0b010);
        page_->ApplyBTClick();
        const QStringList alarms = Alarms(firstEntry_);
        // One alarm per refused setting, and each caption appears in exactly one of them.
        QCOMPARE(alarms.size(), 3);
        for (const char* setting : {"Port", "Timeout [ms]", kExportCaption})
            QVERIFY2(
                alarms.filter(QString("The setting \"%1\" could not be stored").arg(setting)).size() == 1,
                qPrintable(alarms.join('\n')));
        const TParams& p = bundle_->Params();
        // The default 500, COMPort 1 with the earlier path, and RepOptions 0: the values in force
        // before Apply.
        QCOMPARE(p.TimeOut.load(), 500);
        QCOMPARE(p.COMPort.load(), 1);
        QCOMPARE(p.PortName(), std::string("/dev/ttyUSB0"));
        QCOMPARE(p.RepOptions.load(), 0u);
        QCOMPARE(Shown("Timeout [ms]"), QString("500"));
        QCOMPARE(Shown("Port"), QString("/dev/ttyUSB0"));
        QCOMPARE(Shown(kExportCaption), QString());
    }

    // "Revert" (also the main window's "No") drops the edits; the main window's "Yes" applies.
    void revertAndUnappliedChanges() {
        page_->SetConfig(bundle_.get());
        Show();
        page_->SetAdvancedMode(true);
        QWidget* editor = Open("Retries");
        QVERIFY(editor);
        // Typing into the open editor counts as a change before the edit is committed, so the
        // buttons are enabled at once.
        QTest::keyClicks(editor, "7");
        QVERIFY(ButtonsEnabled());
        QVERIFY(page_->HasUnappliedChanges());
        // Drops the uncommitted 7; Retries shows and keeps 2.
        page_->RevertChanges();
        QCOMPARE(Shown("Retries"), QString("2"));
        QCOMPARE(bundle_->Params().NoRepeats.load(), 2);
        QVERIFY(!ButtonsEnabled());
        QVERIFY(!page_->HasUnappliedChanges());

        editor = Open("Timeout [ms]");
        QVERIFY(editor);
        QTest::keyClicks(editor, "750");
        QVERIFY(page_->HasUnappliedChanges());
        page_->ApplyChanges();  // takes the running edit
        QCOMPARE(bundle_->Params().TimeOut.load(), 750);
        QCOMPARE(Stored()->TimeOut.load(), 750);
        QVERIFY(!page_->HasUnappliedChanges());
    }

    // The page stores the choice it showed, whatever the language is by the time of "Apply": shown
    // in German, one flag chosen in the grid, applied after a switch to English.
    void appliesTheChoiceShownAfterALanguageSwitch() {
        // Switches back to English however the slot ends, including an early return from a failed
        // check.
        struct English {
            ~English() { SetLanguage("en"); }
        } restore;
        InitTranslations("de");
        page_->TranslateTexts();
        page_->SetConfig(bundle_.get());
        // Rows are found by position, because under German the captions Find searches for are
        // translated.
        const auto at = [&](int g, int p) -> TpropTreeEl& { return Editor()->Levels()[g].props[p]; };
        // Port; "Detect a newly connected flash drive", "Automatically find and import all new
        // data"; "Automatic data download".
        QCOMPARE(at(0, 0).value, QString("keiner"));
        QCOMPARE(at(1, 0).value, QString("ja"));
        QCOMPARE(at(1, 1).value, QString("nein"));
        QCOMPARE(at(2, 0).value, QString("nein"));
        Show();
        page_->SetAdvancedMode(true);
        // Selects row 0 of group 2, "Automatic data download", and waits for its combo box editor.
        Editor()->Tree()->setCurrentIndex(Model()->index(0, 0, Model()->index(2, 0)));
        QComboBox* combo = nullptr;
        QTRY_VERIFY((combo = qobject_cast<QComboBox*>(
                         Editor()->Tree()->indexWidget(Model()->index(0, 1, Model()->index(2, 0))))));
        // Index 1 is "yes" in that row's no/yes choices.
        combo->setCurrentIndex(1);

        // The language changes after the choice is made; the checks below expect the choices shown
        // in German, with "keiner" storing no port.
        SetLanguage("en");
        page_->ApplyBTClick();
        const auto stored = Stored();
        for (const TParams* p : {&bundle_->Params(), stored.get()}) {
            QCOMPARE(p->COMPort.load(), 0);
            QCOMPARE(p->PortName(), std::string());
            QCOMPARE(p->autoDriveDownload.load(), 1);
            QCOMPARE(p->autoDownload.load(), 0);
            QCOMPARE(p->AutoDownloadFromRS485.load(), 1);
        }
    }

    // The archive's fields, typed and applied, land in main.mdb and the UI link hears of it; a
    // server with a password is refused without repeating it and stores nothing; both emptied
    // leave the archive, the site's identity and name kept.
    void archiveServerAndSiteName() {
        TParams& p = bundle_->Params();
        // A site name is stored beforehand, so the site field starts filled.
        QCOMPARE(p.Store("ArchiveSite", "Old name"), 0);
        TRecordingUiLink ui;
        // The recording link counts the page's ConfigChanged notices.
        page_->SetLink(&ui);
        page_->SetConfig(bundle_.get());
        auto* server = page_->findChild<QLineEdit*>("ArchiveServerED");
        auto* site = page_->findChild<QLineEdit*>("ArchiveSiteED");
        QVERIFY(server && site);
        QCOMPARE(server->text(), QString());
        QCOMPARE(site->text(), QString("Old name"));
        QVERIFY(!server->placeholderText().isEmpty());
        QVERIFY(server->toolTip().contains("~/.pgpass"));
        Show();
        // Both fields stay read-only until advanced mode.
        QVERIFY(server->isReadOnly() && site->isReadOnly());
        page_->SetAdvancedMode(true);
        QVERIFY(!server->isReadOnly() && !site->isReadOnly());

        const QString conninfo = "host=archive.example dbname=quillo user=site_north";
        // Focuses the field and selects all of it, so the typed text replaces the old one; an
        // empty text deletes the selection.
        const auto type = [](QLineEdit* edit, const QString& text) {
            edit->setFocus();
            edit->selectAll();
            if (text.isEmpty())
                QTest::keyClick(edit, Qt::Key_Delete);
            else
                QTest::keyClicks(edit, text);
        };
        type(server, conninfo);
        type(site, "North");
        QTRY_VERIFY(ButtonsEnabled());
        QVERIFY(page_->HasUnappliedChanges());
        QTest::mouseClick(Button("ApplyBT"), Qt::LeftButton);
        QTRY_COMPARE(QString::fromStdString(Stored()->ArchiveServer()), conninfo);
        // The site identifier created by this Apply is kept, and the later refusal and clearing
        // are checked against it.
        const std::string id = Stored()->ArchiveSiteId();
        QCOMPARE(id.size(), std::size_t(36));
        QCOMPARE(Stored()->ArchiveSite(), std::string("North"));
        QCOMPARE(ui.Count("ConfigChanged"), std::size_t(1));
        QVERIFY(!ButtonsEnabled());
        QVERIFY(!page_->HasUnappliedChanges());

        // Applying again with nothing typed tells nobody.
        page_->ApplyBTClick();
        // The count stays at 1.
        QCOMPARE(ui.Count("ConfigChanged"), std::size_t(1));

        // A conninfo that carries a password: the box must repeat neither the password nor the
        // host.
        type(server, "host=archive2.example user=site_north password=Secret1");
        type(site, "South");
        ModalAnswers answers;
        QString said;
        answers.Expect("SettingRefused", [&](QWidget* box) {
            said = qobject_cast<QMessageBox*>(box)->text();
            qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
        });
        QTest::mouseClick(Button("ApplyBT"), Qt::LeftButton);
        QTRY_VERIFY(!said.isEmpty());
        QVERIFY2(said.startsWith("Central archive: the server and the site name were not stored. The archive "
                                 "server must not carry a password"),
                 qPrintable(said));
        QVERIFY(!said.contains("Secret1") && !said.contains("archive2"));
        const auto stored = Stored();
        QCOMPARE(QString::fromStdString(stored->ArchiveServer()), conninfo);
        QCOMPARE(stored->ArchiveSite(), std::string("North"));
        QCOMPARE(stored->ArchiveSiteId(), id);
        QCOMPARE(server->text(), conninfo);  // the page shows what is stored
        QCOMPARE(site->text(), QString("North"));
        QCOMPARE(ui.Count("ConfigChanged"), std::size_t(1));

        // Both fields emptied: the server is cleared, the site name and identifier stay, the page
        // shows the kept name, and this counts as a second change.
        type(server, "");
        type(site, "");
        QTest::mouseClick(Button("ApplyBT"), Qt::LeftButton);
        QTRY_COMPARE(Stored()->ArchiveServer(), std::string());
        QCOMPARE(Stored()->ArchiveSite(), std::string("North"));
        QCOMPARE(Stored()->ArchiveSiteId(), id);
        QCOMPARE(site->text(), QString("North"));
        QCOMPARE(ui.Count("ConfigChanged"), std::size_t(2));
    }

    // A picture of the page in advanced mode, a value changed and the port's editor open.
    void screenshot() {
        // RepOptions 3 selects the first two export options for the picture.
        QCOMPARE(bundle_->Params().Store("RepOptions", "3"), 0);
        page_->SetConfig(bundle_.get());
        Show();
        page_->SetAdvancedMode(true);
        QWidget* editor = Open("Retries");
        QVERIFY(editor);
        QTest::keyClicks(editor, "5");
        // Return commits the value and moves the editor on to the next row, which is awaited
        // before Port is opened.
        QTest::keyClick(editor, Qt::Key_Return);  // on to the next row
        QTRY_VERIFY(Editor()->Tree()->indexWidget(Index("Scan timeout [ms]")) != nullptr);
        QVERIFY(Open("Port"));
        QVERIFY(QDir().mkpath(QUILLO_SCREENSHOT_DIR));
        QVERIFY(page_->grab().save(QUILLO_SCREENSHOT_DIR "/settings.png"));
    }
};

QTEST_MAIN(SettingsFrTest)
#include "SettingsFrTest.moc"
