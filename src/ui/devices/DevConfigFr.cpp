/*
 * Builds the devices page: a left panel with the device tree and the install and remove buttons, a
 * splitter to the settings frame, and a popup menu whose actions run the same handlers as the
 * buttons. A change of selection in the tree runs TreeViewChange, which shows the selected
 * channel, or else the device, in the settings frame. List() reads bundle_ and scanList_, so
 * SetConfig comes before Refresh. Removing a device asks first, stores through RemoveDevice and
 * tells the link only when that succeeded.
 */
#include "DevConfigFr.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>

#include "DevSetFr.h"
#include "InstDevFr.h"
#include "app/MeasureLog.h"
#include "model/Bundle.h"
#include "model/UiLink.h"
#include "ui/common/QtTr.h"
#include "ui/common/Questions.h"
#include "ui/props/PropEditFr.h"

namespace quillo {

TdevConfigFr::TdevConfigFr(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("devConfigFr"));

    auto* left = new QWidget(this);
    left->setObjectName(QStringLiteral("LeftPanel"));
    tree_ = new TinstDevFr(left);
    advPanel_ = new QWidget(left);
    advPanel_->setObjectName(QStringLiteral("AdvConfPanel"));
    newButton_ = new QPushButton(advPanel_);
    newButton_->setObjectName(QStringLiteral("NewButton"));
    delButton_ = new QPushButton(advPanel_);
    delButton_->setObjectName(QStringLiteral("DelButton"));
    // Disabled until UpdateButtons finds a device row selected.
    delButton_->setEnabled(false);
    auto* buttons = new QVBoxLayout(advPanel_);
    buttons->setContentsMargins(0, 2, 0, 0);
    buttons->addWidget(newButton_);
    buttons->addWidget(delButton_);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(tree_, 1);
    leftLayout->addWidget(advPanel_);

    devSet_ = new TDevSetFr(this);
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName(QStringLiteral("Splitter"));
    splitter_->setChildrenCollapsible(false);
    splitter_->addWidget(left);
    splitter_->addWidget(devSet_);
    // Both sides stretch: the splitter then shares a new width in the proportion of the sizes it
    // has, so the tree keeps its share of a wider window.
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 1);
    // Called before the splitter has its width; the sizes give only the proportion, which the
    // splitter scales.
    SetTreeShare(kDefaultTreeShare);
    // A drag recomputes the share: sizes 300 and 700 give 300 * 1000 / 1000 = 300. A total of 0,
    // as before the first layout, is skipped, which keeps the division safe.
    connect(splitter_, &QSplitter::splitterMoved, this, [this] {
        const QList<int> sizes = splitter_->sizes();
        const int total = sizes.value(0) + sizes.value(1);
        if (total > 0) treeShare_ = std::clamp(sizes[0] * 1000 / total, kMinTreeShare, kMaxTreeShare);
    });
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter_);

    popup_ = new QMenu(this);
    popup_->setObjectName(QStringLiteral("pmDevices"));
    addAction_ = popup_->addAction(QString());
    addAction_->setObjectName(QStringLiteral("mniAdd"));
    removeAction_ = popup_->addAction(QString());
    removeAction_->setObjectName(QStringLiteral("mniRemove"));
    // Hidden like the remove button until a device row is selected.
    removeAction_->setVisible(false);

    connect(newButton_, &QPushButton::clicked, this, &TdevConfigFr::NewButtonClick);
    connect(delButton_, &QPushButton::clicked, this, &TdevConfigFr::DelButtonClick);
    connect(addAction_, &QAction::triggered, this, &TdevConfigFr::NewButtonClick);
    connect(removeAction_, &QAction::triggered, this, &TdevConfigFr::DelButtonClick);
    connect(tree_, &TinstDevFr::selectionChanged, this, &TdevConfigFr::TreeViewChange);
    connect(tree_, &TinstDevFr::popupRequested, this, &TdevConfigFr::ShowPopup);

    TranslateTexts();
    // Starts outside advanced mode: the button panel, the settings' button bar and the popup are
    // off until the owner turns it on.
    SetAdvancedMode(false);
}

TdevConfigFr::~TdevConfigFr() = default;

void TdevConfigFr::TranslateTexts() {
    tree_->TranslateTexts();
    devSet_->TranslateTexts();
    newButton_->setText(QTr("Install devices"));
    delButton_->setText(QTr("Remove"));
    addAction_->setText(QTr("Install devices"));
    removeAction_->setText(QTr("Remove"));
    UpdateButtons();
}

void TdevConfigFr::SetTreeShare(int thousandths) {
    // Example: 50 is kept as 100, 950 as 900.
    treeShare_ = std::clamp(thousandths, kMinTreeShare, kMaxTreeShare);
    // Sizes in the proportion wanted; the splitter scales them to its width.
    splitter_->setSizes({treeShare_, 1000 - treeShare_});
}

void TdevConfigFr::SetConfig(TMainDBParamsV4* bundle, bool scanList) {
    // Rows of another configuration (or list) refer to objects that may go with it.
    if (bundle != bundle_ || scanList != scanList_) tree_->Clear();
    bundle_ = bundle;
    scanList_ = scanList;
    // The settings frame clears its shown object itself when the configuration differs.
    devSet_->SetConfig(bundle);
}

