#pragma once

// The installation wizard: the view of the installation logic. At the first start it leads
// through welcome, port choice, bus scan with the naming of the found channels, and end; later
// installations ("Install devices") open on the scan page. Every button hands a request to the
// installation logic, which passes Next/Back on to the controller while it is idle; the pages
// follow the logic's state (InstallState) and the controller's commands (Command).
//
// Threads: GUI thread only. The logic and the controller reach it through the UI link, which
// moves their calls here; the buttons only set the logic's request flags. The installation
// logic is looked up when an installation starts (the controller's for the first run, the port
// control's later) and kept until the wizard is hidden: it lives at least that long.

#include <QDialog>
#include <cstdint>
#include <functional>
#include <set>

#include "app/InstallLogic.h"
#include "ui/common/WizardTarget.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace quillo {

class TComPortComboBox;
class TFittingLabel;
class TLogicObj;
class TUiLink;
class TbaudRateCB;
class TdevConfigFr;

class TUnitsInstallForm : public QDialog, public TWizardTarget {
    Q_OBJECT

public:
    static constexpr int kWidth = 551;
    static constexpr int kHeight = 433;
    enum Page { StartPage = 0, PortPage = 1, ScanPage = 2, EndPage = 3 };

    explicit TUnitsInstallForm(QWidget* parent = nullptr);
    ~TUnitsInstallForm() override;

    // Where the first run's installation logic comes from (the controller may not exist yet
    // when the wizard is made).
    void SetController(std::function<TLogicObj*()> controller);
    // The link the embedded device page sends its messages through; the wizard shows itself
    // through it too, so that it comes after the splash like every other window.
    void SetLink(TUiLink* link);
    void TranslateTexts();

    // The page as the installation logic's state shows it.
    void ShowInstallState(TInstallLogic::State state, int scanAddress, int found, bool scanCompleted = false);
    // Asks, for every find not asked about yet whose serial number belongs to a removed device,
    // whether that device comes back; the answer goes with the find to the installation.
    void AskAboutRemovedDevices();

    Page CurrentPage() const;
    TInstallLogic* Logic() const { return logic_; }
    TdevConfigFr* DevConfig() const { return devConfig_; }
    TComPortComboBox* PortBox() const { return port_; }
    TbaudRateCB* RateBox() const { return rate_; }
    QPushButton* NextButton() const { return next_; }
    QPushButton* ScanButton() const { return scanNet_; }
    QPushButton* FinishButton() const { return finish_; }

    // TWizardTarget
    void Command(TWizardCommand command, int arg) override;
    TWizardChoice Choice() override;
    void InstallState() override;
    void ShowWizard(bool show) override;
    void Subscribe(TUiHub& hub) override;

    // The configuration and the port control (not owned), and the installation's device list changed.
    void SetConfig(TMainDBParamsV4* bundle);
    void SetPortControl(TMeasureLog* portControl);
    void RefreshDevices();

public slots:
    // Escape acts as "Close": the logic decides whether and when the window goes.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Start(TInstallLogic* logic, bool firstRun);
    void ShowPage(Page page);
    void ShowEditable();
    void DropFoundDevices();
    void ShowDuration(int found);
    void NextClick();
    void BackClick();
    void FinishClick();
    void SkipClick();
    void ScanClick();

    std::function<TLogicObj*()> controller_;
    TMeasureLog* portControl_ = nullptr;
    TMainDBParamsV4* bundle_ = nullptr;
    TUiLink* link_ = nullptr;
    TInstallLogic* logic_ = nullptr;
    bool firstRun_ = false;

    QStackedWidget* pages_ = nullptr;
    TFittingLabel* welcome_ = nullptr;
    QLabel* warningType_ = nullptr;
    QLabel* connectLabel_ = nullptr;
    QLabel* selectLabel_ = nullptr;
    QLabel* portNextLabel_ = nullptr;
    TComPortComboBox* port_ = nullptr;
    TbaudRateCB* rate_ = nullptr;
    QLabel* stepsLabel_ = nullptr;
    QLabel* warningLabel_ = nullptr;
    QLabel* scanWarningLabel_ = nullptr;
    QLabel* durationLabel_ = nullptr;
    QLabel* defineLabel_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* progress_ = nullptr;
    QPushButton* scanNet_ = nullptr;
    TdevConfigFr* devConfig_ = nullptr;
    QLabel* scanNextLabel_ = nullptr;
    QLabel* scanOtherLabel_ = nullptr;
    QLabel* endLabel_ = nullptr;
    QPushButton* skip_ = nullptr;
    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* finish_ = nullptr;
    int found_ = 0;
    // Serial numbers of finds asked about (the question comes once per find and scan).
    std::set<std::int32_t> asked_;
    bool asking_ = false;
};

}  // namespace quillo
