/*
 * The device-installation wizard: a four-page stack (welcome, port, bus scan with the found
 * channels' settings, end) over a bar of Skip, Back, Next and Close. The buttons only forward to
 * the installation logic (Next, Back, Close, Skip, ToggleScan). The logic drives the dialog back
 * through Command and ShowInstallState, which pick the page and enable the buttons, and it reads
 * the chosen port and speed through Choice. The scan page shows the logic's list of found devices
 * in an embedded device-configuration view. That view is cleared before the steps after which the
 * logic frees the list. A found logger that matches a removed device brings up the question of
 * restoring it.
 */
#include "UnitsInstallForm.h"

#include <QCloseEvent>
#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/LogicObj.h"
#include "app/MeasureLog.h"
#include "app/PortSetting.h"
#include "core/Identifiers.h"
#include "model/Bundle.h"
#include "ui/common/QtTr.h"
#include "ui/common/Questions.h"
#include "ui/common/UiHub.h"
#include "ui/devices/DevConfigFr.h"
#include "ui/devices/DevSetFr.h"
#include "ui/devices/InstDevFr.h"
#include "ui/ports/PortSelectors.h"

namespace quillo {

// The welcome text in its large type does not fit the window's page in every language: the
// type shrinks, step by step, until the whole text fits, rather than be cut off.
class TFittingLabel : public QLabel {
public:
    // The ignored vertical policy lets the page decide the label's height. Fit then shrinks the
    // type into that height.
    TFittingLabel(QWidget* parent, int largestPoints) : QLabel(parent), largest_(largestPoints) {
        setWordWrap(true);
        setAlignment(Qt::AlignTop | Qt::AlignLeft);
        // The page gives the room; the text's height must not push the page larger.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    }
    void SetFittingText(const QString& text) {
        setText(text);
        Fit();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        Fit();
    }

private:
    static constexpr int kSmallest = 7;
    // Fit tries point sizes from largest_ down to kSmallest. Each try measures the wrapped text at
    // the label's width against an effectively unbounded height (1 << 20 px) and stops at the
    // first size that fits the room. Example: room 300 px high, 15 pt needs 340 and 14 pt needs
    // 310, so 13 pt at 290 is kept. When none fits, f stays at kSmallest. A room with no size yet,
    // before layout, changes nothing.
    void Fit() {
        const QRect room = contentsRect();
        if (room.width() <= 0 || room.height() <= 0) return;
        QFont f = font();
        for (int points = largest_; points >= kSmallest; --points) {
            f.setPointSize(points);
            const QRect needed = QFontMetrics(f).boundingRect(QRect(0, 0, room.width(), 1 << 20),
                                                              Qt::TextWordWrap | Qt::AlignLeft, text());
            if (needed.height() <= room.height()) break;
        }
        // The font is set only when the size really changes.
        if (f.pointSize() != font().pointSize()) setFont(f);
    }
    const int largest_;
};

namespace {

// The welcome text's starting size and the end text's fixed size.
constexpr int kLargePoints = 15;

QLabel* NewLabel(QWidget* parent, const char* name, bool wrap = true) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(wrap);
    return label;
}

QPushButton* NewButton(QWidget* parent, const char* name) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    // No button becomes the dialog's default when focused, so Enter does not press Skip, Next or
    // Close.
    button->setAutoDefault(false);
    return button;
}

// The catalog keeps the line breaks as they were written (line feed, carriage return); a label
// wants plain line feeds.
QString LabelText(QString text) {
    // Each "\n\r" pair becomes one "\n". For example, "a\n\r\n\rb" becomes "a\n\nb".
    return text.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
}

}  // namespace

