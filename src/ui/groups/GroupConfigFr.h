#pragma once

// The "Groups" page of the configuration: the measurement channels on the left, the groups with
// their members on the right, ">>" and "<<" between them, "New group" and "Remove group" under the
// tree. Every change is stored at once; the main window hears of it through the link (sent, so the
// trees of all pages are rebuilt before the handler returns; posted after a rename, so the tree is
// not rebuilt under its own in-place editor). A change the file does not take is shown in an error
// box.
//
// Threads: GUI thread only.

#include <QWidget>

class QLabel;
class QPushButton;

namespace quillo {

class TUiHub;

class TGroup;
class TMainDBParamsV4;
class TUiLink;
class TgroupTreeFr;
class TinUnitListViewFr;

class TgroupConfigFr : public QWidget {
    Q_OBJECT

public:
    explicit TgroupConfigFr(QWidget* parent = nullptr);

    void TranslateTexts();

    // Connects the page to the main window's notice board (bindings, changes, detaching, texts).
    void Subscribe(TUiHub& hub);
    // The configuration (not owned); the page stays empty until the next RefreshChannels.
    void SetConfig(TMainDBParamsV4* bundle);
    void SetLink(TUiLink* link) { link_ = link; }
    // The installed channels changed: the list without deleted or disabled channels, the tree
    // without disabled members.
    void RefreshChannels();
    // The groups changed: the tree with disabled members.
    void RefreshGroups();
    void UpdateButtons();

    void AddGroupClick();
    void DelGroupClick();
    void AddToGroupClick();
    void RemFromGroupClick();

    TinUnitListViewFr* Channels() const { return channels_; }
    TgroupTreeFr* Groups() const { return groups_; }

private:
    void GroupEdited(TGroup* group);
    // Tells the main window (and this page's tree) that the groups changed.
    void SendGroupsChanged();
    void ShowFailure(const QString& text);
    QString StoreFailure(const TGroup& group) const;

    TinUnitListViewFr* channels_ = nullptr;
    TgroupTreeFr* groups_ = nullptr;
    QLabel* channelsTitle_ = nullptr;
    QLabel* groupsTitle_ = nullptr;
    QPushButton* addToGroup_ = nullptr;
    QPushButton* remFromGroup_ = nullptr;
    QPushButton* addGroup_ = nullptr;
    QPushButton* delGroup_ = nullptr;
    TMainDBParamsV4* bundle_ = nullptr;
    TUiLink* link_ = nullptr;
};

}  // namespace quillo
