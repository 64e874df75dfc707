// The two-eV electron reserve that follows the initial population, at 1 and 3 processes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <vector>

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

// Emission weights written by the host root, seen by every process.
void setWeights(femPIC& pic, const std::vector<std::pair<std::size_t, double>>& weights) {
    if (worldRank == 0) {
        std::fill(pic.store.insW->begin(), pic.store.insW->end(), 0.0);
        for (const auto& [k, w] : weights) {
            (*pic.store.insW)[k] = w;
        }
    }
    MPI_Barrier(MPI_COMM_WORLD);
}

std::uint64_t sumAll(std::uint64_t x) {
    MPI_Allreduce(MPI_IN_PLACE, &x, 1, MPI_UINT64_T, MPI_SUM, MPI_COMM_WORLD);
    return x;
}

const char* const twoEvEnvironments =
    "Grid Counts 10 10 10\nEnv 1 20000 0 0 0 1\n"
    "Maxwellian\nDensity 1e6\nTemperature 1\nKappa 1 0 1 1\n";

TEST(PicTwoEv, EmissionCountsDirectionsAndLaunchPoints) {
    surfaceChargingOn = true;
    PicRun run(test::cubeMesh(1), "PIC_Body 1 = Reflect 1 0\nFieldsOff = True\n",
               twoEvEnvironments);
    femPIC& pic = *run.pic;
    pic.Initialize();
    const std::size_t E = run.model().elements.size();
    // Element 2 lies behind a surface facing +z; 0 and 1 are not surface-backed.
    pic.surfaceBackedElements.insert(2);
    pic.surfaceInwardDirection.assign(E, {0.0, 0.0, 0.0});
    pic.surfaceLaunchPoint.assign(E, {0.0, 0.0, 0.0});
    pic.surfaceInwardDirection[2] = {0.0, 0.0, 1.0};
    const auto& c2 = pic.elementCentroids[2];
    pic.surfaceLaunchPoint[2] = {c2[0], c2[1], c2[2]};
    // S = 10000 = the share: each element's count is its weight, truncated.
    ASSERT_EQ(pic.environmentShare.back(), 10000.0);
    setWeights(pic, {{0, 1.5}, {1, 0.99}, {2, 9997.51}});
    // Slots of an earlier step that went off come back on.
    for (std::uint64_t s = picInitialSlotCount; s < pic.slotCount; ++s) {
        if (pic.store.owns(s)) {
            (*pic.store.onoff)[static_cast<std::size_t>(s)] = 0;
            pic.rankParticles.erase(s);
        }
    }
    pic.EmitTwoEvElectrons();

    EXPECT_EQ(pic.slotCount, picInitialSlotCount + 1 + 9997);
    EXPECT_EQ(picSlotCountMirror, pic.slotCount);
    EXPECT_DOUBLE_EQ(pic.environmentWeight.back(), 1.0);
    const double v = pic.TwoEvSpeed();
    std::uint64_t perElement[3] = {0, 0, 0};
    std::uint64_t downward = 0, wrongSpeed = 0, offLaunch = 0, notLive = 0;
    double vzSum = 0.0;
    for (std::uint64_t s = picInitialSlotCount; s < pic.slotCount; ++s) {
        if (!pic.store.owns(s)) {
            continue;
        }
        const auto i = static_cast<std::size_t>(s);
        notLive += pic.IsLive(s) ? 0 : 1;
        const int e = (*pic.store.elemnow)[i];
        ASSERT_TRUE(e >= 0 && e < 3) << e;
        ++perElement[e];
        const double vx = (*pic.store.xvel)[i], vy = (*pic.store.yvel)[i], vz = (*pic.store.zvel)[i];
        wrongSpeed += std::abs(std::sqrt(vx * vx + vy * vy + vz * vz) - v) > 1e-9 * v ? 1 : 0;
        EXPECT_EQ((*pic.store.kenv)[i], 1);
        EXPECT_DOUBLE_EQ((*pic.store.rezedi)[i], -1.60217662e-19);
        if (e == 2) {
            downward += vz < 0.0 ? 1 : 0;
            vzSum += vz / v;
            offLaunch += (*pic.store.xpos)[i] == c2[0] && (*pic.store.ypos)[i] == c2[1] &&
                                 (*pic.store.zpos)[i] == c2[2]
                             ? 0
                             : 1;
        } else {
            const auto& c = pic.elementCentroids[static_cast<std::size_t>(e)];
            EXPECT_LE(std::abs((*pic.store.xpos)[i] - c[0]), 1e-6);
            EXPECT_LE(std::abs((*pic.store.zpos)[i] - c[2]), 1e-6);
        }
    }
    EXPECT_EQ(sumAll(perElement[0]), 1u);   // 1.5 -> 1
    EXPECT_EQ(sumAll(perElement[1]), 0u);   // 0.99 -> 0
    EXPECT_EQ(sumAll(perElement[2]), 9997u);
    EXPECT_EQ(sumAll(notLive), 0u);
    EXPECT_EQ(sumAll(wrongSpeed), 0u);
    EXPECT_EQ(sumAll(offLaunch), 0u);
    // About +z the polar angle is uniform in [-pi/2, pi/2]: never downward, mean cos = 2/pi.
    EXPECT_EQ(sumAll(downward), 0u);
    MPI_Allreduce(MPI_IN_PLACE, &vzSum, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    const double sigma = std::sqrt(0.5 - 4.0 / (M_PI * M_PI)) / std::sqrt(9997.0);
    EXPECT_NEAR(vzSum / 9997.0, 2.0 / M_PI, 4.0 * sigma);
}

// The pass on a box of two volumes: electrons leaving the Replace volume are switched off,
// those of the Reflect volume come back. 991 of 1000 off after the first sub-step: the
// fraction 0.009 ends the pass after the second.
TEST(PicTwoEv, PassEndsBelowOnePercentAndLeavesThePlasmaAlone) {
    surfaceChargingOn = true;
    PicRun run(test::cubeMesh(1, 0.1, {1, 1, 2, 2}),
               "PIC_Body 1 = Replace 1 0\nPIC_Body 2 = Reflect 1 0\nFieldsOff = True\n",
               twoEvEnvironments, 2);
    femPIC& pic = *run.pic;
    femRezedi& m = run.model();
    pic.Initialize();
    // Volume numbers count from 0: the first PIC_Body row is volume 0.
    int inReplace = -1, inReflect = -1;
    for (std::size_t e = 0; e < m.elements.size(); ++e) {
        (m.elements[e].back() == 0 ? inReplace : inReflect) = static_cast<int>(e);
    }
    ASSERT_GE(inReplace, 0);
    ASSERT_GE(inReflect, 0);
    pic.environmentShare.back() = 1000.0;
    setWeights(pic, {{static_cast<std::size_t>(inReplace), 991.0},
                     {static_cast<std::size_t>(inReflect), 9.0}});
    // The plasma before the pass, every array the motion writes.
    const std::uint64_t n0 = picInitialSlotCount;
    auto copy = [&](const auto* a) { return std::vector(a->begin(), a->begin() + static_cast<std::ptrdiff_t>(n0)); };
    const auto x0 = copy(pic.store.xpos), vx0 = copy(pic.store.xvel), vz0 = copy(pic.store.zvel);
    const auto f0 = copy(pic.store.xforce1), b0 = copy(pic.store.beta);
    const auto on0 = copy(pic.store.onoff), el0 = copy(pic.store.elemnow), was0 = copy(pic.store.elemwas);
    const double plasmaStep = picEnvironmentTimeSteps[0];
    const double plasmaWeight = pic.environmentWeight[0];
    test::ScopedLogCapture log;
    pic.TwoElectronVolt(1e-7);

    EXPECT_EQ(copy(pic.store.xpos), x0);
    EXPECT_EQ(copy(pic.store.xvel), vx0);
    EXPECT_EQ(copy(pic.store.zvel), vz0);
    EXPECT_EQ(copy(pic.store.xforce1), f0);
    EXPECT_EQ(copy(pic.store.beta), b0);
    EXPECT_EQ(copy(pic.store.onoff), on0);
    EXPECT_EQ(copy(pic.store.elemnow), el0);
    EXPECT_EQ(copy(pic.store.elemwas), was0);
    EXPECT_EQ(picEnvironmentTimeSteps[0], plasmaStep);
    EXPECT_EQ(pic.environmentWeight[0], plasmaWeight);
    EXPECT_EQ(picEnvironmentTimeSteps[1], 1e-6);
    EXPECT_EQ(pic.rangeBegin, 0u);
    EXPECT_EQ(pic.rangeEnd, picInitialSlotCount);
    EXPECT_FALSE(pic.twoElectronVoltPass);
    EXPECT_FALSE(pic.tallyPass);

    // The Reflect volume's electrons are still live and have left their launch points.
    std::uint64_t live = 0, moved = 0;
    for (std::uint64_t s = n0; s < pic.slotCount; ++s) {
        if (!pic.IsLive(s)) {
            continue;
        }
        ++live;
        const auto& c = pic.elementCentroids[static_cast<std::size_t>(inReflect)];
        moved += std::abs((*pic.store.xpos)[s] - c[0]) + std::abs((*pic.store.zpos)[s] - c[2]) > 1e-5 ? 1 : 0;
    }
    EXPECT_EQ(sumAll(live), 9u);
    EXPECT_EQ(sumAll(moved), 9u);
    if (worldRank == 0) {
        const std::string text = log.text();
        EXPECT_NE(text.find("Updating PIC for 2eV electrons 2\n"), std::string::npos);
        EXPECT_EQ(text.find("Updating PIC for 2eV electrons 3\n"), std::string::npos);
        EXPECT_NE(text.find("Fraction Still Propagating: 1\n"), std::string::npos);
    }
}

// Without surface charging there is no two-eV environment: the pass leaves the last plasma
// environment's weight alone.
TEST(PicTwoEv, NoPassWithoutSurfaceCharging) {
    surfaceChargingOn = false;
    PicRun run(test::cubeMesh(1), "PIC_Body 1 = Reflect 1 0\nFieldsOff = True\n",
               twoEvEnvironments);
    femPIC& pic = *run.pic;
    pic.Initialize();
    ASSERT_EQ(pic.environments.size(), 1u);
    const double w = pic.environmentWeight.back();
    const std::uint64_t slots = pic.slotCount;
    pic.TwoElectronVolt(1e-7);
    EXPECT_EQ(pic.environmentWeight.back(), w);
    EXPECT_EQ(pic.slotCount, slots);
}

} // namespace
} // namespace kirvo
