// The global time loop with recording doubles: step sources, the sub-iteration order, the
// output test, the discharge passes, and processes outside femComm.
#include "tests/run/SequenceFixture.h"

#include "platform/sysc/SystemCoupling.h"
#include "run/FatalRunError.h"

#include <algorithm>

using namespace kirvo;
using namespace kirvo::test;

namespace {

bool isRoot() {
    return worldRank == rootRank;
}

class Loop : public SequenceTest {
protected:
    // Builds, then runs the loop; returns the trace of the loop alone.
    std::vector<std::string> loop() {
        EXPECT_FALSE(run_.construct().stopped);
        const std::size_t mark = models_.trace().size();
        run_.timeLoop();
        return since(mark);
    }
};

std::vector<std::string> only(const std::vector<std::string>& trace,
                              const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const auto& e : trace) {
        if (std::find(names.begin(), names.end(), e.substr(0, e.find(' '))) != names.end()) {
            out.push_back(e);
        }
    }
    return out;
}

std::size_t countOf(const std::vector<std::string>& trace, const std::string& entry) {
    return static_cast<std::size_t>(std::count(trace.begin(), trace.end(), entry));
}

} // namespace

// Intervals 3 and 2, sizes 1e-6 and 2e-6, outputs 2 and 1: five sub-iterations, results after
// sub-iterations 0 and 2 of the first entry and 0 and 1 of the second.
TEST_F(Loop, StageEntriesAndTheOutputTest) {
    models_.settings().stages = {{3, 2}, {1e-6, 2e-6}, {2, 1}};
    const auto t = only(loop(), {"setSolveCount", "setTimeStep", "SolveFields", "writeIntegrals"});
    std::vector<std::string> expected = {
        "setSolveCount 0",     "setTimeStep 1e-06",   "SolveFields 1e-06 0", "writeIntegrals",
        "SolveFields 1e-06 0", "SolveFields 1e-06 0", "writeIntegrals",      "setSolveCount 0",
        "setTimeStep 2e-06",   "SolveFields 2e-06 0", "writeIntegrals",      "SolveFields 2e-06 0",
        "writeIntegrals"};
    if (!isRoot()) {
        expected.erase(std::remove(expected.begin(), expected.end(), "writeIntegrals"),
                       expected.end());
    }
    EXPECT_EQ(t, expected);
    EXPECT_NEAR(models_.time(), 7e-6, 1e-18);
    EXPECT_EQ(run_.runningCount(), 5);
    EXPECT_EQ(run_.globalSteps(), 2);
}

// A full-wave step does both sub-solves, each with its gradient solve.
TEST_F(Loop, SubIterationOrderFullWave) {
    models_.settings().fullWave = true;
    models_.settings().hasPicConductivity = true;
    models_.settings().stepSources = true;
    const auto t =
        only(loop(), {"BeginStep", "UpdateSources", "AttachRezedi", "UpdateConductivity2",
                      "SolveFields", "BuildGradRhs", "SolveGradients", "SimulationUpdate"});
    EXPECT_EQ(
        t, (std::vector<std::string>{
               "BeginStep", "UpdateSources", "AttachRezedi", "UpdateConductivity2",
               "SolveFields 1e-06 0", "BuildGradRhs 0", "SolveGradients 0 0", "UpdateConductivity2",
               "SolveFields 1e-06 1", "BuildGradRhs 1", "SolveGradients 0 1", "SimulationUpdate"}));
}

