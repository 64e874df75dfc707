// The surface-charging driver over a strip deck: the clock follows the stepped object, the
// boundary potentials reach every process (shared vector or broadcast), an unpublished
// boundary reads 0 with a message, a call past the end of the table writes nothing more, the
// results follow the output interval, and the shared vector is gone after the run.
#include "model/ModelState.h"
#include "radiation/G4Control.h"
#include "run/RunState.h"
#include "run/SharedMemoryNames.h"
#include "surface/SurfaceState.h"
#include "tests/harness/TestSupport.h"
#include "tests/numerics/NumericsTestSupport.h"
#include "tests/surface/SurfaceDeck.h"
#include "tests/surface/SurfaceTestSupport.h"

#include <gtest/gtest.h>
#include <mpi.h>

#include <boost/interprocess/shared_memory_object.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

using namespace kirvo;
using namespace kirvo::test;

namespace {

const char* const fourSteps = "First Step 0.001\nMax Step 0.01\nN S 4\nT T 0.004\n"
                              "Intensity = 0.0 Time = 0 numS = 4 Sun = 0 0 1\n"
                              "Direct 100 1e-10 0 2\n";

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) {
        ++n;
    }
    return n;
}

double rootValue(double v) {
    MPI_Bcast(&v, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    return v;
}

bool everywhere(bool ok) {
    int flag = ok ? 1 : 0;
    MPI_Allreduce(MPI_IN_PLACE, &flag, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    return flag == 1;
}

// Program-wide switches the driver reads, restored afterwards.
class DriverSwitches {
public:
    DriverSwitches()
        : fem_(femRezediOn), interval_(surfaceWriteInterval), model_(surfaceModelCount) {
        resetSurfaceState();
        surfaceModelCount = 0;
    }
    ~DriverSwitches() {
        femRezediOn = fem_;
        surfaceWriteInterval = interval_;
        surfaceModelCount = model_;
        resetSurfaceState();
        removeShareSegments();
    }
    DriverSwitches(const DriverSwitches&) = delete;
    DriverSwitches& operator=(const DriverSwitches&) = delete;

private:
    SurfaceSwitches surface_;
    bool fem_;
    int interval_;
    int model_;
};

bool shareExists() {
    const std::string path = "/dev/shm/" + sharedMemoryNames().byInitialName("str_s");
    return std::filesystem::exists(path);
}

} // namespace

TEST(SurfaceDriverMpi, StepsPublishBoundaryPotentialsAndStopAtTheTableEnd) {
    for (const bool broadcast : {false, true}) {
        SCOPED_TRACE(broadcast);
        const DriverSwitches keep;
        femRezediOn = true;
        surfaceWriteInterval = 1;
        const ScopedWorkDir dir(true);
        const ScopedLogCapture log;
        // Boundary 3 on the aluminium pair, 7 on the Kapton ones.
        writeStripDeck(dir, 4, fourSteps, {{3, 7, 7, 7}, {}, {}});
        MPI_Barrier(MPI_COMM_WORLD);
        {
            G4Control g;
            g.useBroadcast = broadcast;
            ASSERT_TRUE(g.SurfaceInit()) << log.text();
            SurfacePotentials& w = *g.wholeVehicleSurface;
            EXPECT_TRUE(g.chassisSurfaces.empty());
            EXPECT_FALSE(sharedSurfaceMatrix);
            EXPECT_TRUE(wholeVehicleMatrices);
            ASSERT_EQ(w.stepSizes.size(), 4u);
            EXPECT_EQ(g.surfaceTime, w.stepSizes[0]);
            EXPECT_EQ(g.coupledBoundaryCount, 2);
            g.CreateSurfShare();
            MPI_Barrier(MPI_COMM_WORLD);
            g.AttachSurfShare();
            EXPECT_EQ(shareExists(), true);

            for (int step = 0; step < 4; ++step) {
                g.SurfaceStep();
                // The clock is the stepped object's, whatever halving the step took.
                EXPECT_EQ(g.surfaceTime, rootValue(w.illumination.time)) << step;
                EXPECT_EQ(g.surfaceStepIndex, step + 1);
                // Index 2 is boundary 3 (entry 0), index 6 boundary 7 (entry 1): the means of
                // their elements on the root, read alike on every process.
                double mean3 = 0.0, mean7 = 0.0;
                if (worldRank == rootRank) {
                    for (int e = 0; e < 8; ++e) {
                        const double v = w.elementPotentials[static_cast<std::size_t>(w.meshToSolver.at(e))];
                        (e < 2 ? mean3 : mean7) += v / (e < 2 ? 2.0 : 6.0);
                    }
                }
                const double got3 = g.SurfNodePotential(2);
                const double got7 = g.SurfNodePotential(6);
                EXPECT_NEAR(got3, rootValue(mean3), 1e-12 * std::fabs(rootValue(mean3))) << step;
                EXPECT_NEAR(got7, rootValue(mean7), 1e-12 * std::fabs(rootValue(mean7))) << step;
                EXPECT_NE(got3, got7);
            }
            // A boundary without surface elements is not given another one's potential.
            EXPECT_EQ(g.SurfNodePotential(4), 0.0);
            EXPECT_NE(log.text().find("sizing issue 4"), std::string::npos);
            EXPECT_EQ(g.shareIndex.count(4), 0u);

            // Past the end: no step, no block, and the clock ends run control's loop.
            MPI_Barrier(MPI_COMM_WORLD);
            const int blocks = countOf(readFile("kirvoSURF_results.dat"), "Current time:");
            const int reports = countOf(log.text(), "Simulation Update");
            g.SurfaceStep();
            EXPECT_EQ(g.surfaceTime, 1e20);
            EXPECT_EQ(countOf(log.text(), "Simulation Update"), reports);
            g.SurfaceFinishSteps();
            g.SurfaceExit();
            if (worldRank == rootRank) {
                EXPECT_EQ(blocks, 4);
                EXPECT_EQ(countOf(readFile("kirvoSURF_results.dat"), "Current time:"), 4);
                EXPECT_NE(log.text().find("Surface Charging Exiting Correctly"), std::string::npos);
            }
            MPI_Barrier(MPI_COMM_WORLD);
            g.RemoveSurfShare();
            MPI_Barrier(MPI_COMM_WORLD);
            EXPECT_TRUE(everywhere(!shareExists()));
            EXPECT_EQ(g.SurfNodePotential(2), 0.0);
        }
    }
}

TEST(SurfaceDriverMpi, WithoutTheFemModelTheFinishTakesEveryStepAtTheInterval) {
    const DriverSwitches keep;
    femRezediOn = false;
    surfaceWriteInterval = 3;
    const ScopedWorkDir dir(true);
    const ScopedLogCapture log;
    writeStripDeck(dir, 4, fourSteps);
    MPI_Barrier(MPI_COMM_WORLD);
    {
        G4Control g;
        ASSERT_TRUE(g.SurfaceInit()) << log.text();
        g.SurfaceFinishSteps();
        EXPECT_EQ(g.surfaceStepIndex, 4);
        double taken = 0.0;
        for (double dt : g.wholeVehicleSurface->stepSizes) {
            taken += dt;
        }
        EXPECT_NEAR(rootValue(g.wholeVehicleSurface->illumination.time), taken, 1e-15);
        g.SurfaceExit();
        // Results after steps 0 and 3; no shared vector without the FEM model.
        if (worldRank == rootRank) {
            EXPECT_EQ(countOf(readFile("kirvoSURF_results.dat"), "Current time:"), 2);
        }
        EXPECT_FALSE(g.surfShareReady);
        EXPECT_EQ(g.SurfNodePotential(0), 0.0);
        EXPECT_EQ(log.text().find("sizing issue"), std::string::npos);
    }
}

TEST(SurfaceDriverMpi, SeparateChassisStepInTheirOwnObjects) {
    const DriverSwitches keep;
    femRezediOn = false;
    surfaceWriteInterval = 1;
    // "SharedSurfaceMatrix = False" clears both.
    sharedSurfaceMatrix = false;
    wholeVehicleMatrices = false;
    const ScopedWorkDir dir(true);
    const ScopedLogCapture log;
    // Chassis 1: pairs 0 and 1 (aluminium, Kapton); chassis 2: pairs 2 (aluminium) and 3.
    writeStripDeck(dir, 4, fourSteps, {{}, {1, 1, 2, 2}, {1, 0, 1, 0}});
    MPI_Barrier(MPI_COMM_WORLD);
    {
        G4Control g;
        ASSERT_TRUE(g.SurfaceInit()) << log.text();
        ASSERT_EQ(g.chassisSurfaces.size(), 2u);
        EXPECT_FALSE(wholeVehicleMatrices);
        EXPECT_EQ(g.chassisSurfaces[0]->chassisIndex, 0);
        EXPECT_EQ(g.chassisSurfaces[1]->chassisIndex, 1);
        // The whole-vehicle object keeps its element count for the particle model.
        EXPECT_EQ(g.elementRecordCount, 8);
        for (int step = 0; step < 2; ++step) {
            g.SurfaceStep();
            EXPECT_EQ(g.surfaceTime, rootValue(g.chassisSurfaces[0]->illumination.time));
        }
        g.SurfaceFinishSteps();
        EXPECT_EQ(g.surfaceStepIndex, 4);
        if (worldRank == rootRank) {
            // The whole vehicle received the chassis results, and both chassis charged.
            for (const auto& c : g.chassisSurfaces) {
                EXPECT_TRUE(std::isfinite(c->groundPotential));
                EXPECT_NE(c->groundPotential, 0.0);
            }
            EXPECT_EQ(countOf(readFile("kirvoSURF_results.dat"), "Current time:"), 4);
        }
        g.SurfaceExit();
        EXPECT_TRUE(g.chassisSurfaces.empty());
    }
}

TEST(SurfaceDriverMpi, JointChassisStepTogetherInTheWholeVehicle) {
    const DriverSwitches keep;
    femRezediOn = false;
    surfaceWriteInterval = 1;
    sharedSurfaceMatrix = true;
    wholeVehicleMatrices = true;
    const ScopedWorkDir dir(true);
    const ScopedLogCapture log;
    writeStripDeck(dir, 4, fourSteps, {{}, {1, 1, 2, 2}, {1, 0, 1, 0}});
    MPI_Barrier(MPI_COMM_WORLD);
    {
        G4Control g;
        ASSERT_TRUE(g.SurfaceInit()) << log.text();
        EXPECT_TRUE(g.chassisSurfaces.empty());
        EXPECT_TRUE(sharedSurfaceMatrix);
        g.SurfaceStep();
        g.SurfaceFinishSteps();
        EXPECT_EQ(g.surfaceStepIndex, 4);
        const SurfacePotentials& w = *g.wholeVehicleSurface;
        if (worldRank == rootRank) {
            ASSERT_EQ(w.chassisGround.size(), 2u);
            ASSERT_EQ(w.chassisGroundChange.size(), 2u);
            for (double v : w.chassisGround) {
                EXPECT_TRUE(std::isfinite(v));
                EXPECT_NE(v, 0.0);
            }
            const std::string results = readFile("kirvoSURF_results.dat");
            EXPECT_EQ(countOf(results, "Current time:"), 4);
            // One status report per chassis and step.
            EXPECT_EQ(countOf(log.text(), "Chassis 2/2"), 4);
        }
        g.SurfaceExit();
    }
}

// Under FEM surface charging every field process spreads the element currents into its own
// sources: after each step all hold the root's, the ground's last.
TEST(SurfaceDriverMpi, FemSurfaceChargingGivesEveryProcessTheRootsCurrents) {
    const DriverSwitches keep;
    struct FemCharging {
        FemCharging() { femSurfaceCharging = true; }
        ~FemCharging() { femSurfaceCharging = false; }
    } charging;
    femRezediOn = true;
    const ScopedWorkDir dir(true);
    const ScopedLogCapture log;
    writeStripDeck(dir, 4, fourSteps, {{3, 7, 7, 7}, {}, {}});
    MPI_Barrier(MPI_COMM_WORLD);
    {
        G4Control g;
        ASSERT_TRUE(g.SurfaceInit()) << log.text();
        for (int step = 0; step < 2; ++step) {
            g.SurfaceStep();
            std::vector<double> currents = g.wholeVehicleSurface->currents;
            int n = static_cast<int>(currents.size());
            const int mine = n;
            MPI_Bcast(&n, 1, MPI_INT, 0, MPI_COMM_WORLD);
            ASSERT_TRUE(everywhere(mine == n && n > 1)) << step;
            std::vector<double> root = currents;
            MPI_Bcast(root.data(), n, MPI_DOUBLE, 0, MPI_COMM_WORLD);
            EXPECT_TRUE(everywhere(currents == root)) << step;
            EXPECT_TRUE(std::any_of(root.begin(), root.end(), [](double c) { return c != 0.0; }));
        }
        g.SurfaceFinishSteps();
        g.SurfaceExit();
    }
    MPI_Barrier(MPI_COMM_WORLD);
}
