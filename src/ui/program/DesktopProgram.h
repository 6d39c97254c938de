#pragma once

// The desktop program's object graph: the splash, the windows (made hidden, in their fixed
// order), the UI link between them and the workers, and the controller, which starts at once.
// The program entry runs the message loop over it; tests drive the same graph in-process.
//
// Threads: made, used and freed on the GUI thread. Freeing it closes the link first (workers
// that still send are let go) and then frees the controller, which waits for its shut-down.

#include <memory>
#include <string>
#include <vector>

namespace quillo {

class TDesktopNotifier;
class TLogicObj;
class TMainForm;
class TPasswordDlg;
class TQtUiLink;
class TScreenshotMode;
class TSplashScreenForm;
class TUnitsInstallForm;
class TfrmClosingWait;

class TDesktopProgram {
public:
    struct Options {
        // How long the splash stays up at least, from its first paint.
        int splashMinimumMs = 3000;
    };

    // args: the command line without the program name.
    TDesktopProgram(std::vector<std::string> args, Options options);
    explicit TDesktopProgram(std::vector<std::string> args) : TDesktopProgram(std::move(args), Options{}) {}
    ~TDesktopProgram();
    TDesktopProgram(const TDesktopProgram&) = delete;
    TDesktopProgram& operator=(const TDesktopProgram&) = delete;

    // The session ends or a service stops: open questions are answered "No" and the program shuts
    // down in its usual order.
    void CloseWithoutQuestions();
    // The exit status once the message loop has ended (see TLogicObj::ExitStatus).
    int ExitStatus() const;

    TSplashScreenForm& Splash() const { return *splash_; }
    TMainForm& MainForm() const { return *mainForm_; }
    TUnitsInstallForm& Wizard() const { return *wizard_; }
    TQtUiLink& Link() const { return *link_; }
    TLogicObj& Logic() const { return *logic_; }

private:
    // Freed in reverse order: the dialogs before the main window that parents two of them.
    std::unique_ptr<TSplashScreenForm> splash_;
    std::unique_ptr<TMainForm> mainForm_;
    std::unique_ptr<TfrmClosingWait> closingWait_;
    std::unique_ptr<TUnitsInstallForm> wizard_;
    std::unique_ptr<TPasswordDlg> passwordDlg_;
    std::unique_ptr<TQtUiLink> link_;
    std::unique_ptr<TScreenshotMode> screenshots_;  // none unless $QUILLO_SCREENSHOT_DIR asks for pictures
    // Handed to each port control's alarm watch; freed after the controller that frees the watch.
    std::unique_ptr<TDesktopNotifier> notifier_;
    std::unique_ptr<TLogicObj> logic_;
};

}  // namespace quillo