TUnitsInstallForm::TUnitsInstallForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("UnitsInstallForm"));
    // Only the system menu: no help, minimise or maximise buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    // While shown, the dialog blocks input to the program's other windows.
    setWindowModality(Qt::ApplicationModal);
    resize(kWidth, kHeight);

    QFont large = font();
    large.setPointSize(kLargePoints);

    pages_ = new QStackedWidget(this);
    pages_->setObjectName(QStringLiteral("PageControl"));

    // Welcome.
    auto* start = new QWidget(pages_);
    start->setObjectName(QStringLiteral("StartTabSheet"));
    welcome_ = new TFittingLabel(start, kLargePoints);
    welcome_->setObjectName(QStringLiteral("WelcomeLabel"));
    auto* startLayout = new QVBoxLayout(start);
    startLayout->addWidget(welcome_, 1);

    // Port.
    auto* portPage = new QWidget(pages_);
    portPage->setObjectName(QStringLiteral("SetPortTabSheet"));
    connectLabel_ = NewLabel(portPage, "ConnectLabel");
    selectLabel_ = NewLabel(portPage, "SelectPortLabel");
    port_ = new TComPortComboBox(portPage);
    // A pseudo-terminal is not among the listed ports: its path is typed.
    port_->setEditable(true);
    // Typed text stays in the edit field and is not added as a list item.
    port_->setInsertPolicy(QComboBox::NoInsert);
    port_->Fill();
    port_->setMinimumContentsLength(24);
    rate_ = new TbaudRateCB(portPage);
    rate_->Fill();
    // A network port's line speed is the device server's or the gateway's: not offered here.
    connect(port_, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        // The speed follows the port text as it is typed, as BaudKind does on the settings page.
        rate_->setEnabled(PortHasBaudRate(text.trimmed().toStdString()));
    });
    portNextLabel_ = NewLabel(portPage, "PortNextLabel");
    auto* selectors = new QVBoxLayout;
    selectors->addWidget(port_);
    selectors->addWidget(rate_);
    auto* selectRow = new QHBoxLayout;
    selectRow->addWidget(selectLabel_, 1);
    selectRow->addLayout(selectors);
    auto* portLayout = new QVBoxLayout(portPage);
    portLayout->addWidget(connectLabel_);
    portLayout->addSpacing(16);
    portLayout->addLayout(selectRow);
    portLayout->addSpacing(16);
    portLayout->addWidget(portNextLabel_);
    portLayout->addStretch(1);

    // Bus scan and the found channels.
    auto* scanPage = new QWidget(pages_);
    scanPage->setObjectName(QStringLiteral("InstallUnitsTabSheet"));
    stepsLabel_ = NewLabel(scanPage, "StepsLabel");
    warningLabel_ = NewLabel(scanPage, "ScanWarningTitle", false);
    QFont bold = font();
    bold.setBold(true);
    warningLabel_->setFont(bold);
    scanWarningLabel_ = NewLabel(scanPage, "ScanWarningLabel");
    durationLabel_ = NewLabel(scanPage, "ScanDurationLabel");
    defineLabel_ = NewLabel(scanPage, "DefineLabel");
    status_ = NewLabel(scanPage, "StatusLabel", false);
    status_->setFont(bold);
    status_->setAlignment(Qt::AlignCenter);
    count_ = NewLabel(scanPage, "NoUnitsLabel", false);
    progress_ = NewLabel(scanPage, "ScanLabel", false);
    scanNet_ = NewButton(scanPage, "ScanNet");
    devConfig_ = new TdevConfigFr(scanPage);
    scanNextLabel_ = NewLabel(scanPage, "ScanNextLabel");
    scanOtherLabel_ = NewLabel(scanPage, "ScanOtherLabel");
    auto* scanRow = new QHBoxLayout;
    scanRow->addWidget(count_);
    scanRow->addStretch(1);
    scanRow->addWidget(progress_);
    scanRow->addStretch(1);
    scanRow->addWidget(scanNet_);
    auto* scanLayout = new QVBoxLayout(scanPage);
    scanLayout->setSpacing(2);
    scanLayout->addWidget(stepsLabel_);
    scanLayout->addWidget(warningLabel_);
    scanLayout->addWidget(scanWarningLabel_);
    scanLayout->addWidget(durationLabel_);
    scanLayout->addWidget(defineLabel_);
    scanLayout->addWidget(status_);
    scanLayout->addLayout(scanRow);
    scanLayout->addWidget(devConfig_, 1);
    scanLayout->addWidget(scanNextLabel_);
    scanLayout->addWidget(scanOtherLabel_);

    // End.
    auto* endPage = new QWidget(pages_);
    endPage->setObjectName(QStringLiteral("EndTabSheet"));
    endLabel_ = NewLabel(endPage, "EndLabel");
    endLabel_->setFont(large);
    auto* endLayout = new QVBoxLayout(endPage);
    endLayout->addWidget(endLabel_);
    endLayout->addStretch(1);

    // The stack's order must match the Page values. ShowPage and CurrentPage use them directly as
    // indices.
    pages_->addWidget(start);
    pages_->addWidget(portPage);
    pages_->addWidget(scanPage);
    pages_->addWidget(endPage);

    skip_ = NewButton(this, "skipBt");
    previous_ = NewButton(this, "Previous");
    next_ = NewButton(this, "Next");
    finish_ = NewButton(this, "Finish");
    auto* bar = new QHBoxLayout;
    bar->addWidget(skip_);
    bar->addStretch(1);
    bar->addWidget(previous_);
    bar->addWidget(next_);
    bar->addWidget(finish_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages_, 1);
    layout->addLayout(bar);

    connect(next_, &QPushButton::clicked, this, &TUnitsInstallForm::NextClick);
    connect(previous_, &QPushButton::clicked, this, &TUnitsInstallForm::BackClick);
    connect(finish_, &QPushButton::clicked, this, &TUnitsInstallForm::FinishClick);
    connect(skip_, &QPushButton::clicked, this, &TUnitsInstallForm::SkipClick);
    connect(scanNet_, &QPushButton::clicked, this, &TUnitsInstallForm::ScanClick);

    // Settings edited in the scan page's tree are not written to storage by their own Apply.
    devConfig_->SetPopupEnabled(false);
    devConfig_->DevSet()->SetStoreOnApply(false);
    ShowEditable();
    // TranslateTexts needs every label and button above in place.
    TranslateTexts();
    ShowPage(StartPage);
    // The dialog starts hidden; Start shows it.
    hide();
}