// With surfaceSync the output test counts sub-iterations over the whole run; surface charging
// catches up with the field time before each field solve.
TEST_F(Loop, SurfaceSyncOutputsAtRunningCounts) {
    surfaceChargingOn = true;
    surfaceWriteInterval = 3;
    models_.settings().surfaceSync = true;
    models_.settings().surfaceStepLengths.assign(7, 1e-6);
    models_.settings().surfaceStep = 1e-6;
    const auto t = loop();
    std::vector<int> outputAt;
    int solves = 0;
    for (const auto& e : t) {
        if (e.rfind("SolveFields", 0) == 0) {
            ++solves;
        }
        if (e == "writeIntegrals") {
            outputAt.push_back(solves - 1);
        }
    }
    EXPECT_EQ(solves, 7);
    EXPECT_EQ(outputAt, isRoot() ? (std::vector<int>{0, 3, 6}) : std::vector<int>{});
    EXPECT_EQ(countOf(t, "SurfaceStep"), 6u);
}

// A discharge whose first conductivity pass grows the node set and whose second does not
// runs 2 + 5 passes, writes results in each, and skips the regular output.
TEST_F(Loop, DischargePassesUntilStableThenFive) {
    dischargeOn = true;
    models_.settings().stages = {{2}, {1e-6}, {1}};
    models_.settings().dischargeSizes = {3, 5, 5};
    const auto t = loop();
    EXPECT_EQ(countOf(t, "UpdateConductivity"), 7u);
    EXPECT_EQ(countOf(t, "SolveFields 1e-08 0"), 7u);
    EXPECT_EQ(countOf(t, "MarkDischargedNodes"), 8u);
    // Event output, seven passes, then only the second sub-iteration's own output.
    EXPECT_EQ(countOf(t, "writeIntegrals"), isRoot() ? 9u : 0u);
    // The event sub-iteration rebuilds once at its end; the next one at its start.
    EXPECT_EQ(countOf(t, "RebuildDischarged"), 2u);
    EXPECT_TRUE(dischargeOccurred);
    if (isRoot()) {
        std::size_t passes = 0;
        for (std::size_t at = 0;
             (at = logText().find("Updating Conductivity...\n", at)) != std::string::npos; ++at) {
            ++passes;
        }
        EXPECT_EQ(passes, 7u);
    }
    // The regular output of the event sub-iteration is skipped: between its two
    // SimulationUpdate-free stretches only pass writes appear.
    const auto first = std::find(t.begin(), t.end(), "RebuildDischarged");
    ASSERT_NE(first, t.end());
    EXPECT_EQ(*(first + 1), "SimulationUpdate");
    EXPECT_NE(*(first + 2), "writeIntegrals");
}

TEST_F(Loop, DischargePassesWithTwoSubSolves) {
    dischargeOn = true;
    models_.settings().fullWave = true;
    models_.settings().dischargeSizes = {1, 1};
    const auto t = loop();
    // The first pass already finds the set stable: 1 + 5 passes.
    EXPECT_EQ(countOf(t, "SolveFields 1e-08 0"), 6u);
    EXPECT_EQ(countOf(t, "SolveFields 1e-08 1"), 6u);
}

TEST_F(Loop, NoDischargeCheckUntilAfterTheDelay) {
    dischargeOn = true;
    dischargeDelay = 1e-6;
    models_.settings().stages = {{3}, {1e-6}, {1}};
    const auto t = loop();
    EXPECT_EQ(countOf(t, "dischargeCheck"), 2u);
    EXPECT_FALSE(dischargeOccurred);
}

