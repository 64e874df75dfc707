// Shutdown after the loop and the two reduced runs, with recording doubles.
#include "tests/run/SequenceFixture.h"

#include "platform/sysc/SystemCoupling.h"

#include <filesystem>

using namespace kirvo;
using namespace kirvo::test;

namespace {

bool isRoot() {
    return worldRank == rootRank;
}

class Shutdown : public SequenceTest {};

} // namespace

TEST_F(Shutdown, ModelsEndInOrder) {
    models_.settings().radiationCoupled = true;
    models_.settings().adaptMesh = true;
    models_.settings().hasBarometric = true;
    surfaceChargingOn = true;
    fluidOn = true;
    picOn = true;
    elmerOut = true;
    ASSERT_FALSE(constructAndLoop().stopped);
    const std::size_t mark = models_.trace().size();
    run_.shutdownModels();
    std::vector<std::string> expected = {
        "G4Finalize",       "ReleaseRunManager", "FemExchangeReset", "SurfaceFinishSteps",
        "SurfaceExit",      "RemoveSurfShare",   "RunToEnd",         "startFinalIntegralBlock",
        "appendElmerFem 1", "writeIntegrals",    "picFinish",        "releaseModels"};
    if (!isRoot()) {
        expected = {"ReleaseRunManager", "FemExchangeReset", "SurfaceFinishSteps", "SurfaceExit",
                    "RemoveSurfShare",   "RunToEnd",         "picFinish",          "releaseModels"};
    }
    EXPECT_EQ(since(mark), expected);
    EXPECT_FALSE(femResultsStream.is_open());
    EXPECT_FALSE(radResultsStream.is_open());
    EXPECT_FALSE(spaceRezediResultsStream.is_open());
    MPI_Barrier(MPI_COMM_WORLD);
    EXPECT_TRUE(std::filesystem::exists(dir_->path() / "femREZEDI_results_final.dat"));
    EXPECT_TRUE(std::filesystem::exists(dir_->path() / "spaceREZEDI_results.dat"));
    if (isRoot()) {
        EXPECT_NE(logText().find("\nFEM Solver Exiting Correctly\n\n"), std::string::npos);
    }
}

TEST_F(Shutdown, NoFinalResultsWithoutElmerOutAndAdaptiveMeshing) {
    for (int k = 0; k < 2; ++k) {
        resetRunState();
        femRezediOn = true;
        elmerOut = k == 0;
        RecordingModels m(models_.settings());
        m.settings().adaptMesh = k == 1;
        RunSequence seq(m);
        ASSERT_FALSE(seq.construct().stopped);
        seq.timeLoop();
        seq.shutdownModels();
        EXPECT_EQ(m.count("appendElmerFem 1"), 0u);
        MPI_Barrier(MPI_COMM_WORLD);
        EXPECT_FALSE(std::filesystem::exists(dir_->path() / "femREZEDI_results_final.dat"));
        MPI_Barrier(MPI_COMM_WORLD);
    }
}

TEST_F(Shutdown, SurfaceOnlyRun) {
    femRezediOn = false;
    surfaceChargingOn = true;
    verbose = 1;
    ASSERT_FALSE(run_.surfaceOnlyRun().stopped);
    EXPECT_EQ(models_.trace(),
              (std::vector<std::string>{"createStandaloneG4Control", "SurfaceInit",
                                        "FemExchangeReset", "SurfaceFinishSteps", "SurfaceExit"}));
    const std::string log = logText();
    EXPECT_EQ(log.find("FEM Solver Exiting Correctly"), std::string::npos);
    if (isRoot()) {
        const std::size_t aa = log.find("SubTest AA103");
        const std::size_t b = log.find("Main Test B104");
        EXPECT_LT(log.find("Main Test A103"), aa);
        EXPECT_LT(aa, log.find("Main Test A104"));
        EXPECT_NE(b, std::string::npos);
    }
}

TEST_F(Shutdown, SurfaceOnlyRunStopsOnTheRootsSurfaceCheck) {
    femRezediOn = false;
    surfaceChargingOn = true;
    models_.settings().surfaceInitFailsOn = 0;
    const RunStop s = run_.surfaceOnlyRun();
    EXPECT_TRUE(s.stopped);
    EXPECT_EQ(s.lines, std::vector<std::string>{"Surface Charging Files Quality Checks Failed"});
    EXPECT_EQ(models_.count("SurfaceFinishSteps"), 0u);
}

TEST_F(Shutdown, RunWithoutAnyModelDoesNothingButRegisterTheMesh) {
    femRezediOn = false;
    ASSERT_FALSE(run_.surfaceOnlyRun().stopped);
    EXPECT_TRUE(models_.trace().empty());
}

// Without the FEM model there is no mesh: the participant gets the empty mesh, and the log says
// so.
TEST_F(Shutdown, SurfaceOnlyParticipantRegistersAnEmptyMesh) {
    femRezediOn = false;
    becomeParticipant("record sysc.record\nstep 1e-6\n");
    ASSERT_FALSE(run_.surfaceOnlyRun().stopped);
    EXPECT_TRUE(scNodeCoordinates.empty());
    EXPECT_TRUE(scElementTypes.empty());
    if (isRoot()) {
        EXPECT_NE(logText().find("System Coupling: this run has no FEM model; an empty volume "
                                 "mesh is registered"),
                  std::string::npos);
    }
    systemCoupling->disconnect();
    const std::string rec = readFile(dir_->path() / ("sysc.record." + std::to_string(worldRank)));
    EXPECT_NE(rec.find("registerVolumeMeshAccess\ndisconnect mpi active\n"), std::string::npos)
        << rec;
}

TEST_F(Shutdown, ObjectCastBuildsOnlyTheSurfaceExport) {
    objectCast = true;
    ASSERT_FALSE(run_.objectCastRun().stopped);
    EXPECT_EQ(models_.trace(),
              (std::vector<std::string>{"createStandaloneG4Control", "SurfaceStart"}));
    RecordingModels m;
    m.settings().missing[BuildPoint::ObjectCastRun] = "the export";
    RunSequence seq(m);
    const RunStop s = seq.objectCastRun();
    EXPECT_TRUE(s.stopped);
    EXPECT_TRUE(m.trace().empty());
}
