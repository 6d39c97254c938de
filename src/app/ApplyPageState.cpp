/*
 * Derives the Apply and Revert buttons' state from a page's unapplied changes.
 */
#include "ApplyPageState.h"

namespace quillo {

TApplyPageActions ApplyPageActions(const TApplyPageState& state) {
    const bool unapplied = state.changed || state.editorModified;
    return {unapplied, unapplied};
}

}  // namespace quillo