// With System Coupling every global step is one sub-iteration of the service's step length
// and writes results.
TEST_F(Loop, SystemCouplingGivesTheSteps) {
    becomeParticipant("step 1e-6 3\ninput vector efield_in 0 0 1\noutput vector efield_out\n");
    models_.settings().fullWave = true;
    models_.settings().syscVectorIn = true;
    models_.settings().syscVectorOut = true;
    models_.settings().stages = {{10}, {5e-9}, {4}};
    const auto t = loop();
    EXPECT_EQ(countOf(t, "SolveFields 1e-06 0"), 3u);
    EXPECT_EQ(countOf(t, "writeIntegrals"), isRoot() ? 3u : 0u);
    EXPECT_EQ(countOf(t, "setSolveCount 0"), 0u);
    EXPECT_EQ(systemCoupling->updateInputsCount(), 3u);
    EXPECT_EQ(systemCoupling->updateOutputsCount(), 3u);
    // The received field reached the full-wave stepper; the outputs hold the node fields.
    EXPECT_EQ(models_.stepperInputField(2, false).front(), 1.0);
    EXPECT_EQ(models_.stepperInputField(2, true).front(), 1.0);
    EXPECT_EQ(models_.stepperInputField(0, false).back(), 0.0);
    const int n = static_cast<int>(models_.settings().nodes.size());
    ASSERT_EQ(scEfield.size(), 3u * static_cast<std::size_t>(n));
    EXPECT_DOUBLE_EQ(scEfield[3 * static_cast<std::size_t>(n - 1) + 2], (n - 1) + 0.3);
    EXPECT_DOUBLE_EQ(scBfield[0], -0.1);
    if (isRoot()) {
        EXPECT_NE(logText().find("initializeAnalysis() for System Coupling"), std::string::npos);
    }
}

TEST_F(Loop, OverrideWindowClosesOnceItsTimeIsReached) {
    models_.settings().syscOverride = true;
    models_.settings().overrideTime = 2e-6;
    models_.settings().stages = {{1, 1, 1}, {1e-6, 1e-6, 1e-6}, {1, 1, 1}};
    const auto t = loop();
    // Times at the starts of the steps: 0, 1e-6, 2e-6.
    const auto pos = std::find(t.begin(), t.end(), "clearOverride");
    ASSERT_NE(pos, t.end());
    EXPECT_EQ(std::count(t.begin(), pos, std::string("setTimeStep 1e-06")), 2);
    EXPECT_EQ(countOf(t, "clearOverride"), 1u);
}

// With coupled fluid cycles the first entry repeats with the field time restarting at zero,
// and the loop ends after the global step in which the cycles finished, whose remaining
// work that pass skips.
TEST_F(Loop, CoupledFluidCyclesRepeatTheFirstEntry) {
    fluidOn = true;
    models_.settings().fluidCyclesCoupled = true;
    models_.settings().fluidCycles = true;
    models_.settings().strictCycles = true;
    models_.settings().stages = {{2}, {1e-6}, {1}};
    models_.settings().fluidStep = 1e-5;
    models_.settings().cyclesFinishedAfter = 3;
    const auto t = loop();
    EXPECT_EQ(countOf(t, "setTimeStep 1e-06"), 2u);
    if (isRoot()) {
        EXPECT_EQ(countOf(t, "setStepperTime 0"), 2u);
    }
    EXPECT_EQ(countOf(t, "fluidTimeStep"), 3u);
    EXPECT_EQ(countOf(t, "SolveFields 1e-06 0"), 2u);
    // The cycles-done pass still writes the cycle output.
    EXPECT_EQ(countOf(t, "CycleOutput"), 3u);
    EXPECT_EQ(countOf(t, "SimulationUpdate"), 2u);
}

TEST_F(Loop, RadiationTransportGetsTheRootsNodeFields) {
    models_.settings().radiationCoupled = true;
    const auto t = loop();
    EXPECT_EQ(only(t, {"ReadNextRunInfo", "RunNextBlock", "BeginStep", "UpdateSources",
                       "AttachRezedi", "SolveFields"}),
              (std::vector<std::string>{"ReadNextRunInfo", "RunNextBlock", "BeginStep",
                                        "UpdateSources", "AttachRezedi", "SolveFields 1e-06 0"}));
    const std::size_t n = models_.settings().nodes.size();
    ASSERT_EQ(nodeFieldForTransport[0].size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_DOUBLE_EQ(nodeFieldForTransport[0][i], static_cast<double>(i) + 0.1);
        EXPECT_DOUBLE_EQ(nodeFieldForTransport[2][i], static_cast<double>(i) + 0.3);
        EXPECT_DOUBLE_EQ(nodeFieldForTransport[3][i], static_cast<double>(i));
    }
}

