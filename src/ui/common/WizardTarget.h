#pragma once

// The installation wizard as the main window sees it: the main window routes the link's wizard
// messages and the wizard's show and hide commands to it; the bindings, the install list's changes
// and the detaching reach it through the notice board it subscribes to.
//
// Threads: GUI thread only (the link has already moved every call there).

#include "model/UiLink.h"

namespace quillo {

class TUiHub;

class TWizardTarget {
public:
    virtual ~TWizardTarget() = default;
    virtual void Command(TWizardCommand command, int arg) = 0;  // from TUiLink::Wizard
    virtual TWizardChoice Choice() = 0;                         // for TUiLink::WizardChoice
    virtual void InstallState() = 0;                            // the installation changed state
    virtual void ShowWizard(bool show) = 0;                     // ShowWizard / HideWizard
    virtual void Subscribe(TUiHub& hub) = 0;                    // once, when the main window takes it
};

}  // namespace quillo
