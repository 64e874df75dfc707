#pragma once
// Common ground of the run-sequence tests: program-wide state put back between tests, a
// working directory shared by all ranks (the root writes the result files there), the log
// captured, and a recording double of the models.
#include "run/RunSequence.h"
#include "run/RunState.h"
#include "tests/harness/TestSupport.h"
#include "tests/run/RecordingModels.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kirvo::test {

void resetRunState();

class SequenceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs construct() and, when it did not stop, the time loop.
    RunStop constructAndLoop();
    // The trace entries recorded since the mark.
    std::vector<std::string> since(std::size_t mark) const;
    std::string logText() const { return capture_->text(); }
    // Writes the stand-in's step script and makes this run a participant.
    void becomeParticipant(const std::string& script);

    std::unique_ptr<ScopedWorkDir> dir_;
    std::unique_ptr<ScopedLogCapture> capture_;
    RecordingModels models_;
    RunSequence run_{models_};
};

} // namespace kirvo::test
