#include <gtest/gtest.h>

#include "app/ApplyPageState.h"

using namespace quillo;

// "Apply" and "Revert" live while anything is unapplied: the page's own changes (device settings
// keeps them after the grid's edit was taken) or values typed into the grid (all the settings
// page has).
TEST(ApplyPageState, ButtonsLiveWhileAnythingIsUnapplied) {
    struct Case {
        const char* what;
        TApplyPageState state;
        bool on;
    } cases[] = {
        {"nothing changed", {false, false}, false},
        {"changes taken from the grid", {true, false}, true},
        {"a value typed, not taken yet", {false, true}, true},
        {"both", {true, true}, true},
    };
    for (const Case& c : cases) {
        const TApplyPageActions actions = ApplyPageActions(c.state);
        EXPECT_EQ(actions.apply, c.on) << c.what;
        EXPECT_EQ(actions.revert, c.on) << c.what;
    }
}
