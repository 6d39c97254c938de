// A channel's alarm entries on the device settings: shown in advanced mode only, one per status
// that can alarm, choosing among the configuration's alarm definitions; "Apply" stores the choice
// in the channel's alarm XML in main.mdb, while reverting or declining the save question leaves
// it as it was; without definitions the entries only say so.

#include <SQLiteCpp/SQLiteCpp.h>

#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "common/WriteProtect.h"
#include "ui/devices/DevConfigFr.h"
#include "ui/devices/DevSetFr.h"
#include "ui/devices/InstDevFr.h"
#include "ui/props/PropertyEditLink.h"
#include "ui/support/DevicesFixture.h"

using namespace quillo;
using namespace quillo::testutil;

namespace {

constexpr int kAlarmLevel = 2;
using Codes = std::map<std::int32_t, std::vector<std::int32_t>>;

}  // namespace

class ChannelAlarmsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<DevicesConfig> config_;
    std::unique_ptr<PageLink> link_;
    std::unique_ptr<TdevConfigFr> page_;
    TDevSetFr* set_ = nullptr;
    TpropEditFr* editor_ = nullptr;
    TInUnitV4* channel_ = nullptr;
    TInUnitV4* other_ = nullptr;

    TMainDBParamsV4& Bundle() { return config_->Bundle(); }
    QPushButton* Button(const char* name) const { return set_->findChild<QPushButton*>(name); }
    void Select(TInUnitV4* channel) {
        page_->Tree()->Tree()->setCurrentIndex(page_->Tree()->Model()->IndexOf(channel));
    }
    // Stored, and read into the configuration as a start reads them (identifiers 1, 2, 3).
    void DefineAlarms() {
        for (const char* name : {"Siren", "Mail, caretaker", "Night shift"}) {
            TalarmDef def;
            def.Name = name;
            QCOMPARE(Bundle().Database().InsertAlarmDef(def), 0);
        }
        std::vector<TalarmDef> defs;
        QCOMPARE(Bundle().Database().LoadAlarmDefs(defs), 0);
        QCOMPARE(defs.size(), 3u);
        QCOMPARE(defs.back().ID, 3);
        Bundle().AlarmDefs().Replace(defs);
    }
    // The alarm entry of a status caption, or -1.
    int EntryRow(const QString& caption) const {
        if (editor_->Levels().size() <= kAlarmLevel) return -1;
        const auto& props = editor_->Levels()[kAlarmLevel].props;
        for (int i = 0; i < int(props.size()); ++i)
            if (props[i].caption == caption) return i;
        return -1;
    }
    // Opens the entry's editor as a user does and toggles the named choices in it.
    bool Toggle(const QString& caption, const QStringList& choices) {
        const int row = EntryRow(caption);
        if (row < 0) return false;
        editor_->Tree()->setCurrentIndex(ValueCell(*editor_, kAlarmLevel, row));
        // The editor of the row left before may still be on its way out.
        TCheckComboBox* box = nullptr;
        const auto open = [&] {
            for (auto* b : editor_->Tree()->viewport()->findChildren<TCheckComboBox*>())
                if (b->isVisible() && b->geometry().intersects(
                                          editor_->Tree()->visualRect(ValueCell(*editor_, kAlarmLevel, row))))
                    box = b;
            return box != nullptr;
        };
        if (!QTest::qWaitFor(open)) return false;
        for (const QString& name : choices) {
            const int i = box->findText(name);
            if (i < 0) return false;
            box->SetChecked(i, !box->IsChecked(i));
        }
        return true;
    }
    // The channel's alarm text in main.mdb.
    std::string StoredXml(std::int32_t idLogDev) const {
        SQLite::Database db((config_->Directory() / "main.mdb").string(), SQLite::OPEN_READONLY);
        SQLite::Statement q(db, "SELECT alarms FROM LogDevs WHERE IDLogDev=?");
        q.bind(1, idLogDev);
        return q.executeStep() ? q.getColumn(0).getString() : std::string("(no row)");
    }
    // The channel's alarm settings as the next start reads them.
    Codes StoredCodes(std::int32_t idLogDev) const {
        const auto again = config_->Reload();
        const TInUnitV4* ch = again ? again->Units().FindInputById(idLogDev) : nullptr;
        return ch ? ch->Alarms().Codes() : Codes{{0, {}}};
    }

