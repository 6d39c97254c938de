/*
 * Builds the group editing page: the channel list on the left, the group tree on the right,
 * buttons between them to move selected channels in and out of the selected group, and buttons to
 * create and delete groups. Each edit changes the bundle's groups and stores the group;
 * SendGroupsChanged then tells the link and refills the tree, and any store failure is shown after
 * that refresh. SetConfig clears both views when the bundle changes, and the hub's change notices
 * refill them. UpdateButtons sets the buttons from the current selection after every fill and
 * edit.
 */
#include "GroupConfigFr.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "GroupTreeFr.h"
#include "InUnitListViewFr.h"
#include "core/AppInfo.h"
#include "model/Bundle.h"
#include "model/UiLink.h"
#include "ui/common/CaptionBar.h"
#include "ui/common/QtTr.h"
#include "ui/common/Questions.h"
#include "ui/common/UiHub.h"

namespace quillo {

namespace {

QPushButton* MakeButton(QWidget* parent, const char* name, QSize size) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setMinimumSize(size);
    // An auto-default button would become the default button of an enclosing dialog while it has
    // focus.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

TgroupConfigFr::TgroupConfigFr(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("groupConfigFr"));

    channelsTitle_ = MakeCaptionBar(this, "ChannelsTitle", Qt::AlignLeft | Qt::AlignVCenter, 3);
    channels_ = new TinUnitListViewFr(this);
    channels_->SetMultiSelect(true);

    addToGroup_ = MakeButton(this, "AddToGroup", {49, 21});
    remFromGroup_ = MakeButton(this, "RemFromGroup", {49, 21});
    addToGroup_->setText(QStringLiteral(">>"));
    remFromGroup_->setText(QStringLiteral("<<"));
    addToGroup_->setMaximumWidth(49);
    remFromGroup_->setMaximumWidth(49);

    groupsTitle_ = MakeCaptionBar(this, "GroupsTitle", Qt::AlignLeft | Qt::AlignVCenter, 3);
    groups_ = new TgroupTreeFr(this);
    groups_->SetLocked(false);
    addGroup_ = MakeButton(this, "AddGroup", {101, 21});
    delGroup_ = MakeButton(this, "DelGroup", {101, 21});

    auto* left = new QVBoxLayout;
    left->setSpacing(2);
    left->addWidget(channelsTitle_);
    left->addWidget(channels_, 1);
    auto* middle = new QVBoxLayout;
    middle->addStretch(1);
    middle->addWidget(addToGroup_);
    middle->addWidget(remFromGroup_);
    middle->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(addGroup_);
    buttons->addWidget(delGroup_);
    buttons->addStretch(1);
    auto* right = new QVBoxLayout;
    right->setSpacing(2);
    right->addWidget(groupsTitle_);
    right->addWidget(groups_, 1);
    right->addLayout(buttons);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addLayout(middle);
    layout->addLayout(right, 1);

    connect(addToGroup_, &QPushButton::clicked, this, &TgroupConfigFr::AddToGroupClick);
    connect(remFromGroup_, &QPushButton::clicked, this, &TgroupConfigFr::RemFromGroupClick);
    connect(addGroup_, &QPushButton::clicked, this, &TgroupConfigFr::AddGroupClick);
    connect(delGroup_, &QPushButton::clicked, this, &TgroupConfigFr::DelGroupClick);
    connect(channels_, &TinUnitListViewFr::changed, this, &TgroupConfigFr::UpdateButtons);
    connect(groups_, &TgroupTreeFr::changed, this, &TgroupConfigFr::UpdateButtons);
    connect(groups_, &TgroupTreeFr::edited, this, &TgroupConfigFr::GroupEdited);
    // Queued: the refusal comes from inside the editor's commit, which must end before a box runs.
    connect(groups_, &TgroupTreeFr::nameRefused, this, &TgroupConfigFr::ShowFailure, Qt::QueuedConnection);

