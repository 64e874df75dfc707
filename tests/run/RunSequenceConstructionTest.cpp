// The construction sequence with recording doubles: order, conditions, process roles, the
// stops and the result files.
#include "tests/run/SequenceFixture.h"

#include "platform/sysc/SystemCoupling.h"

#include <filesystem>

using namespace kirvo;
using namespace kirvo::test;

namespace {

// Only the root writes the log text and holds the integral streams these tests look at, so those
// checks sit behind this test, while traces and stops are compared on every process.
bool isRoot() {
    return worldRank == rootRank;
}

class Construction : public SequenceTest {};

} // namespace

// The whole trace is compared, not a selection, so a new recorded call in construct makes this
// test fail until the list is extended. setSolveCount 0 is expected twice, once before the model
// is set and once as the last call.
TEST_F(Construction, QuasistaticOrderOnEveryProcess) {
    const RunStop s = run_.construct();
    ASSERT_FALSE(s.stopped);
    const std::vector<std::string> expected = {
        "createModel",     "clearLorenzGauge",        "createStepper QS", "setSubSolves 1",
        "setSolveCount 0", "setGlobalModel",          "createG4Control",  "readCall",
        "SetupMesh",       "InitialMatrices",         "UpdateSources",    "BuildMatrices",
        "AttachRezedi",    "GeneralBoundaryChecks 0", "writePreResults",  "setSolveCount 0"};
    EXPECT_EQ(models_.trace(), expected);
    const std::string log = logText();
    if (isRoot()) {
        EXPECT_NE(
            log.find(std::string(starLine) + "\nUsing Quasistatic Solver\n" + starLine + "\n\n"),
            std::string::npos)
            << log;
        EXPECT_NE(log.find("femRezedi::BuildMatrices()\n\n"), std::string::npos);
    }
    // The transport arrays are globals that construct fills. They are compared outside the root
    // branch, so each process must hold the full node, element and area data.
    EXPECT_EQ(transportNodes, models_.settings().nodes);
    EXPECT_EQ(transportElements, models_.settings().elements);
    EXPECT_EQ(transportElementAreas[2], models_.settings().areas[2]);
}

// Quasistatic: two integral files, as RezediIntegral.dat and TransportIntegral.dat; full wave:
// all eleven. radREZEDI_results.dat without radiation coupling only in a one-process run.
TEST_F(Construction, IntegralFilesFollowTheStepper) {
    // The files list serves two checks: its length is the number of streams open on the root, and
    // each of its names must exist on disk.
    struct Case {
        bool fullWave;
        std::vector<std::string> files;
    };
    const std::vector<Case> cases = {
        {false, {"RezediIntegral.dat", "TransportIntegral.dat"}},
        {true,
         {"JxIntegralIn.dat", "JyIntegralIn.dat", "JzIntegralIn.dat", "JxIntegralOut.dat",
          "JyIntegralOut.dat", "JzIntegralOut.dat", "JxIntegralTotal.dat", "JyIntegralTotal.dat",
          "JzIntegralTotal.dat", "RezediIntegral.dat", "TransportIntegral.dat"}}};
    for (const Case& c : cases) {
        // The run state is global and outlives a RunSequence, so each case resets it first and
        // switches femRezediOn on afterwards.
        resetRunState();
        femRezediOn = true;
        // The directory is emptied so that a file left by the preceding case cannot satisfy an
        // existence check. The second case opens eleven files, two of which have the same names as
        // in the first.
        if (isRoot()) {
            for (const auto& e : std::filesystem::directory_iterator(dir_->path())) {
                std::filesystem::remove(e.path());
            }
        }
        // No process may start constructing while the root is still deleting, or a newly created
        // file could be removed.
        MPI_Barrier(MPI_COMM_WORLD);
        RecordingModels m(models_.settings());
        m.settings().fullWave = c.fullWave;
        RunSequence seq(m);
        ASSERT_FALSE(seq.construct().stopped);
        // Streams are counted by is_open, so the expected numbers on the root are 2 for
        // quasistatic and 11 for full wave. Elsewhere none may be open, although the files are
        // visible to every process.
        std::size_t open = 0;
        for (const auto& s : integralStreams) {
            open += s.is_open() ? 1 : 0;
        }
        EXPECT_EQ(open, isRoot() ? c.files.size() : 0u) << c.fullWave;
        EXPECT_EQ(m.count(c.fullWave ? "setSubSolves 2" : "setSubSolves 1"), 1u);
        EXPECT_EQ(m.count("clearLorenzGauge"), c.fullWave ? 0u : 1u);
        // The root creates the files but every process looks for them, so all wait here until the
        // root has finished construct.
        MPI_Barrier(MPI_COMM_WORLD);
        for (const auto& f : c.files) {
            EXPECT_TRUE(std::filesystem::exists(dir_->path() / f)) << f;
        }
        EXPECT_TRUE(std::filesystem::exists(dir_->path() / "femREZEDI_results.dat"));
        EXPECT_EQ(std::filesystem::exists(dir_->path() / "radREZEDI_results.dat"), worldSize == 1);
        // The condition bites only in the quasistatic case, where a full-wave file must be absent.
        // With fullWave set the right-hand side is false and the line passes.
        EXPECT_FALSE(std::filesystem::exists(dir_->path() / "JxIntegralIn.dat") && !c.fullWave);
        // Holds the root back from emptying the directory for the next case until the other
        // processes have finished their existence checks.
        MPI_Barrier(MPI_COMM_WORLD);
    }
}

