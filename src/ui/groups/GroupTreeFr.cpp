/*
 * Backs the group tree with a two-level model and wraps it in a view widget. The model owns one
 * node per group row, holding the group pointer and the member channels in member order. Group
 * rows carry a null internal pointer, while member rows carry their group's node, and NodeOf,
 * parent and rowCount tell the two apart by that pointer. Fill and SyncMembers bring the rows in
 * line by inserting and removing single ranges rather than resetting, so the view keeps its
 * persistent indexes. The widget recomputes the selected group and member after every change and
 * passes them on to the model as the open-icon row and the editable row.
 */
#include "GroupTreeFr.h"

#include <QItemSelectionModel>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "GroupIcons.h"
#include "model/Bundle.h"
#include "model/Groups.h"
#include "ui/common/QtTr.h"
#include "ui/common/ViewColours.h"

namespace quillo {

TgroupTreeModel::TgroupTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

TgroupTreeModel::~TgroupTreeModel() = default;

// A group still present keeps its node (and so its expansion and selection), and its members are
// then synced under it. For example, rows [A,B,C] against groups [A,C] remove B. Against [C,A],
// the search for C from row 0 removes A and B, and A is then inserted again as a new node.
void TgroupTreeModel::Fill(TMainDBParamsV4* bundle, bool showDisabled) {
    if (!bundle) return;
    int row = 0;
    for (TGroup* group : bundle->Groups().Groups()) {
        // Only pointers are compared here: a row may still name a group that was freed.
        const auto from = groups_.begin() + row;
        // The search starts at the current row, because rows before it are already matched.
        const auto found =
            std::find_if(from, groups_.end(), [&](const auto& node) { return node->group == group; });
        if (found == groups_.end()) {
            auto node = std::make_unique<GroupNode>();
            node->group = group;
            beginInsertRows({}, row, row);
            groups_.insert(groups_.begin() + row, std::move(node));
            endInsertRows();
        } else {
            const int at = static_cast<int>(found - groups_.begin());
            if (at > row) {
                // Rows between the current row and the found group belong to groups not at this
                // place any more.
                beginRemoveRows({}, row, at - 1);
                groups_.erase(from, found);
                endRemoveRows();
            }
            // The group's name may have changed.
            emit dataChanged(index(row, 0), index(row, 0));
        }
        // Runs after the node is settled at this row, because SyncMembers indexes groups_ by row.
        SyncMembers(row, *group, showDisabled);
        ++row;
    }
    // Rows left after the last group belong to groups no longer in the bundle.
    if (row < static_cast<int>(groups_.size())) {
        beginRemoveRows({}, row, static_cast<int>(groups_.size()) - 1);
        groups_.erase(groups_.begin() + row, groups_.end());
        endRemoveRows();
    }
}

// Applies the same walk as Fill to one group's members. Null channels, and disabled ones unless
// showDisabled is set, get no row, so the member rows count only the channels shown.
void TgroupTreeModel::SyncMembers(int row, const TGroup& group, bool showDisabled) {
    GroupNode& node = *groups_[static_cast<std::size_t>(row)];
    // The parent index for the member-row inserts and removals.
    const QModelIndex parent = index(row, 0);
    std::vector<TInUnitV4*>& rows = node.members;
    int at = 0;
    for (const TDevGroup& member : group.Members()) {
        TInUnitV4* channel = member.Channel;
        if (!channel || (!showDisabled && channel->Disabled())) continue;
        const auto from = rows.begin() + at;
        const auto found = std::find(from, rows.end(), channel);
        if (found == rows.end()) {
            beginInsertRows(parent, at, at);
            rows.insert(from, channel);
            endInsertRows();
        } else {
            const int k = static_cast<int>(found - rows.begin());
            if (k > at) {
                beginRemoveRows(parent, at, k - 1);
                rows.erase(from, found);
                endRemoveRows();
            }
            // Its place in the group (the image) or its name may have changed.
            emit dataChanged(index(at, 0, parent), index(at, 0, parent));
        }
        ++at;
    }
    if (at < static_cast<int>(rows.size())) {
        beginRemoveRows(parent, at, static_cast<int>(rows.size()) - 1);
        rows.erase(rows.begin() + at, rows.end());
        endRemoveRows();
    }
}

void TgroupTreeModel::Clear() {
    // Skips the reset when there is nothing to drop, so the view is not reset needlessly.
    if (groups_.empty()) return;
    beginResetModel();
    groups_.clear();
    endResetModel();
}

void TgroupTreeModel::RemoveGroupRow(const TGroup* group) {
    const QModelIndex at = GroupIndex(group);
    if (!at.isValid()) return;
    beginRemoveRows({}, at.row(), at.row());
    groups_.erase(groups_.begin() + at.row());
    endRemoveRows();
}

// Only member rows carry translated text (the "disabled" mark), so group rows are not refreshed.
void TgroupTreeModel::TranslateTexts() {
    for (int row = 0; row < static_cast<int>(groups_.size()); ++row) {
        const QModelIndex parent = index(row, 0);
        const int members = rowCount(parent);
        if (members > 0) emit dataChanged(index(0, 0, parent), index(members - 1, 0, parent));
    }
}

void TgroupTreeModel::SetEditableGroup(const TGroup* group) {
    editable_ = group;
}

void TgroupTreeModel::SetSelectedGroup(const TGroup* group) {
    if (group == selected_) return;
    // The old row is looked up before selected_ changes, so both the old and the new row repaint
    // their icon.
    const QModelIndex before = GroupIndex(selected_);
    selected_ = group;
    if (before.isValid()) emit dataChanged(before, before, {Qt::DecorationRole});
    const QModelIndex now = GroupIndex(selected_);
    if (now.isValid()) emit dataChanged(now, now, {Qt::DecorationRole});
}

// A linear search by node address; parent() uses it to turn a member row's node back into its
// group's row.
int TgroupTreeModel::RowOf(const GroupNode* node) const {
    const auto it =
        std::find_if(groups_.begin(), groups_.end(), [&](const auto& n) { return n.get() == node; });
    return it == groups_.end() ? -1 : static_cast<int>(it - groups_.begin());
}

TgroupTreeModel::GroupNode* TgroupTreeModel::NodeOf(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    // A member index yields its group's node through the internal pointer, and a group index
    // yields the node at its row.
    if (auto* parentNode = static_cast<GroupNode*>(index.internalPointer())) return parentNode;
    if (index.row() < 0 || index.row() >= static_cast<int>(groups_.size())) return nullptr;
    return groups_[static_cast<std::size_t>(index.row())].get();
}

QModelIndex TgroupTreeModel::GroupIndex(const TGroup* group) const {
    if (!group) return {};
    for (std::size_t row = 0; row < groups_.size(); ++row)
        if (groups_[row]->group == group) return createIndex(static_cast<int>(row), 0, nullptr);
    return {};
}

TGroup* TgroupTreeModel::GroupAt(const QModelIndex& index) const {
    const GroupNode* node = NodeOf(index);
    return node ? node->group : nullptr;
}

TInUnitV4* TgroupTreeModel::MemberAt(const QModelIndex& index) const {
    // Only member indexes carry a node, so a group row gives nullptr here.
    const auto* node = static_cast<GroupNode*>(index.isValid() ? index.internalPointer() : nullptr);
    if (!node || index.row() < 0 || index.row() >= static_cast<int>(node->members.size())) return nullptr;
    return node->members[static_cast<std::size_t>(index.row())];
}

// Group rows carry no pointer; a member row carries the node of its group.
QModelIndex TgroupTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    if (!parent.isValid())
        return row < static_cast<int>(groups_.size()) ? createIndex(row, 0, nullptr) : QModelIndex();
    // A member row has no children.
    if (parent.internalPointer()) return {};
    GroupNode* node = NodeOf(parent);
    if (!node || row >= static_cast<int>(node->members.size())) return {};
    return createIndex(row, 0, node);
}