void TdevConfigFr::SetLink(TUiLink* link) {
    link_ = link;
    devSet_->SetLink(link);
}

const TUnitListV4* TdevConfigFr::List() const {
    // Null without a configuration; otherwise the scan's finds or the installed devices, as chosen
    // in SetConfig.
    if (!bundle_) return nullptr;
    return scanList_ ? &bundle_->ScannedUnits() : &bundle_->Units();
}

void TdevConfigFr::Refresh() {
    // Without a configuration the tree is not rebuilt; SetConfig has already cleared it when the
    // configuration changed.
    if (bundle_) tree_->ShowList(List());
    // A selection lost in the rebuild leaves no stale object in the settings.
    if (!tree_->SelectedDevice()) devSet_->ClearObject();
    devSet_->RefreshButtons();
}

void TdevConfigFr::RefreshDevices() {
    tree_->ShowList(List());
}

void TdevConfigFr::UpdateButtons() {
    // Remove applies only to a row where a device is selected without a channel.
    const bool deviceRow = tree_->SelectedDevice() && !tree_->SelectedChannel();
    delButton_->setEnabled(deviceRow);
    removeAction_->setVisible(deviceRow);
}

void TdevConfigFr::SetAdvancedMode(bool on) {
    advanced_ = on;
    advPanel_->setVisible(on);
    devSet_->SetButtonBarVisible(on);
    devSet_->SetAdvancedMode(on);
    // Leaving advanced mode closes an open popup; ShowPopup opens none afterwards.
    if (!on) popup_->hide();
    UpdateButtons();
}

void TdevConfigFr::TreeViewChange() {
    // Ends an open cell edit before the shown object changes; the settings frame then offers
    // unapplied edits for saving.
    devSet_->Editor()->CloseEdit();
    UpdateButtons();
    // A channel row is checked first, so it shows the channel's settings, not its device's.
    if (TInUnitV4* channel = tree_->SelectedChannel())
        devSet_->ShowInput(channel);
    else if (TUnitV4* device = tree_->SelectedDevice())
        devSet_->ShowDevice(device);
    else
        devSet_->ClearObject();
    devSet_->RefreshButtons();
}

void TdevConfigFr::ShowPopup(const QPoint& globalPos) {
    // The popup opens only in advanced mode and when the owner has not disabled it.
    if (!advanced_ || !popupEnabled_) return;
    popup_->popup(globalPos);
}

void TdevConfigFr::NoPortError() {
    Questions().Ask({.name = QStringLiteral("NoPortError"),
                     .icon = QMessageBox::Critical,
                     .caption = QTr("Error!!"),
                     .text = QTr("There is no communication port defined!")},
                    this);
}

void TdevConfigFr::NewButtonClick() {
    // With no configuration, or port 0, installing is refused with the error box; otherwise the
    // port control's installation runs, and without a port control nothing happens.
    if (!bundle_ || bundle_->Params().COMPort.load() == 0) {
        NoPortError();
        return;
    }
    if (portControl_) portControl_->StartDeviceInstall();
}

void TdevConfigFr::DelButtonClick() {
    TUnitV4* device = tree_->SelectedDevice();
    // Only a device row of a loaded configuration can be removed; a channel row is ignored.
    if (!bundle_ || !device || tree_->SelectedChannel()) return;
    // The group count goes into the question only when it is above zero.
    const int groups = GroupsWithMembersOf(*bundle_, *device);
    QString question = QTr("Are you sure that You want to delete this unit?") + QStringLiteral("\n\n");
    if (groups > 0) question += QTrf("Its channels are taken out of %d group(s).", groups) + QLatin1Char(' ');
    question +=
        QTr("Its records stay in the archive, but no report shows them while the device is removed. "
            "When a scan finds the logger again, the device can be brought back with its channels, "
            "records and group memberships.");
    const TQuestion ask{.name = QStringLiteral("DeleteQuestion"),
                        .icon = QMessageBox::Question,
                        .caption = QTr("Deleting"),
                        .text = question,
                        .buttons = QMessageBox::Yes | QMessageBox::No};
    // Any answer but Yes, including a closed box, leaves everything as it was.
    if (Questions().Ask(ask, this) != QMessageBox::Yes) return;
    const TStoreResult result = RemoveDevice(*bundle_, *device);
    if (!result.Ok()) {
        // Nothing changed: the device stays in the tree and in its groups.
        Questions().Ask({.name = QStringLiteral("DeleteError"),
                         .icon = QMessageBox::Critical,
                         .caption = QTr("Error"),
                         .text = QTr("The device could not be removed.") + QStringLiteral("\n\n") +
                                 QString::fromStdString(result.error)},
                        this);
        return;
    }
    // The link hears of the change only after a successful removal; groups too, since the device's
    // channels left them.
    if (link_) {
        link_->ConfigChanged(bundle_);
        link_->GroupsChanged(bundle_);
    }
}

}  // namespace quillo
