// The device settings over a real configuration: the values shown for a device and a channel,
// "Apply" with and without storing, a range value that is no number, and the save question when
// another tree entry is selected with changes not yet applied.

#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "common/WriteProtect.h"
#include "core/DateTime.h"
#include "core/Identifiers.h"
#include "ui/devices/DevConfigFr.h"
#include "ui/devices/DevSetFr.h"
#include "ui/devices/InstDevFr.h"
#include "ui/support/DevicesFixture.h"

using namespace quillo;
using namespace quillo::testutil;

namespace {

// Rows of the two kinds of objects: group, property.
constexpr int kDevType = 0, kDevName = 1, kDevDate = 2, kDevAddress = 3, kDevSerial = 4;
// kInName and kInUnit index the first group (level 0), while kInMin and kInMax index the second
// (level 1); so row 1 means the name at level 0 but the max at level 1, and the level passed with
// each constant must match it.
constexpr int kInName = 1, kInUnit = 2, kInMin = 0, kInMax = 1;

}  // namespace

// Each slot gets a fresh configuration and page from init and loses them in cleanup, so no test
// sees another's devices or stored values.
class DevSetFrTest : public QObject {
    Q_OBJECT

private:
    // Owns the configuration whose bundle is handed to the page; it is destroyed last in cleanup
    // because the page keeps a pointer to that bundle.
    std::unique_ptr<DevicesConfig> config_;
    std::unique_ptr<PageLink> link_;
    std::unique_ptr<TdevConfigFr> page_;
    // Not owned: both are taken from page_ in init and stay valid only while page_ lives.
    TDevSetFr* set_ = nullptr;
    TpropEditFr* editor_ = nullptr;

    TMainDBParamsV4& Bundle() { return config_->Bundle(); }
    QPushButton* Button(const char* name) const { return set_->findChild<QPushButton*>(name); }
    QString Title() const { return set_->findChild<QLabel*>("NameLabel")->text(); }
    // Both buttons must agree; a mixed state makes this and ButtonsDisabled false, so either
    // assertion fails on it.
    bool ButtonsEnabled() const { return Button("ApplyBT")->isEnabled() && Button("RevertBT")->isEnabled(); }
    bool ButtonsDisabled() const {
        return !Button("ApplyBT")->isEnabled() && !Button("RevertBT")->isEnabled();
    }
    // Changing the tree's current index is how the page learns of a new selection; with unapplied
    // changes this can raise the save question before returning.
    void Select(TInUnitV4* channel) {
        page_->Tree()->Tree()->setCurrentIndex(page_->Tree()->Model()->IndexOf(channel));
    }
    void Select(TUnitV4* device) {
        page_->Tree()->Tree()->setCurrentIndex(page_->Tree()->Model()->IndexOf(device));
    }
    // The channel as the next program start reads it.
    struct Stored {
        std::string name, unit;
        double min, max;
    };
    // Reads through a fresh reload of main.mdb, so it shows only what was written, never the
    // in-memory model; the sentinel names make a missing configuration or channel fail comparisons
    // readably.
    Stored StoredChannel(std::int32_t idLogDev) const {
        const auto again = config_->Reload();
        if (!again) return {"(no configuration)", "", 0, 0};
        TInUnitV4* ch = again->Units().FindInputById(idLogDev);
        if (!ch) return {"(no channel)", "", 0, 0};
        return {ch->Name(), ch->Unit(), ch->MinValue(), ch->MaxValue()};
    }

private slots:
    void init() {
        config_ = std::make_unique<DevicesConfig>();
        QVERIFY(config_->Open());
        link_ = std::make_unique<PageLink>();
        page_ = std::make_unique<TdevConfigFr>();
        // Apply tells the main window through the link; this hook stands in for it, refreshing the
        // tree so the renamed row in apply can be checked.
        link_->onConfigChanged = [this] { page_->RefreshDevices(); };
        page_->SetLink(link_.get());
        page_->SetConfig(&Bundle(), false);
        page_->SetAdvancedMode(true);
        set_ = page_->DevSet();
        editor_ = set_->Editor();
        page_->resize(800, 400);
        page_->show();
        // Waits until the page is on screen, so mouse clicks and inline editors land on shown
        // widgets.
        QVERIFY(QTest::qWaitForWindowExposed(page_.get()));
        QCOMPARE(Title(), QString("Properties"));
        QCOMPARE(set_->SaveQuestion(),
                 QString("Device settings have been changed. Do you want to save changes?"));
    }
    // Reverse order of init: the page goes first because it refers to both the link and the
    // bundle.
    void cleanup() {
        page_.reset();
        link_.reset();
        config_.reset();
    }

