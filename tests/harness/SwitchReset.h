#pragma once
// A test that starts and ends with the program-wide switches at their defaults, so no test
// sees another's settings.
#include <gtest/gtest.h>

#include "model/ModelState.h"
#include "run/RunState.h"

namespace kirvo::test {

class SwitchResetTest : public ::testing::Test {
protected:
    void SetUp() override { resetSwitches(); }
    void TearDown() override { resetSwitches(); }
    static void resetSwitches() {
        resetModelSwitches();
        resetRunSwitches();
    }
};

} // namespace kirvo::test