TUnitsInstallForm::~TUnitsInstallForm() = default;

// Kept as a function, so the first run's logic object is looked up only when StartFirstRun
// arrives.
void TUnitsInstallForm::SetController(std::function<TLogicObj*()> controller) {
    controller_ = std::move(controller);
}

void TUnitsInstallForm::SetLink(TUiLink* link) {
    link_ = link;
    devConfig_->SetLink(link);
}

void TUnitsInstallForm::TranslateTexts() {
    setWindowTitle(QTr("Devices installation"));
    const QString welcome =
        QTr("First running of this software needs installation of devices connected to the PC.\n\r\n\r"
            "Please follow the instructions on subsequent screens.\n\r"
            "After finishing of all operations given on particular screen press 'Next', 'Close' button can "
            "be used "
            "to cancel the installation.\n\r\n\r\n\r"
            "Warning!\n\r\n\r"
            "The following device detection procedure is required for devices connected via RS485 interface "
            "ONLY.\n\r"
            "There is no need of detecting the devices using USB FlashDisk data download (FlashDisk-served) "
            "at this "
            "point.\n\r"
            "FlashDisk-served devices will be detected and installed during the first data download.\n\r\n\r"
            "If the system consist of FlashDisk-served devices only, you can skip the following installation "
            "steps "
            "by pressing \"FLASH DRIVE Only\" button.");
    welcome_->SetFittingText(
        LabelText(welcome + QStringLiteral("\n\r\n\r") +
                  QTrf("Warning: Software supports devices of %s type.", "Data Logger")));

    connectLabel_->setText(QTr("Please connect all devices to the net."));
    selectLabel_->setText(
        QTr("Please select port which will be used to communication with devices and baudrate."));
    portNextLabel_->setText(QTr("If all devices are connected and port is defined, please click ''Next''."));

    stepsLabel_->setText(QTr("1. Ensure if all devices are connect to network.") + QLatin1Char('\n') +
                         QTr("2. In next step press \"Scan network\" button.") + QLatin1Char('\n') +
                         QTr("3. Wait until all devices in network will be found."));
    warningLabel_->setText(QTr("Warning !"));
    scanWarningLabel_->setText(
        QTr("Program scans all addresses (1 - 254). In extremal situation it can take off 5 min."));
    defineLabel_->setText(QTr("Define name and value ranges for all measurement channels."));
    status_->setText(QStringLiteral("..."));
    // Uses found_, so translating again keeps the current count.
    count_->setText(QTrf("System found:       %d       devices.", found_));
    progress_->setText(QTr("Scanning of address:  ---"));
    scanNet_->setText(QTr("Scan network"));
    scanNextLabel_->setText(QTr(
        "If number of found devices is equal to number of devices connected to the net, click ''Next''."));
    scanOtherLabel_->setText(
        QTr("In other case click ''Close'' and next go follow the manual (chapter apply with problems and "
            "failures)."));
    endLabel_->setText(QTr("The installation of devices finished with success.") + QLatin1Char('\n') +
                       QTr("To finish installation click ''Close''."));

    skip_->setText(QTr("FLASH DRIVE only"));
    previous_->setText(QTr("<< Back"));
    next_->setText(QTr("Next >>"));
    finish_->setText(QTr("Close"));
    devConfig_->TranslateTexts();
    ShowDuration(found_);
}