    void deviceValues_data() {
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("serialHigh");
        QTest::addColumn<int>("serialLow");
        QTest::addColumn<QString>("addressText");
        QTest::addColumn<QString>("serialText");
        // Address -1 is shown as "none"; the serial is shown as four hex digits of the high part,
        // 'P', then three of the low part: 0x12 and 0xABC give "0012PABC", 1 and 1 give
        // "0001P001".
        QTest::newRow("known from data files only") << -1 << 0x12 << 0xABC << "none"
                                                    << "0012PABC";
        QTest::newRow("on the bus") << 5 << 1 << 1 << "5"
                                    << "0001P001";
    }
    void deviceValues() {
        QFETCH(int, address);
        QFETCH(int, serialHigh);
        QFETCH(int, serialLow);
        QFETCH(QString, addressText);
        QFETCH(QString, serialText);
        TUnitV4& device = config_->AddDevice("Boiler room", 2, address, {"a", "b"});
        device.SetSerialNumber(static_cast<std::int32_t>(MakeSerialNumber(serialHigh, serialLow)));
        page_->Refresh();
        Select(&device);

        QCOMPARE(set_->ShownKind(), int(TDevSetFr::KindDevice));
        QCOMPARE(Title(), QString("Physical device properties"));
        QCOMPARE(editor_->Levels().size(), 1u);
        QCOMPARE(editor_->Levels()[0].caption, QString("Description"));
        QCOMPARE(Value(*editor_, 0, kDevType), QString::fromStdString(device.Type().Name()));
        QCOMPARE(Value(*editor_, 0, kDevName), QString("Boiler room"));
        QCOMPARE(Value(*editor_, 0, kDevDate),
                 QString::fromStdString(FormatDateTime("yyyy-mm-dd hh:nn:ss", device.DateAdd())));
        // Checks the shape of the date text on its own, so a wrong format string shared by
        // FormatDateTime and the page would still be caught.
        QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                    .match(Value(*editor_, 0, kDevDate))
                    .hasMatch());
        QCOMPARE(Value(*editor_, 0, kDevAddress), addressText);
        QCOMPARE(Value(*editor_, 0, kDevSerial), serialText);
        // Only the name can be changed.
        const auto& props = editor_->Levels()[0].props;
        for (int p : {kDevType, kDevDate, kDevAddress, kDevSerial})
            QCOMPARE(int(props[p].kind), int(pkReadOnly));
        QCOMPARE(int(props[kDevName].kind), int(pkText));
    }

    void apply_data() {
        QTest::addColumn<bool>("store");
        QTest::newRow("devices page: stored") << true;
        QTest::newRow("wizard: only the model") << false;
    }
    // Apply takes the typed values into the model (and the database unless store-on-apply is off),
    // tells the main window, disables the buttons and shows the values as stored.
    void apply() {
        QFETCH(bool, store);
        TUnitV4& device = config_->AddDevice("Hall", 2, 1, {"Input", "b"});
        TInUnitV4* channel = device.Inputs()[0];
        // Stored with range 0..50 before any edit, so the reload in the unstored case has these
        // values to show.
        channel->SetRange(0, 50);
        device.Store();
        set_->SetStoreOnApply(store);
        page_->Refresh();
        Select(channel);
        QCOMPARE(Title(), QString("Input device properties"));
        QCOMPARE(Value(*editor_, 1, kInMin), QString("0"));
        QCOMPARE(Value(*editor_, 1, kInMax), QString("50"));
        QVERIFY(ButtonsDisabled());
        QVERIFY(!set_->HasUnappliedChanges());

        QVERIFY(TypeValue(*editor_, 0, kInName, "Supply"));
        QVERIFY(ButtonsEnabled());
        QVERIFY(set_->HasUnappliedChanges());
        // The backtick typed here is stored as a degree sign: "2`C" comes back as "2°C".
        QVERIFY(TypeValue(*editor_, 0, kInUnit, "2`C"));
        QVERIFY(TypeValue(*editor_, 1, kInMin, "-5.50"));
        QVERIFY(TypeValue(*editor_, 1, kInMax, "120.25"));
        // Dropped so that link_ afterwards holds only the messages Apply sends.
        link_->Clear();
        // Expected but must never appear: "-5.50" and "120.25" typed with a point have to parse
        // whatever the system locale is.
        ModalAnswers refused;  // a value taken for no number would stop here
        Answer(refused, "NotANumberWarning", QMessageBox::Ok);
        QTest::mouseClick(Button("ApplyBT"), Qt::LeftButton);

        QVERIFY(refused.Seen().empty());
        QCOMPARE(channel->Name(), std::string("Supply"));
        QCOMPARE(channel->Unit(), std::string("2°C"));
        QCOMPARE(channel->MinValue(), -5.5);
        QCOMPARE(channel->MaxValue(), 120.25);
        QVERIFY(ButtonsDisabled());
        QVERIFY(!set_->Changed());
        QVERIFY(!editor_->Modified());
        // Shown with the system's decimal separator (the number editor types a point).
        const QString point = QLocale::system().decimalPoint();
        QCOMPARE(Value(*editor_, 1, kInMin), "-5" + point + "5");
        QCOMPARE(Value(*editor_, 1, kInMax), "120" + point + "25");
        // Exactly these three messages, in this order, each naming the bundle as its object.
        QCOMPARE(link_->Names(),
                 (std::vector<std::string>{"ConfigChanged", "GroupsChanged", "InstallListChanged"}));
        for (const auto& m : link_->Messages()) QCOMPARE(m.object, static_cast<const void*>(&Bundle()));
        // The tree follows the main window's refresh and keeps the row.
        QCOMPARE(page_->Tree()->Model()->IndexOf(channel).data().toString(), QString("Supply [ 2°C ]"));
        QCOMPARE(page_->Tree()->SelectedChannel(), channel);

        const Stored stored = StoredChannel(channel->IDLogDev());
        if (store) {
            QCOMPARE(stored.name, std::string("Supply"));
            QCOMPARE(stored.unit, std::string("2°C"));
            QCOMPARE(stored.min, -5.5);
            QCOMPARE(stored.max, 120.25);
        } else {
            // Without storing, the reload still gives the values set before the edit, including
            // the "°C" unit the device was added with.
            QCOMPARE(stored.name, std::string("Input"));
            QCOMPARE(stored.unit, std::string("°C"));
            QCOMPARE(stored.min, 0.0);
            QCOMPARE(stored.max, 50.0);
        }
    }

    // An edit main.mdb does not take is told with its reason, and the page and the model go back
    // to what is stored (the next start would show nothing else).
    void applyThatCannotBeStored() {
        TUnitV4& device = config_->AddDevice("Hall", 2, 1, {"Input", "b"});
        device.Inputs()[0]->SetRange(0, 50);
        QCOMPARE(device.Store(), 0);
        const std::int32_t id = device.Inputs()[0]->IDLogDev();
        // The page is moved to a configuration reloaded over the write-protected main.mdb; the
        // original bundle is not used by the page from here on.
        config_->Close();
        WriteProtected protect({config_->Directory() / "main.mdb"});
        const auto readOnly = config_->Reload();
        QVERIFY(readOnly);
        page_->SetConfig(readOnly.get(), false);
        page_->Refresh();
        TInUnitV4* channel = readOnly->Units().FindInputById(id);
        Select(channel);
        QVERIFY(TypeValue(*editor_, 0, kInName, "Supply"));
        QVERIFY(TypeValue(*editor_, 1, kInMax, "80"));

        ModalAnswers answers;
        QString text;
        // Runs while the box is shown: it records the text and icon, then closes the box with Ok
        // so Apply can go on.
        answers.Expect("DevSetStoreError", [&](QWidget* w) {
            text = static_cast<QMessageBox*>(w)->text();
            QCOMPARE(static_cast<QMessageBox*>(w)->icon(), QMessageBox::Critical);
            static_cast<QMessageBox*>(w)->done(QMessageBox::Ok);
        });
        QTest::mouseClick(Button("ApplyBT"), Qt::LeftButton);
        QCOMPARE(answers.Seen(), std::vector<std::string>{"DevSetStoreError"});
        // The message must carry both the general failure and the database's reason, which is
        // expected to contain "readonly".
        QVERIFY2(text.contains("could not be stored") && text.contains("readonly"), qPrintable(text));
        // After the failed store the model, the editor and the buttons all return to the stored
        // values.
        QCOMPARE(channel->Name(), std::string("Input"));
        QCOMPARE(channel->MaxValue(), 50.0);
        QCOMPARE(Value(*editor_, 0, kInName), QString("Input"));
        QCOMPARE(Value(*editor_, 1, kInMax), QString("50"));
        QVERIFY(ButtonsDisabled());
        // Detached before readOnly is destroyed at the end of this function, so the page holds no
        // pointer to a freed bundle when cleanup runs.
        page_->SetConfig(nullptr, false);
    }

    void rangeNotANumber_data() {
        QTest::addColumn<QString>("min");
        QTest::addColumn<QString>("max");
        QTest::addColumn<QString>("named");
        QTest::addColumn<double>("appliedMin");
        // "-" and an empty text are the non-numbers. In the "min" row Apply stops at min, which
        // stays 1; in the "max" row min 7 is applied first and then max fails.
        QTest::newRow("min") << "-"
                             << "80"
                             << "Min value" << 1.0;
        QTest::newRow("max") << "7"
                             << ""
                             << "Max value" << 7.0;
    }
    // Applying stops at the value that is no number; the user is told which one, and what came
    // before it stays applied in the model (nothing is stored or announced).
    void rangeNotANumber() {
        QFETCH(QString, min);
        QFETCH(QString, max);
        QFETCH(QString, named);
        QFETCH(double, appliedMin);
        TUnitV4& device = config_->AddDevice("Hall", 1, 1, {"Input"});
        TInUnitV4* channel = device.Inputs()[0];
        channel->SetRange(1, 2);
        device.Store();
        page_->Refresh();
        Select(channel);
        QVERIFY(TypeValue(*editor_, 0, kInName, "Supply"));
        QVERIFY(TypeValue(*editor_, 0, kInUnit, "bar"));
        QVERIFY(TypeValue(*editor_, 1, kInMin, min));
        QVERIFY(TypeValue(*editor_, 1, kInMax, max));
        // Cleared so the test can prove the failed Apply announced nothing.
        link_->Clear();

        ModalAnswers answers;
        QString text;
        answers.Expect("NotANumberWarning", [&](QWidget* w) {
            auto* box = static_cast<QMessageBox*>(w);
            text = box->text();
            QCOMPARE(box->icon(), QMessageBox::Warning);
            box->done(QMessageBox::Ok);
        });
        QTest::mouseClick(Button("ApplyBT"), Qt::LeftButton);

        QCOMPARE(answers.Seen(), std::vector<std::string>{"NotANumberWarning"});
        // The warning names the failing field in double quotes, for example "Max value".
        QVERIFY2(text.contains("\"" + named + "\""), qPrintable(text));
        QCOMPARE(channel->Name(), std::string("Supply"));
        QCOMPARE(channel->Unit(), std::string("bar"));
        QCOMPARE(channel->MinValue(), appliedMin);
        // Max stays 2 in both rows: in the first it is never reached, in the second it is the
        // value refused.
        QCOMPARE(channel->MaxValue(), 2.0);
        QVERIFY(link_->Messages().empty());
        QVERIFY(set_->HasUnappliedChanges());
        QVERIFY(ButtonsEnabled());
        // The name is applied in the model but not written, so a reload still finds "Input".
        QCOMPARE(StoredChannel(channel->IDLogDev()).name, std::string("Input"));
    }

    void saveQuestion_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("firstName");  // the first channel's name afterwards
        // Yes applies the edit to the first channel, so it becomes "Renamed"; No and Cancel both
        // leave it "First".
        QTest::newRow("yes: applied to the first") << int(QMessageBox::Yes) << "Renamed";
        QTest::newRow("no: reverted") << int(QMessageBox::No) << "First";
        QTest::newRow("cancel: dropped") << int(QMessageBox::Cancel) << "First";
    }
    // Selecting another entry with changes not yet applied asks first; the entry is shown whatever
    // the answer.
    void saveQuestion() {
        QFETCH(int, answer);
        QFETCH(QString, firstName);
        TUnitV4& device = config_->AddDevice("Hall", 2, 1, {"First", "Second"});
        TInUnitV4* first = device.Inputs()[0];
        TInUnitV4* second = device.Inputs()[1];
        page_->Refresh();
        Select(first);
        QVERIFY(TypeValue(*editor_, 0, kInName, "Renamed"));
        QVERIFY(set_->HasUnappliedChanges());

        ModalAnswers answers;
        // The question comes while the first channel is still the one shown.
        TInUnitV4* shownWhenAsked = nullptr;
        // Captured inside the callback, because only while the box is open can the test see which
        // channel the settings still show.
        answers.Expect("DevSetSaveQuestion", [&](QWidget* w) {
            shownWhenAsked = set_->ShownChannel();
            // The button value from the data row is the dialog's result, which the page reads as
            // the user's answer.
            static_cast<QMessageBox*>(w)->done(answer);
        });
        Select(second);
        QCOMPARE(answers.Seen(), std::vector<std::string>{"DevSetSaveQuestion"});
        QCOMPARE(shownWhenAsked, first);
        QCOMPARE(QString::fromStdString(first->Name()), firstName);
        // With Yes the reload shows "Renamed", so answering the question goes through a storing
        // Apply, not only a model update.
        QCOMPARE(StoredChannel(first->IDLogDev()).name, firstName.toStdString());
        QCOMPARE(set_->ShownChannel(), second);
        QCOMPARE(Value(*editor_, 0, kInName), QString("Second"));
        QVERIFY(!set_->HasUnappliedChanges());
        QVERIFY(ButtonsDisabled());
        // Remove is for device rows only.
        QVERIFY(!page_->findChild<QPushButton*>("DelButton")->isEnabled());
        Select(&device);
        QVERIFY(page_->findChild<QPushButton*>("DelButton")->isEnabled());
    }
};

QTEST_MAIN(DevSetFrTest)
#include "DevSetFrTest.moc"
