#pragma once

// The installation wizard as the main window sees it: the main window routes the link's wizard
// messages, the wizard's show and hide commands, the configuration bundle, the install list's
// changes and the port control to it.
//
// Threads: GUI thread only (the link has already moved every call there).

#include "model/UiLink.h"

namespace quillo {

class TMainDBParamsV4;
class TMeasureLog;

class TWizardTarget {
public:
    virtual ~TWizardTarget() = default;
    virtual void Command(TWizardCommand command, int arg) = 0;  // TUiLink::Wizard
    virtual TWizardChoice Choice() = 0;                         // TUiLink::WizardChoice
    virtual void InstallState() = 0;                            // WM_INSTALL_STATE
    virtual void ShowWizard(bool show) = 0;                     // WM_SHOW_WINDOWS 3 and 4
    virtual void SetConfig(TMainDBParamsV4* bundle) = 0;        // WM_BIND_OBJECT 1
    virtual void SetPortControl(TMeasureLog* portControl) = 0;  // WM_BIND_OBJECT 2
    virtual void RefreshDevices() = 0;                          // WM_INSTALL_LIST_CHANGED
};

}  // namespace quillo