void TUnitsInstallForm::ShowEditable() {
    // Without the install panel (its advanced mode stays off), but the settings always editable
    // with their Apply/Revert bar.
    devConfig_->DevSet()->SetAdvancedMode(true);
    devConfig_->DevSet()->SetButtonBarVisible(true);
}

// The estimate needs the parameters, so with no bundle the label is emptied. ExpectedScanSeconds
// works from the parameters and the number found.
void TUnitsInstallForm::ShowDuration(int found) {
    if (!bundle_) {
        durationLabel_->clear();
        return;
    }
    durationLabel_->setText(QTrf("A full scan takes about %d s with the current settings.",
                                 ExpectedScanSeconds(bundle_->Params(), found)));
}

TUnitsInstallForm::Page TUnitsInstallForm::CurrentPage() const {
    return static_cast<Page>(pages_->currentIndex());
}

void TUnitsInstallForm::ShowPage(Page page) {
    pages_->setCurrentIndex(page);
}

// Refreshes and clears the embedded view before choosing the page, so no settings from an earlier
// run remain. A first run opens on the welcome page. Adding devices goes straight to the scan page
// with Back disabled, and only a first run offers Skip. When a link is bound it shows the windows;
// otherwise the dialog shows itself.
void TUnitsInstallForm::Start(TInstallLogic* logic, bool firstRun) {
    // The found devices are named in memory; the installation stores them when it is accepted.
    devConfig_->DevSet()->SetStoreOnApply(false);
    devConfig_->Refresh();
    ShowEditable();
    devConfig_->UpdateButtons();

    logic_ = logic;
    firstRun_ = firstRun;
    devConfig_->DevSet()->ClearObject();

    if (firstRun) {
        ShowPage(StartPage);
    } else {
        ShowPage(ScanPage);
        previous_->setEnabled(false);
    }
    skip_->setVisible(firstRun);
    ShowDuration(found_);
    if (link_)
        link_->ShowWindows(TShowCommand::ShowWizard);
    else
        ShowWizard(true);
}

void TUnitsInstallForm::Command(TWizardCommand command, int arg) {
    switch (command) {
        case TWizardCommand::StartFirstRun: {
            // With no controller, or no logic from it, Start gets null and the buttons do nothing.
            TLogicObj* controller = controller_ ? controller_() : nullptr;
            Start(controller ? controller->InstallLogic() : nullptr, true);
            break;
        }
        case TWizardCommand::StartAddDevices:
            Start(portControl_ ? &portControl_->InstallLogic() : nullptr, false);
            break;
        // Going back to the welcome or port page ends the earlier scan's finds, so the view lets
        // go of them.
        case TWizardCommand::StartPage:
            ShowPage(StartPage);
            DropFoundDevices();
            break;
        case TWizardCommand::PortPage:
            ShowPage(PortPage);
            DropFoundDevices();
            break;
        case TWizardCommand::NextEnabled:
            next_->setEnabled(arg != 0);
            break;
        case TWizardCommand::BackEnabled:
            previous_->setEnabled(arg != 0);
            break;
        // Kept in found_ for retranslation and the duration estimate. Skip is judged with the scan
        // taken as not completed, and with no logic as Idle. Any count above zero looks for
        // removed devices among the finds.
        case TWizardCommand::FoundCount:
            found_ = arg;
            count_->setText(QTrf("System found:       %d       devices.", arg));
            skip_->setEnabled(
                ScanPageState(logic_ ? logic_->GetState() : TInstallLogic::State::Idle, arg, false)
                    .skipEnabled);
            if (arg > 0) AskAboutRemovedDevices();
            break;
        case TWizardCommand::EndModalOk:
            // Only the result is set; the dialog is not closed here.
            setResult(QDialog::Accepted);
            break;
    }
}