TEST_F(Construction, PlannedSubIterations) {
    struct Case {
        bool coupled;
        long long expected;
    };
    // Without coupling the plan is the sum of the intervals, 10 + 20 = 30. With coupled fluid
    // cycles it is multiplied by the iteration limit and by the sum of the fluid intervals: 30 * 3
    // * (4 + 6) = 900.
    for (const Case c : {Case{false, 30}, Case{true, 900}}) {
        resetRunState();
        femRezediOn = true;
        RecordingModels m(models_.settings());
        m.settings().stages = {{10, 20}, {1e-9, 1e-8}, {5, 10}};
        m.settings().fluidCyclesCoupled = c.coupled;
        m.settings().fluidMaxIterations = 3;
        m.settings().fluidIntervals = {4, 6};
        elmerOut = true;
        RunSequence seq(m);
        ASSERT_FALSE(seq.construct().stopped);
        EXPECT_EQ(plannedSubIterations, c.expected);
        // The planned number is also the argument of the Elmer call, so the recorded entry carries
        // it and a wrong number gives a count of 0.
        EXPECT_EQ(m.count("writeElmerFem " + std::to_string(c.expected)), 1u);
    }
}

// Sources that are a per-step task skip the set-up source update.
TEST_F(Construction, PerStepSourcesSkipTheSetupUpdate) {
    // Pass 0 has no per-step source and is the control that expects one update. Passes 1 to 3 each
    // switch on a single kind, so a kind that construct overlooks shows up by its k.
    for (int k = 0; k < 4; ++k) {
        RecordingModels m(models_.settings());
        m.settings().hasSurfRezedi = k == 1;
        m.settings().hasBarometric = k == 2;
        m.settings().hasNonlinear = k == 3;
        RunSequence seq(m);
        ASSERT_FALSE(seq.construct().stopped);
        EXPECT_EQ(m.count("UpdateSources"), k == 0 ? 1u : 0u) << k;
        // The reset stands at the end of the pass because the first pass runs on the state the
        // fixture has set up.
        resetRunState();
        femRezediOn = true;
    }
}

