// The alarm definitions made and changed on the Alarms page in advanced mode: a definition made
// in the dialog is stored with its command's arguments exactly as typed and offered at once by a
// channel's alarm entries; an edit replaces its actions (the engine acts with the new ones); a
// refused definition says why and stores nothing; normal mode offers no definitions.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include "ui/alarms/AlarmDefsDlg.h"
#include "ui/alarms/AlarmsFr.h"
#include "ui/devices/DevConfigFr.h"
#include "ui/devices/DevSetFr.h"
#include "ui/devices/InstDevFr.h"
#include "ui/devices/QuilloDevConfFr.h"
#include "ui/main/MainForm.h"
#include "ui/props/PropertyEditLink.h"
#include "ui/support/DevicesFixture.h"
#include "ui/support/ProgramSandbox.h"

using namespace quillo;
using namespace quillo::testutil;

namespace {

using Words = std::vector<std::string>;
constexpr int kAlarmLevel = 2;

}  // namespace

class AlarmDefsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempDir> home_;
    std::unique_ptr<DevicesConfig> config_;
    std::unique_ptr<TMainForm> form_;
    TInUnitV4* channel_ = nullptr;

    TMainDBParamsV4& Bundle() { return config_->Bundle(); }
    TalarmsFr& Page() { return *form_->AlarmsView(); }
    // As a fresh start reads them.
    std::vector<TalarmDef> Stored() {
        std::vector<TalarmDef> defs;
        TmainDB fresh;
        if (fresh.OpenDB(Bundle().MainDBPath()) != 0 || fresh.LoadAlarmDefs(defs) != 0)
            return {TalarmDef{0, "(unread)", false, {}, {}}};
        return defs;
    }
    TalarmDefsDlg* OpenDefinitions() {
        QTest::mouseClick(Page().DefinitionsButton(), Qt::LeftButton);
        TalarmDefsDlg* dialog = Page().DefinitionsDialog();
        return dialog && dialog->isVisible() ? dialog : nullptr;
    }
    static TalarmDefEditDlg* OpenEditor(TalarmDefsDlg& dialog, QPushButton* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        TalarmDefEditDlg* editor = dialog.Editor();
        return editor && editor->isVisible() ? editor : nullptr;
    }
    // The first alarm entry of the channel shown on the main window's device page.
    const TpropTreeEl& NoReplyEntry() const {
        static const TpropTreeEl none;
        const TarrayRootLevel& levels = form_->DevicesView()->DevConfig()->DevSet()->Editor()->Levels();
        return levels.size() > kAlarmLevel && !levels[kAlarmLevel].props.empty()
                   ? levels[kAlarmLevel].props.front()
                   : none;
    }
    static QStringList Rows(const QTreeWidget& list) {
        QStringList rows;
        for (int i = 0; i < list.topLevelItemCount(); ++i)
            rows << list.topLevelItem(i)->text(TalarmDefsDlg::kName) + " | " +
                        list.topLevelItem(i)->text(TalarmDefsDlg::kActions);
        return rows;
    }

