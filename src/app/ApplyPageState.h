#pragma once

// What decides "Apply" and "Revert" on the pages that edit values in the property grid (device
// settings, settings), and the one rule from it to them. Each page builds the state from what it
// holds and applies the actions in one place.

namespace quillo {

struct TApplyPageState {
    bool changed = false;         // the page holds changes it has not applied
    bool editorModified = false;  // the property grid holds values typed since it was loaded
};

struct TApplyPageActions {
    bool apply = false;
    bool revert = false;
};

// Unapplied changes keep both buttons alive, also after the grid's running edit was ended.
TApplyPageActions ApplyPageActions(const TApplyPageState& state);

}  // namespace quillo
