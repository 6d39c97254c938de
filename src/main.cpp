// quillo: the desktop program. Language first, then the program's windows and controller (the
// splash, the windows hidden, the controller started), the message loop; the controller ends the
// program and is freed last.

#include <QApplication>
#include <string>
#include <vector>

#include "core/Tr.h"
#include "ui/main/SignalWatch.h"
#include "ui/program/DesktopProgram.h"

using namespace quillo;

int main(int argc, char** argv) {
    const std::string language = ReadLanguageSetting();
    InitTranslations(language);
    // The options are the controller's to check; Qt's own (-platform, …) are left to Qt.
    std::vector<std::string> args(argv + 1, argv + argc);
    QApplication app(argc, argv);
    // Qt set the locale anew from the environment: the catalog's language is applied again.
    InitTranslations(language);

    TDesktopProgram program(std::move(args));
    TSignalWatch signalWatch;
    QObject::connect(&signalWatch, &TSignalWatch::shutDownRequested, &app,
                     [&program] { program.CloseWithoutQuestions(); });

    const int status = app.exec();
    // Qt's own failure first; else the controller's (a data directory held or not opened, a bad
    // command line).
    return status != 0 ? status : program.ExitStatus();
}