private slots:
    void init() {
        home_ = std::make_unique<TempDir>("alarm-defs-");
        UsePrivateSession(home_->path());
        config_ = std::make_unique<DevicesConfig>();
        QVERIFY(config_->Open());
        TUnitV4& device = config_->AddDevice("Cold room", 2, 1, {"Air", "Door"});
        channel_ = device.Inputs()[0];
        QCOMPARE(device.Store(), 0);
        form_ = std::make_unique<TMainForm>();
        form_->BindBundle(&Bundle());
        QVERIFY(form_->ShowPage(&Page()));
        form_->SetAdvancedMode(true);
    }
    void cleanup() {
        if (form_) form_->DetachCurrentView();
        form_.reset();
        config_.reset();
        home_.reset();
    }

    // Made in the dialog: stored with every argument as typed (spaces, quotes, "$", a no-break
    // space, an empty argument between others), listed, and offered by the channel's entries.
    void newDefinition() {
        TdevConfigFr& devices = *form_->DevicesView()->DevConfig();
        QVERIFY(form_->ShowPage(form_->DevicesView()));
        devices.Refresh();
        devices.Tree()->Tree()->setCurrentIndex(devices.Tree()->Model()->IndexOf(channel_));
        QCOMPARE(devices.DevSet()->ShownChannel(), channel_);
        QCOMPARE(int(NoReplyEntry().kind), int(pkReadOnly));
        QCOMPARE(NoReplyEntry().value, QString("No alarm definitions (Alarms page, \"Definitions\")"));
        QVERIFY(form_->ShowPage(&Page()));

        TalarmDefsDlg* dialog = OpenDefinitions();
        QVERIFY(dialog);
        QCOMPARE(dialog->List()->topLevelItemCount(), 0);
        TalarmDefEditDlg* editor = OpenEditor(*dialog, dialog->NewButton());
        QVERIFY(editor);
        QTest::keyClicks(editor->NameEdit(), "Night shift");
        editor->NotifyBox()->setChecked(true);
        editor->ProgramEdit()->setText("/opt/alarm tools/notify");
        editor->ArgumentsEdit()->setPlainText(
            QString::fromUtf8("--say\nit's \"too warm\" in $ROOM; `date` | tee\n\na\u00A0b\n\n"));
        editor->AddressesEdit()->setPlainText("caretaker@example.org\n\n boss@example.org\n");
        QTest::mouseClick(editor->SaveButton(), Qt::LeftButton);
        QTRY_VERIFY(!dialog->Editor());

        const std::vector<TalarmDef> stored = Stored();
        QCOMPARE(stored.size(), 1u);
        const TalarmDef& def = stored[0];
        QCOMPARE(def.Name, std::string("Night shift"));
        QVERIFY(def.Notify);
        QCOMPARE(def.Command, (Words{"/opt/alarm tools/notify", "--say",
                                     "it's \"too warm\" in $ROOM; `date` | tee", "", "a\u00A0b"}));
        QCOMPARE(def.Mail, (Words{"caretaker@example.org", "boss@example.org"}));
        QCOMPARE(Rows(*dialog->List()),
                 QStringList{"Night shift | desktop notification; command /opt/alarm tools/notify; mail to "
                             "caretaker@example.org, boss@example.org"});

        // The channel shown on the device page offers it at once, where it said there were none.
        QCOMPARE(int(NoReplyEntry().kind), int(pkMultiChoice));
        QVERIFY(NoReplyEntry().choices);
        QCOMPARE(NoReplyEntry().choices->size(), 1u);
        QCOMPARE(NoReplyEntry().choices->front().text, QString("Night shift"));
    }

    // An edit replaces the definition's actions in main.mdb and in the list the engine acts from;
    // the definitions listed are those main.mdb holds when they are opened.
    void editReplacesActions() {
        TalarmDef first{0, "Siren", false, {"/usr/bin/siren", "--loud"}, {"a@example.org", "b@example.org"}};
        TalarmDef second{0, "Boiler", true, {}, {}};
        QCOMPARE(Bundle().Database().InsertAlarmDef(first), 0);
        QCOMPARE(Bundle().Database().InsertAlarmDef(second), 0);
        // The second made by another program meanwhile: opening the definitions reads it.
        Bundle().AlarmDefs().Replace({first});

        TalarmDefsDlg* dialog = OpenDefinitions();
        QVERIFY(dialog);
        QCOMPARE(Rows(*dialog->List()),
                 (QStringList{"Siren | command /usr/bin/siren; mail to a@example.org, b@example.org",
                              "Boiler | desktop notification"}));
        dialog->List()->setCurrentItem(dialog->List()->topLevelItem(0));
        TalarmDefEditDlg* editor = OpenEditor(*dialog, dialog->EditButton());
        QVERIFY(editor);
        QCOMPARE(editor->NameEdit()->text(), QString("Siren"));
        QCOMPARE(editor->ArgumentsEdit()->toPlainText(), QString("--loud"));
        QCOMPARE(editor->AddressesEdit()->toPlainText(), QString("a@example.org\nb@example.org"));
        editor->ArgumentsEdit()->setPlainText("--quiet\n--repeat 3");
        editor->AddressesEdit()->clear();
        QTest::mouseClick(editor->SaveButton(), Qt::LeftButton);
        QTRY_VERIFY(!dialog->Editor());

        const std::vector<TalarmDef> stored = Stored();
        QCOMPARE(stored.size(), 2u);
        QCOMPARE(stored[0].ID, first.ID);
        QCOMPARE(stored[0].Command, (Words{"/usr/bin/siren", "--quiet", "--repeat 3"}));
        QVERIFY(stored[0].Mail.empty());
        QCOMPARE(stored[1].Name, std::string("Boiler"));
        const std::optional<TalarmDef> acted = Bundle().AlarmDefs().Find(first.ID);
        QVERIFY(acted);
        QCOMPARE(acted->Command, stored[0].Command);
        QVERIFY(acted->Mail.empty());
        QCOMPARE(Rows(*dialog->List())[0], QString("Siren | command /usr/bin/siren"));
        QCOMPARE(dialog->List()->currentItem(), dialog->List()->topLevelItem(0));
    }

    // A refused definition keeps the form open with the reason and stores nothing.
    void refusal_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("addresses");
        QTest::addColumn<QString>("why");
        QTest::newRow("no name") << "  "
                                 << ""
                                 << "An alarm needs a name.";
        QTest::newRow("option as address") << "Boiler"
                                           << "ok@example.org\n-oQ/tmp@example.org"
                                           << "\"-oQ/tmp@example.org\" is not an e-mail address.";
    }
    void refusal() {
        QFETCH(QString, name);
        QFETCH(QString, addresses);
        QFETCH(QString, why);
        TalarmDefsDlg* dialog = OpenDefinitions();
        QVERIFY(dialog);
        TalarmDefEditDlg* editor = OpenEditor(*dialog, dialog->NewButton());
        QVERIFY(editor);
        editor->NameEdit()->setText(name);
        editor->AddressesEdit()->setPlainText(addresses);
        QTest::mouseClick(editor->SaveButton(), Qt::LeftButton);
        QCOMPARE(editor->ProblemLabel()->text(), why);
        QVERIFY(editor->ProblemLabel()->isVisible());
        QVERIFY(editor->isVisible());
        QVERIFY(Stored().empty());
        QVERIFY(Bundle().AlarmDefs().Items().empty());
        QCOMPARE(dialog->List()->topLevelItemCount(), 0);
    }

    // Normal mode: no button, nothing opens, and leaving advanced mode closes the dialog.
    void notInNormalMode() {
        QVERIFY(!Page().DefinitionsButton()->isHidden());
        QVERIFY(OpenDefinitions());
        form_->SetAdvancedMode(false);
        QTRY_VERIFY(!Page().DefinitionsDialog());
        QVERIFY(Page().DefinitionsButton()->isHidden());
        Page().ShowDefinitions();
        QVERIFY(!Page().DefinitionsDialog());
    }
};

QTEST_MAIN(AlarmDefsTest)
#include "AlarmDefsTest.moc"
