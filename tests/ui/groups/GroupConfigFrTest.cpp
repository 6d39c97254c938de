// The groups page over a real configuration in main.mdb: what the channel list and the tree show,
// the twelve-member limit, new groups and renames (stored, and the messages sent or posted), the
// button states, refills that keep selection and expansion, and changes the file does not take.

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/TestFiles.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"
#include "model/UiLink.h"
#include "ui/groups/GroupConfigFr.h"
#include "ui/groups/GroupTreeFr.h"
#include "ui/groups/InUnitListViewFr.h"
#include "ui/support/ModalAnswer.h"

using namespace quillo;
using testutil::ModalAnswers;

namespace {

// The type word passed to AddFromTypeWord puts an input count above the low byte that holds this
// value. Install shifts 8 into it, and channelListMarks shifts 4 and 2.
constexpr int kLoggerType = 0x7A;  // up to eight inputs

using StoredGroups = std::map<std::string, std::vector<std::int32_t>>;

// Lets a test look at the page at the moment the main window would rebuild its trees.
class WatchingLink : public TRecordingUiLink {
public:
    // Empty by default. A test sets it to sample the page's state when GroupsChanged arrives, then
    // sets it back to nullptr.
    std::function<void()> onGroupsChanged;
    // Runs the hook before handing on to the recording base, so Count("GroupsChanged") still sees
    // every call while the hook sees the page as it was when the message came.
    void GroupsChanged(TMainDBParamsV4* bundle) override {
        if (onGroupsChanged) onGroupsChanged();
        TRecordingUiLink::GroupsChanged(bundle);
    }
};

// One value for each page operation that unstoredChangesAreReported drives against a read-only
// file.
enum class Action { NewGroup, AddToGroup, RemoveMember, RemoveGroup, Rename };

}  // namespace

// Placed at global scope, as the macro requires, so QTest::addColumn<Action> and QFETCH can carry
// the enum in data rows.
Q_DECLARE_METATYPE(Action)

class GroupConfigFrTest : public QObject {
    Q_OBJECT

private:
    // Built once in initTestCase and shared by every test, as each bundle opened here takes it by
    // reference.
    std::unique_ptr<TTypeListV4> types_;
    // A fresh directory per test, so each init finds no main.mdb and OpenOrCreate reports Created.
    std::unique_ptr<testutil::TempDir> dir_;
    // The configuration the page works on; Stored() opens a second one on the same directory to
    // see what reached the file.
    std::unique_ptr<TMainDBParamsV4> bundle_;
    std::unique_ptr<WatchingLink> link_;
    // Reset first in cleanup, since SetConfig handed it a raw pointer to bundle_.
    std::unique_ptr<TgroupConfigFr> page_;
    std::vector<TInUnitV4*> channels_;  // every input of the two loggers, in list order

    TinUnitListViewFr* List() const { return page_->Channels(); }
    TgroupTreeFr* Tree() const { return page_->Groups(); }
    // Finds the button by object name; a test that names a button the page lacks gets a null
    // pointer and dereferences it.
    QPushButton* Button(const char* name) const { return page_->findChild<QPushButton*>(name); }

