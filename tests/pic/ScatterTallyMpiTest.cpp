// The collision tallies the fluid model reads, summed over the processes: every process ends
// with the same tallies, equal (to round-off) to the sum of what each process's collisions
// booked, so the fluid sees every particle's products whatever the process count.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "model/femRezedi.h"
#include "run/RunState.h"
#include "tests/pic/PicFixture.h"

namespace kirvo {
namespace {

using test::PicRun;

constexpr double c = 299792458.0;
constexpr double me = 9.10938356e-31;

struct StubFluid : FluidScatteringView {
    NodeRows component, environment, energy;
    int ComponentCount() const override { return 2; }
    double ElementDensity(int, int) const override { return 0.0; }
    NodeRows& ScatterComponentRate() override { return component; }
    NodeRows& ScatterEnvironmentRate() override { return environment; }
    NodeRows& ScatterEnergyLoss() override { return energy; }
};

// Electrons lose 2 eV on background 1; each collision makes one electron and three of fluid
// component 2 (count 3 keeps the two tallies apart).
const char* ratesFile = "Number of Rates 1\n----\nBackground Densities 1\n1e18\n----\nRate 1\n"
                        "env loss background fluid pic\n1 2 1 -1 -1\n-\n-\n"
                        "1 1 2 3 0 0 0 0\n-\n-\n1 2e-16\n";

TEST(PicScatterTallies, SummedOverProcessesInRankOrderBeforeTheFluidReadsThem) {
    PicRun run(test::cubeMesh(1), "PIC_Body 1 = Reflect 1 0\n",
               test::environmentsFile("-1 10 10", 20000, {1e6}));
    femPIC& pic = *run.pic;
    const femRezedi& m = run.model();
    if (worldRank == 0) {
        std::ofstream("rezedi.scattering.rates") << ratesFile;
    }
    MPI_Barrier(femComm);
    StubFluid fluid;
    pic.fluidScattering = &fluid;
    pic.ReadScatteringRates();
    ASSERT_TRUE(pic.scatteringOn) << run.logText();
    int rank = 0;
    MPI_Comm_rank(femComm, &rank);
    // Different streams per process, as in a run.
    picRandomEngine.seed(777 + static_cast<unsigned>(rank));

    // 10 eV electrons over every element, weights and directions varying slot by slot; each
    // process writes and owns its own slots.
    constexpr std::uint64_t count = 6000;
    constexpr double dt = 1e-9, beta = 0.7;
    const double gamma = 1.0 + 10.0 / 6.242e18 / (me * c * c);
    const double u = c * std::sqrt(1.0 - 1.0 / (gamma * gamma));
    auto& st = pic.store;
    pic.rankParticles.clear();
    const auto elements = static_cast<int>(m.elements.size());
    for (std::uint64_t s = 0; s < count; ++s) {
        if (!st.owns(s)) {
            continue;
        }
        const auto i = static_cast<std::size_t>(s);
        pic.rankParticles.insert(s);
        (*st.onoff)[i] = 1;
        (*st.kenv)[i] = 0;
        (*st.elemnow)[i] = static_cast<int>(s % static_cast<std::uint64_t>(elements));
        (*st.densFrac)[i] = 1.0 + static_cast<double>(s % 7);
        (*st.mass)[i] = me;
        (*st.beta)[i] = beta;
        const double a = 0.01 * static_cast<double>(s);
        (*st.xvel)[i] = u * std::cos(a) * 0.6;
        (*st.yvel)[i] = u * std::sin(a) * 0.6;
        (*st.zvel)[i] = u * 0.8;
    }
    pic.slotCount = count;
    pic.rangeBegin = 0;
    pic.rangeEnd = count;
    pic.activeEnvironments.assign(pic.environments.size(), true);
    picEnvironmentTimeSteps.assign(pic.environments.size(), dt);
    MPI_Barrier(femComm);

    pic.ScatteringUpdate();

    // What this process's own collisions book (a collision is seen as the speed it lost),
    // then the sum over the processes: the serial tallies of the same collisions.
    const std::size_t nodes = m.nodes.size();
    std::vector<double> electrons(nodes, 0.0), component(nodes, 0.0), loss(nodes, 0.0);
    long long collided = 0;
    for (std::uint64_t s = 0; s < count; ++s) {
        const auto i = static_cast<std::size_t>(s);
        if (!st.owns(s) || std::hypot((*st.xvel)[i], (*st.yvel)[i], (*st.zvel)[i]) > 0.999 * u) {
            continue;
        }
        ++collided;
        const auto& list = m.elements[static_cast<std::size_t>((*st.elemnow)[i])];
        const double k = static_cast<double>(list.size() - 1);
        // The collision's count rate, w / (beta dt) times the element volume, shared by its nodes.
        const double rate = (*st.densFrac)[i] / (beta * dt);
        for (std::size_t j = 0; j + 1 < list.size(); ++j) {
            const auto n = static_cast<std::size_t>(list[j]);
            electrons[n] += rate / k;
            component[n] += 3.0 * rate / k;
            loss[n] += 2.0 * rate / k;
        }
    }
    for (auto* v : {&electrons, &component, &loss}) {
        MPI_Allreduce(MPI_IN_PLACE, v->data(), static_cast<int>(nodes), MPI_DOUBLE, MPI_SUM,
                      femComm);
    }
    // Rates per m^3: each node's count over its share of the volume.
    std::vector<double> share(nodes, 0.0);
    for (std::size_t e = 0; e < m.elements.size(); ++e) {
        const auto& list = m.elements[e];
        for (std::size_t j = 0; j + 1 < list.size(); ++j) {
            share[static_cast<std::size_t>(list[j])] +=
                m.GetVolume(static_cast<int>(e)) / static_cast<double>(list.size() - 1);
        }
    }
    for (auto* v : {&electrons, &component, &loss}) {
        for (std::size_t n = 0; n < nodes; ++n) {
            (*v)[n] = share[n] > 0.0 ? (*v)[n] / share[n] : 0.0;
        }
    }
    MPI_Allreduce(MPI_IN_PLACE, &collided, 1, MPI_LONG_LONG, MPI_SUM, femComm);
    ASSERT_GT(collided, 100);

    ASSERT_EQ(fluid.environment.size(), 1u);
    ASSERT_EQ(fluid.component.size(), 2u);
    const double top = *std::max_element(electrons.begin(), electrons.end());
    ASSERT_GT(top, 0.0);
    for (std::size_t n = 0; n < nodes; ++n) {
        EXPECT_NEAR(fluid.environment[0][n], electrons[n], 1e-12 * top) << "node " << n;
        EXPECT_NEAR(fluid.component[1][n], component[n], 3e-12 * top) << "node " << n;
        EXPECT_NEAR(fluid.energy[0][n], loss[n], 2e-12 * top) << "node " << n;
        EXPECT_EQ(fluid.component[0][n], 0.0);
    }
    // Bitwise the same on every process.
    for (auto* rows : {&fluid.environment, &fluid.component, &fluid.energy}) {
        for (const auto& row : *rows) {
            std::vector<double> lo(row), hi(row);
            MPI_Allreduce(MPI_IN_PLACE, lo.data(), static_cast<int>(lo.size()), MPI_DOUBLE,
                          MPI_MIN, femComm);
            MPI_Allreduce(MPI_IN_PLACE, hi.data(), static_cast<int>(hi.size()), MPI_DOUBLE,
                          MPI_MAX, femComm);
            EXPECT_EQ(lo, hi);
        }
    }
    pic.fluidScattering = nullptr;
    MPI_Barrier(femComm);
    if (worldRank == 0) {
        std::filesystem::remove("rezedi.scattering.rates");
    }
}

} // namespace
} // namespace kirvo