TWizardChoice TUnitsInstallForm::Choice() {
    TWizardChoice choice;
    // The port path and speed as picked on the port page.
    choice.portName = port_->SelectedPortPath().toStdString();
    choice.baudRate = rate_->SelectedRate();
    return choice;
}

void TUnitsInstallForm::InstallState() {
    // With no logic bound, nothing is shown.
    if (!logic_) return;
    ShowInstallState(logic_->GetState(), logic_->ScanAddress(), logic_->FoundCount(),
                     logic_->ScanCompleted());
}

void TUnitsInstallForm::ShowInstallState(TInstallLogic::State state, int scanAddress, int found,
                                         bool scanCompleted) {
    using S = TInstallLogic::State;
    // Other states leave the page as it is. ScanAccepted shows the end page with Next and Back
    // disabled, leaving only Close.
    if (state != S::ReadyToScan && state != S::Scanning && state != S::ScanAccepted) return;
    if (state == S::ScanAccepted) {
        ShowPage(EndPage);
        next_->setEnabled(false);
        previous_->setEnabled(false);
        return;
    }
    const TScanPageState page = ScanPageState(state, found, scanCompleted);
    // Back on the scan page after the port page: the tree shows the new scan's list.
    if (CurrentPage() != ScanPage) devConfig_->RefreshDevices();
    ShowPage(ScanPage);
    found_ = found;
    scanNet_->setText(page.scanning ? QTr("Break scanning") : QTr("Scan network"));
    if (page.scanning)
        status_->setText(QTr("Network scanning..."));
    else if (page.finished)
        status_->setText(QTrf("Scanning finished: %d devices found.", found));
    else
        status_->setText(QTr("Press \"Scan network\""));
    count_->setText(QTrf("System found:       %d       devices.", found));
    // The address is padded to three places, for example "Scanning of address:   7". It is hidden
    // when not scanning.
    if (page.scanning) progress_->setText(QTrf("Scanning of address: %3d", scanAddress));
    progress_->setVisible(page.scanning);
    next_->setEnabled(page.nextEnabled);
    skip_->setEnabled(page.skipEnabled);
    ShowDuration(found);
}

void TUnitsInstallForm::AskAboutRemovedDevices() {
    // A question is up already: it looks again for finds that came meanwhile once answered.
    if (asking_ || !bundle_) return;
    asking_ = true;
    // Each question restarts the pass over the list. The loop ends after a pass that asks nothing.
    for (bool again = true; again;) {
        again = false;
        for (TUnitV4* found : bundle_->ScannedUnits().Devices(false)) {
            const TUnitV4* removed = RemovedDeviceOf(*bundle_, *found);
            // Skipped: loggers with no removed match, loggers already marked for restoring, and
            // serial numbers already asked in this scan. insert records a new one.
            if (!removed || found->RestoreOf() != 0 || !asked_.insert(found->SerialNumber()).second) continue;
            const TQuestion restore{
                .name = QStringLiteral("RestoreDeviceQuestion"),
                .icon = QMessageBox::Question,
                .caption = QTr("Removed device found"),
                .text = QTrf(
                    "The logger found at address %d (serial number %s) was installed before as \"%s\" and "
                    "removed.\n\nBring that device back with its channels, names, ranges, records and group "
                    "memberships?\n\n\"No\" installs the logger as a new device; the records of the removed "
                    "device then stay out of the reports.",
                    found->Address(),
                    SerialNumberText(static_cast<std::uint32_t>(found->SerialNumber())).c_str(),
                    removed->Name().c_str()),
                .buttons = QMessageBox::Yes | QMessageBox::No,
                .defaultButton = QMessageBox::Yes};
            // "Yes" marks the found logger as restoring the removed one. "No" leaves it as it is,
            // and its serial number in asked_ keeps it from being asked again.
            if (Questions().Ask(restore, this) == QMessageBox::Yes) found->SetRestoreOf(removed->IDPhDev());
            again = true;  // the list may have grown or gone while the question was up
            break;
        }
    }
    asking_ = false;
}