TEST_F(Construction, AdaptiveMeshingOffUnderFemSurfaceCharging) {
    {
        // First the counterpart: without surface charging the mesh is adapted, and the power
        // boundary values are resized after that but before the initial matrices are built.
        models_.settings().adaptMesh = true;
        models_.settings().hasPowerBoundary = true;
        ASSERT_FALSE(run_.construct().stopped);
        const auto t = models_.filtered(
            {"SetupMesh", "AdaptMesh", "resizePowerBoundaryValues", "InitialMatrices"});
        EXPECT_EQ(t, (std::vector<std::string>{"SetupMesh", "AdaptMesh",
                                               "resizePowerBoundaryValues", "InitialMatrices"}));
    }
    resetRunState();
    femRezediOn = true;
    surfaceChargingOn = true;
    femSurfaceCharging = true;
    RecordingModels m(models_.settings());
    m.settings().adaptMesh = true;
    RunSequence seq(m);
    // The captured log still holds the first run's text. Clearing it makes sure the message found
    // below comes from the second run.
    capture_->clear();
    ASSERT_FALSE(seq.construct().stopped);
    EXPECT_EQ(m.count("clearAdaptMesh"), 1u);
    EXPECT_EQ(m.count("AdaptMesh"), 0u);
    EXPECT_EQ(m.count("SurfaceChargingLayers"), 1u);
    EXPECT_EQ(m.count("RebuildAfterLayers"), 1u);
    if (isRoot()) {
        EXPECT_NE(logText().find(std::string(starLine) + "\nAdaptive Meshing Off\n"),
                  std::string::npos);
    }
}

// With surfaceSync the stage lists become the root's surface steps, one interval each, with
// the surface write interval as the output interval, on every process.
TEST_F(Construction, SurfaceSyncReplacesTheStageLists) {
    surfaceChargingOn = true;
    surfaceWriteInterval = 3;
    models_.settings().surfaceSync = true;
    // Only the root gets the step lengths. The other processes can match the lists below only if
    // construct passes them on from the root.
    if (isRoot()) {
        models_.settings().surfaceStepLengths = {1e-6, 2e-6, 3e-6, 4e-6, 5e-6};
    }
    ASSERT_FALSE(run_.construct().stopped);
    const StageLists l = models_.stageLists();
    EXPECT_EQ(l.intervals, (std::vector<int>{1, 1, 1, 1, 1}));
    EXPECT_EQ(l.sizes, (std::vector<double>{1e-6, 2e-6, 3e-6, 4e-6, 5e-6}));
    EXPECT_EQ(l.outputs, (std::vector<int>{3, 3, 3, 3, 3}));
    // The planned count follows from the replaced lists: five entries of one interval each give 5.
    EXPECT_EQ(plannedSubIterations, 5);
    if (isRoot()) {
        EXPECT_NE(logText().find("Synchronizing Surface Charging and FEM Time Steps"),
                  std::string::npos);
    }
}

TEST_F(Construction, TransportBroadcastOnlyWhenAProcessIsOffTheHost) {
    ASSERT_FALSE(run_.construct().stopped);
    EXPECT_EQ(logText().find("Using Broadcast for Transport"), std::string::npos);
    EXPECT_EQ(models_.count("setTransportBroadcast"), 0u);
    if (worldSize > 1) {
        resetRunState();
        femRezediOn = true;
        const auto saved = hostRanks;
        // Each process shortens its own list, so one rank is missing from the host's ranks. This
        // imitates a process on another machine without needing one.
        hostRanks.pop_back();
        RecordingModels m(models_.settings());
        RunSequence seq(m);
        capture_->clear();
        ASSERT_FALSE(seq.construct().stopped);
        hostRanks = saved;
        EXPECT_EQ(m.count("setTransportBroadcast"), 1u);
        if (isRoot()) {
            EXPECT_NE(logText().find("Using Broadcast for Transport"), std::string::npos);
        }
    }
}

