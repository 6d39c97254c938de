#include "DesktopProgram.h"

#include <QApplication>
#include <utility>

#include "app/LogicObj.h"
#include "app/MeasureLog.h"
#include "ui/current/CurrMeasureFr.h"
#include "ui/link/QtUiLink.h"
#include "ui/main/ClosingWaitForm.h"
#include "ui/main/MainForm.h"
#include "ui/main/PasswordDlg.h"
#include "ui/main/SplashScreenForm.h"
#include "ui/notify/DesktopNotifier.h"
#include "ui/screenshots/ScreenshotMode.h"
#include "ui/wizard/UnitsInstallForm.h"

namespace quillo {

TDesktopProgram::TDesktopProgram(std::vector<std::string> args, Options options) {
    splash_ = std::make_unique<TSplashScreenForm>();
    splash_->show();
    splash_->repaint();

    // No application display name: Qt would append it to every window title that does not end
    // with it, and the main window's caption already names the product before its version.
    QApplication::setApplicationName(QStringLiteral("quillo"));
    QApplication::setQuitOnLastWindowClosed(false);
    // The desktop entry's name: Wayland compositors find the window's icon and name through it.
    QGuiApplication::setDesktopFileName(QStringLiteral("eu.ztr.quillo"));

    mainForm_ = std::make_unique<TMainForm>();
    mainForm_->hide();
    closingWait_ = std::make_unique<TfrmClosingWait>(mainForm_.get());
    wizard_ = std::make_unique<TUnitsInstallForm>();
    passwordDlg_ = std::make_unique<TPasswordDlg>(mainForm_.get());
    mainForm_->SetPasswordDialog(passwordDlg_.get());
    mainForm_->SetSplash(splash_.get(), options.splashMinimumMs);
    mainForm_->SetWizard(wizard_.get());

    link_ = std::make_unique<TQtUiLink>(*mainForm_);
    mainForm_->SetLink(link_.get());
    wizard_->SetLink(link_.get());
    TcurrMeasureFr* current = mainForm_->CurrentView();
    link_->SetCurrentMeasurementSource([current] { return current->CurrentMeasurementChecked(); });
    screenshots_ = TScreenshotMode::FromEnvironment(*mainForm_, splash_.get(), wizard_.get());
    notifier_ = std::make_unique<TDesktopNotifier>();
    QObject::connect(&mainForm_->Hub(), &TUiHub::portControlBound, mainForm_.get(),
                     [notifier = notifier_.get()](TMeasureLog* pc) {
                         if (pc) pc->AlarmWatch().SetNotifier(notifier);
                     });

    // The controller's messages wait for the message loop, so the wizard asks for it only once
    // logic_ is set.
    wizard_->SetController([this] { return logic_.get(); });
    logic_ = std::make_unique<TLogicObj>(TcmdParms(std::move(args)), *link_);
    mainForm_->SetCloseHandler([this] { logic_->CloseQuery(); });
}

TDesktopProgram::~TDesktopProgram() {
    // Nothing serves the link any more: workers that still send are let go.
    link_->Close();
    logic_.reset();
}

int TDesktopProgram::ExitStatus() const {
    return logic_->ExitStatus();
}

void TDesktopProgram::CloseWithoutQuestions() {
    mainForm_->CloseQuestions();
    logic_->CloseWithoutQuestions();
}

}  // namespace quillo