    // Two loggers of eight inputs, stored, named "Ch 1" .. "Ch 16".
    void Install() {
        // Two devices at addresses 1 and 2, each with eight inputs, so channels_ ends up with
        // sixteen entries.
        for (int address : {1, 2}) {
            // (8 << 8) | kLoggerType sets the input count to eight.
            TUnitV4& device = bundle_->Units().AddFromTypeWord((8 << 8) | kLoggerType, address);
            for (TInUnitV4* channel : device.Inputs()) {
                channels_.push_back(channel);
                // The name follows the position in channels_, so channels_[i] is "Ch i+1"; the
                // expected tree rows in addToGroup rely on this with expected[i] + 1.
                channel->SetName("Ch " + std::to_string(channels_.size()));
            }
        }
        QCOMPARE(bundle_->Units().StoreAll(), 0);
    }
    // Members are the first `members` channels, in order. qFatal is used because QVERIFY expands
    // to a bare return, which cannot compile in a function returning a reference.
    TGroup& MakeGroup(const std::string& name, std::size_t members) {
        TGroup& group = bundle_->Groups().CreateGroup(name);
        for (std::size_t i = 0; i < members; ++i) group.AddMember(*channels_[i]);
        if (group.Store() != 0) qFatal("group not stored");
        return group;
    }
    // SetConfig must come before RefreshChannels so the list fills from this bundle. The window is
    // then shown, so visualRect and mouse clicks work on real geometry.
    void Start() {
        page_->SetConfig(bundle_.get());
        page_->RefreshChannels();
        page_->resize(640, 420);
        page_->show();
        QVERIFY(QTest::qWaitForWindowExposed(page_.get()));
    }
    // What main.mdb holds, read by a configuration of its own.
    StoredGroups Stored() const {
        // A separate configuration on the same directory, so the result comes from the file and
        // not from bundle_'s memory.
        TMainDBParamsV4 other(*types_, dir_->path().string() + "/", false);
        // The file must already exist (Opened, not Created); any failure yields an empty map,
        // which compares unequal to every expected value that holds a group.
        if (other.OpenOrCreate() != TMainDBParamsV4::OpenResult::Opened || other.LoadAll() != 0) return {};
        StoredGroups out;
        for (TGroup* g : other.Groups().Groups()) {
            // Keyed by name, so two groups with one name would merge their ids into one entry.
            auto& ids = out[g->Name()];
            for (const TDevGroup& m : g->Members()) ids.push_back(m.IDLogDev);
        }
        return out;
    }
    // Keeps the given order, matching the member order that Stored() reads back.
    static std::vector<std::int32_t> Ids(const std::vector<TInUnitV4*>& channels) {
        std::vector<std::int32_t> ids;
        for (const TInUnitV4* c : channels) ids.push_back(c->IDLogDev());
        return ids;
    }
    QStringList ListTexts() const {
        QStringList texts;
        const auto* model = List()->Model();
        for (int r = 0; r < model->rowCount(); ++r) texts << model->index(r, 0).data().toString();
        return texts;
    }
    // Group rows as "name", member rows as "  n. text".
    QStringList TreeTexts() const {
        QStringList texts;
        const auto* model = Tree()->Model();
        for (int g = 0; g < model->rowCount(); ++g) {
            const QModelIndex group = model->index(g, 0);
            texts << group.data().toString();
            for (int m = 0; m < model->rowCount(group); ++m)
                texts
                    << QStringLiteral("  %1. %2").arg(m + 1).arg(model->index(m, 0, group).data().toString());
        }
        return texts;
    }
    QModelIndex MemberRow(const TGroup& group, int position) const {
        // FindGroupRow gives the parent index; a position past the last member yields an invalid
        // index.
        return Tree()->Model()->index(position, 0, Tree()->FindGroupRow(&group));
    }
    void SelectRow(const QModelIndex& row) {
        // Moves the current index and replaces the whole selection, as a plain click would, but
        // without the mouse.
        Tree()->Tree()->selectionModel()->setCurrentIndex(
            row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // A real click at the cell centre, so the list's own selection handling runs; Ctrl adds to the
    // selection. This needs the page shown by Start.
    void ClickChannel(int row, Qt::KeyboardModifiers modifiers) {
        QTreeView* list = List()->List();
        const QRect cell = list->visualRect(List()->Model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, cell.center());
    }

private slots:
    void initTestCase() { types_ = TTypeListV4::BuildTypes(); }
    void init() {
        // A new directory per test keeps main.mdb from carrying groups between tests.
        dir_ = std::make_unique<testutil::TempDir>("quillo-ui-groups-");
        bundle_ = std::make_unique<TMainDBParamsV4>(*types_, dir_->path().string() + "/", false);
        QCOMPARE(bundle_->OpenOrCreate(), TMainDBParamsV4::OpenResult::Created);
        link_ = std::make_unique<WatchingLink>();
        page_ = std::make_unique<TgroupConfigFr>();
        // The link is set before Install, so link_ counts messages from the start of the test.
        page_->SetLink(link_.get());
        // Install appends, so the previous test's pointers must go first.
        channels_.clear();
        Install();
    }
    // Page before bundle, bundle before directory, so nothing refers to a closed configuration and
    // main.mdb is closed before its directory goes.
    void cleanup() {
        page_.reset();
        bundle_.reset();
        dir_.reset();
    }

    // ">>" adds the selected channels in list order while the group has room, each channel once.
    // Channels a full group could not take are told, with the group's capacity; a channel that is
    // a member already is skipped without a word.
    void addToGroup_data() {
        QTest::addColumn<int>("members");          // the group's first members: channels 0..n-1
        QTest::addColumn<QList<int>>("clicks");    // channel rows clicked with Ctrl, in this order
        QTest::addColumn<QList<int>>("expected");  // the members afterwards
        QTest::addColumn<bool>("full");            // the user is told that the group is full
        // Group 0..9 has room for two. The clicks in list order are 10, 11, 12, 13, 14, so 10 and
        // 11 go in and 12..14 bring the full message.
        QTest::newRow("5 onto 10: the first 2") << 10 << QList<int>{14, 10, 12, 11, 13}
                                                << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11} << true;
        // Group 0..2; the clicks in list order are 0, 1, 4, 5. 0 and 1 are skipped and 4 and 5 are
        // added, with no box.
        QTest::newRow("members are not added twice")
            << 3 << QList<int>{5, 1, 4, 0} << QList<int>{0, 1, 2, 4, 5} << false;
        // Twelve members already, so channel 15 is refused and the box names the capacity.
        QTest::newRow("a 13th channel is refused")
            << 12 << QList<int>{15} << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11} << true;
        // Channel 3 is already a member, so it is skipped silently even though the group is full,
        // and no box appears.
        QTest::newRow("a member of a full group is no 13th")
            << 12 << QList<int>{3} << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11} << false;
    }
    void addToGroup() {
        QFETCH(int, members);
        QFETCH(QList<int>, clicks);
        QFETCH(QList<int>, expected);
        QFETCH(bool, full);
        TGroup& group = MakeGroup("Hall", static_cast<std::size_t>(members));
        Start();
        // The selected group row is the target for ">>".
        SelectRow(Tree()->FindGroupRow(&group));
        // Ctrl-clicks in the data's order; what gets added depends on list order, not click order.
        for (int row : clicks) ClickChannel(row, Qt::ControlModifier);
        QCOMPARE(List()->SelectedCount(), clicks.size());
        QVERIFY(Button("AddToGroup")->isEnabled());
        // Clears what the fill recorded, so the count below covers only the ">>" click.
        link_->Clear();
        ModalAnswers answers;
        QString told;
        // The handler keeps the box's text and presses Ok to close it, so the click below returns.
        answers.Expect("GroupStoreError", [&](QWidget* box) {
            told = qobject_cast<QMessageBox*>(box)->text();
            qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
        });
        QTest::mouseClick(Button("AddToGroup"), Qt::LeftButton);
        // Either exactly one full-group box or none at all.
        QCOMPARE(answers.Seen(),
                 full ? std::vector<std::string>{"GroupStoreError"} : std::vector<std::string>{});
        if (full) QCOMPARE(told, QString("The group \"Hall\" is full: a group holds at most 12 channels."));

        std::vector<TInUnitV4*> want;
        for (int i : expected) want.push_back(channels_[static_cast<std::size_t>(i)]);
        QCOMPARE(group.Channels(), want);
        // The file holds the same ids in the same order as memory, and no other group.
        QCOMPARE(Stored(), (StoredGroups{{"Hall", Ids(want)}}));
        // One GroupsChanged, even when part of the selection was refused.
        QCOMPARE(link_->Count("GroupsChanged"), std::size_t(1));
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        // The tree shows them, expanded, numbered by their place.
        QVERIFY(Tree()->Tree()->isExpanded(Tree()->FindGroupRow(&group)));
        // Position i shows channel expected[i], named "Ch expected[i]+1", numbered from 1.
        QStringList rows{"Hall"};
        for (int i = 0; i < expected.size(); ++i)
            rows << QStringLiteral("  %1. Ch %2").arg(i + 1).arg(expected[i] + 1);
        QCOMPARE(TreeTexts(), rows);
        const QModelIndex last = MemberRow(group, expected.size() - 1);
        // Checks only that the last member has an icon and that it is not the same cached icon as
        // the first member's.
        QVERIFY(!last.data(Qt::DecorationRole).value<QIcon>().isNull());
        QVERIFY(last.data(Qt::DecorationRole).value<QIcon>().cacheKey() !=
                MemberRow(group, 0).data(Qt::DecorationRole).value<QIcon>().cacheKey());
    }

    // "New group": stored, sent, selected with its name open; the rename is stored and posted.
    void newGroupAndRename() {
        Start();
        // Needs no selection; the new group is named "New group".
        QTest::mouseClick(Button("AddGroup"), Qt::LeftButton);
        TGroup* group = bundle_->Groups().FindByName("New group");
        QVERIFY(group);
        // Stored at once, with no members.
        QCOMPARE(Stored(), (StoredGroups{{"New group", {}}}));
        QCOMPARE(link_->Count("GroupsChanged"), std::size_t(1));  // sent: already there
        QCOMPARE(Tree()->SelectedGroup(), group);
        QVERIFY(Tree()->SelectedMember() == nullptr);
        // The inline editor the page opened appears as a QLineEdit inside the tree's viewport.
        auto* editor = Tree()->Tree()->viewport()->findChild<QLineEdit*>();
        QVERIFY(editor && editor->isVisible());
        QVERIFY(
            Tree()->Tree()->visualRect(Tree()->FindGroupRow(group)).contains(editor->geometry().center()));
        QCOMPARE(editor->text(), QString("New group"));
        // Enabled because a group row is selected, as buttonStates also shows.
        QVERIFY(Button("DelGroup")->isEnabled());

        // The rebuild comes once the editor has closed.
        bool editorOpen = true;
        // Records whether the editor was still visible when the second GroupsChanged arrived; it
        // must already be closed.
        link_->onGroupsChanged = [&] { editorOpen = editor->isVisible(); };
        // Selects the text so the typing replaces "New group" instead of appending to it.
        editor->selectAll();
        QTest::keyClicks(editor, "Cellar");
        QTest::keyClick(editor, Qt::Key_Return);
        // QTRY_COMPARE spins the event loop until the posted message arrives or the timeout runs
        // out.
        QTRY_COMPARE(link_->Count("GroupsChanged"), std::size_t(2));
        QVERIFY(!editorOpen);
        // Cleared because the hook captures local variables by reference, and link_ outlives this
        // function until the next init.
        link_->onGroupsChanged = nullptr;
        QCOMPARE(QString::fromStdString(group->Name()), QString("Cellar"));
        QCOMPARE(Stored(), (StoredGroups{{"Cellar", {}}}));
        QCOMPARE(TreeTexts(), QStringList{"Cellar"});

        // A second group takes the next number.
        QTest::mouseClick(Button("AddGroup"), Qt::LeftButton);
        // The first group is now "Cellar", so this finds the second one.
        TGroup* second = bundle_->Groups().FindByName("New group");
        QVERIFY(second);
        // The ID continues from the first group, even though the first was renamed.
        QCOMPARE(second->ID(), group->ID() + 1);
    }

    // A name with a line break, a tab or more than the stored column's 100 characters is refused
    // with the page's message and stays as it was; 100 characters of two bytes each are a name.
    void renameRefusesWhatCannotBeAName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        // The line break comes first, so it is refused even though tabs follow.
        QTest::newRow("line break") << QString("Cellar\nG\t1\t0\t3") << false;
        QTest::newRow("tab") << QString("Cellar\tNorth") << false;
        // U+0085 is a C1 control character.
        QTest::newRow("C1 control") << QString("Cel") + QChar(0x85) + QString("lar") << false;
        // One ASCII character more than the column holds.
        QTest::newRow("101 characters") << QString(101, QChar('x')) << false;
        // The limit counts characters: 100 of them pass, although UTF-8 needs 200 bytes for them.
        QTest::newRow("100 characters") << QString(100, QChar(0x0105)) << true;
    }
    void renameRefusesWhatCannotBeAName() {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        TGroup& group = MakeGroup("Hall", 1);
        Start();
        Tree()->SelectGroup(&group, true);
        ModalAnswers answers;
        QString shown;
        answers.Expect("GroupStoreError", [&](QWidget* box) {
            shown = qobject_cast<QMessageBox*>(box)->text();
            qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
        });
        // setData is called on the model directly, without an editor; it returns whether the name
        // was taken.
        QCOMPARE(Tree()->Model()->setData(Tree()->FindGroupRow(&group), name), accepted);
        if (accepted) {
            // Polled, because the store may only happen once queued events have run. The single
            // member stays stored under the new name.
            QTRY_COMPARE(Stored(), (StoredGroups{{name.toStdString(), {channels_[0]->IDLogDev()}}}));
            QCOMPARE(QString::fromStdString(group.Name()), name);
            return;
        }
        // The box may come after setData has returned, so this waits for it.
        QTRY_COMPARE(answers.Seen(), std::vector<std::string>{"GroupStoreError"});
        // QVERIFY2 prints the actual text if the prefix does not match.
        QVERIFY2(shown.startsWith("A group name "), qPrintable(shown));
        QCOMPARE(QString::fromStdString(group.Name()), QString("Hall"));
        // The tree still shows the old name and its one member.
        QCOMPARE(TreeTexts(), (QStringList{"Hall", "  1. Ch 1"}));
        QCOMPARE(Stored(), (StoredGroups{{"Hall", {channels_[0]->IDLogDev()}}}));
    }

    void buttonStates_data() {
        QTest::addColumn<int>("treeRow");    // -1 none, 0 the group row, 1 its first member
        QTest::addColumn<bool>("channel");   // a channel selected in the list
        QTest::addColumn<bool>("add");       // ">>"
        QTest::addColumn<bool>("remove");    // "<<"
        QTest::addColumn<bool>("delGroup");  // "Remove group"
        // Without a tree row there is no target group, so even a selected channel leaves ">>"
        // disabled.
        QTest::newRow("nothing selected") << -1 << true << false << false << false;
        QTest::newRow("group, no channel") << 0 << false << false << false << true;
        QTest::newRow("group and channel") << 0 << true << true << false << true;
        // A member row enables "<<" only; "Remove group" needs a group row.
        QTest::newRow("member row") << 1 << false << false << true << false;
        QTest::newRow("member row and channel") << 1 << true << true << true << false;
    }
    void buttonStates() {
        QFETCH(int, treeRow);
        QFETCH(bool, channel);
        QFETCH(bool, add);
        QFETCH(bool, remove);
        QFETCH(bool, delGroup);
        TGroup& group = MakeGroup("Hall", 2);
        Start();
        if (treeRow == 0) SelectRow(Tree()->FindGroupRow(&group));
        if (treeRow == 1) SelectRow(MemberRow(group, 0));
        // A plain click selects row 3, "Ch 4", which is not a member of the group.
        if (channel) ClickChannel(3, Qt::NoModifier);
        QCOMPARE(Button("AddToGroup")->isEnabled(), add);
        QCOMPARE(Button("RemFromGroup")->isEnabled(), remove);
        QCOMPARE(Button("DelGroup")->isEnabled(), delGroup);
        // "New group" stays enabled in every row of the table.
        QVERIFY(Button("AddGroup")->isEnabled());
        // Only a group row's name can be edited.
        QCOMPARE(Tree()->NameEditable(), treeRow == 0);
        // With nothing selected this checks member row 0, which must not be editable either.
        const QModelIndex selected = treeRow == 0 ? Tree()->FindGroupRow(&group) : MemberRow(group, 0);
        QCOMPARE(bool(Tree()->Model()->flags(selected) & Qt::ItemIsEditable), treeRow == 0);
    }

    // "<<" takes the member out of the file and renumbers; "Remove group" asks nothing.
    void removeMemberAndGroup() {
        // `keep` is the empty group named "Hall", and `hall` is the group named "Store" with
        // channels 0..2.
        TGroup& keep = MakeGroup("Hall", 0);
        TGroup& hall = MakeGroup("Store", 3);
        Start();
        // The first member of "Store" is channels_[0].
        SelectRow(MemberRow(hall, 0));
        QTest::mouseClick(Button("RemFromGroup"), Qt::LeftButton);
        QCOMPARE(hall.Channels(), (std::vector<TInUnitV4*>{channels_[1], channels_[2]}));
        QCOMPARE(Stored(), (StoredGroups{{"Hall", {}}, {"Store", Ids({channels_[1], channels_[2]})}}));
        // "Hall" has no member rows, so the "Store" line follows it directly, and the two members
        // left are numbered 1 and 2.
        QCOMPARE(TreeTexts(), (QStringList{"Hall", "Store", "  1. Ch 2", "  2. Ch 3"}));
        QCOMPARE(link_->Count("GroupsChanged"), std::size_t(1));

        SelectRow(Tree()->FindGroupRow(&hall));
        // No ModalAnswers is set up, so any confirmation box would be left open and fail the check
        // below.
        QTest::mouseClick(Button("DelGroup"), Qt::LeftButton);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QCOMPARE(bundle_->Groups().Groups(), std::vector<TGroup*>{&keep});
        QCOMPARE(Stored(), (StoredGroups{{"Hall", {}}}));
        QCOMPARE(TreeTexts(), QStringList{"Hall"});
        QCOMPARE(link_->Count("GroupsChanged"), std::size_t(2));
        // Either state is accepted after the removal: the button is disabled, or the selection has
        // moved to `keep`.
        QVERIFY(!Button("DelGroup")->isEnabled() || Tree()->SelectedGroup() == &keep);
    }

    // Disabled members: shown grey after a groups refresh, gone after a configuration refresh.
    // Deleted channels never reach the page's list.
    void disabledAndDeletedChannels() {
        // Renamed before the group is made, so the grey row later reads "Humidity (disabled)".
        channels_[1]->SetName("Humidity");
        TGroup& group = MakeGroup("Hall", 3);
        // A UState of 1 makes the channel count as disabled, as the texts below show.
        channels_[1]->SetUState(1);
        channels_[2]->SetDeleted(true);
        // channels_[9] belongs to the second logger, so all eight of its inputs leave the list.
        channels_[9]->Device().MarkDeleted();
        Start();
        // Ch 2 is disabled, Ch 3 is deleted and Ch 9..16 are on the deleted device, which leaves
        // six rows.
        QCOMPARE(ListTexts(), (QStringList{"Ch 1", "Ch 4", "Ch 5", "Ch 6", "Ch 7", "Ch 8"}));
        // After the configuration refresh in Start, the disabled member is hidden, while the
        // deleted Ch 3 still shows.
        QCOMPARE(TreeTexts(), (QStringList{"Hall", "  1. Ch 1", "  2. Ch 3"}));

        page_->RefreshGroups();
        QCOMPARE(TreeTexts(), (QStringList{"Hall", "  1. Ch 1", "  2. Humidity (disabled)", "  3. Ch 3"}));
        // A disabled member is drawn in 0x808080, the same grey the channel list uses.
        QCOMPARE(MemberRow(group, 1).data(Qt::ForegroundRole).value<QColor>(), QColor(0x80, 0x80, 0x80));
        // An enabled member has no foreground colour set, so the view's default applies.
        QVERIFY(!MemberRow(group, 0).data(Qt::ForegroundRole).isValid());

        // A configuration refresh hides the disabled member again, and the list does not change.
        page_->RefreshChannels();
        QCOMPARE(TreeTexts(), (QStringList{"Hall", "  1. Ch 1", "  2. Ch 3"}));
        QCOMPARE(ListTexts().size(), 6);
    }

    // The frame as the reports page may use it: deleted and disabled channels shown and marked.
    void channelListMarks_data() {
        QTest::addColumn<bool>("showDeleted");
        QTest::addColumn<bool>("showDisabled");
        QTest::addColumn<QStringList>("texts");
        // Ch 2 is disabled and Ch 3, Ch 5 and Ch 6 are deleted (the last two through their
        // device), so only Ch 1 and Ch 4 remain.
        QTest::newRow("neither") << false << false << QStringList{"Ch 1", "Ch 4"};
        QTest::newRow("disabled") << false << true << QStringList{"Ch 1", "Ch 2 (disabled)", "Ch 4"};
        QTest::newRow("deleted") << true << false
                                 << QStringList{"Ch 1", "Ch 3 (deleted)", "Ch 4", "Ch 5 (deleted)",
                                                "Ch 6 (deleted)"};
        QTest::newRow("both") << true << true << QStringList{"Ch 1", "Ch 2 (disabled)", "Ch 3 (deleted)",
                                                             "Ch 4", "Ch 5 (deleted)",  "Ch 6 (deleted)"};
    }
    void channelListMarks() {
        QFETCH(bool, showDeleted);
        QFETCH(bool, showDisabled);
        QFETCH(QStringList, texts);
        // A logger of four inputs, and a deleted one of two.
        testutil::TempDir dir("quillo-ui-groups-");
        TMainDBParamsV4 bundle(*types_, dir.path().string() + "/", false);
        QCOMPARE(bundle.OpenOrCreate(), TMainDBParamsV4::OpenResult::Created);
        std::vector<TInUnitV4*> ch;
        // A logger of four inputs, then one of two, named Ch 1..Ch 6 across both.
        for (int inputs : {4, 2})
            for (TInUnitV4* c : bundle.Units().AddFromTypeWord((inputs << 8) | kLoggerType, 1).Inputs()) {
                ch.push_back(c);
                c->SetName("Ch " + std::to_string(ch.size()));
            }
        ch[1]->SetUState(1);
        ch[2]->SetDeleted(true);
        // Deleting the second device marks both of its inputs, Ch 5 and Ch 6, as deleted.
        ch[4]->Device().MarkDeleted();
        TinUnitListViewFr frame;
        // With no configuration, the frame shows no rows even with both flags set.
        frame.Fill(nullptr, true, true);
        QCOMPARE(frame.Model()->rowCount(), 0);
        frame.Fill(&bundle, showDeleted, showDisabled);
        QStringList shown;
        for (int r = 0; r < frame.Model()->rowCount(); ++r) {
            const QModelIndex row = frame.Model()->index(r, 0);
            shown << row.data().toString();
            const QVariant colour = row.data(Qt::ForegroundRole);
            // Deleted rows use 0x9F9F9F and disabled rows 0x808080; other rows carry no colour.
            if (shown.last().endsWith("(deleted)"))
                QCOMPARE(colour.value<QColor>(), QColor(0x9F, 0x9F, 0x9F));
            else if (shown.last().endsWith("(disabled)"))
                QCOMPARE(colour.value<QColor>(), QColor(0x80, 0x80, 0x80));
            else
                QVERIFY(!colour.isValid());
        }
        // Shown rows keep the list order, with marked rows in place rather than moved to the end.
        QCOMPARE(shown, texts);
    }

    // Refills keep the selected channels, the selected member and the expanded groups.
    void refillKeepsSelectionAndExpansion() {
        // Both groups start with channels_[0], so "B" holds channels 0..3.
        TGroup& first = MakeGroup("A", 1);
        TGroup& second = MakeGroup("B", 4);
        Start();
        // Channels 5 and 12 are in different loggers and are not touched below.
        List()->Select({channels_[5], channels_[12]});
        Tree()->ExpandGroup(&second);
        // Position 2 of "B" is channels_[2].
        SelectRow(MemberRow(second, 2));
        QCOMPARE(Tree()->SelectedMember(), channels_[2]);

        // A group before it goes, a member before the selected one goes, channels change.
        QCOMPARE(bundle_->Groups().RemoveGroup(&first), 0);
        // The selected member moves from position 2 to position 1, so the selection must follow
        // the channel and not the row.
        second.RemoveMember(*channels_[0]);
        channels_[3]->SetName("Renamed");
        channels_[4]->SetUState(1);
        channels_[0]->SetDeleted(true);
        // Groups are refreshed before channels, and the checks below hold after both.
        page_->RefreshGroups();
        page_->RefreshChannels();

        QCOMPARE(Tree()->SelectedGroup(), &second);
        QCOMPARE(Tree()->SelectedMember(), channels_[2]);
        QVERIFY(Tree()->Tree()->isExpanded(Tree()->FindGroupRow(&second)));
        // channels_[0] is no longer a member and channels_[3] shows its new name.
        QCOMPARE(TreeTexts(), (QStringList{"B", "  1. Ch 2", "  2. Ch 3", "  3. Renamed"}));
        QCOMPARE(List()->SelectedChannels(), (std::vector<TInUnitV4*>{channels_[5], channels_[12]}));
        // Ch 1 is now deleted, so Ch 2 heads the list; below, the disabled Ch 5 is gone.
        QCOMPARE(ListTexts().first(), QString("Ch 2"));
        QVERIFY(ListTexts().contains("Renamed"));
        QVERIFY(!ListTexts().contains("Ch 5"));
        // The kept member selection still enables "<<".
        QVERIFY(Button("RemFromGroup")->isEnabled());

        // Another configuration (none) empties both until its first refresh.
        page_->SetConfig(nullptr);
        QCOMPARE(ListTexts(), QStringList{});
        QCOMPARE(TreeTexts(), QStringList{});
        QVERIFY(!Button("RemFromGroup")->isEnabled());
        QTest::mouseClick(Button("AddGroup"), Qt::LeftButton);  // does nothing without one
        // Only "B" remains, and no message was sent: the changes above went straight to the
        // bundle, not through the page.
        QCOMPARE(bundle_->Groups().Groups().size(), std::size_t(1));
        QCOMPARE(link_->Count("GroupsChanged"), std::size_t(0));
    }

    // A main.mdb that takes no writes: every change says so in a box, none passes for stored.
    void unstoredChangesAreReported_data() {
        QTest::addColumn<Action>("action");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("tree");  // afterwards
        // A refused new group leaves the tree as it was, with no new row.
        QTest::newRow("new group") << Action::NewGroup << "Cannot store group New group: "
                                   << QStringList{"Hall", "  1. Ch 1", "  2. Ch 2"};
        // The tree shows the added Ch 6 and the missing "<<" member, even though the file keeps
        // neither change.
        QTest::newRow(">>") << Action::AddToGroup << "Cannot store group Hall: "
                            << QStringList{"Hall", "  1. Ch 1", "  2. Ch 2", "  3. Ch 6"};
        QTest::newRow("<<") << Action::RemoveMember
                            << "Cannot store group Hall: " << QStringList{"Hall", "  1. Ch 2"};
        // The group is gone from the tree, while the file still holds it.
        QTest::newRow("remove group") << Action::RemoveGroup << "Cannot remove group Hall: " << QStringList{};
        QTest::newRow("rename") << Action::Rename << "Cannot store group Cellar: "
                                << QStringList{"Cellar", "  1. Ch 1", "  2. Ch 2"};
    }
    void unstoredChangesAreReported() {
        QFETCH(Action, action);
        QFETCH(QString, message);
        QFETCH(QStringList, tree);
        TGroup& group = MakeGroup("Hall", 2);
        Start();
        // Read while the file is still writable; every row must leave it exactly as here.
        const StoredGroups before = Stored();
        bundle_->Database().CloseDB();
        // Reopened so that IsReadOnly reports true, which makes every store from here on fail.
        QCOMPARE(bundle_->Database().OpenDB((dir_->path() / kMainDBFileName).string(), true), 0);
        QVERIFY(bundle_->Database().IsReadOnly());

        ModalAnswers answers;
        QString shown;
        answers.Expect("GroupStoreError", [&](QWidget* box) {
            shown = qobject_cast<QMessageBox*>(box)->text();
            qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
        });
        switch (action) {
            case Action::NewGroup:
                QTest::mouseClick(Button("AddGroup"), Qt::LeftButton);
                break;
            case Action::AddToGroup:
                SelectRow(Tree()->FindGroupRow(&group));
                // No channel is hidden, so row 5 is channels_[5], shown as "Ch 6".
                ClickChannel(5, Qt::NoModifier);
                QTest::mouseClick(Button("AddToGroup"), Qt::LeftButton);
                break;
            case Action::RemoveMember:
                SelectRow(MemberRow(group, 0));
                QTest::mouseClick(Button("RemFromGroup"), Qt::LeftButton);
                break;
            case Action::RemoveGroup:
                SelectRow(Tree()->FindGroupRow(&group));
                QTest::mouseClick(Button("DelGroup"), Qt::LeftButton);
                break;
            case Action::Rename: {
                Tree()->SelectGroup(&group, true);
                auto* editor = Tree()->Tree()->viewport()->findChild<QLineEdit*>();
                QVERIFY(editor);
                // setText and Return commit through the editor, as a user would.
                editor->setText("Cellar");
                QTest::keyClick(editor, Qt::Key_Return);
                break;
            }
        }
        // The box may come from a queued event, so this waits for it.
        QTRY_COMPARE(answers.Seen(), std::vector<std::string>{"GroupStoreError"});
        QVERIFY2(shown.startsWith(message), qPrintable(shown));
        QVERIFY(shown.size() > message.size());  // with the file's reason
        QCOMPARE(TreeTexts(), tree);
        // Whatever the tree shows, main.mdb is unchanged.
        QCOMPARE(Stored(), before);
        // A new group that could not be stored is dropped from memory as well.
        if (action == Action::NewGroup) QVERIFY(!bundle_->Groups().FindByName("New group"));
    }

    void picture() {
        channels_[0]->SetName("Temperature");
        channels_[1]->SetName("Humidity");
        channels_[2]->SetName("Pressure");
        TGroup& group = MakeGroup("Greenhouse", 3);
        MakeGroup("Cold store", 0);
        // Disabled after the group is made, so the refresh below shows it grey in the picture.
        channels_[1]->SetUState(1);
        Start();
        page_->RefreshGroups();
        Tree()->ExpandGroup(&group);
        SelectRow(Tree()->FindGroupRow(&group));
        List()->Select({channels_[3], channels_[4]});
        // QUILLO_SCREENSHOT_DIR must be a string literal, since it is joined with the file name
        // below.
        QVERIFY(QDir().mkpath(QUILLO_SCREENSHOT_DIR));
        QVERIFY(page_->grab().save(QUILLO_SCREENSHOT_DIR "/configuration-groups.png"));
    }
};

// Creates the QApplication and runs every private slot, each test between init and cleanup. The
// moc include is needed because the Q_OBJECT class lives in this .cpp.
QTEST_MAIN(GroupConfigFrTest)
#include "GroupConfigFrTest.moc"
