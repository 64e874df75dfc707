/*
 * Feeds short rezedi.call texts to the key readers and checks the stage lists, the fluid schedule
 * and the solver settings that come out, together with the error flag and the log. Most tests hand
 * a text and a set of handlers to the fixture's read and inspect the model it returns, while the
 * last one writes a file and goes through readCall. The line numbers in the expected reports count
 * from the start of the text, so moving a line changes them. Process-wide switches such as fluidOn
 * decide which lists are used and checked, so they have to be set before the text is read.
 */
#include "KeyGroupFixture.h"

#include <functional>
#include <unordered_set>
#include <vector>

using namespace kirvo;
using test::noticeBlock;
using test::oneStage;

namespace {

// One set of handlers serves all the reads of a test. A test that needs a further key builds its
// own set instead of changing this one.
class StageKeys : public test::KeyGroupTest {
protected:
    // With the source keys, to see that fluid lines are never taken as sources.
    const CallKeyHandlers handlers = test::groupHandlers({addStageKeys, addVolumeSourceKeys});
};

// The lists are compared as read, so entries that get reported, such as a step of 0, still stand
// in them. The report may be just the beginning of the logged message.
struct ScheduleCase {
    const char* name;
    std::string text;
    std::vector<int> intervals;
    std::vector<double> sizes;
    std::vector<int> outputs;
    std::string report; // empty: no report and no error flag
};

TEST_F(StageKeys, StageListsAndTheirChecks) {
    const std::vector<ScheduleCase> cases = {
        {"two stages",
         "Intervals = 10 20\nSizes = 1e-9 1e-8\nOutput = 5 10\n",
         {10, 20},
         {1e-9, 1e-8},
         {5, 10},
         ""},
        {"lists accumulate over lines",
         "Intervals = 10\nSizes = 1e-9\nOutput = 5\nIntervals = 20\nSizes = 1e-8\nOutput = 10\n",
         {10, 20},
         {1e-9, 1e-8},
         {5, 10},
         ""},
        {"SurfaceSync appends 250 and reads nothing else",
         "Intervals = 10 20\nIntervals SurfaceSync = 7\nSizes = 1 2 3\nOutput = 1 1 1\n",
         {10, 20, 250},
         {1, 2, 3},
         {1, 1, 1},
         ""},
        {"a list shorter than the others",
         "Intervals = 10 20 30\nSizes = 1e-9 1e-8\nOutput = 5 5 5\n",
         {10, 20, 30},
         {1e-9, 1e-8},
         {5, 5, 5},
         "rezedi.call line 1: stage 3 of \"Intervals\" has no \"Sizes\" entry; every stage needs "
         "one entry of each of \"Intervals\", \"Sizes\" and \"Output\" (given: 3, 2, 3)"},
        {"the stage is named by the line of its entry",
         "Sizes = 1 1\nIntervals = 4\nOutput = 2\nIntervals = 5\n",
         {4, 5},
         {1, 1},
         {2},
         "rezedi.call line 4: stage 2 of \"Intervals\" has no \"Output\" entry"},
        {"a list that is not given",
         "Intervals = 10\nSizes = 1e-9\n",
         {10},
         {1e-9},
         {},
         "rezedi.call line 1: stage 1 of \"Intervals\" has no \"Output\" entry"},
        {"no stage at all",
         "",
         {},
         {},
         {},
         "rezedi.call: no stage is given: \"Intervals\", \"Sizes\" and \"Output\" hold no entry"},
        {"a step length of 0",
         "Intervals = 1 1\nSizes = 1e-9 0\nOutput = 1 1\n",
         {1, 1},
         {1e-9, 0},
         {1, 1},
         "rezedi.call line 2: \"Sizes\" entry 0 is not positive; a stage needs a positive step "
         "length: Sizes = 1e-9 0"},
        {"a negative step length",
         "Intervals = 1\nSizes = -1e-9\nOutput = 1\n",
         {1},
         {-1e-9},
         {1},
         "rezedi.call line 2: \"Sizes\" entry -1e-09 is not positive"},
        {"an output period of 0",
         "Intervals = 1\nSizes = 1\n\nOutput = 0\n",
         {1},
         {1},
         {0},
         "rezedi.call line 4: \"Output\" entry 0 is not positive; a stage needs a positive output "
         "period"},
        {"no sub-iteration",
         "Intervals = 0\nSizes = 1\nOutput = 1\n",
         {0},
         {1},
         {1},
         "rezedi.call line 1: \"Intervals\" entry 0 is not positive; a stage needs a positive "
         "sub-iteration count: Intervals = 0"},
        {"a negative sub-iteration count",
         "Intervals = 5 -3\nSizes = 1 1\nOutput = 1 1\n",
         {5, -3},
         {1, 1},
         {1, 1},
         "rezedi.call line 1: \"Intervals\" entry -3 is not positive"},
        {"a line without a value",
         "Intervals = 1\nSizes =\nSizes = 1\nOutput = 1\n",
         {1},
         {1},
         {1},
         "rezedi.call line 2: \"Sizes\" gives no value: Sizes ="},
        {"a word ends the list and is named with its key",
         "Intervals = 1\nSizes = 1e-6 abc 2e-6\nOutput = 1\n",
         {1},
         {1e-6},
         {1},
         "rezedi.call line 2: 'abc' is not a number for \"Sizes\"; it and the rest of the line are "
         "not used"},
        {"a comment line is not read", "Intervals = 5 # five\n" + oneStage, {1}, {1e-9}, {1}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The next read puts its model in the same place, so everything about one case has to be
        // checked before the loop goes on.
        femRezedi& m = read(c.text, handlers);
        EXPECT_EQ(m.intervals, c.intervals);
        EXPECT_EQ(m.sizes, c.sizes);
        EXPECT_EQ(m.outputs, c.outputs);
        // The flag is tested both ways: a valid text must not raise it, and a faulty one must
        // raise it as well as log its report.
        EXPECT_EQ(m.errorFlag, !c.report.empty());
        if (!c.report.empty()) {
            EXPECT_TRUE(logHas(c.report)) << log.text();
        }
    }
}

// The expected lists are those the fluid model runs on, whether given by the Fluid keys or copied
// from the stage lists.
struct FluidScheduleCase {
    const char* name;
    bool surfaceSynced; // surface charging on, so run control replaces the stage lists
    std::string text;
    std::vector<int> fluidIntervals;
    std::vector<double> fluidSizes;
    std::vector<int> fluidOutputs;
    std::string report;
};

TEST_F(StageKeys, FluidScheduleAndItsChecks) {
    const std::vector<FluidScheduleCase> cases = {
        {"copies of the stage lists", false, oneStage, {1}, {1e-9}, {1}, ""},
        {"own lists",
         false,
         oneStage + "FluidInter = 3 4\nFluidStep = 1e-6 2e-6\nFluidOut = 1 2\n",
         {3, 4},
         {1e-6, 2e-6},
         {1, 2},
         ""},
        {"own intervals without fluid steps",
         false,
         oneStage + "FluidInter = 3\nFluidOut = 1\n",
         {3},
         {},
         {1},
         "rezedi.call line 4: stage 1 of \"FluidInter\" has no \"FluidStep\" entry"},
        {"fluid steps without intervals are replaced by the copies",
         false,
         oneStage + "FluidStep = 5\n",
         {1},
         {1e-9},
         {1},
         ""},
        {"a fluid step of 0",
         false,
         oneStage + "FluidInter = 3\nFluidStep = 0\nFluidOut = 1\n",
         {3},
         {0},
         {1},
         "rezedi.call line 5: \"FluidStep\" entry 0 is not positive"},
        {"replaced stage lists leave the fluid copy checked",
         true,
         "Intervals SurfaceSync\n",
         {250},
         {},
         {},
         "rezedi.call line 1: stage 1 of \"Intervals\" has no \"Sizes\" or \"Output\" entry; "
         "every stage needs one entry of each of \"Intervals\", \"Sizes\" and \"Output\" (given: "
         "1, 0, 0); the fluid model runs on a copy of these lists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset has to come first, as it would undo the switches set next. Surface charging
        // and femRezediOn are turned on together for the case in which the stage lists are
        // replaced.
        resetRunSwitches();
        fluidOn = true;
        surfaceChargingOn = c.surfaceSynced;
        femRezediOn = c.surfaceSynced;
        femRezedi& m = read(c.text, handlers);
        EXPECT_EQ(m.fluidIntervals, c.fluidIntervals);
        EXPECT_EQ(m.fluidSizes, c.fluidSizes);
        EXPECT_EQ(m.fluidOutputs, c.fluidOutputs);
        EXPECT_EQ(m.errorFlag, !c.report.empty()) << log.text();
        if (!c.report.empty()) {
            EXPECT_TRUE(logHas(c.report)) << log.text();
        }
    }
    // The fluid lists are not used, so not checked, when the fluid model is off.
    fluidOn = false;
    // With the fluid model on, this text would be reported, since FluidInter has neither a step
    // nor an output entry beside it.
    femRezedi& off = read(oneStage + "FluidInter = 3\n", handlers);
    EXPECT_FALSE(off.errorFlag) << log.text();
    // Replaced stage lists need no stage of their own when there is no fluid model.
    surfaceChargingOn = true;
    // The same text is an error in the last case above, where the fluid model runs on a copy of
    // the lists. Here nothing uses the bare 250, so its missing size and output must pass.
    femRezediOn = true;
    femRezedi& replaced = read("Intervals SurfaceSync\n", handlers);
    EXPECT_TRUE(surfaceSync);
    EXPECT_FALSE(replaced.errorFlag) << log.text();
}

// A reader that stops at a format error runs no end step; the next model read in the same
// place must not see that reader's stage lines.
TEST_F(StageKeys, StoppedReaderLeavesNothingForTheNext) {
    CallKeyHandlers h = test::groupHandlers({addStageKeys});
    h.on("Fluid_Body", [](CallLine& l) { l.formatError("Incorrect Format: Fluid_Body (x)"); });
    // The flag is checked before the second read, because afterwards this pointer leads to the
    // second model.
    femRezedi* first = &read("Intervals = 1 2 3\nOutput = 1 1 1\n5 Fluid_Body 1 = 1\n", h);
    EXPECT_TRUE(first->errorFlag);
    femRezedi& second = read("Sizes = 1\nIntervals = 5\nOutput = 1 2\n", h);
    // Equal addresses are the condition the test rests on: only then could anything kept under the
    // model's address be found again. The three leftover intervals would supply the entry that
    // stage 2 of the second text lacks, and the report below would not come out as expected.
    EXPECT_EQ(&second, first);
    EXPECT_TRUE(logHas("rezedi.call line 3: stage 2 of \"Output\" has no \"Intervals\" or "
                       "\"Sizes\" entry"))
        << log.text();
}

// The check is a function because some keys set fields of the model and others process-wide
// switches. All the strings of logHas must be found; the error defaults to false, so only the
// faulty cases name it.
struct KeyCase {
    const char* name;
    std::string text;
    std::function<bool(const femRezedi&)> holds;
    std::vector<std::string> logHas;
    bool error = false;
};

TEST_F(StageKeys, CouplingAndFluidSolverKeys) {
    // Component numbers are given from 1 and stored from 0: with "FluidComps = 2", electron
    // component 2 is kept as 1. Without that line there is one component, so 2 is reported and the
    // stored number stays 0, although the electron model is still switched on.
    const std::vector<KeyCase> cases = {
        {"System Coupling override",
         "SyscOverride = True\nOverrideTime = 2e-6\nPICCoupleTime = 1e-3\n",
         [](const femRezedi& m) {
             return m.syscOverride && m.overrideTime == 2e-6 && m.picCoupleTime == 1e-3;
         },
         {"\n" + noticeBlock("System Couple Override"), noticeBlock("Override End Time 2e-06"),
          noticeBlock("PIC System Couple End Time 0.001")}},
        {"coupling switches",
         "SyscScalarIn = True\nSyscScalarOut = True\nSyscVectorIn = True\nSyscVectorOut = True\n",
         [](const femRezedi&) {
             // These switches belong to the process and not to the model, so only the reset before
             // each case keeps values left by an earlier one from passing here.
             return syscScalarIn && syscScalarOut && syscVectorIn && syscVectorOut;
         },
         {}},
        {"fluid cycles and switches",
         "FluidTrackConserved = True\nFluid Cycles = True\nFluid Cycles = Coupled\n"
         "Strict Cycles = True\nCoarse-Grained Chemkin = True\nPressureGrad = True\n"
         "Compressible = True\n",
         [](const femRezedi& m) {
             // The line with Coupled comes after the one with True and must not undo it, so both
             // cycle switches hold. The empty source list shows that no fluid line was taken as a
             // source.
             return fluidTrackConserved && fluidCycles && fluidCyclesCoupled && strictCycles &&
                    coarseGrainedChemkin && fluidPressureGradient && fluidCompressible &&
                    m.sourceKinds.empty();
         },
         {noticeBlock("Fluid Track Conserved Quantities"), noticeBlock("Fluid RF Averaging is On"),
          noticeBlock("Fluid RF Modeling is On"), noticeBlock("Coarse-Grained Chemkin is On"),
          noticeBlock("Fluid Solver: Pressure Gradient is On"),
          noticeBlock("Fluid Solver: Compressible")}},
        {"fluid solver values",
         "Fluid Cycle Time = 1e-7\nFluid_Max_Iterations = 30\nNonlinear Iterations = 20\n"
         "Nonlinear Tolerance = 1e-3\n",
         [](const femRezedi& m) {
             // The key "Nonlinear Tolerance" ends with the name of another key, "Tolerance", so
             // the share's own tolerance has to keep its 1e-10.
             return m.fluidCycleTime == 1e-7 && m.fluidMaxIterations == 30 &&
                    m.nonlinearIterations == 20 && m.nonlinearTolerance == 1e-3 &&
                    m.share.tolerance == 1e-10;
         },
         {}},
        {"moderated step",
         "Fluid Stabilized = Moderate 1e-9\nFluid Stabilized = True\n",
         [](const femRezedi& m) {
             // The later True ends the moderate mode but leaves the step that the first line gave.
             return !m.fluidStabilizedModerate && m.fluidModeratedStep == 1e-9 && m.fluidStabilized;
         },
         {noticeBlock("Fluid Moderated dt: 1e-09")}},
        {"moderate mode without a step",
         "Fluid Stabilized = Moderate 0\n",
         [](const femRezedi& m) {
             // A step of 0 is not taken over, so the stored step stays at -1, yet the mode is on
             // and no error is raised.
             return m.fluidStabilizedModerate && m.fluidModeratedStep == -1.0 && !m.fluidStabilized;
         },
         {}},
        {"imported rates",
         "Import Fluid Rates = True\n",
         [](const femRezedi& m) { return m.importFluidRates && !m.importFluidScattering; },
         {noticeBlock("Fluid Solver: Import Rates")}},
        {"imported scattering",
         "Import Fluid Rates = Scattering\n",
         [](const femRezedi& m) { return m.importFluidRates && m.importFluidScattering; },
         {noticeBlock("Fluid Solver: Import Scattering")}},
        {"neither form of imported rates",
         "Import Fluid Rates = False\n",
         [](const femRezedi& m) { return !m.importFluidRates && !m.importFluidScattering; },
         {}},
        {"Joule heating and Newton iterations",
         "Joule Heating = True\nNewtonIterations = True\n",
         [](const femRezedi& m) { return m.jouleHeating && !newtonIterations; },
         {noticeBlock("Fluid Solver: Joule Heating")}},
        {"electron component",
         "FluidComps = 2\nElectron Fluid Component = 2\n",
         [](const femRezedi& m) { return m.electronFluid && m.electronFluidComponent == 1; },
         {noticeBlock("Fluid Solver: Modeling Electrons")}},
        {"electron component beyond the components",
         "Electron Fluid Component = 2\n",
         [](const femRezedi& m) { return m.electronFluid && m.electronFluidComponent == 0; },
         {"rezedi.call line 1: \"Electron Fluid Component\" 2 is not a fluid component (1 to 1): "
          "Electron Fluid Component = 2"},
         true},
        {"malformed single value",
         "Fluid_Max_Iterations = lots\n",
         [](const femRezedi& m) { return m.fluidMaxIterations == 0; },
         {"rezedi.call line 1: 'lots' is not a number for \"Fluid_Max_Iterations\""},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetModelSwitches();
        // The case's text goes first, which keeps its line numbers starting at 1. The complete
        // stage after it satisfies the stage check, so an error can only come from the key under
        // test.
        femRezedi& m = read(c.text + oneStage, handlers);
        EXPECT_TRUE(c.holds(m));
        EXPECT_EQ(m.errorFlag, c.error) << log.text();
        for (const auto& s : c.logHas) {
            EXPECT_TRUE(logHas(s)) << s << "\n" << log.text();
        }
    }
}

} // namespace

namespace {

// The program's own reader holds every group: a file of all of them reads without an error.
TEST_F(StageKeys, StandardReaderTakesTheseGroups) {
    // The fluid lists are filled only for a running fluid model, and the output check below relies
    // on their being copied from the stage lists.
    fluidOn = true;
    dir.write("rezedi.call", "Intervals = 10 20\nSizes = 1e-9 1e-8\nOutput = 5 10\n"
                             "FluidComps = 2\nFluid Cycles = Coupled\nNonlinear Tolerance = 1e-3\n"
                             "Tolerance = 1e-9\nConductive Steps = 4\nAdaptMesh = True 1e-4 2 3\n"
                             "Source 1 = Coupled\nSource 2 = Heat 5\n"
                             "Body 1 = 1 1 2\n2 Fluid_Body 1 = 1 1 1 1 1 2\nInitTemp 1 = 300\n");
    femRezedi m(-1);
    m.readCall();
    EXPECT_FALSE(m.errorFlag) << log.text();
    EXPECT_EQ(m.intervals, (std::vector<int>{10, 20}));
    EXPECT_EQ(m.fluidOutputs, (std::vector<int>{5, 10}));
    EXPECT_TRUE(fluidCyclesCoupled);
    EXPECT_DOUBLE_EQ(m.nonlinearTolerance, 1e-3);
    // Both tolerance keys are in the text, so this and the check before it show that neither line
    // is taken for the other.
    EXPECT_DOUBLE_EQ(m.share.tolerance, 1e-9);
    EXPECT_EQ(m.conductiveSteps, 4);
    EXPECT_EQ(m.adaptBoundaries, (std::unordered_set<int>{2}));
    // A kind given without a number, like Coupled, is stored with the value 1, while Heat keeps
    // its 5.
    EXPECT_EQ(m.sourceKinds, (std::vector<femRezedi::KindMap>{{{"Coupled", 1}}, {{"Heat", 5}}}));
    EXPECT_EQ(m.volumeDefinitions, (std::vector<std::vector<int>>{{1, 1, 2}}));
    // The leading 2 of the Fluid_Body line is a component counted from 1, so its body is found at
    // index 1; InitTemp 1 goes to index 0 in the same way.
    EXPECT_EQ(m.fluidBodies[1].size(), 1u);
    EXPECT_EQ(m.fluidInitialValues[0], (std::vector<double>{300}));
    // A key that no group claims leaves this message in the log, so its absence shows that each
    // line of the text found a reader, including those whose values are not compared.
    EXPECT_FALSE(logHas("no reader for the key")) << log.text();
}

} // namespace
