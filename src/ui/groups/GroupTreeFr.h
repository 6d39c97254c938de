#pragma once

// The tree of groups with their member channels, shared by the groups page and the reports page.
// Rows refer to the groups and channels themselves; a refill keeps the rows of groups and members
// still there, so selection and expanded groups survive it. Group names are edited in place only
// where the owner unlocked the tree.
//
// Threads: GUI thread only (groups are edited on the GUI thread). A group freed by its removal
// is never touched again: its row is dropped before, or at the refill that follows at once.

#include <QAbstractItemModel>
#include <QWidget>
#include <memory>
#include <vector>

class QTreeView;

namespace quillo {

class TGroup;
class TInUnitV4;
class TMainDBParamsV4;

class TgroupTreeModel : public QAbstractItemModel {
    Q_OBJECT

public:
    explicit TgroupTreeModel(QObject* parent = nullptr);
    ~TgroupTreeModel() override;

    // Brings the rows in line with the bundle's groups and their members.
    void Fill(TMainDBParamsV4* bundle, bool showDisabled);
    void Clear();
    void RemoveGroupRow(const TGroup* group);
    void TranslateTexts();

    // Only the row of this group takes a new name (nullptr: none).
    void SetEditableGroup(const TGroup* group);
    // Which group row shows the open image.
    void SetSelectedGroup(const TGroup* group);

    QModelIndex GroupIndex(const TGroup* group) const;
    // The group of a group row or of a member row; nullptr for an invalid index.
    TGroup* GroupAt(const QModelIndex& index) const;
    // The channel of a member row; nullptr for a group row.
    TInUnitV4* MemberAt(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    void nameEdited(TGroup* group);
    // An edit the group's name rules refuse (the name stays as it was); why, translated.
    void nameRefused(const QString& reason);

private:
    struct GroupNode {
        TGroup* group = nullptr;
        std::vector<TInUnitV4*> members;  // in member order
    };

    int RowOf(const GroupNode* node) const;
    GroupNode* NodeOf(const QModelIndex& index) const;
    void SyncMembers(int row, const TGroup& group, bool showDisabled);

    std::vector<std::unique_ptr<GroupNode>> groups_;
    const TGroup* editable_ = nullptr;
    const TGroup* selected_ = nullptr;
};

class TgroupTreeFr : public QWidget {
    Q_OBJECT

public:
    explicit TgroupTreeFr(QWidget* parent = nullptr);

    void TranslateTexts();
    // Locked (the start): names cannot be edited.
    void SetLocked(bool locked);
    bool Locked() const { return locked_; }
    // Without a bundle nothing changes.
    void Fill(TMainDBParamsV4* bundle, bool showDisabled);
    void Clear();
    // Drops the group's row ahead of the group's removal.
    void RemoveGroupRow(const TGroup* group);

    // Works out the selected group and member and whether the name may be edited.
    void UpdateSelection();
    QModelIndex FindGroupRow(const TGroup* group) const;
    void SelectGroup(const TGroup* group, bool editName);
    void ExpandGroup(const TGroup* group);

    TGroup* SelectedGroup() const { return group_; }
    // The selected member row's channel, or nullptr when a group row (or nothing) is selected.
    TInUnitV4* SelectedMember() const { return member_; }
    bool NameEditable() const;

    QTreeView* Tree() const { return tree_; }
    TgroupTreeModel* Model() const { return model_; }

signals:
    // The selection changed (selected group and member are up to date).
    void changed();
    // The user gave the selected group a new name (already set in the group, not stored).
    void edited(TGroup* group);
    // A new name was refused (see TgroupTreeModel::nameRefused).
    void nameRefused(const QString& reason);

private:
    QTreeView* tree_ = nullptr;
    TgroupTreeModel* model_ = nullptr;
    bool locked_ = true;
    TGroup* group_ = nullptr;
    TInUnitV4* member_ = nullptr;
};

}  // namespace quillo
