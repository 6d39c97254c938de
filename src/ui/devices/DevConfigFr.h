#pragma once

// The device tree with its install and remove buttons on the left and the settings of the
// selected device or channel on the right. The devices page shows the installed devices; the
// installation wizard embeds a copy over the devices its bus scan found.
//
// Threads: GUI thread only. "Install devices" hands the work to the port control's installation
// logic; removing a device stores it through the configuration database.

#include <QWidget>

class QMenu;
class QAction;
class QPushButton;
class QSplitter;

namespace quillo {

class TMainDBParamsV4;
class TUiLink;
class TMeasureLog;
class TUnitListV4;
class TinstDevFr;
class TDevSetFr;

class TdevConfigFr : public QWidget {
    Q_OBJECT

public:
    // The tree's share of the page's width, in thousandths: the tree grows with the window.
    static constexpr int kDefaultTreeShare = 350;
    static constexpr int kMinTreeShare = 100;
    static constexpr int kMaxTreeShare = 900;

    explicit TdevConfigFr(QWidget* parent = nullptr);
    ~TdevConfigFr() override;

    void TranslateTexts();
    // scanList: show the devices found by the bus scan instead of the installed ones.
    void SetConfig(TMainDBParamsV4* bundle, bool scanList);
    void SetLink(TUiLink* link);
    void SetPortControl(TMeasureLog* portControl) { portControl_ = portControl; }
    // Rebuilds the tree; with nothing selected afterwards the settings are cleared.
    void Refresh();
    // Rebuilds the tree (the configuration changed).
    void RefreshDevices();
    void UpdateButtons();
    void SetAdvancedMode(bool on);
    void SetPopupEnabled(bool enabled) { popupEnabled_ = enabled; }
    // The tree's share of the width as the user left the splitter, in thousandths; a share given
    // is kept within kMinTreeShare..kMaxTreeShare. The main window keeps it with its placement.
    int TreeShare() const { return treeShare_; }
    void SetTreeShare(int thousandths);

    TDevSetFr* DevSet() const { return devSet_; }
    TinstDevFr* Tree() const { return tree_; }
    QMenu* Popup() const { return popup_; }

    void NewButtonClick();
    void DelButtonClick();

private:
    const TUnitListV4* List() const;
    void TreeViewChange();
    void ShowPopup(const QPoint& globalPos);
    void NoPortError();

    TinstDevFr* tree_ = nullptr;
    QWidget* advPanel_ = nullptr;
    QPushButton* newButton_ = nullptr;
    QPushButton* delButton_ = nullptr;
    QSplitter* splitter_ = nullptr;
    TDevSetFr* devSet_ = nullptr;
    QMenu* popup_ = nullptr;
    QAction* addAction_ = nullptr;
    QAction* removeAction_ = nullptr;
    TMainDBParamsV4* bundle_ = nullptr;
    TUiLink* link_ = nullptr;
    TMeasureLog* portControl_ = nullptr;
    bool scanList_ = false;
    bool advanced_ = false;
    bool popupEnabled_ = true;
    int treeShare_ = kDefaultTreeShare;
};

}  // namespace quillo