TEST_F(Construction, RadiationCouplingAndSurfaceShares) {
    models_.settings().radiationCoupled = true;
    // Bodies are numbered by their position, counted from 1, not by their first entry. The second
    // entry is the material number, also counted from 1: body 1 takes material 2, body 2 takes
    // material 1, and body 3 has no second entry.
    models_.settings().bodies = {{1, 2}, {3, 1, 4}, {5}};
    models_.settings().materialRows = {{1.0, 2.0, 3.0, 4.0, 5.0, 6.0}, {7.0, 8.0, 9.0}};
    surfaceChargingOn = true;
    picOn = true;
    ASSERT_FALSE(run_.construct().stopped);
    EXPECT_TRUE(radiationCoupled);
    EXPECT_EQ(models_.count("createExtract"), 0u);
    EXPECT_EQ(models_.count("UpdateSources"), 0u);
    // The filter takes bare call names, but the entries it returns keep their arguments, as the
    // setSurfaceShareInfo entry shows.
    const auto t =
        models_.filtered({"G4Initialize", "CreateResultShare", "SizeResults", "AttachResultShare",
                          "setSurfaceShareInfo", "CreateSurfShare", "AttachSurfShare"});
    const int n = static_cast<int>(models_.settings().nodes.size());
    EXPECT_EQ(t, (std::vector<std::string>{"G4Initialize", "CreateResultShare", "SizeResults",
                                           "AttachResultShare",
                                           "setSurfaceShareInfo " + std::to_string(n) + " 0",
                                           "CreateSurfShare", "AttachSurfShare"}));
    EXPECT_EQ(bodyMaterialNumbers, (std::map<int, int>{{1, 2}, {2, 1}}));
    // Built from the first three numbers of the material row in the order third, first, first,
    // second. Material 2 is 7, 8, 9 and gives 9, 7, 7, 8; numbers after the third, as in row 1,
    // are not used.
    EXPECT_EQ(bodyMaterialValues.at(1), (std::array<double, 4>{9.0, 7.0, 7.0, 8.0}));
    EXPECT_EQ(bodyMaterialValues.at(2), (std::array<double, 4>{3.0, 1.0, 1.0, 2.0}));
    // A body without a material gets no entry at all rather than one with zeros, and the run goes
    // on with a message in the log.
    EXPECT_EQ(bodyMaterialValues.count(3), 0u);
    if (isRoot()) {
        EXPECT_NE(logText().find("Body 3 of rezedi.call names no material"), std::string::npos);
    }
}

TEST_F(Construction, ParticlesWithoutRadiationGetTheTransportInput) {
    picOn = true;
    fluidOn = true;
    fluidPicCoupled = true;
    dischargeOn = true;
    elmerOut = true;
    ASSERT_FALSE(run_.construct().stopped);
    // With particles on and radiation coupling off, the extract is created before BuildMatrices.
    // The radiation test above expects no createExtract although particles are on there too.
    EXPECT_TRUE(extractForPic);
    const auto t =
        models_.filtered({"createFluid", "createExtract", "BuildMatrices", "createDischargePath",
                          "createPic", "picSetStepper", "picSetFluid", "copyPicEnvironmentsToFluid",
                          "CreateReactor", "picInitialize", "writeElmerPic"});
    EXPECT_EQ(t, (std::vector<std::string>{"createFluid", "createExtract", "BuildMatrices",
                                           "createDischargePath", "createPic", "picSetStepper",
                                           "picSetFluid", "copyPicEnvironmentsToFluid",
                                           "CreateReactor", "picInitialize", "writeElmerPic 1"}));
}