QModelIndex TgroupTreeModel::parent(const QModelIndex& child) const {
    const auto* node = static_cast<GroupNode*>(child.isValid() ? child.internalPointer() : nullptr);
    if (!node) return {};
    // A node not found in groups_ (already removed) gives no parent.
    const int row = RowOf(node);
    return row < 0 ? QModelIndex() : createIndex(row, 0, nullptr);
}

int TgroupTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return static_cast<int>(groups_.size());
    // Member rows have no children.
    if (parent.internalPointer()) return 0;
    const GroupNode* node = NodeOf(parent);
    return node ? static_cast<int>(node->members.size()) : 0;
}

int TgroupTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant TgroupTreeModel::data(const QModelIndex& index, int role) const {
    const GroupNode* node = NodeOf(index);
    if (!node) return {};
    if (!index.internalPointer()) {
        switch (role) {
            case Qt::DisplayRole:
            case Qt::EditRole:
                return QString::fromStdString(node->group->Name());
            case Qt::DecorationRole:
                return GroupIcon(node->group == selected_);
            default:
                return {};
        }
    }
    const TInUnitV4* channel = MemberAt(index);
    if (!channel) return {};
    switch (role) {
        case Qt::DisplayRole: {
            const QString name = QString::fromStdString(channel->Name());
            return channel->Disabled() ? name + QStringLiteral(" (") + QTr("disabled") + QStringLiteral(")")
                                       : name;
        }
        case Qt::DecorationRole:
            // The number is the visible position. With disabled members hidden, the third row
            // shown gets 3 even if a hidden member comes before it.
            return MemberIcon(index.row() + 1);
        case Qt::ForegroundRole:
            return channel->Disabled() ? QVariant(DisabledChannelColor()) : QVariant();
        default:
            return {};
    }
}

