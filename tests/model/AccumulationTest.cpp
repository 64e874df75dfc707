// Volume charge accumulation under the Lorenz gauge against the analytic charge history,
// the node-based fold, and the surface-coupled set-up passes on one process.
#include "tests/model/SourceFixture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kirvo;
using namespace kirvo::test;

namespace {

constexpr double eps0 = 8.8541878128e-12;

class Accumulation : public ::testing::Test {
protected:
    void SetUp() override { resetSwitches(); }
    void TearDown() override { resetSwitches(); }
    ScopedLogCapture log;
};

// What the right-hand-side assembly asks of the sources: every (row, node) pair of every
// element; returns the largest relative deviation of the values from `expected`.
double assemble(femRezedi& m, double t, double expected) {
    double worst = 0.0;
    for (int e = 0; e < static_cast<int>(m.elements.size()); ++e) {
        const auto& list = m.elements[static_cast<std::size_t>(e)];
        for (std::size_t i = 0; i + 1 < list.size(); ++i) {
            for (std::size_t j = 0; j + 1 < list.size(); ++j) {
                const double v = m.VolumeSource(list[j], e, t);
                worst = std::max(worst, std::abs(v - expected) / std::abs(expected));
            }
        }
    }
    return worst;
}

// A uniform "Analytic" charge rate S in a body: the charge density obeys
// d rho / dt = S - rho sigma / eps, so rho(t) = S t without conduction and
// S tau (1 - exp(-t / tau)) with tau = eps / sigma. The source the field solve sees in a step
// must be rho at the step's end; the stored charge carries it to the next step.
TEST_F(Accumulation, LorenzGaugeChargeFollowsTheAnalyticHistory) {
    const double s = 3e-6;
    const double dt = 1e-9;
    struct Case {
        const char* name;
        std::vector<double> material;
        std::vector<std::vector<int>> definitions;
    };
    const std::vector<Case> cases = {
        {"non-conducting body, definition (1, 1)", {4 * eps0, 0, 0, 0, 0, 1}, {{1, 1}}},
        {"non-conducting body, definition (1, 1, 2)", {4 * eps0, 0, 0, 0, 0, 1}, {{1, 1, 2}}},
        {"conducting body, tau = 10 dt", {1e-11, 1e-3, 0, 0, 0, 1}, {{1, 1}, {1, 1, 2}}},
    };
    for (const auto& c : cases) {
        auto m = quietModel();
        m->materials = {c.material};
        m->volumeDefinitions = c.definitions;
        addSource(*m, {{"Analytic", s}});
        addSource(*m, {{"Analytic", 0.0}});
        addNoSource(*m);
        twoTets(*m, static_cast<int>(c.definitions.size()) - 1);
        lorenzGauge = true;
        m->timeStep = dt;
        const double eps = c.material[0];
        const double sigma = c.material[1];
        for (int step = 1; step <= 50; ++step) {
            const double t = step * dt;
            const double rho =
                sigma > 0 ? s * eps / sigma * (1.0 - std::exp(-t * sigma / eps)) : s * t;
            EXPECT_LT(assemble(*m, t, rho), 1e-12) << c.name << ", step " << step;
            m->AccumulateVolumeRezedi(t);
            const double stored = rho * std::exp(-dt * sigma / eps);
            for (double q : m->elementVolumeRezedi) {
                EXPECT_NEAR(q, stored, 1e-12 * stored) << c.name << ", step " << step;
            }
        }
    }
}

TEST_F(Accumulation, ElementChargeRules) {
    auto model = [](std::vector<double> material, std::vector<int> definition) {
        auto m = quietModel();
        m->materials = {material};
        m->volumeDefinitions = {definition};
        return m;
    };
    {
        // Without the gauge nothing changes.
        auto m = model({eps0, 0, 0, 0, 0, 1}, {1, 1});
        addSource(*m, {{"Analytic", 2.0}});
        addNoSource(*m);
        twoTets(*m);
        m->timeStep = 1.0;
        m->elementVolumeRezedi = {0.5, 0.5};
        m->AccumulateVolumeRezedi(0.0);
        EXPECT_EQ(m->elementVolumeRezedi, (std::vector<double>{0.5, 0.5}));
    }
    {
        // Definition (5, 1): entry 5 feeds the element; the material number is no source.
        auto m = model({eps0, 0, 0, 0, 0, 1}, {5, 1});
        for (double a : {1.0, 2.0, 3.0, 4.0, 10.0}) {
            addSource(*m, {{"Analytic", a}});
        }
        addNoSource(*m);
        twoTets(*m);
        lorenzGauge = true;
        m->timeStep = 0.5;
        m->AccumulateVolumeRezedi(0.0);
        EXPECT_EQ(m->elementVolumeRezedi, (std::vector<double>{5.0, 5.0}));
    }
    {
        // Coupled, RegFile and ParticlePIC inputs of a non-conducting element add dt each.
        FixedRadiation radiation;
        radiation.deposited = {1.0, 2.0};
        auto m = model({eps0, 0, 0, 0, 0, 1}, {1, 1, 2, 3});
        m->radiationResults = &radiation;
        addSource(*m, {{"Coupled", 0.0}});
        addSource(*m, {{"RegFile", 0.0}}, constantTable(4.0));
        addSource(*m, {{"ParticlePIC", 0.0}});
        addNoSource(*m);
        twoTets(*m);
        m->elementSourceRezedi = {8.0, 16.0};
        lorenzGauge = true;
        m->timeStep = 0.25;
        m->AccumulateVolumeRezedi(0.5);
        EXPECT_EQ(m->elementVolumeRezedi, (std::vector<double>{3.25, 5.5}));
    }
    {
        // A constant input A with r >= 1e-4 settles at A (eps / sigma) exp(-r).
        auto m = model({1e-11, 1e-3, 0, 0, 0, 1}, {1, 1});
        addSource(*m, {{"Analytic", 2.0}});
        addNoSource(*m);
        twoTets(*m);
        lorenzGauge = true;
        m->timeStep = 1e-9;
        for (int step = 0; step < 500; ++step) {
            m->AccumulateVolumeRezedi(step * 1e-9);
        }
        const double limit = 2.0 * 1e-8 * std::exp(-0.1);
        EXPECT_NEAR(m->elementVolumeRezedi[0], limit, 1e-12 * limit);
    }
}

TEST_F(Accumulation, NodeBasedChargeIsTheMeanIncrementDecayedByTheFastestElement) {
    // Element 0 relaxes with r = 0.1 per step, element 1 with r = 0.2.
    auto m = quietModel();
    m->materials = {{1e-11, 1e-3, 0, 0, 0, 1}, {1e-11, 2e-3, 0, 0, 0, 1}};
    m->volumeDefinitions = {{2, 1}, {2, 2}};
    m->nodeBased = true;
    addSource(*m, {{"NodeBased", 12.0}}, {}, {1, 2, 3, 4});
    addNoSource(*m);
    twoTets(*m, 1);
    lorenzGauge = true;
    const double dt = 1e-9;
    m->timeStep = dt;
    assemble(*m, dt, 1.0);
    m->AccumulateVolumeRezedi(dt);

    // S K / (V M N) relaxed in each element.
    auto share = [&](double volume, int elementsOfNode, double sigma) {
        const double q = 12.0 * 4.0 / (volume * elementsOfNode * 4.0);
        const double r = dt * sigma / 1e-11;
        return q * (1.0 - std::exp(-r)) * 1e-11 / sigma;
    };
    const double shared = 0.5 * (share(0.5, 2, 1e-3) + share(0.25, 2, 2e-3)) * std::exp(-0.2);
    const double onlySecond = share(0.25, 1, 2e-3) * std::exp(-0.2);
    const auto& charge = m->nodeBasedRezedi[0];
    EXPECT_EQ(charge[0], 0.0);
    for (int n : {1, 2, 3}) {
        EXPECT_NEAR(charge[static_cast<std::size_t>(n)], shared, 1e-14 * shared) << n;
    }
    EXPECT_NEAR(charge[4], onlySecond, 1e-14 * onlySecond);
    for (const auto& row : m->nodeBasedIncrement) {
        EXPECT_EQ(row, std::vector<double>(5, 0.0));
    }
    EXPECT_EQ(m->nodeBasedDecay[0][0], std::exp(-0.1));

    // A step without increments keeps the charge, decayed.
    m->AccumulateVolumeRezedi(2 * dt);
    EXPECT_NEAR(m->nodeBasedRezedi[0][4], onlySecond * std::exp(-0.2), 1e-14 * onlySecond);

    // With "NodeBasedC" the decay is exp(-dt 1e6 / eps0) = 0: nothing carries over.
    m->nodeBasedC = true;
    assemble(*m, 3 * dt, 1.0);
    m->AccumulateVolumeRezedi(3 * dt);
    EXPECT_EQ(m->nodeBasedRezedi[0], std::vector<double>(5, 0.0));
}

TEST_F(Accumulation, IndependentBoundariesFindTheNearestSurface) {
    auto m = quietModel();
    m->volumeDefinitions = {{1, 1}};
    addNoSource(*m);
    twoTets(*m);
    m->boundaryKinds = {{{"Surf_I_Rezedi", 0.0}}, {{"Regular", 1.0}}};
    m->nodeBoundary = {{1, 0}, {2, 1}, {4, 0}};

    TableSurface surface;
    // Node 1 (1, 0, 0) is equidistant from surface nodes 1 and 2: the first listed wins.
    surface.surfaceNodes = {{1, 0.5, 0}, {1, -0.5, 0}, {1, 1, 1.2}};
    surface.nodeElementIds = {{1, {10, 11}}, {2, {12}}, {3, {13}}};
    surface.elementNodes = {{1, 2}, {}, {3}};
    m->surfaceLink = &surface;
    m->IndependentBoundaries();
    EXPECT_EQ(m->independentElements, (std::map<int, std::vector<int>>{{1, {10, 11}}, {4, {13}}}));
    EXPECT_TRUE(surface.volumeNodes.empty());

    // With field coupling every corner of a surface element gets its nearest volume node.
    m->independentElements.clear();
    surface.fieldCoupling = true;
    m->IndependentBoundaries();
    EXPECT_EQ(surface.volumeNodes, (std::map<int, std::vector<int>>{{0, {1, 1}}, {2, {4}}}));

    // Without a surface model a "Surf_I_Rezedi" node finds no elements.
    m->independentElements.clear();
    m->surfaceLink = nullptr;
    m->IndependentBoundaries();
    EXPECT_EQ(m->independentElements, (std::map<int, std::vector<int>>{{1, {}}, {4, {}}}));
}

TEST_F(Accumulation, WakeReduceOnOneProcess) {
    TableSurface surface;
    surface.species = {plasmaSpecies(1e12, 2.0, 1), plasmaSpecies(1e12, 2.0, 2)};
    surface.wake = [](const std::array<double, 3>& p, int env) { return env == 0 ? p[0] : 1e-5; };
    auto model = [&](int nodeTotal) {
        auto m = quietModel();
        for (int j = 0; j < nodeTotal; ++j) {
            m->nodes.push_back({j / static_cast<double>(nodeTotal), 0, 0});
        }
        m->surfaceLink = &surface;
        return m;
    };

    auto m = model(40);
    log.clear();
    m->WakeReduce();
    EXPECT_TRUE(m->wakeDensities.empty()) << "runs only for barometric or nonlinear volumes";
    EXPECT_EQ(log.text(), "");

    m->picBarometric = true;
    m->WakeReduce();
    EXPECT_EQ(log.text(), std::string("\n") + starLine + "\nEvaluating Wake Reduced Density...\n" +
                              starLine + "\n\n");
    ASSERT_EQ(m->wakeDensities.size(), 2u);
    for (int j = 0; j < 40; ++j) {
        EXPECT_EQ(m->wakeDensities[0][static_cast<std::size_t>(j)], std::max(j / 40.0, 0.001));
        EXPECT_EQ(m->wakeDensities[1][static_cast<std::size_t>(j)], 0.001);
    }

    auto big = model(100);
    big->picNonlinear = true;
    log.clear();
    big->WakeReduce();
    const std::string text = log.text();
    int lines = 0;
    for (std::size_t at = text.find("Wake Reduced Density Approximate: "); at != std::string::npos;
         at = text.find("Wake Reduced Density Approximate: ", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 100) << "nodes 0, 2, ..., 98 of both species";
    EXPECT_NE(text.find("Wake Reduced Density Approximate: 0%\n"), std::string::npos);
    EXPECT_NE(text.find("Wake Reduced Density Approximate: 98%\n"), std::string::npos);
}

} // namespace
