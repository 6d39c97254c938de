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
    virtual void Command(TWizardCommand command, int arg) = 0;  // from TUiLink::Wizard
    virtual TWizardChoice Choice() = 0;                         // for TUiLink::WizardChoice
    virtual void InstallState() = 0;                            // the installation changed state
    virtual void ShowWizard(bool show) = 0;                     // ShowWizard / HideWizard
    virtual void SetConfig(TMainDBParamsV4* bundle) = 0;        // the bundle was bound
    virtual void SetPortControl(TMeasureLog* portControl) = 0;  // the port control was bound
    virtual void RefreshDevices() = 0;                          // the installation's device list changed
};

}  // namespace quillo