    TranslateTexts();
    UpdateButtons();
}

void TgroupConfigFr::TranslateTexts() {
    channelsTitle_->setText(QTr("Measurement channels"));
    groupsTitle_->setText(QTr("Groups"));
    addGroup_->setText(QTr("New group"));
    delGroup_->setText(QTr("Remove group"));
    channels_->TranslateTexts();
    groups_->TranslateTexts();
}

void TgroupConfigFr::SetConfig(TMainDBParamsV4* bundle) {
    if (bundle == bundle_) return;
    // Rows of another configuration would point into its channels and groups.
    bundle_ = bundle;
    // Both views stay empty until the next RefreshChannels or RefreshGroups fills them from the
    // new bundle.
    channels_->Clear();
    groups_->Clear();
    UpdateButtons();
}

void TgroupConfigFr::RefreshChannels() {
    // Group members are channels, so a change of channels refills the group tree as well.
    channels_->Fill(bundle_, false, false);
    groups_->Fill(bundle_, false);
    UpdateButtons();
}

void TgroupConfigFr::RefreshGroups() {
    groups_->Fill(bundle_, true);
    UpdateButtons();
}

// Adding needs a selected group and at least one selected channel; removing needs a member row;
// deleting is only offered with the group row itself selected, not one of its members.
void TgroupConfigFr::UpdateButtons() {
    const bool group = groups_->SelectedGroup() != nullptr;
    const bool member = groups_->SelectedMember() != nullptr;
    addToGroup_->setEnabled(group && channels_->SelectedCount() > 0);
    remFromGroup_->setEnabled(group && member);
    delGroup_->setEnabled(group && !member);
    addGroup_->setEnabled(true);
}

void TgroupConfigFr::SendGroupsChanged() {
    // No link is bound before the hub's linkBound notice; the tree is refilled anyway.
    if (link_) link_->GroupsChanged(bundle_);
    // Also when the main window did not rebuild this page (and harmless when it did).
    RefreshGroups();
}

void TgroupConfigFr::ShowFailure(const QString& text) {
    Questions().Ask({.name = QStringLiteral("GroupStoreError"),
                     .icon = QMessageBox::Critical,
                     .caption = QString::fromLatin1(kAppTitle),
                     .text = text},
                    this);
}

QString TgroupConfigFr::StoreFailure(const TGroup& group) const {
    // Reads the database's last error, so it must be called right after the failed store, before
    // other database work.
    return QTrf("Cannot store group %s: %s", group.Name().c_str(), bundle_->Database().LastError().c_str());
}

void TgroupConfigFr::AddGroupClick() {
    // Focus goes to the tree, where the new group ends up selected.
    groups_->Tree()->setFocus();
    if (!bundle_) return;
    TGroup& group = bundle_->Groups().CreateGroup(QTr("New group").toStdString());
    if (group.Store() != 0) {
        // A group the file does not hold would vanish at the next start: it goes now, said so.
        const QString failure = StoreFailure(group);
        bundle_->Groups().RemoveGroup(&group);
        ShowFailure(failure);
        return;
    }
    SendGroupsChanged();
    groups_->SelectGroup(&group, true);
    UpdateButtons();
}

void TgroupConfigFr::DelGroupClick() {
    TGroup* group = groups_->SelectedGroup();
    if (!bundle_ || !group) return;
    // The name is copied because RemoveGroup frees the group.
    const std::string name = group->Name();
    // The tree drops its row before the group is freed, so it holds no pointer to it.
    groups_->RemoveGroupRow(group);
    // A nonzero result is a failure; the box comes only after the views are refreshed.
    const bool removed = bundle_->Groups().RemoveGroup(group) == 0;
    // The other trees drop the freed group before anything else can paint them.
    SendGroupsChanged();
    UpdateButtons();
    if (!removed)
        ShowFailure(
            QTrf("Cannot remove group %s: %s", name.c_str(), bundle_->Database().LastError().c_str()));
}

void TgroupConfigFr::AddToGroupClick() {
    TGroup* group = groups_->SelectedGroup();
    if (!bundle_ || !group) return;
    // A channel is a member once: a repeated one is skipped without a word. A full group takes no
    // more, and says so.
    std::size_t full = 0;
    // JoiningChannels leaves out channels already in the group and counts in full those a full
    // group refuses.
    for (TInUnitV4* channel : JoiningChannels(group, channels_->SelectedChannels(), &full))
        group->AddMember(*channel);
    // The group is stored even when no channel joined.
    const bool stored = group->Store() == 0;
    // The failure text is taken now, while the database's last error is still that of this store.
    const QString failure = stored ? QString() : StoreFailure(*group);
    SendGroupsChanged();
    groups_->ExpandGroup(group);
    UpdateButtons();
    if (!stored) ShowFailure(failure);
    if (full > 0)
        ShowFailure(QTrf("The group \"%s\" is full: a group holds at most %d channels.",
                         group->Name().c_str(), static_cast<int>(kMaxGroupMembers)));
}

void TgroupConfigFr::RemFromGroupClick() {
    TGroup* group = groups_->SelectedGroup();
    TInUnitV4* channel = groups_->SelectedMember();
    if (!bundle_ || !group || !channel) return;
    // A nonzero result of RemoveMember is reported as a failure to store the group.
    const bool stored = group->RemoveMember(*channel) == 0;
    const QString failure = stored ? QString() : StoreFailure(*group);
    SendGroupsChanged();
    UpdateButtons();
    if (!stored) ShowFailure(failure);
}

void TgroupConfigFr::GroupEdited(TGroup* group) {
    if (!bundle_) return;
    // The edit is stored at once; only the refresh and the message wait for the editor to close.
    const bool stored = group->Store() == 0;
    const QString failure = stored ? QString() : StoreFailure(*group);
    // Posted: the tree is still closing its editor.
    QMetaObject::invokeMethod(
        this,
        [this, failure] {
            SendGroupsChanged();
            // An empty text means the store succeeded.
            if (!failure.isEmpty()) ShowFailure(failure);
        },
        Qt::QueuedConnection);
}

void TgroupConfigFr::Subscribe(TUiHub& hub) {
    connect(&hub, &TUiHub::linkBound, this, &TgroupConfigFr::SetLink);
    connect(&hub, &TUiHub::bundleBound, this, &TgroupConfigFr::SetConfig);
    connect(&hub, &TUiHub::configChanged, this, &TgroupConfigFr::RefreshChannels);
    connect(&hub, &TUiHub::groupsChanged, this, &TgroupConfigFr::RefreshGroups);
    // Detaching drops the bundle and clears both views; every click handler then returns at its
    // bundle check.
    connect(&hub, &TUiHub::detaching, this, [this] { SetConfig(nullptr); });
    connect(&hub, &TUiHub::retranslate, this, &TgroupConfigFr::TranslateTexts);
}

}  // namespace quillo
