// The fluid solves on small meshes at 1 and 3 processes: diffusion of a cosine mode against
// its analytic decay, conservation in a closed box and a boundary influx, acceleration in a
// uniform field, plane Couette flow, the scheme, scaling and node-class rules, and the node
// exchanges. Node vectors of the 1- and 3-process runs agree to 1e-10 relative.
#include "fluid/FluidKernels.h"
#include "tests/fluid/FluidDecks.h"

#include "model/ModelState.h"
#include "numerics/ParallelShare.h"

#include <algorithm>
#include <cmath>
#include <numeric>

using namespace kirvo;
using test::FluidDeck;
using test::FluidRun;

namespace {

constexpr double pi = 3.14159265358979323846;

// 40 x 2 x 2 cells along x, L = 1 m.
test::SlabSpec bar() {
    test::SlabSpec s;
    s.lx = 1.0;
    s.ly = 0.05;
    s.lz = 0.05;
    s.nx = 40;
    s.ny = 2;
    s.nz = 2;
    return s;
}

// Least-squares amplitude of the cos(pi x / L) part of q relative to q0.
double cosineAmplitude(const FluidRun& run, const std::vector<double>& q, double q0) {
    double num = 0.0;
    double den = 0.0;
    for (int n = 0; n < run.nodeCount(); ++n) {
        const double c = std::cos(pi * run.x(n, 0));
        num += (q[static_cast<std::size_t>(n)] / q0 - 1.0) * c;
        den += c * c;
    }
    return num / den;
}

struct MeshCase {
    const char* name;
    test::MeshFiles (*make)(const test::SlabSpec&);
};

class FluidDiffusion : public ::testing::TestWithParam<MeshCase> {};

// rho = rho0 (1 + 0.1 cos(pi x / L)) and the same for T decay as exp(-kappa pi^2 t / L^2).
TEST_P(FluidDiffusion, CosineModeDecaysAtTheAnalyticRate) {
    FluidDeck deck;
    FluidRun run(GetParam().make(bar()), deck.text());
    ASSERT_TRUE(run.setupOk);
    const double rho0 = 1.0;
    const double t0 = 300.0;
    std::vector<double> rho(static_cast<std::size_t>(run.nodeCount()));
    std::vector<double> temp(rho.size());
    for (int n = 0; n < run.nodeCount(); ++n) {
        const double c = 0.1 * std::cos(pi * run.x(n, 0));
        rho[static_cast<std::size_t>(n)] = rho0 * (1.0 + c);
        temp[static_cast<std::size_t>(n)] = t0 * (1.0 + c);
    }
    run.setDensity(0, rho);
    run.setTemperature(0, temp);
    const double kappa = 1e-3;
    const double tEnd = 1.0 / (kappa * pi * pi);
    const double dt = 1.0;
    double t = 0.0;
    while (t + dt <= tEnd + 1e-9) {
        run.subStep(dt);
        t += dt;
        const double expected = 0.1 * std::exp(-kappa * pi * pi * t);
        const double aRho = cosineAmplitude(run, run.fluid->density[0], rho0);
        const double aT = cosineAmplitude(run, run.fluid->temperature[0], t0);
        ASSERT_NEAR(aRho, expected, 0.01 * expected) << "t = " << t;
        ASSERT_NEAR(aT, expected, 0.01 * expected) << "t = " << t;
    }
    test::recordOrCompare(std::string("diffusion_") + GetParam().name + "_rho",
                          run.fluid->density[0]);
    test::recordOrCompare(std::string("diffusion_") + GetParam().name + "_T",
                          run.fluid->temperature[0]);
}

INSTANTIATE_TEST_SUITE_P(Bars, FluidDiffusion,
                         ::testing::Values(MeshCase{"hex", test::hexSlab},
                                           MeshCase{"tet", test::tetSlab},
                                           MeshCase{"wedge", test::wedgeSlab}),
                         [](const auto& info) { return std::string(info.param.name); });

// A closed box: sum of lumped mass times density (or of M rho with "Lumped = False") stays
// constant; a "DFlux" face of flux F and area A adds F A t.
struct ConservationCase {
    const char* name;
    bool lumped;
    double influx;
};

class FluidConservation : public ::testing::TestWithParam<ConservationCase> {};

TEST_P(FluidConservation, MassChangesOnlyByTheBoundaryInflux) {
    const auto& param = GetParam();
    test::SlabSpec s;
    s.nx = s.ny = s.nz = 4;
    FluidDeck deck;
    if (param.influx != 0.0) {
        std::ostringstream w;
        w.precision(17);
        w << "DFlux " << param.influx;
        deck.density1 = w.str();
    }
    if (!param.lumped) {
        deck.extra = "Lumped = False\n";
    }
    FluidRun run(test::hexSlab(s), deck.text());
    ASSERT_TRUE(run.setupOk);
    femFluid& f = *run.fluid;
    std::vector<double> rho(static_cast<std::size_t>(run.nodeCount()));
    for (int n = 0; n < run.nodeCount(); ++n) {
        const double dx = run.x(n, 0) - 0.4, dy = run.x(n, 1) - 0.5, dz = run.x(n, 2) - 0.6;
        rho[static_cast<std::size_t>(n)] =
            1.0 + 2.0 * std::exp(-(dx * dx + dy * dy + dz * dz) / 0.05);
    }
    run.setDensity(0, rho);
    auto totalMass = [&]() {
        const auto& d = f.density[0];
        if (param.lumped) {
            double m = 0.0;
            for (std::size_t i = 0; i < d.size(); ++i) {
                m += f.lumpedMass[i] * d[i];
            }
            return m;
        }
        const auto md = run.model->share.SparseMatVec(f.massMatrix, d);
        return std::accumulate(md.begin(), md.end(), 0.0);
    };
    const double m0 = totalMass();
    const double area = 1.0; // the bottom plate of the unit box
    const double dt = 0.05;
    for (int step = 1; step <= 100; ++step) {
        run.subStep(dt);
        const double expected = m0 + param.influx * area * dt * step;
        const double tol = param.influx != 0.0 ? 1e-10 * std::abs(expected) : 1e-11 * m0;
        ASSERT_NEAR(totalMass(), expected, tol) << "step " << step;
    }
    test::recordOrCompare(std::string("conservation_") + param.name, f.density[0]);
}

INSTANTIATE_TEST_SUITE_P(Box, FluidConservation,
                         ::testing::Values(ConservationCase{"lumped", true, 0.0},
                                           ConservationCase{"consistent", false, 0.0},
                                           ConservationCase{"influx", true, 0.3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Z = 1 in a uniform field E = 100 V/m along x: v_x = Z e E t / m exactly (the backward
// differences are exact for linear growth), v_y = v_z = 0.
TEST(FluidVelocity, UniformFieldAcceleratesLinearly) {
    test::SlabSpec s;
    s.nx = s.ny = s.nz = 3;
    FluidDeck deck;
    deck.charge = 1.0;
    FluidRun run(test::hexSlab(s), deck.text());
    ASSERT_TRUE(run.setupOk);
    run.stepper->electric = {100.0, 0.0, 0.0};
    const double dt = 1e-6;
    for (int step = 0; step < 10; ++step) {
        run.subStep(dt);
    }
    const double expected = 1.60217662e-19 * 100.0 * 10 * dt / deck.mass;
    for (int n = 0; n < run.nodeCount(); ++n) {
        const auto i = static_cast<std::size_t>(n);
        EXPECT_NEAR(run.fluid->velocity[0][0][i], expected, 1e-9 * expected) << n;
        EXPECT_NEAR(run.fluid->velocity[0][1][i], 0.0, 1e-9 * expected) << n;
        EXPECT_NEAR(run.fluid->velocity[0][2][i], 0.0, 1e-9 * expected) << n;
    }
    test::recordOrCompare("field_vx", run.fluid->velocity[0][0]);
}

// The nonlinear error is sqrt(sum of squared changes) / (P + sum of |previous velocity|): every
// one of the P processes starts its denominator at 1.
TEST(FluidVelocity, NonlinearErrorDenominatorCarriesOnePerProcess) {
    test::SlabSpec s;
    s.nx = s.ny = s.nz = 2;
    FluidDeck deck;
    deck.charge = 1.0;
    deck.extra = "Nonlinear Iterations = 1\n";
    FluidRun run(test::hexSlab(s), deck.text());
    ASSERT_TRUE(run.setupOk);
    run.stepper->electric = {100.0, 50.0, 0.0};
    femFluid& f = *run.fluid;
    // Speeds of about 1e-4 m/s: the per-process ones dominate the denominator.
    run.subStep(1e-12);
    run.log.clear();
    run.subStep(1e-12);
    double change = 0.0;
    double size = static_cast<double>(worldSize);
    for (std::size_t a = 0; a < 3; ++a) {
        for (std::size_t i = 0; i < f.velocity[0][a].size(); ++i) {
            const double d = f.velocity[0][a][i] - f.velocityWork[0][a][i];
            change += d * d;
            size += std::abs(f.velocityWork[0][a][i]);
        }
    }
    const std::string log = run.log.text();
    const std::string key = "Component 1: Nonlinear Iteration: 1 Error: ";
    const auto at = log.rfind(key);
    ASSERT_NE(at, std::string::npos) << log;
    const double logged = std::stod(log.substr(at + key.size()));
    const double expected = std::sqrt(change) / size;
    ASSERT_GT(expected, 0.0);
    EXPECT_NEAR(logged, expected, 1e-3 * expected);
}

// Plates fixed at v_x = 0 (z = 0) and U (z = 1): the steady profile is U z.
TEST(FluidVelocity, PlaneCouetteProfileIsLinear) {
    test::SlabSpec s;
    s.nx = 2;
    s.ny = 2;
    s.nz = 8;
    // Diffusion dominates the cells (v h / nu = 0.0125), so the Galerkin advection stays tame.
    FluidDeck deck;
    deck.kinematic = 0.1;
    const double u = 0.01;
    std::ostringstream v;
    v << "1 Velocity Boundary X 1 = 0.0\n1 Velocity Boundary X 2 = " << u << "\n"
      << "1 Velocity Boundary Y 1 = 0.0\n1 Velocity Boundary Y 2 = 0.0\n"
      << "1 Velocity Boundary Z 1 = 0.0\n1 Velocity Boundary Z 2 = 0.0\n";
    deck.extra = v.str();
    // The uniform temperature is solved from its exact value: a tolerance below the round-off
    // of the residual would only make the iteration wander.
    deck.tolerance = 1e-12;
    FluidRun run(test::hexSlab(s), deck.text());
    ASSERT_TRUE(run.setupOk);
    for (int step = 0; step < 30; ++step) {
        run.subStep(10.0);
    }
    for (int n = 0; n < run.nodeCount(); ++n) {
        const auto i = static_cast<std::size_t>(n);
        EXPECT_NEAR(run.fluid->velocity[0][0][i], u * run.x(n, 2), 1e-6 * u) << n;
        EXPECT_NEAR(run.fluid->velocity[0][1][i], 0.0, 1e-6 * u) << n;
        EXPECT_NEAR(run.fluid->velocity[0][2][i], 0.0, 1e-6 * u) << n;
    }
    test::recordOrCompare("couette_vx", run.fluid->velocity[0][0]);
}

// ---- Scheme, scaling and node classes -------------------------------------------------------

// Without operators (no diffusion, no motion) the nonlinear density solve returns the history
// combination of its order.
TEST(FluidSolverRules, BackwardDifferenceOrderFollowsStepsSinceSwitch) {
    test::SlabSpec s;
    FluidDeck deck;
    deck.kinematic = 0.0;
    deck.thermal = 0.0;
    FluidRun run(test::hexSlab(s), deck.text());
    ASSERT_TRUE(run.setupOk);
    femFluid& f = *run.fluid;
    const std::size_t n = f.density[0].size();
    struct Case {
        int k;
        double expected;
    };
    // Levels 1, 2, 3 hold 1, 2 and 4.
    for (const Case c :
         {Case{1, 1.0}, Case{2, 4.0 / 3 - 2.0 / 3}, Case{3, 18.0 / 11 - 18.0 / 11 + 8.0 / 11},
          Case{7, 18.0 / 11 - 18.0 / 11 + 8.0 / 11}}) {
        f.densityHistory[0][0].assign(n, 1.0);
        f.densityHistory[1][0].assign(n, 2.0);
        f.densityHistory[2][0].assign(n, 4.0);
        f.stepsSinceSwitch = c.k;
        f.AssembleAdvection(0, 0);
        f.AssembleDivergence(0);
        f.AssembleThermalDiffusion(0);
        f.boundaryFlux.assign(1, {});
        for (auto& term : f.boundaryFlux[0]) {
            term.assign(n, 0.0);
        }
        f.DensitySolverNonlinear(0, 1.0);
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_NEAR(f.density[0][i], c.expected, 1e-12) << "k = " << c.k;
        }
        const auto scheme = fluid::bdfScheme(c.k);
        EXPECT_DOUBLE_EQ(scheme.alphaFactor, c.k == 1 ? 1.0 : c.k == 2 ? 2.0 / 3 : 6.0 / 11);
    }
}

// A compressing flow (v_x = -a x with a h > 1) makes diagonal entries negative: the scaled
// solve gives the unscaled one's density and leaves every scale at 1.
TEST(FluidSolverRules, PreconditionGivesTheUnscaledResult) {
    test::SlabSpec s;
    s.nx = 6;
    s.ny = 2;
    s.nz = 2;
    FluidDeck deck;
    deck.extra = "Compressible = True\n";
    deck.tolerance = 1e-13;
    FluidRun run(test::hexSlab(s), deck.text());
    ASSERT_TRUE(run.setupOk);
    femFluid& f = *run.fluid;
    const std::size_t n = f.density[0].size();
    for (std::size_t i = 0; i < n; ++i) {
        f.velocity[0][0][i] = -3.0 * run.x(static_cast<int>(i), 0);
    }
    auto solve = [&](bool precondition) {
        run.model->share.precondition = precondition;
        f.densityHistory[0][0].assign(n, 1.0);
        f.density[0].assign(n, 1.0);
        f.stepsSinceSwitch = 1;
        f.boundaryFlux.assign(1, {});
        for (auto& term : f.boundaryFlux[0]) {
            term.assign(n, 0.0);
        }
        f.AssembleAdvection(0, 0);
        f.AssembleDivergence(0);
        f.AssembleThermalDiffusion(0);
        f.DensitySolverNonlinear(0, 1.0);
        return f.density[0];
    };
    bool negative = false;
    const auto plain = solve(false);
    for (std::size_t i = 0; i < n; ++i) {
        negative = negative || f.systemMatrix.Get(static_cast<int>(i), static_cast<int>(i), 0) < 0;
    }
    EXPECT_TRUE(negative);
    const auto scaled = solve(true);
    double size = 0.0;
    for (double v : plain) {
        size = std::max(size, std::abs(v));
    }
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_NEAR(scaled[i], plain[i], 1e-9 * size) << i;
        const int r = static_cast<int>(i);
        EXPECT_EQ(f.systemMatrix.local ? f.systemMatrix.rowScale[i]
                                       : (*f.systemMatrix.sharedRowScale)[i],
                  1.0)
            << r;
        EXPECT_EQ(f.systemMatrix.local ? f.systemMatrix.colScale[i]
                                       : (*f.systemMatrix.sharedColScale)[i],
                  1.0)
            << r;
    }
    test::recordOrCompare("precondition", scaled);
}

// A node in no element has lumped mass 0 and an empty row, so the system has a zero on its
// diagonal: with "Precondition" the solve then runs unscaled, gives the unscaled density and
// leaves every scale at 1.
TEST(FluidSolverRules, ZeroDiagonalLeavesTheSolveUnscaled) {
    test::SlabSpec s;
    s.nx = 4;
    test::MeshFiles mesh = test::hexSlab(s);
    mesh.nodes.push_back({5.0, 5.0, 5.0});
    FluidDeck deck;
    deck.extra = "Precondition = True\n";
    FluidRun run(mesh, deck.text());
    ASSERT_TRUE(run.setupOk);
    femFluid& f = *run.fluid;
    const std::size_t n = f.density[0].size();
    const std::size_t orphan = n - 1;
    EXPECT_EQ(f.lumpedMass[orphan], 0.0);
    EXPECT_EQ(f.density[0][orphan], 0.0); // a node in no element starts at zero
    std::vector<double> rho(n);
    for (std::size_t i = 0; i < n; ++i) {
        rho[i] = 1.0 + 0.5 * std::cos(pi * run.x(static_cast<int>(i), 0));
    }
    auto solve = [&](bool precondition) {
        run.model->share.precondition = precondition;
        run.setDensity(0, rho);
        f.stepsSinceSwitch = 1;
        f.AssembleAdvection(0, 0);
        f.AssembleDivergence(0);
        f.AssembleThermalDiffusion(0);
        f.boundaryFlux.assign(1, {});
        for (auto& term : f.boundaryFlux[0]) {
            term.assign(n, 0.0);
        }
        f.DensitySolverNonlinear(0, 10.0);
        return f.density[0];
    };
    const auto plain = solve(false);
    EXPECT_EQ(f.systemMatrix.Get(static_cast<int>(orphan), static_cast<int>(orphan), 0), 0.0);
    const auto scaled = solve(true);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(scaled[i], plain[i]) << i;
        const double rowScale =
            f.systemMatrix.local ? f.systemMatrix.rowScale[i] : (*f.systemMatrix.sharedRowScale)[i];
        EXPECT_EQ(rowScale, 1.0) << i;
    }
}

// Fixed nodes keep a value below the floor; fluid-null nodes end at or just above the floor
// (lifted, then the mass is given back); a "Null 0.25" boundary takes a quarter of its density
// at every solve. The absorbing case has no fluid-null volume, so no restoration moves it.
struct NodeClassCase {
    const char* name;
    bool fluidNullVolume;
};

class FluidNodeClasses : public ::testing::TestWithParam<NodeClassCase> {};

TEST_P(FluidNodeClasses, FixedFluidNullAndPartiallyAbsorbingNodes) {
    const bool withNull = GetParam().fluidNullVolume;
    test::SlabSpec s;
    s.nx = s.ny = 2;
    s.nz = 4;
    s.layerBodies = {2, 2, 1, 1};
    FluidDeck deck;
    deck.kinematic = 0.0;
    deck.thermal = 0.0;
    deck.bodies = 2;
    deck.density1 = "0.05";      // bottom plate: fixed below the floor of 0.1
    deck.density2 = "Null 0.25"; // top plate: partially absorbing
    std::string text = deck.text();
    if (withNull) {
        // The lower body carries the fluid-null source.
        text += "Source 1 = Fluid_Null\n";
        text.replace(text.find("Body 1 = 0 1\n"), 13, "Body 1 = 0 1\nBody 2 = 1 1\n");
    } else {
        text.replace(text.find("Body 1 = 0 1\n"), 13, "Body 1 = 0 1\nBody 2 = 0 1\n");
    }
    FluidRun run(test::hexSlab(s), text);
    ASSERT_TRUE(run.setupOk);
    femFluid& f = *run.fluid;
    ASSERT_EQ(run.model->fluidNullNodes.empty(), !withNull);
    EXPECT_DOUBLE_EQ(f.densityFloor[0], 0.1);
    for (int step = 0; step < 2; ++step) {
        const std::vector<double> before = f.density[0];
        // Backward Euler every time: without operators the solve then returns the last state.
        f.stepsSinceSwitch = 0;
        run.subStep(1.0);
        int fixedSeen = 0, nullSeen = 0, partialSeen = 0;
        for (int node = 0; node < run.nodeCount(); ++node) {
            const auto i = static_cast<std::size_t>(node);
            // A node takes the boundary its faces give it (an edge node may take a side).
            const auto b = run.model->nodeBoundary.find(node);
            const int boundary = b == run.model->nodeBoundary.end() ? -1 : b->second;
            if (boundary == 0) {
                EXPECT_NEAR(f.density[0][i], 0.05, 1e-12) << node;
                ++fixedSeen;
            } else if (run.model->fluidNullNodes.contains(node)) {
                EXPECT_GE(f.density[0][i], 0.1 - 1e-12) << node;
                EXPECT_LT(f.density[0][i], 0.2) << node;
                ++nullSeen;
            } else if (boundary == 1 && !withNull) {
                EXPECT_NEAR(f.density[0][i], 0.75 * before[i], 1e-9) << node;
                ++partialSeen;
            }
        }
        EXPECT_GT(fixedSeen, 0);
        EXPECT_EQ(nullSeen > 0, withNull);
        EXPECT_EQ(partialSeen > 0, !withNull);
    }
    test::recordOrCompare(std::string("node_classes_") + GetParam().name, f.density[0]);
}

INSTANTIATE_TEST_SUITE_P(Slab, FluidNodeClasses,
                         ::testing::Values(NodeClassCase{"fluid_null", true},
                                           NodeClassCase{"absorbing", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The restoring fraction: a deficit the excess can cover is given back exactly; a larger one
// is capped at 0.99.
TEST(FluidSolverRules, MassRestorationAndItsCap) {
    test::SlabSpec s;
    FluidDeck deck;
    FluidRun run(test::hexSlab(s), deck.text());
    ASSERT_TRUE(run.setupOk);
    femFluid& f = *run.fluid;
    const double floor = f.densityFloor[0];
    const std::size_t n = f.density[0].size();
    const std::vector<char> all(n, 1);
    const double q1 = f.FreeNodeIntegral(std::vector<double>(n, floor), nullptr, nullptr, all);
    for (const auto& [before, expected] :
         {std::pair{1.5 * q1, 1.5 * floor}, std::pair{0.0, 0.99 * floor + 0.01 * 2.0 * floor}}) {
        f.density[0].assign(n, 2.0 * floor);
        f.RestoreMassAfterFloor(0, before);
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_NEAR(f.density[0][i], expected, 1e-12 * floor) << i;
        }
    }
    EXPECT_DOUBLE_EQ(fluid::restoreFraction(1.0, 1.0, 0.0), 0.0);
}

// ---- Node exchanges ------------------------------------------------------------------------

TEST(FluidExchanges, SumAndSyncMakeWholeVectors) {
    test::SlabSpec s;
    FluidDeck deck;
    FluidRun run(test::hexSlab(s), deck.text());
    ASSERT_TRUE(run.setupOk);
    femFluid& f = *run.fluid;
    const std::size_t n = static_cast<std::size_t>(run.nodeCount());
    std::vector<double> ones(n, 1.0);
    f.SumOverProcesses(ones);
    for (double v : ones) {
        EXPECT_EQ(v, static_cast<double>(worldSize));
    }
    std::vector<double> mine(n, -1.0);
    for (std::size_t i = 0; i < n; ++i) {
        if (f.worksOnNode(static_cast<int>(i))) {
            mine[i] = 10.0 * static_cast<double>(i);
        }
    }
    f.SyncNodeVector(mine);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(mine[i], 10.0 * static_cast<double>(i)) << i;
    }
}

} // namespace