void TUnitsInstallForm::DropFoundDevices() {
    // The installation empties (and frees) its list of found devices before it says so: when the
    // scan page is asked for again after the port page, and when the wizard is closed. The tree
    // and the settings must not point into the list by then.
    devConfig_->DevSet()->ClearObject();
    devConfig_->Tree()->Clear();
    // A new scan asks again about every logger.
    asked_.clear();
}

void TUnitsInstallForm::ShowWizard(bool show) {
    if (show) {
        // Centred only when it is not yet visible, so a shown window is not moved. show, raise and
        // activateWindow bring it to the front.
        if (!isVisible()) {
            // Centred on the screen, as the window first opened.
            if (const QScreen* screen = this->screen())
                move(screen->availableGeometry().center() - rect().center());
        }
        this->show();
        raise();
        activateWindow();
    } else {
        hide();
        // The first run's logic is freed once it has hidden the wizard; the next start names the
        // logic anew.
        logic_ = nullptr;
    }
}

void TUnitsInstallForm::SetConfig(TMainDBParamsV4* bundle) {
    bundle_ = bundle;
    devConfig_->SetConfig(bundle, true);
    devConfig_->Refresh();
    // The estimate is redone for the new parameters, or emptied when unbound.
    ShowDuration(found_);
}

void TUnitsInstallForm::SetPortControl(TMeasureLog* portControl) {
    portControl_ = portControl;
}

void TUnitsInstallForm::RefreshDevices() {
    devConfig_->RefreshDevices();
}

void TUnitsInstallForm::NextClick() {
    // Accepting stores the finds and then frees the scan's list: the view lets go of them first
    // (a failure brings them back into the tree).
    if (CurrentPage() == ScanPage) {
        devConfig_->DevSet()->ClearObject();
        devConfig_->Tree()->Clear();
    }
    if (logic_) logic_->Next();
}

void TUnitsInstallForm::BackClick() {
    if (logic_) logic_->Back();
}

void TUnitsInstallForm::FinishClick() {
    // Whatever the close leads to, the installation empties its list of found devices afterwards,
    // while this window may still be shown (a first run the user goes on with): the view lets go
    // of them first. Settings typed but not applied are asked about while the devices still exist.
    DropFoundDevices();
    if (logic_) logic_->Close();
}

void TUnitsInstallForm::SkipClick() {
    if (logic_) logic_->Skip();
}

void TUnitsInstallForm::ScanClick() {
    if (logic_) logic_->ToggleScan();
}

// Escape goes through FinishClick, so the logic decides what closing leads to.
void TUnitsInstallForm::reject() {
    FinishClick();
}

void TUnitsInstallForm::closeEvent(QCloseEvent* event) {
    // The window's own close does not hide it. FinishClick lets the logic decide.
    event->ignore();
    FinishClick();
}

// On detaching, the port control and the bundle are unbound. A changed install list refreshes the
// tree.
void TUnitsInstallForm::Subscribe(TUiHub& hub) {
    connect(&hub, &TUiHub::bundleBound, this, &TUnitsInstallForm::SetConfig);
    connect(&hub, &TUiHub::portControlBound, this, &TUnitsInstallForm::SetPortControl);
    connect(&hub, &TUiHub::installListChanged, this, &TUnitsInstallForm::RefreshDevices);
    connect(&hub, &TUiHub::detaching, this, [this] {
        SetPortControl(nullptr);
        SetConfig(nullptr);
    });
}

}  // namespace quillo