bool TgroupTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Only the row that SetEditableGroup named can take a name.
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
    TGroup* group = GroupAt(index);
    const QString name = value.toString().trimmed();
    // A group keeps a name: an emptied edit leaves the old one.
    if (!group || name.isEmpty()) return false;
    // A non-empty text from GroupNameProblem refuses the name and is sent on as the reason.
    if (const std::string problem = GroupNameProblem(name.toStdString()); !problem.empty()) {
        emit nameRefused(QString::fromStdString(problem));
        return false;
    }
    // The name is set on the group itself, and receivers of nameEdited decide about storing it.
    group->SetName(name.toStdString());
    emit dataChanged(index, index);
    emit nameEdited(group);
    return true;
}

Qt::ItemFlags TgroupTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (!index.internalPointer()) {
        // Without an editable group no row is editable, so in-place editing cannot start.
        if (editable_ && GroupAt(index) == editable_) f |= Qt::ItemIsEditable;
    } else {
        f |= Qt::ItemNeverHasChildren;
    }
    return f;
}

TgroupTreeFr::TgroupTreeFr(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("groupTreeFr"));
    model_ = new TgroupTreeModel(this);
    tree_ = new QTreeView(this);
    tree_->setObjectName(QStringLiteral("TreeV"));
    tree_->setModel(model_);
    tree_->setHeaderHidden(true);
    tree_->setIndentation(19);
    tree_->setUniformRowHeights(true);
    tree_->setIconSize(QSize(16, 16));
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Editing starts only on a click on the selected row or the edit key, and flags() still has to
    // allow it.
    tree_->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    KeepSelectionColours(tree_);
    // The selection state is recomputed before changed is emitted, so handlers read the current
    // group and member.
    connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        UpdateSelection();
        emit changed();
    });
    // The selection is recomputed after a rename, before edited reaches the owner.
    connect(model_, &TgroupTreeModel::nameEdited, this, [this](TGroup* group) {
        UpdateSelection();
        emit edited(group);
    });
    connect(model_, &TgroupTreeModel::nameRefused, this, &TgroupTreeFr::nameRefused);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tree_);
}

void TgroupTreeFr::TranslateTexts() {
    model_->TranslateTexts();
}

void TgroupTreeFr::SetLocked(bool locked) {
    locked_ = locked;
    UpdateSelection();
}

void TgroupTreeFr::Fill(TMainDBParamsV4* bundle, bool showDisabled) {
    if (!bundle) return;
    model_->Fill(bundle, showDisabled);
    // A refill may have removed the selected row, so the selection is recomputed.
    UpdateSelection();
}

void TgroupTreeFr::Clear() {
    model_->Clear();
    UpdateSelection();
}

void TgroupTreeFr::RemoveGroupRow(const TGroup* group) {
    model_->RemoveGroupRow(group);
    UpdateSelection();
}

// Only the first selected row counts. A member row sets both group_ (its group) and member_, so
// the name is editable only when a group row itself is selected and the tree is unlocked.
void TgroupTreeFr::UpdateSelection() {
    group_ = nullptr;
    member_ = nullptr;
    const QModelIndexList selected = tree_->selectionModel()->selectedRows();
    if (!selected.isEmpty()) {
        group_ = model_->GroupAt(selected.front());
        member_ = model_->MemberAt(selected.front());
    }
    model_->SetSelectedGroup(group_);
    model_->SetEditableGroup(NameEditable() ? group_ : nullptr);
}

bool TgroupTreeFr::NameEditable() const {
    return !locked_ && group_ && !member_;
}

QModelIndex TgroupTreeFr::FindGroupRow(const TGroup* group) const {
    return model_->GroupIndex(group);
}

void TgroupTreeFr::SelectGroup(const TGroup* group, bool editName) {
    const QModelIndex row = model_->GroupIndex(group);
    if (!row.isValid()) return;
    // Selects the whole row, replacing any earlier selection.
    tree_->selectionModel()->setCurrentIndex(row,
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Called even when selectionChanged already did the same, because selecting an already
    // selected row emits nothing. It makes sure the model's editable group is current before
    // edit() consults flags().
    UpdateSelection();
    tree_->scrollTo(row);
    // Edit opens only if the group row is editable, which needs an unlocked tree.
    if (editName && NameEditable()) tree_->edit(row);
}

void TgroupTreeFr::ExpandGroup(const TGroup* group) {
    const QModelIndex row = model_->GroupIndex(group);
    // A group without a row is ignored.
    if (row.isValid()) tree_->expand(row);
}

}  // namespace quillo
