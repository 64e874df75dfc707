// Two-body scattering: the cross-section look-up, and the collision statistics, energy loss
// and product tallies of many identical electrons on a fixed partner density.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "model/femRezedi.h"
#include "tests/pic/PicFixture.h"

namespace kirvo {
namespace {

using test::PicRun;

constexpr double c = 299792458.0;
constexpr double me = 9.10938356e-31;
constexpr double eVPerJoule = 6.242e18;

// Kinetic energy in eV of speed u, as the pass reckons it.
double kineticEnergy(double u) {
    return (1.0 / std::sqrt(1.0 - u * u / (c * c)) - 1.0) * c * c * me * eVPerJoule;
}

// The fluid model's tallies, one component of fixed element density.
struct StubFluid : FluidScatteringView {
    NodeRows component, environment, energy;
    int ComponentCount() const override { return 1; }
    double ElementDensity(int, int) const override { return 1e-9; }
    NodeRows& ScatterComponentRate() override { return component; }
    NodeRows& ScatterEnvironmentRate() override { return environment; }
    NodeRows& ScatterEnergyLoss() override { return energy; }
};

// Each node's share of the mesh volume: its elements' volumes over their node counts.
std::vector<double> nodeShares(const femRezedi& m) {
    std::vector<double> share(m.nodes.size(), 0.0);
    for (std::size_t e = 0; e < m.elements.size(); ++e) {
        const auto& list = m.elements[e];
        for (std::size_t j = 0; j + 1 < list.size(); ++j) {
            share[static_cast<std::size_t>(list[j])] +=
                m.GetVolume(static_cast<int>(e)) / static_cast<double>(list.size() - 1);
        }
    }
    return share;
}

// The tally of a row of rates per m^3 over the mesh, as the rate density of one element of
// the given volume: every collision of these tests happens in element 0.
double rowSum(const std::vector<double>& row, const std::vector<double>& share, double volume) {
    double s = 0.0;
    for (std::size_t n = 0; n < row.size(); ++n) {
        s += row[n] * share[n];
    }
    return s / volume;
}

// One block: environment 1 loses `loss` eV on background 1 of density n; products: one
// electron, and (with `fluidProducts`) two of fluid component 1; a one-row table of `sigma`.
std::string oneBlock(double loss, double n, double sigma, bool fluidProducts) {
    std::ostringstream f;
    f << std::setprecision(17);
    f << "Number of Rates 1\n----\nBackground Densities 1\n" << n << "\n----\nRate 1\n"
      << "env loss background fluid pic\n1 " << loss << " 1 -1 -1\n-\n-\n"
      << (fluidProducts ? "1 1 1 2 0 0 0 0\n" : "1 1 0 0 0 0 0 0\n") << "-\n-\n"
      << "1 " << sigma << "\n";
    return f.str();
}

TEST(PicScattering, CrossSectionFromTheTable) {
    PicRun run(test::cubeMesh(1), "PIC_Body 1 = Reflect 1 0\n",
               test::environmentsFile("-1 10 10", 2000, {1e6}));
    femPIC& pic = *run.pic;
    struct Case {
        const char* name;
        std::vector<double> x, y;
        double E, expected;
    };
    const std::vector<Case> cases = {
        {"empty table", {}, {}, 5.0, 0.0},
        {"one row is constant", {3.0}, {2e-20}, 50.0, 2e-20},
        {"at or below the first energy", {1.0, 2.0}, {1e-20, 3e-20}, 0.5, 1e-20},
        {"at the first energy", {1.0, 2.0}, {1e-20, 3e-20}, 1.0, 1e-20},
        {"above the last energy", {1.0, 2.0, 4.0}, {1e-20, 3e-20, 7e-20}, 9.0, 7e-20},
        {"interior, linear", {1.0, 2.0, 4.0}, {1e-20, 3e-20, 7e-20}, 3.0, 5e-20},
        {"on an inner row", {1.0, 2.0, 4.0}, {1e-20, 3e-20, 7e-20}, 2.0, 3e-20},
    };
    scatterTableEnergy.assign(1, std::vector<std::vector<double>>(1));
    scatterTableValue.assign(1, std::vector<std::vector<double>>(1));
    for (const auto& k : cases) {
        scatterTableEnergy[0][0] = k.x;
        scatterTableValue[0][0] = k.y;
        EXPECT_NEAR(pic.ScatteringCrossSection(0, 0, k.E), k.expected, 1e-12 * 1e-20) << k.name;
    }
    EXPECT_EQ(pic.ScatteringCrossSection(0, 1, 2.0), 0.0) << "a block the row does not hold";

    // The search agrees with a scan for the first interval that holds E, on a long table
    // with uneven rows, at energies on, between and beyond them.
    std::vector<double> x, y;
    for (int i = 0; i < 200; ++i) {
        x.push_back(0.01 * i * i + 0.5 * i);
        y.push_back(1e-20 * (1.0 + std::sin(0.3 * i)));
    }
    scatterTableEnergy[0][0] = x;
    scatterTableValue[0][0] = y;
    const auto scan = [&](double E) {
        if (E <= x.front()) {
            return y.front();
        }
        if (E >= x.back()) {
            return y.back();
        }
        for (std::size_t i = 0; i + 1 < x.size(); ++i) {
            if (x[i] <= E && E < x[i + 1]) {
                return y[i] + (y[i + 1] - y[i]) * (E - x[i]) / (x[i + 1] - x[i]);
            }
        }
        return 0.0;
    };
    for (double E = -1.0; E < x.back() + 5.0; E += 0.37) {
        ASSERT_EQ(pic.ScatteringCrossSection(0, 0, E), scan(E)) << E;
    }
    for (double E : x) {
        ASSERT_EQ(pic.ScatteringCrossSection(0, 0, E), scan(E)) << E;
    }
}

TEST(PicScattering, CollisionsFollowTheRateAndBookTheirProducts) {
    constexpr std::size_t count = 100000;
    constexpr double E0 = 10.0;  // eV
    constexpr double loss = 2.0; // eV
    constexpr double dt = 1e-9;
    constexpr double beta = 0.5;
    constexpr double nb = 1e18;
    constexpr double weight = 1e3; // real electrons per slot
    const double gamma = 1.0 + E0 / eVPerJoule / (me * c * c);
    const double u = c * std::sqrt(1.0 - 1.0 / (gamma * gamma));
    ASSERT_NEAR(kineticEnergy(u), E0, 1e-9);

    PicRun run(test::cubeMesh(1), "PIC_Body 1 = Reflect 1 0\n",
               test::environmentsFile("-1 10 10", 20000, {1e6}));
    femPIC& pic = *run.pic;
    ASSERT_EQ(picElectronEnvironment, 0);
    const double volume = run.model().GetVolume(0);
    const double w = weight / volume;

    struct Case {
        const char* name;
        double P;            // u beta dt n s of the table's cross-section
        bool fluid;          // a fluid model attached (its products then refused otherwise)
        double coulombEnergy; // > -1: negative table value, element electron energy (J)
        double fraction;      // expected collided fraction
    };
    const double coulombP = 0.4;
    const std::vector<Case> cases = {
        {"below the cap", 0.3, true, -1.0, 0.3},
        {"above the cap", 2.5, true, -1.0, 0.9},
        {"without a fluid model", 0.3, false, -1.0, 0.3},
        {"Coulomb form", coulombP, true, 0.0, coulombP},
        {"Coulomb form without electron energy", coulombP, true, 0.0, 0.0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const bool coulomb = k.coulombEnergy > -1.0;
        const double sigma = k.P / (u * beta * dt * nb);
        if (coulomb) {
            // The element energy that gives sigma: s = q^4 / (E^2 eps0^2 201.0619296).
            const double q = 1.60217662e-19, eps0 = 8.8541878128e-12;
            const double El = q * q / (eps0 * std::sqrt(201.0619296 * sigma));
            run.model().picEnergy[1].assign(run.model().picEnergy[1].size(), 0.0);
            run.model().picEnergy[1][0] = k.fraction > 0.0 ? El : 0.0;
        }
        StubFluid fluid;
        pic.fluidScattering = k.fluid ? &fluid : nullptr;
        {
            std::ofstream("rezedi.scattering.rates")
                << oneBlock(loss, nb, coulomb ? -1.0 : sigma, k.fluid);
        }
        pic.ReadScatteringRates();
        // A fixed seed keeps the 3-sigma checks from failing by chance now and then.
        picRandomEngine.seed(20261231);
        ASSERT_TRUE(pic.scatteringOn) << run.logText();

        auto& st = pic.store;
        pic.rankParticles.clear();
        for (std::size_t s = 0; s < count; ++s) {
            pic.rankParticles.insert(s);
            (*st.onoff)[s] = 1;
            (*st.kenv)[s] = 0;
            (*st.elemnow)[s] = 0;
            (*st.densFrac)[s] = weight;
            (*st.mass)[s] = me;
            (*st.beta)[s] = beta;
            // Directions differ so the scaling of each component is seen.
            const double a = 0.001 * static_cast<double>(s);
            (*st.xvel)[s] = u * std::cos(a) * 0.6;
            (*st.yvel)[s] = u * std::sin(a) * 0.6;
            (*st.zvel)[s] = u * 0.8;
        }
        pic.slotCount = count;
        pic.rangeBegin = 0;
        pic.rangeEnd = count;
        pic.activeEnvironments.assign(pic.environments.size(), true);
        picEnvironmentTimeSteps.assign(pic.environments.size(), dt);

        pic.ScatteringUpdate();

        std::size_t collided = 0;
        for (std::size_t s = 0; s < count; ++s) {
            const double v = std::hypot((*st.xvel)[s], (*st.yvel)[s], (*st.zvel)[s]);
            if (std::abs(v - u) < 1e-9 * u) {
                continue;
            }
            ++collided;
            // The energy loss is taken, the direction kept.
            ASSERT_NEAR(kineticEnergy(v), E0 - loss, 1e-4 * E0);
            const double a = 0.001 * static_cast<double>(s);
            ASSERT_NEAR((*st.zvel)[s] / v, 0.8, 1e-12);
            ASSERT_NEAR((*st.xvel)[s] / v, std::cos(a) * 0.6, 1e-12);
        }
        const double f = static_cast<double>(collided) / static_cast<double>(count);
        const double sd = std::sqrt(k.fraction * (1.0 - k.fraction) / static_cast<double>(count));
        EXPECT_NEAR(f, k.fraction, 3.0 * sd + 1e-12);
        if (!k.fluid) {
            continue;
        }
        ASSERT_EQ(fluid.environment.size(), pic.environments.size());
        ASSERT_EQ(fluid.component.size(), 1u);
        // Each realised collision books w/(beta dt): the expected tally is the rate s u n w
        // per slot; the fluid product has count 2 and the electron carries the loss.
        const double perCollision = w / (beta * dt);
        const std::vector<double> share = nodeShares(run.model());
        const double v0 = run.model().GetVolume(0);
        const double electrons = rowSum(fluid.environment[0], share, v0);
        EXPECT_NEAR(electrons, static_cast<double>(collided) * perCollision, 1e-9 * electrons + 1e-300);
        EXPECT_NEAR(rowSum(fluid.component[0], share, v0), 2.0 * electrons, 1e-9 * electrons + 1e-300);
        EXPECT_NEAR(rowSum(fluid.energy[0], share, v0), loss * electrons,
                    1e-9 * loss * electrons + 1e-300);
        if (k.fraction > 0.0 && k.P < 0.9) {
            const double expected = static_cast<double>(count) * sigma * u * nb * w;
            EXPECT_NEAR(electrons, expected, 3.0 * sd * static_cast<double>(count) * perCollision);
        }
        // Spread equally over the element's four nodes, each over its share of the volume.
        const auto& nodes = run.model().elements[0];
        for (std::size_t j = 0; j + 1 < nodes.size(); ++j) {
            const auto n = static_cast<std::size_t>(nodes[j]);
            EXPECT_NEAR(fluid.environment[0][n] * share[n], electrons * v0 / 4.0,
                        1e-9 * electrons * v0 + 1e-300);
        }
    }
    pic.fluidScattering = nullptr;
    std::filesystem::remove("rezedi.scattering.rates");
}

} // namespace
} // namespace kirvo
