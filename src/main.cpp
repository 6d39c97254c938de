// quillo: the desktop program. Language first, then the splash, the windows (hidden), the
// controller, the message loop; the controller ends the program and is freed last.

#include <QApplication>
#include <memory>
#include <string>
#include <vector>

#include "app/LogicObj.h"
#include "core/AppInfo.h"
#include "core/Tr.h"
#include "ui/current/CurrMeasureFr.h"
#include "ui/link/QtUiLink.h"
#include "ui/main/ClosingWaitForm.h"
#include "ui/main/MainForm.h"
#include "ui/main/PasswordDlg.h"
#include "ui/main/ScreenshotMode.h"
#include "ui/main/SignalWatch.h"
#include "ui/main/SplashScreenForm.h"

using namespace quillo;

int main(int argc, char** argv) {
    const std::string language = ReadLanguageSetting();
    InitTranslations(language);
    // The options are the controller's to check; Qt's own (-platform, …) are left to Qt.
    std::vector<std::string> args(argv + 1, argv + argc);
    QApplication app(argc, argv);
    // Qt set the locale anew from the environment: the catalog's language is applied again.
    InitTranslations(language);

    TSplashScreenForm splash;
    splash.show();
    splash.repaint();

    QApplication::setApplicationName(QStringLiteral("quillo"));
    QApplication::setApplicationDisplayName(QString::fromUtf8(kAppTitle));
    QApplication::setQuitOnLastWindowClosed(false);

    TMainForm mainForm;
    mainForm.hide();
    TfrmClosingWait closingWait(&mainForm);
    TPasswordDlg passwordDlg(&mainForm);
    mainForm.SetPasswordDialog(&passwordDlg);
    mainForm.SetSplash(&splash);

    TQtUiLink link(mainForm);
    mainForm.SetLink(&link);
    TcurrMeasureFr* current = mainForm.CurrentView();
    link.SetCurrentMeasurementSource([current] { return current->CurrentMeasurementChecked(); });
    TScreenshotMode screenshots(mainForm, &splash);

    auto logic = std::make_unique<TLogicObj>(TcmdParms(std::move(args)), link);
    mainForm.SetCloseHandler([&logic] { logic->CloseQuery(); });
    TSignalWatch signalWatch;
    QObject::connect(&signalWatch, &TSignalWatch::shutDownRequested, &mainForm, [&] {
        mainForm.CloseQuestions();
        logic->CloseWithoutQuestions();
    });

    const int result = app.exec();
    // Nothing serves the link any more: workers that still send are let go.
    link.Close();
    logic.reset();
    return result;
}
