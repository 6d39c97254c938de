#pragma once

// A page that may hold changes not yet applied (the settings page, the device settings); the main
// window asks it before another page is shown.
//
// Threads: GUI thread only.

#include <QString>

namespace quillo {

class TUnappliedChanges {
public:
    virtual ~TUnappliedChanges() = default;
    virtual bool HasUnappliedChanges() const = 0;
    // The question, already translated.
    virtual QString SaveQuestion() const = 0;
    // Both clear the unapplied state.
    virtual void ApplyChanges() = 0;
    virtual void RevertChanges() = 0;
};

}  // namespace quillo