// Every check that ends the run ends it on every process, also when only one process fails.
TEST_F(Construction, FailedChecksStopEveryProcess) {
    // In a one-process run this is 0, so the cases for the last rank then fail on the root itself.
    const int last = worldSize - 1;
    struct Case {
        const char* what;
        // A pointer to member selects which of the double's failure settings a case uses, so one
        // loop body serves all the checks.
        int DoubleSettings::*failOn;
        int rank;
        bool stops;
        std::vector<std::string> lines;
        // A recorded call that comes later in the sequence than the failing check. Its count must
        // be 0 on every process, including those whose own check passed.
        const char* notReached;
    };
    const std::vector<Case> cases = {
        {"mesh, last rank",
         &DoubleSettings::setupMeshFailsOn,
         last,
         true,
         {"femRezedi Files Quality Checks Failed"},
         "InitialMatrices"},
        {"surface, root",
         &DoubleSettings::surfaceInitFailsOn,
         0,
         true,
         {"Surface Charging Files Quality Checks Failed"},
         "WakeReduce"},
        {"surface-charging layers, last rank",
         &DoubleSettings::layersFailOn,
         last,
         true,
         {"femRezedi Surface Charging Layers Failed"},
         "writePreResults"},
        {"boundary, root",
         &DoubleSettings::boundaryChecksFailOn,
         0,
         true,
         {"femRezedi Boundary Checks Failed"},
         "writePreResults"},
        {"PIC volumes, last rank",
         &DoubleSettings::picVolumeFailsOn,
         last,
         true,
         {"PIC Volume Definition Check Failed", "Please check rezedi.call format"},
         "CreateReactor"},
        {"reactor, last rank",
         &DoubleSettings::reactorFailsOn,
         last,
         true,
         {"Fluid Files Quality Checks Failed"},
         "writePreResults"},
    };
    for (const Case& c : cases) {
        resetRunState();
        femRezediOn = true;
        // All models are switched on in every case, so that each check is reached and only the
        // selected one fails.
        surfaceChargingOn = true;
        femSurfaceCharging = true;
        picOn = true;
        fluidOn = true;
        RecordingModels m(models_.settings());
        // The member access binds before the pointer-to-member operator, so this sets the field of
        // m's settings that failOn points to. The value is the rank that is to fail.
        m.settings().*c.failOn = c.rank;
        RunSequence seq(m);
        const RunStop s = seq.construct();
        EXPECT_EQ(s.stopped, c.stops) << c.what;
        // The lines are compared on every process, so a process that did not fail must still
        // return the same text as the one that did.
        EXPECT_EQ(s.lines, c.lines) << c.what;
        EXPECT_EQ(m.count(c.notReached), 0u) << c.what;
    }
    // The surface input is judged by the root alone.
    if (worldSize > 1) {
        resetRunState();
        femRezediOn = true;
        surfaceChargingOn = true;
        RecordingModels m(models_.settings());
        // The last rank is not the root here, so its failure must be ignored. With one process it
        // would be the root, and the run would rightly stop.
        m.settings().surfaceInitFailsOn = last;
        RunSequence seq(m);
        EXPECT_FALSE(seq.construct().stopped);
    }
}

TEST_F(Construction, StageListsTheLoopCannotUseAreRefused) {
    struct Case {
        StageLists lists;
        std::vector<std::string> lines;
    };
    // The interval list sets the number of stages, and the other two lists must match its length.
    // The entry number in the first message counts from 1, so the 0 in second place is reported as
    // entry 2.
    const std::vector<Case> cases = {
        {{{3, 2}, {1e-6, 2e-6}, {2, 0}},
         {"rezedi.call: entry 2 of \"Output\" is 0", "An output interval must not be 0."}},
        {{{3, 2}, {1e-6}, {2, 1}},
         {"rezedi.call: \"Sizes\" has 1 entries, \"Intervals\" 2",
          "Give one step length per stage."}},
        {{{3, 2}, {1e-6, 1e-6}, {2}},
         {"rezedi.call: \"Output\" has 1 entries, \"Intervals\" 2",
          "Give one output interval per stage."}},
    };
    for (const Case& c : cases) {
        resetRunState();
        femRezediOn = true;
        RecordingModels m(models_.settings());
        m.settings().stages = c.lists;
        RunSequence seq(m);
        const RunStop s = seq.construct();
        EXPECT_TRUE(s.stopped);
        EXPECT_EQ(s.lines, c.lines);
        EXPECT_EQ(m.count("writePreResults"), 0u);
    }
    // An empty list is a run of no steps, unless the steps come from System Coupling.
    resetRunState();
    femRezediOn = true;
    {
        RecordingModels m(models_.settings());
        m.settings().stages = {};
        RunSequence seq(m);
        EXPECT_FALSE(seq.construct().stopped);
    }
    resetRunState();
    femRezediOn = true;
    becomeParticipant("step 1e-6\n");
    RecordingModels m(models_.settings());
    m.settings().stages = {};
    RunSequence seq(m);
    const RunStop s = seq.construct();
    EXPECT_TRUE(s.stopped);
    EXPECT_EQ(s.lines, (std::vector<std::string>{"rezedi.call: \"Output\" has no entry",
                                                 "A run with System Coupling needs one."}));
    // The empty list must be refused before the coupling is initialized, so the stop leaves the
    // service untouched.
    EXPECT_FALSE(systemCoupling->isInitialized());
}