private slots:
    void init() {
        config_ = std::make_unique<DevicesConfig>();
        QVERIFY(config_->Open());
        TUnitV4& device = config_->AddDevice("Cold room", 2, 1, {"Air", "Door"});
        channel_ = device.Inputs()[0];
        other_ = device.Inputs()[1];
        // Held before: an alarm for above range, and one whose definition is gone.
        channel_->Alarms().AddAlarm(-4, 3);
        channel_->Alarms().AddAlarm(-1, 9);
        QCOMPARE(device.Store(), 0);
        link_ = std::make_unique<PageLink>();
        page_ = std::make_unique<TdevConfigFr>();
        link_->onConfigChanged = [this] { page_->RefreshDevices(); };
        page_->SetLink(link_.get());
        page_->SetConfig(&Bundle(), false);
        set_ = page_->DevSet();
        editor_ = set_->Editor();
        page_->resize(800, 500);
        page_->show();
        QVERIFY(QTest::qWaitForWindowExposed(page_.get()));
    }
    void cleanup() {
        page_.reset();
        link_.reset();
        config_.reset();
    }

    // The entries are there in advanced mode only: one per status, the device's flags by the
    // type's texts; without definitions each says so and opens nothing.
    void entries() {
        page_->Refresh();
        Select(channel_);
        QCOMPARE(editor_->Levels().size(), 2u);
        page_->SetAdvancedMode(true);
        QCOMPARE(editor_->Levels().size(), 3u);
        QCOMPARE(editor_->Levels()[kAlarmLevel].caption, QString("Alarms"));
        QStringList captions;
        for (const TpropTreeEl& el : editor_->Levels()[kAlarmLevel].props) {
            captions << el.caption;
            QCOMPARE(int(el.kind), int(pkReadOnly));
            QCOMPARE(el.value, QString("No alarm definitions (Alarms page, \"Definitions\")"));
            QVERIFY(
                !(ValueCell(*editor_, kAlarmLevel, int(captions.size()) - 1).flags() & Qt::ItemIsEditable));
        }
        QCOMPARE(captions,
                 (QStringList{"No reply", "Below range", "Above range", "-LO-", "-HI-", "-LO/HI-"}));

        DefineAlarms();
        if (QTest::currentTestFailed()) return;
        Select(other_);
        Select(channel_);
        const auto& props = editor_->Levels()[kAlarmLevel].props;
        QCOMPARE(int(props[0].kind), int(pkMultiChoice));
        // What the channel holds is chosen; an identifier without its definition stays offered.
        QCOMPARE(props[0].value, QString("Alarm 9 (not defined)"));
        QCOMPARE(props[2].value, QString("Night shift"));
        QCOMPARE(props[1].value, QString());
        QCOMPARE(props[0].choices->size(), 4u);
        QVERIFY(ValueCell(*editor_, kAlarmLevel, 0).flags() & Qt::ItemIsEditable);

        page_->SetAdvancedMode(false);
        QCOMPARE(editor_->Levels().size(), 2u);
        // Not in the installation wizard, whose finds are not stored yet.
        set_->SetStoreOnApply(false);
        page_->SetAdvancedMode(true);
        QCOMPARE(editor_->Levels().size(), 2u);
    }

    // Two statuses chosen and applied: stored as the channel's XML, read back the same by a fresh
    // load; what was held and stays chosen keeps its place.
    void applyStores() {
        DefineAlarms();
        if (QTest::currentTestFailed()) return;
        page_->Refresh();
        page_->SetAdvancedMode(true);
        Select(channel_);
        QVERIFY(Toggle("No reply", {"Siren"}));
        QVERIFY(Toggle("Above range", {"Mail, caretaker"}));
        QVERIFY(set_->HasUnappliedChanges());
        QVERIFY(Button("ApplyBT")->isEnabled());
        QTest::mouseClick(Button("ApplyBT"), Qt::LeftButton);

        QVERIFY(!set_->HasUnappliedChanges());
        const Codes expected{{-1, {9, 1}}, {-4, {3, 2}}};
        QCOMPARE(channel_->Alarms().Codes(), expected);
        QCOMPARE(StoredXml(channel_->IDLogDev()), std::string(R"(<?xml version="1.0"?>
<errors>
  <error id="-4">
    <alarm>3</alarm>
    <alarm>2</alarm>
  </error>
  <error id="-1">
    <alarm>9</alarm>
    <alarm>1</alarm>
  </error>
</errors>
)"));
        QCOMPARE(StoredCodes(channel_->IDLogDev()), expected);
        QCOMPARE(editor_->Levels()[kAlarmLevel].props[2].value, QString("\"Mail, caretaker\",Night shift"));

        // Everything taken away: the channel is stored without alarms.
        QVERIFY(Toggle("No reply", {"Siren", "Alarm 9 (not defined)"}));
        QVERIFY(Toggle("Above range", {"Mail, caretaker", "Night shift"}));
        QTest::mouseClick(Button("ApplyBT"), Qt::LeftButton);
        QVERIFY(channel_->Alarms().Empty());
        QCOMPARE(StoredXml(channel_->IDLogDev()), std::string());
        QCOMPARE(StoredCodes(channel_->IDLogDev()), Codes{});
    }

    void notApplied_data() {
        QTest::addColumn<bool>("revert");
        QTest::newRow("Revert") << true;
        QTest::newRow("another channel, changes not saved") << false;
    }
    // Choices not applied change neither the model nor main.mdb, and the entries show what is held.
    void notApplied() {
        QFETCH(bool, revert);
        DefineAlarms();
        if (QTest::currentTestFailed()) return;
        page_->Refresh();
        page_->SetAdvancedMode(true);
        Select(channel_);
        const std::string before = StoredXml(channel_->IDLogDev());
        const Codes held = channel_->Alarms().Codes();
        QVERIFY(Toggle("Below range", {"Siren", "Night shift"}));
        QVERIFY(set_->HasUnappliedChanges());
        if (revert) {
            QTest::mouseClick(Button("RevertBT"), Qt::LeftButton);
        } else {
            ModalAnswers answers;
            Answer(answers, "DevSetSaveQuestion", QMessageBox::No);
            Select(other_);
            QCOMPARE(answers.Seen(), std::vector<std::string>{"DevSetSaveQuestion"});
            Select(channel_);
        }
        QVERIFY(!set_->HasUnappliedChanges());
        QCOMPARE(channel_->Alarms().Codes(), held);
        QCOMPARE(StoredXml(channel_->IDLogDev()), before);
        QCOMPARE(editor_->Levels()[kAlarmLevel].props[1].value, QString());
    }

    // A choice main.mdb does not take leaves the channel's alarms as stored.
    void applyThatCannotBeStored() {
        const std::int32_t id = channel_->IDLogDev();
        config_->Close();
        WriteProtected protect({config_->Directory() / "main.mdb"});
        const auto readOnly = config_->Reload();
        QVERIFY(readOnly);
        TalarmDef siren;
        siren.ID = 1;
        siren.Name = "Siren";
        readOnly->AlarmDefs().Add(siren);
        page_->SetConfig(readOnly.get(), false);
        page_->Refresh();
        page_->SetAdvancedMode(true);
        TInUnitV4* channel = readOnly->Units().FindInputById(id);
        Select(channel);
        const Codes held = channel->Alarms().Codes();
        QVERIFY(Toggle("Below range", {"Siren"}));
        ModalAnswers answers;
        Answer(answers, "DevSetStoreError", QMessageBox::Ok);
        QTest::mouseClick(Button("ApplyBT"), Qt::LeftButton);
        QCOMPARE(answers.Seen(), std::vector<std::string>{"DevSetStoreError"});
        QCOMPARE(channel->Alarms().Codes(), held);
        QCOMPARE(editor_->Levels()[kAlarmLevel].props[1].value, QString());
        page_->SetConfig(nullptr, false);
    }
};

QTEST_MAIN(ChannelAlarmsTest)
#include "ChannelAlarmsTest.moc"
