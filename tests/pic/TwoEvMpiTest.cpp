// The two-eV electron reserve that follows the initial population, at 1 and 3 processes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>

#include "tests/pic/PicFixture.h"

namespace kirvo {
namespace {

using test::PicRun;

TEST(PicTwoEv, ReserveFollowsThePopulationOnEveryProcess) {
    // The two-eV flag of line 2 with surface charging on: the two-eV environment is appended.
    surfaceChargingOn = true;
    PicRun run(test::cubeMesh(1), "PIC_Body 1 = Reflect 1 0\n",
               "Grid Counts 10 10 10\nEnv 1 20000 0 0 0 1\n"
               "Maxwellian\nDensity 1e6\nTemperature 1\nKappa 1 0 1 1\n");
    femPIC& pic = *run.pic;
    ASSERT_TRUE(picVolumeCheckOk);
    ASSERT_EQ(pic.environments.size(), 2u);
    EXPECT_EQ(pic.PlasmaEnvironmentCount(), 1);
    test::ScopedLogCapture log;
    pic.Initialize();

    // Half of N, at most 1e5, per step; 1.5 times that reserved.
    ASSERT_EQ(pic.environmentShare.size(), 2u);
    EXPECT_NEAR(pic.environmentShare[0], 20000.0, 1e-8);
    EXPECT_EQ(pic.environmentShare[1], 10000.0);
    EXPECT_EQ(pic.environmentWeight.back(), 0.0);
    EXPECT_EQ(pic.slotCount, picInitialSlotCount + 15000u);
    EXPECT_EQ(picSlotCountMirror, pic.slotCount);
    EXPECT_EQ(pic.elementChanged.size(), pic.slotCount);
    std::uint64_t owned = 0;
    int outside = 0;
    int atCentroid = 0;
    for (std::uint64_t s = picInitialSlotCount; s < pic.slotCount; ++s) {
        ASSERT_EQ(pic.rankParticles.count(s) == 1, pic.store.owns(s)) << s;
        if (!pic.store.owns(s)) {
            continue;
        }
        ++owned;
        const auto i = static_cast<std::size_t>(s);
        EXPECT_EQ((*pic.store.kenv)[i], 1);
        EXPECT_EQ((*pic.store.elemnow)[i], 0);
        const double x = (*pic.store.xpos)[i];
        const double y = (*pic.store.ypos)[i];
        const double z = (*pic.store.zpos)[i];
        outside += BaseTree::in_element(elementTree.get(), x, y, z, 0) ? 0 : 1;
        const auto& c = pic.elementCentroids[0];
        atCentroid += x == c[0] && y == c[1] && z == c[2] ? 1 : 0;
    }
    EXPECT_EQ(outside, 0);
    // Points are drawn uniformly in the tetrahedron; the centroid is only the fallback.
    EXPECT_LT(atCentroid, static_cast<int>(owned / 100));
    std::uint64_t allOwned = 0;
    MPI_Allreduce(&owned, &allOwned, 1, MPI_UINT64_T, MPI_SUM, femComm);
    EXPECT_EQ(allOwned, 15000u);

    // A 2 eV electron moves at sqrt(2 E / m) = 8.39e5 m/s (relativistic terms ~3e-6); the
    // time step is 2.5 % of the box's shortest side at that speed, the same everywhere.
    const double E = 2.0 * 11604.525 * 1.38e-23;
    const double v = std::sqrt(2.0 * E / 9.10938356e-31);
    EXPECT_NEAR(pic.TwoEvSpeed(), v, 1e-5 * v);
    EXPECT_NEAR(pic.TwoEvSpeed(), 8.39e5, 0.01e5);
    const double dt = picEnvironmentTimeSteps[1];
    EXPECT_NEAR(dt, 0.025 * pic.boxMinSide / v, 1e-5 * dt);
    double rootDt = dt;
    MPI_Bcast(&rootDt, 1, MPI_DOUBLE, 0, femComm);
    EXPECT_EQ(rootDt, dt);
    if (worldRank == 0) {
        EXPECT_NE(log.text().find("PIC MAX DT ALLOWED: \n2eV electrons:  "), std::string::npos);
    }
}

} // namespace
} // namespace kirvo