TEST_F(Construction, AModelTheBuildLacksStopsAtItsBuildPoint) {
    struct Case {
        BuildPoint point;
        // The last call the trace may hold when construct stops. An empty string means that
        // nothing was called at all.
        const char* lastCall;
    };
    for (const Case c :
         {Case{BuildPoint::BeforeModel, ""}, Case{BuildPoint::AfterModel, "createModel"},
          Case{BuildPoint::AfterReadCall, "readCall"}}) {
        RecordingModels m(models_.settings());
        m.settings().missing[c.point] = "the test model";
        RunSequence seq(m);
        const RunStop s = seq.construct();
        EXPECT_TRUE(s.stopped);
        EXPECT_EQ(s.lines, missingModelLines("the test model"));
        // Calling back on an empty vector is undefined, so an empty trace is turned into an empty
        // string first.
        EXPECT_EQ(m.trace().empty() ? std::string() : m.trace().back(), c.lastCall);
    }
    EXPECT_EQ(missingModelLines("X")[0], "This build of KIRVO-Rezedi does not include X.");
}

TEST_F(Construction, VerboseMarkersInOrder) {
    verbose = 1;
    surfaceChargingOn = true;
    picOn = true;
    fluidOn = true;
    // Every process constructs before the others leave the test, since only the root's log is read
    // below.
    ASSERT_FALSE(run_.construct().stopped);
    if (!isRoot()) {
        return;
    }
    const std::string log = logText();
    const std::vector<std::string> markers = {
        "Main Test A101",  "SubTest AB101",   "SubTest AB102",  "SubTest AB103",  "SubTest AB104",
        "SubTest AB105",   "SubTest AB106",   "SubTest AB107",  "SubTest AB108",  "SubTest AB109",
        "SubTest AB110",   "SubTest AB112",   "SubTest AB113",  "SubTest AB114",  "SubTest AB115",
        "SubTest AB116",   "SubTest AB117",   "SubTest AB118",  "Main Test A102", "Main Test A103",
        "SubTest AA101",   "SubTest AA102",   "Main Test A104", "Main Test A105", "Main Test B101",
        "Main Test B102",  "Main Test B103",  "Main Test B104", "Surf Test C109", "Surf Test C115",
        "Main Test B106",  "Main Test B107",  "Main Test B108", "PIC Test D101",  "PIC Test D104",
        "Fluid Test E101", "Fluid Test E103", "Main Test B109", "Main Test B110", "Main Test B112",
        "Main Test B114",  "PIC Test D105",   "Main Test B115", "Main Test B116", "Main Test B117",
        "Main Test B118",  "Main Test B119"};
    std::size_t at = 0;
    for (const auto& mk : markers) {
        // Each search starts at the previous hit, so a marker that appears too early is not found.
        // Other log text may stand between markers, and the newline keeps a marker from matching
        // the beginning of a longer one.
        const std::size_t found = log.find(mk + "\n", at);
        // This has to end the test at once: a failed search returns npos, and starting from there
        // every later marker would be reported missing too.
        ASSERT_NE(found, std::string::npos) << mk;
        at = found;
    }
}