TEST_F(Loop, ParticlePushWritesOnTheRootAtOutputSteps) {
    picOn = true;
    models_.settings().stages = {{3}, {1e-6}, {2}};
    const auto t = only(loop(), {"picTimeStep", "writePicTable"});
    std::vector<std::string> expected =
        isRoot() ? std::vector<std::string>{"picTimeStep 1e-06 1", "writePicTable",
                                            "picTimeStep 1e-06 0", "picTimeStep 1e-06 1",
                                            "writePicTable"}
                 : std::vector<std::string>(3, "picTimeStep 1e-06 0");
    EXPECT_EQ(t, expected);
    if (isRoot()) {
        EXPECT_NE(logText().find("Total PIC Time "), std::string::npos);
        EXPECT_NE(logText().find(" 5.0000e-01 0.0000e+00\n"), std::string::npos);
    }
}

// A process outside femComm skips the FEM work but meets every world barrier, so the run
// finishes on every process.
TEST_F(Loop, ProcessesOutsideFemCommTakePartInEveryBarrier) {
    if (worldSize < 3) {
        GTEST_SKIP() << "needs a process outside femComm";
    }
    const MPI_Comm saved = femComm;
    MPI_Comm sub = MPI_COMM_NULL;
    MPI_Comm_split(MPI_COMM_WORLD, worldRank == worldSize - 1 ? MPI_UNDEFINED : 0, worldRank, &sub);
    femComm = sub;
    picOn = true;
    fluidOn = true;
    dischargeOn = true;
    surfaceChargingOn = true;
    models_.settings().dischargeSizes = {2, 3, 3};
    models_.settings().stages = {{2, 1}, {1e-6, 1e-6}, {1, 1}};
    models_.settings().radiationCoupled = true;
    const RunStop s = run_.construct();
    run_.timeLoop();
    run_.shutdownModels();
    femComm = saved;
    if (sub != MPI_COMM_NULL) {
        MPI_Comm_free(&sub);
    }
    ASSERT_FALSE(s.stopped);
    const auto& t = models_.trace();
    if (worldRank == worldSize - 1) {
        for (const char* fem :
             {"InitialMatrices", "BuildMatrices", "createPic", "createFluid", "UpdateConductivity",
              "picFinish", "RunToEnd", "GeneralBoundaryChecks 0"}) {
            EXPECT_EQ(countOf(t, fem), 0u) << fem;
        }
        EXPECT_EQ(countOf(t, "SetupMesh"), 1u);
        EXPECT_EQ(countOf(t, "ReadNextRunInfo"), 3u);
    } else {
        EXPECT_EQ(countOf(t, "UpdateConductivity"), 7u);
        EXPECT_EQ(countOf(t, "picFinish"), 1u);
    }
}

// A results file the root could not write stops every process at the end of the same
// sub-iteration, as one collective stop.
TEST_F(Loop, WriterFailureOnTheRootStopsEveryProcessTogether) {
    models_.settings().stages = {{3}, {1e-6}, {1}};
    EXPECT_FALSE(run_.construct().stopped);
    if (isRoot()) {
        models_.writerFailure = "Writing dataset TimeStep_0.000000 to femREZEDI_results.h5 failed";
    }
    const std::size_t mark = models_.trace().size();
    bool collective = false;
    std::string what;
    try {
        run_.timeLoop();
    } catch (const FatalRunError& e) {
        collective = e.collective();
        what = e.what();
    }
    EXPECT_TRUE(collective);
    const auto t = since(mark);
    EXPECT_EQ(std::count_if(t.begin(), t.end(),
                            [](const std::string& e) { return e.rfind("SolveFields", 0) == 0; }),
              1);
    if (isRoot()) {
        EXPECT_EQ(what, "Writing dataset TimeStep_0.000000 to femREZEDI_results.h5 failed");
    }
}
