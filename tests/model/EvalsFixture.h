#pragma once
// A model built in a private working directory from an empty rezedi.call, with the log
// captured and the program-wide switches at their load values around each test.
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "run/RunState.h"
#include "tests/harness/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace kirvo::test {

class ModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetModelSwitches();
        resetRunSwitches();
        dir.write("rezedi.call", "");
        model = std::make_unique<femRezedi>(-1);
        log.clear();
    }
    void TearDown() override {
        resetModelSwitches();
        resetRunSwitches();
    }
    femRezedi& m() { return *model; }

    ScopedWorkDir dir;
    ScopedLogCapture log;
    std::unique_ptr<femRezedi> model;
};

} // namespace kirvo::test
