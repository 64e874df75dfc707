// The full-wave stepper on small slabs, at 1 and 3 processes: the static first solve and the
// derivative projections, the accessors across a reset of the solve count, the constrained-row
// rule for conductor nodes, the E/B mode with its per-component operator copies and imposed
// coupling fields, the stop on a non-finite solve, the refusal of surface-charging layers, and
// the fields of a moving point charge.
#include "tests/fem/FWFixture.h"

#include "model/CouplingViews.h"
#include "numerics/SparseRowWalk.h"
#include "run/FatalRunError.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

using namespace kirvo;
using test::plateSlab;
using test::FWRun;

namespace {

bool near(double a, double b) {
    return std::abs(a - b) < 1e-9;
}

bool writesRow(const FEMStepperFW& s, int r) {
    if (s.assembleAllRows) {
        return true;
    }
    const auto& own = s.model->share.ownedRows;
    return std::find(own.begin(), own.end(), r) != own.end();
}

int storedNonZeros(const SparseMatrix& a, int r) {
    int count = 0;
    detail::forEachStored(a, r, [&](int, double v) { count += v != 0.0 ? 1 : 0; });
    return count;
}

const std::string vacuum = "Material 1 = 1.0 0.0 1e8 0 0 1.0\n";
const std::string stage = "Intervals = 1\nSizes = 1e-9\nOutput = 1\n"
                          "Tolerance = 1e-13\nMaxIter = 500\nPrecondition = True\n";
const std::string vectorPlates = "Vector Boundary X 1 = 0.0\nVector Boundary Y 1 = 0.0\n"
                                 "Vector Boundary Z 1 = 0.0\nVector Boundary X 2 = 0.0\n"
                                 "Vector Boundary Y 2 = 0.0\nVector Boundary Z 2 = 0.0\n";

} // namespace

// ---- Potential mode ---------------------------------------------------------------------------

TEST(FWPotential, StaticFirstSolveProjectionsAndAccessorsAcrossAReset) {
    FWRun run(plateSlab(), vacuum + "Body 1 = 0 1\nBoundary 1 = 0.0\nBoundary 2 = 100.0\n" +
                          vectorPlates + stage);
    ASSERT_TRUE(run.setupOk) << run.log.text();
    FEMStepperFW& s = *run.stepper;
    const int n = run.nodeCount();
    const int top = run.nodesWhere([](auto& p) { return near(p[2], 1.0); })[0];
    // The start values of phi are in place, but nothing has been solved yet.
    EXPECT_EQ(s.fields[0][static_cast<std::size_t>(top)], 100.0);
    EXPECT_EQ(s.NodeValue(top, 0), 0.0);
    EXPECT_EQ(s.NodeValue(top, 3), 0.0);
    EXPECT_EQ(s.operatorNames.size(), 16u);
    EXPECT_EQ(s.operatorNames[3], "del-squared-(scalar)");

    run.step(1e-9);
    // The first solve after a reset is the static problem: phi = 100 V z, E = -100 V/m ez.
    for (int i = 0; i < n; ++i) {
        const auto u = static_cast<std::size_t>(i);
        EXPECT_NEAR(s.NodeValue(i, 0), 100.0 * run.xyz(i)[2], 1e-9) << i;
        EXPECT_NEAR(s.NodeValue(i, 3), -100.0, 1e-8) << i;
        EXPECT_NEAR(s.NodeValue(i, 1), 0.0, 1e-8) << i;
        // It is also the state at rest the wave steps start from.
        EXPECT_EQ(s.fieldsPrev1[0][u], s.fields[0][u]);
        for (std::size_t k : {8u, 12u, 16u, 17u, 18u, 19u}) {
            EXPECT_EQ(s.fields[k][u], 0.0) << k;
        }
    }
    EXPECT_EQ(s.solveCount, 1);
    EXPECT_DOUBLE_EQ(s.time, 1e-9);

    // Run control resets the solve count at a stage start; the last solution stays readable.
    const double phi = s.NodeValue(top - 1, 0);
    const double ez = s.NodeValue(top - 1, 3);
    s.solveCount = 0;
    EXPECT_EQ(s.NodeValue(top - 1, 0), phi);
    EXPECT_EQ(s.NodeValue(top - 1, 3), ez);
    EXPECT_EQ(s.ElementElectricField(0, 3, run.xyz(0)), s.NodeValue(0, 3));

    // A later wave step keeps the static field: nothing drives a change.
    run.step(1e-9);
    run.step(1e-9);
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(s.NodeValue(i, 0), 100.0 * run.xyz(i)[2], 1e-7) << i;
    }
    EXPECT_DOUBLE_EQ(s.time, 3e-9);

    // The particle model's re-solves at a frozen field time: the history still shifts and the
    // solve still counts, and the vector-potential sub-solve never moves the time.
    fieldTimeFrozen = true;
    const int count = s.solveCount;
    s.fields[0][static_cast<std::size_t>(top - 1)] += 1.0;
    const double marked = s.fields[0][static_cast<std::size_t>(top - 1)];
    s.SolveFields(2e-9, 0);
    s.SolveFields(2e-9, 1);
    fieldTimeFrozen = false;
    EXPECT_DOUBLE_EQ(s.time, 3e-9);
    EXPECT_EQ(s.dt, 2e-9);
    EXPECT_EQ(s.solveCount, count + 1);
    EXPECT_EQ(s.fieldsPrev1[0][static_cast<std::size_t>(top - 1)], marked);
}

TEST(FWPotential, NonFiniteSolveStopsEveryProcessInOrder) {
    FWRun run(plateSlab(), vacuum + "Body 1 = 0 1\nBoundary 1 = 0.0\nBoundary 2 = 100.0\n" +
                          vectorPlates + stage);
    ASSERT_TRUE(run.setupOk) << run.log.text();
    FEMStepperFW& s = *run.stepper;
    s.UpdateSources();
    const auto inside = run.nodesWhere([](auto& p) { return near(p[2], 0.5); });
    s.rezediRhs[static_cast<std::size_t>(inside[0])] = std::numeric_limits<double>::quiet_NaN();
    bool collective = false;
    std::string message;
    try {
        s.SolveFields(1e-9, 0);
    } catch (const FatalRunError& e) {
        collective = e.collective();
        message = e.what();
    }
    EXPECT_TRUE(collective);
    EXPECT_NE(message.find("Starting Scalar Potential Solver"), std::string::npos) << message;
    EXPECT_NE(message.find("step 1"), std::string::npos) << message;
    EXPECT_NE(message.find("time 1e-09"), std::string::npos) << message;
}

TEST(FWPotential, ScaledSolveWithAMixedSignDiagonal) {
    FWRun run(plateSlab(), vacuum + "Body 1 = 0 1\nBoundary 1 = 0.0\nBoundary 2 = 100.0\n" +
                          vectorPlates + stage);
    ASSERT_TRUE(run.setupOk) << run.log.text();
    FEMStepperFW& s = *run.stepper;
    const int n = run.nodeCount();
    // A tridiagonal system whose diagonal alternates in sign, in the work matrix.
    auto a = [](int i, int j) {
        if (i == j) {
            return i % 2 == 0 ? 4.0 : -5.0;
        }
        return std::abs(i - j) == 1 ? 1.0 : 0.0;
    };
    SparseMatrix& m = s.stepMatrices[2];
    for (int i = 0; i < n; ++i) {
        if (writesRow(s, i)) {
            m.ClearRow(i);
            for (int j = std::max(0, i - 1); j <= std::min(n - 1, i + 1); ++j) {
                m.Set(i, j, a(i, j));
            }
        }
    }
    MPI_Barrier(femComm);
    std::vector<double> exact(static_cast<std::size_t>(n));
    std::vector<double> b(static_cast<std::size_t>(n), 0.0);
    for (int i = 0; i < n; ++i) {
        exact[static_cast<std::size_t>(i)] = 1.0 + 0.1 * i;
    }
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            b[static_cast<std::size_t>(i)] += a(i, j) * exact[static_cast<std::size_t>(j)];
        }
    }
    s.fields[5].assign(static_cast<std::size_t>(n), 0.0);
    s.ScaledSolve(m, b, 5, "Starting Test Solver");
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(s.fields[5][static_cast<std::size_t>(i)], exact[static_cast<std::size_t>(i)],
                    1e-9)
            << i;
        EXPECT_EQ(m.Get(i, i, 0), a(i, i)) << "scales restored";
    }
}

// ---- Signs of the fields ------------------------------------------------------------------------

// Plates at 0 and 100 V: the first step makes phi = 100 z. A = (a z, b z, 0) is then put in by
// hand after a vector potential of 0 (the projections and accessors alone, whatever the vector
// solve makes of it), so E = -grad phi - dA/dt = (-a z / dt, -b z / dt, -100) and
// B = curl A = (-b, a, 0). Every component is checked with its sign against that closed form.
TEST(FWSigns, PhiEAndBOfLinearPotentialsAgainstTheClosedForm) {
    const double a = 2.0, b = -5.0, dt = 1e-9;
    FWRun run(plateSlab(), vacuum + "Body 1 = 0 1\nBoundary 1 = 0.0\nBoundary 2 = 100.0\n" +
                          vectorPlates + stage);
    ASSERT_TRUE(run.setupOk) << run.log.text();
    FEMStepperFW& s = *run.stepper;
    run.step(dt);
    const std::size_t n = static_cast<std::size_t>(run.nodeCount());
    for (std::size_t i = 0; i < n; ++i) {
        const double z = run.xyz(static_cast<int>(i))[2];
        s.fieldsPrev1[1][i] = s.fieldsPrev1[2][i] = s.fieldsPrev1[3][i] = 0.0;
        s.fields[1][i] = a * z;
        s.fields[2][i] = b * z;
        s.fields[3][i] = 0.0;
    }
    s.BuildGradRhs(*run.model, 1);
    s.SolveGradients(0, 1);
    for (int i = 0; i < run.nodeCount(); ++i) {
        const double z = run.xyz(i)[2];
        const double expected[2][3] = {{-a * z / dt, -b * z / dt, -100.0}, {-b, a, 0.0}};
        EXPECT_NEAR(s.NodeValue(i, 0), 100.0 * z, 1e-8) << i;
        for (int c = 1; c <= 3; ++c) {
            const auto u = static_cast<std::size_t>(c - 1);
            EXPECT_NEAR(s.NodeValue(i, c), expected[0][u], 1e-6 * (1.0 + std::abs(expected[0][u])))
                << "E" << c << " node " << i;
            EXPECT_NEAR(s.NodeMagneticField(i, c), expected[1][u], 1e-6) << "B" << c << " node " << i;
        }
    }
}

// A uniform conductor with no condition on A: every term of the vector-potential equation is
// the mass matrix times a uniform vector, so A stays uniform and follows the circuit equation
// eps A'' + sigma A' = -sigma G (- eps G' in the Coulomb gauge) for G = grad phi of the same
// step, as the first-order start and then the second-order steps discretise it. G is set by
// hand to change every step, so a G of another step shows.
TEST(FWSigns, VectorPotentialOfAUniformConductorTakesGradPhiOfItsOwnStep) {
    for (const bool lorenz : {true, false}) {
        SCOPED_TRACE(lorenz ? "Lorenz gauge" : "Coulomb gauge");
        FWRun run(plateSlab(), std::string("Material 1 = 1.0 1.0 1e8 0 0 1.0\n") +
                              (lorenz ? "LORENZ = True\n" : "LORENZ = False\n") +
                              "Body 1 = 0 1\nBoundary 1 = 0.0\nBoundary 2 = 100.0\n" +
                              // A free on both plates: it stays uniform.
                              "Vector Boundary X 1 = Null\nVector Boundary Y 1 = Null\n"
                              "Vector Boundary Z 1 = Null\nVector Boundary X 2 = Null\n"
                              "Vector Boundary Y 2 = Null\nVector Boundary Z 2 = Null\n" +
                              stage);
        ASSERT_TRUE(run.setupOk) << run.log.text();
        FEMStepperFW& s = *run.stepper;
        ASSERT_EQ(lorenzGauge, lorenz);
        const double eps = s.elementPermittivity(0), sigma = s.elementConductivity(0);
        ASSERT_GT(sigma, 0.0);
        const double dt = 1e-11;
        const double G[4][3] = {{0, 0, 0}, {100, -40, 250}, {-300, 80, 60}, {50, 200, -120}};
        double A[4][3] = {};
        const std::size_t n = static_cast<std::size_t>(run.nodeCount());
        for (int k = 1; k <= 3; ++k) {
            s.UpdateSources();
            s.SolveFields(dt, 0);
            s.BuildGradRhs(*run.model, 0);
            s.SolveGradients(0, 0);
            for (std::size_t c = 0; c < 3; ++c) {
                s.fields[4 + c].assign(n, G[k][c]);
            }
            s.SolveFields(dt, 1);
            for (std::size_t c = 0; c < 3; ++c) {
                const double g = G[k][c], g1 = G[k - 1][c], g2 = k >= 2 ? G[k - 2][c] : 0.0;
                const double a1 = A[k - 1][c], a2 = k >= 2 ? A[k - 2][c] : 0.0;
                const double e = lorenz ? 0.0 : eps;
                A[k][c] = k == 1 ? a1 - dt * g - e * (g - g1) / sigma
                                 : (eps * (2 * a1 - a2) + sigma * dt * (4 * a1 - a2) / 2 -
                                    dt * dt * sigma * g - dt * e * (3 * g - 4 * g1 + g2) / 2) /
                                       (eps + 1.5 * dt * sigma);
                for (std::size_t i = 0; i < n; ++i) {
                    EXPECT_NEAR(s.fields[1 + c][i], A[k][c], 1e-9 * std::abs(A[k][c]))
                        << "step " << k << " component " << c << " node " << i;
                }
            }
        }
    }
}

// ---- Constrained rows ---------------------------------------------------------------------------

TEST(FWAssembly, ConductorNodesOnBoundaryFacesKeepTheirEquationAndSource) {
    // The sides are a "Conductive" boundary: their nodes are free rows at every process count,
    // and their source rows hold the assembled source, not a Dirichlet value.
    FWRun run(plateSlab(3), std::string("LORENZ = False\nMaterial 1 = 1.0 1e-11 1e8 0 0 1.0\n"
                                   "Source 1 = Analytic 1e-3\nBody 1 = 1 1\n"
                                   "Boundary 1 = 0.0\nBoundary 2 = 0.0\nBoundary 3 = Conductive\n"
                                   "Vector Boundary X 3 = Null\nVector Boundary Y 3 = Null\n"
                                   "Vector Boundary Z 3 = Null\n") +
                           vectorPlates + stage);
    ASSERT_TRUE(run.setupOk) << run.log.text();
    FEMStepperFW& s = *run.stepper;
    const int side = run.nodesWhere(
        [](auto& p) { return near(p[0], 0.0) && near(p[1], 0.5) && near(p[2], 0.5); })[0];
    const int plate = run.nodesWhere(
        [](auto& p) { return near(p[0], 0.5) && near(p[1], 0.5) && near(p[2], 0.0); })[0];
    const int inside = run.nodesWhere(
        [](auto& p) { return near(p[0], 0.5) && near(p[1], 0.5) && near(p[2], 0.5); })[0];
    EXPECT_FALSE(s.ConstrainedNode(side));
    EXPECT_TRUE(s.ConstrainedNode(plate));
    const double src = s.rezediRhs[static_cast<std::size_t>(inside)];
    EXPECT_GT(src, 0.0);
    // A side node carries the half of an interior node's mass.
    EXPECT_NEAR(s.rezediRhs[static_cast<std::size_t>(side)], 0.5 * src, 1e-12 * src);
    EXPECT_EQ(s.rezediRhs[static_cast<std::size_t>(plate)], 0.0);
    MPI_Barrier(femComm);
    if (writesRow(s, side)) {
        EXPECT_GT(storedNonZeros(s.stiffnessMatrices[0], side), 1);
        // Two conductor nodes couple with the conductor conductivity, 1e8 S/m.
        const int other = run.nodesWhere(
            [](auto& p) { return near(p[0], 0.0) && near(p[1], 0.0) && near(p[2], 0.75); })[0];
        EXPECT_GT(std::abs(s.stiffnessMatrices[2].Get(side, other, 0)), 1e3);
    }
    if (writesRow(s, plate)) {
        EXPECT_EQ(storedNonZeros(s.stiffnessMatrices[0], plate), 0);
        EXPECT_EQ(storedNonZeros(s.stiffnessMatrices[2], plate), 1);
        EXPECT_EQ(s.stiffnessMatrices[2].Get(plate, plate, 0), 1.0);
        EXPECT_GT(storedNonZeros(s.stiffnessMatrices[1], plate), 1);
    }
    MPI_Barrier(femComm);
}

TEST(FWAssembly, StepMatricesAreTheElementAssemblyOfTheirStiffness) {
    // Two bodies of different permittivity and permeability, a free top plate.
    FWRun run(plateSlab(0, {1, 1, 2, 2}), std::string("Material 1 = 1.0 1e-11 1e8 0 0 1.0\n"
                                                 "Material 2 = 3.0 2e-11 1e8 0 0 2.0\n"
                                                 "Body 1 = 0 1\nBody 2 = 0 2\n"
                                                 "Boundary 1 = 0.0\nBoundary 2 = Null\n") +
                                         vectorPlates + stage);
    ASSERT_TRUE(run.setupOk) << run.log.text();
    FEMStepperFW& s = *run.stepper;
    const int n = run.nodeCount();
    s.ReassembleStepMatrices();
    std::vector<std::vector<double>> copied(
        2, std::vector<double>(static_cast<std::size_t>(n) * static_cast<std::size_t>(n)));
    for (std::size_t k = 0; k < 2; ++k) {
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                copied[k][static_cast<std::size_t>(i * n + j)] = s.stepMatrices[k].Get(i, j, 0);
            }
        }
    }
    MPI_Barrier(femComm);
    s.AssembleStepMatricesFromElements();
    int compared = 0;
    for (std::size_t k = 0; k < 2; ++k) {
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                const double v = s.stepMatrices[k].Get(i, j, 0);
                EXPECT_EQ(copied[k][static_cast<std::size_t>(i * n + j)], v) << k << " " << i;
                compared += v != 0.0 ? 1 : 0;
            }
        }
    }
    EXPECT_GT(compared, n);
    // A constrained row of K_eps is empty, of K_nu assembled.
    const int plate = run.nodesWhere([](auto& p) { return near(p[2], 0.0); })[0];
    EXPECT_EQ(s.stepMatrices[0].Get(plate, plate, 0), 0.0);
    EXPECT_GT(s.stepMatrices[1].Get(plate, plate, 0), 0.0);
    MPI_Barrier(femComm);
}

// ---- E/B mode -----------------------------------------------------------------------------------

TEST(FWFieldMode, ComponentSolvesLeaveTheSharedOperatorIntact) {
    // Body 1 (the lower half) carries a current along x: its nodes are constrained for Ex and
    // Bx only. Their rows of the operator must survive the identity rows of the x solves.
    FWRun run(plateSlab(0, {1, 1, 2, 2}),
              vacuum +
                  "Source 1 = Analytic Current 1.0 1\nBody 1 = 1 1\nBody 2 = 0 1\n"
                  "Boundary 1 = 0.0\nBoundary 2 = 0.0\n" +
                  vectorPlates + stage);
    ASSERT_TRUE(run.setupOk) << run.log.text();
    FEMStepperFW& s = *run.stepper;
    ASSERT_TRUE(s.fieldMode());
    EXPECT_EQ(s.operatorNames.size(), 9u);
    const int source = run.nodesWhere(
        [](auto& p) { return near(p[0], 0.5) && near(p[1], 0.5) && near(p[2], 0.25); })[0];
    ASSERT_TRUE(s.model->currentNodeSets[0].contains(source));
    run.step(1e-9);
    run.step(1e-9);
    MPI_Barrier(femComm);
    if (writesRow(s, source)) {
        EXPECT_GT(storedNonZeros(s.stepMatrices[1], source), 1);
        // The last work matrix is that of Bz, for which the node is free.
        EXPECT_GT(storedNonZeros(s.stepMatrices[2], source), 1);
    }
    MPI_Barrier(femComm);
    // Ex and Bx take the source value there; Ey, Ez, By, Bz are solved (no driving: zero).
    const double j = s.model->CurrentSource(source, -1, 1, s.time);
    EXPECT_NEAR(s.NodeValue(source, 1), j, 1e-12 * std::abs(j));
    EXPECT_NEAR(s.NodeMagneticField(source, 1), j, 1e-12 * std::abs(j));
    EXPECT_EQ(s.NodeValue(source, 0), 0.0);
    EXPECT_EQ(s.NodeValue(source, 4), 0.0);
    // No derivative is projected in this mode.
    for (const auto& g : s.gradRhs) {
        EXPECT_TRUE(g.empty());
    }
}

TEST(FWFieldMode, CoupledFieldIsImposedOnEAtTheCouplingNodes) {
    FWRun run(plateSlab(), vacuum +
                          "Source 1 = Analytic Current 1.0 1\nBody 1 = 1 1\n"
                          "Boundary 1 = 0.0\nBoundary 2 = 0.0\n" +
                          vectorPlates + stage);
    ASSERT_TRUE(run.setupOk) << run.log.text();
    FEMStepperFW& s = *run.stepper;
    const std::size_t n = static_cast<std::size_t>(run.nodeCount());
    s.model->sycNodes[3] = 1;
    s.prescribedEx.assign(n, 1.0);
    s.prescribedEy.assign(n, 2.0);
    s.prescribedEz.assign(n, 3.0);
    for (auto& f : s.fields) {
        f.assign(n, 7.0);
    }
    s.ImposeBoundaryFields(1e-9);
    EXPECT_EQ(s.fields[0][3], 1.0);
    EXPECT_EQ(s.fields[1][3], 2.0);
    EXPECT_EQ(s.fields[2][3], 3.0);
    // B and the other nodes keep their values.
    EXPECT_EQ(s.fields[3][3], 7.0);
    EXPECT_EQ(s.fields[0][4], 7.0);
}

// ---- Sources --------------------------------------------------------------------------------

TEST(FWSources, PlaneWaveGivesHAlongTheDirectionCrossE) {
    FWRun run(plateSlab(), vacuum + "Body 1 = 0 1\nBoundary 1 = 0.0\nBoundary 2 = 100.0\n" +
                          vectorPlates + stage);
    ASSERT_TRUE(run.setupOk) << run.log.text();
    FEMStepperFW& s = *run.stepper;
    const double c = 299792458.0;
    const double mu0 = 1.25663706212e-6;
    const int node = run.nodesWhere(
        [](auto& p) { return near(p[0], 0.5) && near(p[1], 0.5) && near(p[2], 0.5); })[0];
    run.step(1e-9); // a solution, so that the accessors answer
    s.model->emWave = true;
    s.model->emWaveAmplitude = 2.0;
    s.model->emWaveFrequency = 1e8;
    s.model->emWaveNodes = {{node, 1}};
    const std::vector<double> e0 = {s.NodeValue(node, 1), s.NodeValue(node, 2),
                                    s.NodeValue(node, 3)};
    const std::vector<double> b0 = {s.NodeMagneticField(node, 1), s.NodeMagneticField(node, 2),
                                    s.NodeMagneticField(node, 3)};
    for (int p = 1; p <= 3; ++p) {
        for (int d = 1; d <= 3; ++d) {
            if (p == d) {
                continue;
            }
            SCOPED_TRACE("E along " + std::to_string(p) + ", travelling along " +
                         std::to_string(d));
            s.model->emWaveComponent = p;
            s.model->emWaveDirection = d;
            s.UpdateSources();
            const double xd = run.xyz(node)[static_cast<std::size_t>(d - 1)];
            const double g = 2.0 * std::sin(2.0 * M_PI * 1e8 * (s.time - xd / c));
            ASSERT_NE(g, 0.0);
            // E = g e_p and H = (g / (mu0 c)) e_d x e_p.
            double e[3] = {0, 0, 0};
            e[p - 1] = g;
            double h[3] = {0, 0, 0};
            const int k = 6 - p - d; // the third axis
            const bool cyclic = (d % 3) + 1 == p;
            h[k - 1] = (cyclic ? 1.0 : -1.0) * g / (mu0 * c);
            const std::vector<double>* pe[3] = {&s.prescribedEx, &s.prescribedEy, &s.prescribedEz};
            const std::vector<double>* ph[3] = {&s.prescribedHx, &s.prescribedHy, &s.prescribedHz};
            for (std::size_t a = 0; a < 3; ++a) {
                EXPECT_NEAR((*pe[a])[static_cast<std::size_t>(node)], e[a], 1e-12 * std::abs(g));
                EXPECT_NEAR((*ph[a])[static_cast<std::size_t>(node)], h[a],
                            1e-12 * std::abs(h[k - 1]));
                // The accessors add the prescribed fields.
                EXPECT_NEAR(s.NodeValue(node, static_cast<int>(a) + 1) - e0[a], e[a],
                            1e-9 * std::abs(g));
                EXPECT_NEAR(s.NodeMagneticField(node, static_cast<int>(a) + 1) - b0[a], mu0 * h[a],
                            1e-9 * std::abs(g) / c);
            }
            // |E| / |B| = c for the prescribed wave.
            EXPECT_NEAR(std::abs(g) / (mu0 * std::abs(h[k - 1])), c, 1e-6 * c);
        }
    }
    // The Courant line is written once per run, to the log and to the console (both captured).
    const std::string log = run.log.text();
    int lines = 0;
    for (std::size_t at = log.find("Courant Limited Timestep: "); at != std::string::npos;
         at = log.find("Courant Limited Timestep: ", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 2);
}

// ---- Set-up ------------------------------------------------------------------------------------

// FEM surface charging sets up like any run; the layers' rebuild sets the stepper up again for
// the mesh as it then is (case_fullwave_surface_layers grows it through a whole run).
TEST(FWSetup, SurfaceChargingSetsUpAndRebuildsForTheMesh) {
    FWRun run(plateSlab(),
              vacuum + "Body 1 = 0 1\nBoundary 1 = 0.0\nBoundary 2 = 100.0\n" + vectorPlates +
                  stage,
              false);
    const bool fem = femSurfaceCharging;
    const bool surface = surfaceChargingOn;
    femSurfaceCharging = true;
    surfaceChargingOn = true;
    const bool ok = run.stepper->SetupMesh();
    EXPECT_TRUE(ok) << run.log.text();
    if (ok) {
        FEMStepperFW& s = *run.stepper;
        s.InitialMatrices();
        s.UpdateSources();
        s.BuildMatrices();
        s.RebuildAfterLayers();
        const std::size_t n = run.model->nodes.size();
        for (const auto& component : s.fields) {
            EXPECT_EQ(component.size(), n);
        }
        ASSERT_EQ(s.stiffnessMatrices.size(), 3U);
        EXPECT_EQ(s.stiffnessMatrices[0].n, static_cast<int>(n));
    }
    femSurfaceCharging = fem;
    surfaceChargingOn = surface;
}

// ---- Moving point charge ---------------------------------------------------------------------

TEST(FWPointCharge, CoulombAtRestAndTheFieldOfAChargeInUniformMotion) {
    FWRun run(plateSlab(),
              vacuum + "Body 1 = 0 1\nBoundary 1 = 0.0\nBoundary 2 = 100.0\n" + vectorPlates +
                  stage,
              false);
    ASSERT_TRUE(run.stepper->SetupMesh()) << run.log.text();
    FEMStepperBase& s = *run.stepper;
    const double k = 1.439964536905394e-9;
    const double c = 299792458.0;
    const int node = run.nodesWhere(
        [](auto& p) { return near(p[0], 0.5) && near(p[1], 0.5) && near(p[2], 0.5); })[0];
    const std::vector<double> r = run.xyz(node);
    const double t = 2e-9;
    auto norm = [](const std::vector<double>& v) {
        return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    };

    // At rest, 1 m below the node.
    const std::vector<double> rest = {0.0, 0.0, 0.0};
    const std::vector<double> below = {r[0], r[1], r[2] - 1.0};
    EXPECT_NEAR(s.PointRezediPotential(rest, below, t, node), k, 1e-12 * k);
    const auto e0 = s.PointRezediElectricField(rest, below, t, node);
    EXPECT_NEAR(norm(e0), k, 1e-12 * k);
    EXPECT_NEAR(e0[2], k, 1e-12 * k); // from the charge to the node
    EXPECT_EQ(norm(s.PointRezediMagneticField(rest, below, t, node)), 0.0);
    EXPECT_EQ(norm(s.PointRezediVectorPotential(rest, below, t, node)), 0.0);
    EXPECT_NEAR(FEMStepperBase::RetardedTime(rest, {0.0, 0.0, 1.0}, t), t - 1.0 / c, 1e-24);

    // At 0.5 c along x, 0.5 m below the node at time t: the field perpendicular to the motion
    // is K gamma / r^2, along ez, and B = v x E / c^2.
    const std::vector<double> v = {0.5 * c, 0.0, 0.0};
    const double d = 0.5;
    const std::vector<double> p = {r[0], r[1], r[2] - d};
    const double gamma = 1.0 / std::sqrt(1.0 - 0.25);
    const auto e = s.PointRezediElectricField(v, p, t, node);
    EXPECT_NEAR(norm(e), k * gamma / (d * d), 1e-12 * k * gamma / (d * d));
    EXPECT_NEAR(e[0], 0.0, 1e-12 * norm(e));
    EXPECT_NEAR(e[1], 0.0, 1e-12 * norm(e));
    const auto b = s.PointRezediMagneticField(v, p, t, node);
    const double vxe[3] = {v[1] * e[2] - v[2] * e[1], v[2] * e[0] - v[0] * e[2],
                           v[0] * e[1] - v[1] * e[0]};
    for (std::size_t a = 0; a < 3; ++a) {
        EXPECT_NEAR(b[a], vxe[a] / (c * c), 1e-12 * norm(e) / c) << a;
    }
    // Liénard-Wiechert potentials: A = phi v / c^2.
    const double phi = s.PointRezediPotential(v, p, t, node);
    const auto a = s.PointRezediVectorPotential(v, p, t, node);
    EXPECT_NEAR(a[0], phi * v[0] / (c * c), 1e-15 * std::abs(a[0]));
    EXPECT_GT(phi, k / d);
}

// ---- Conductivity updates ---------------------------------------------------------------------

namespace {

class FixedDoseRate : public RadiationDeposition {
public:
    double DepositedRezedi(int) const override { return 0.0; }
    double DoseRate(int) const override { return 2.0; }
};

} // namespace

// Each conduction row takes its own node's conductivity: b0 + k D^p (here 3 b0), the post-arc
// value for a broken-down node, 1e8 S/m for the whole row of a conductor node; the lumped
// conduction mass follows. The discharge rebuild keeps the radiation-induced term.
TEST(FWConductivity, EachRowTakesItsNodesConductivity) {
    FWRun run(plateSlab(3), std::string("LORENZ = False\nMaterial 1 = 1.0 1e-11 1e8 1e-11 1 1.0\n"
                                   "Body 1 = 0 1\nBoundary 1 = 0.0\nBoundary 2 = 0.0\n"
                                   "Boundary 3 = Conductive\nVector Boundary X 3 = Null\n"
                                   "Vector Boundary Y 3 = Null\nVector Boundary Z 3 = Null\n") +
                           vectorPlates + stage);
    ASSERT_TRUE(run.setupOk) << run.log.text();
    FEMStepperFW& s = *run.stepper;
    const auto at = [&](double x, double y, double z) {
        return run.nodesWhere([&](auto& p) {
            return near(p[0], x) && near(p[1], y) && near(p[2], z);
        })[0];
    };
    const int inside = at(0.5, 0.5, 0.5);
    const int broken = at(0.5, 0.5, 0.25);
    const int side = at(0.0, 0.5, 0.5);
    ASSERT_TRUE(run.model->ConductorNode(side, 0.0));
    const auto entry = [&](int r, int c) { return s.stiffnessMatrices[2].Get(r, c, 0); };
    const double insideDiag = entry(inside, inside);
    const double insideSide = entry(inside, side);
    const double brokenDiag = entry(broken, broken);
    const double sideDiag = entry(side, side);
    const double sideInside = entry(side, inside);
    ASSERT_TRUE(s.lumpedMasses.size() > 2);
    const double insideMass = s.lumpedMasses[2][static_cast<std::size_t>(inside)];
    const double sideMass = s.lumpedMasses[2][static_cast<std::size_t>(side)];
    MPI_Barrier(femComm);

    FixedDoseRate dose;
    run.model->radiationCoupled = true;
    run.model->radiationResults = &dose;
    postArcConductivity = 1e3;
    s.DischargedNodes = {broken};
    s.UpdateConductivity();
    EXPECT_TRUE(s.conductivityChanged);
    MPI_Barrier(femComm);
    if (writesRow(s, inside)) {
        EXPECT_NEAR(entry(inside, inside), 3 * insideDiag, 1e-12 * std::abs(insideDiag));
        EXPECT_NEAR(entry(inside, side), 3 * insideSide, 1e-12 * std::abs(insideSide));
    }
    if (writesRow(s, broken)) {
        EXPECT_NEAR(entry(broken, broken), 1e14 * brokenDiag, 1e-12 * std::abs(1e14 * brokenDiag));
    }
    if (writesRow(s, side)) {
        EXPECT_NEAR(entry(side, side), sideDiag, 1e-12 * std::abs(sideDiag));
        EXPECT_NEAR(entry(side, inside), 1e19 * sideInside, 1e-12 * std::abs(1e19 * sideInside));
    }
    EXPECT_NEAR(s.lumpedMasses[2][static_cast<std::size_t>(inside)], 3 * insideMass,
                1e-12 * insideMass);
    EXPECT_NEAR(s.lumpedMasses[2][static_cast<std::size_t>(side)], sideMass, 1e-12 * sideMass);
    MPI_Barrier(femComm);

    s.RebuildDischarged();
    MPI_Barrier(femComm);
    if (writesRow(s, inside)) {
        EXPECT_NEAR(entry(inside, inside), 3 * insideDiag, 1e-12 * std::abs(insideDiag));
    }
    MPI_Barrier(femComm);
}

// The plasma-density estimate only logs: q^2 n / (sigma_m n_gas v) per charged component, with
// the cross-section table at the component's temperature; no conduction entry changes.
TEST(FWConductivity, PlasmaDensityEstimateIsLoggedPerNode) {
    FWRun run(plateSlab(), std::string("LORENZ = False\n") + vacuum + "Body 1 = 0 1\n" +
                          "Boundary 1 = 0.0\nBoundary 2 = 0.0\n" + vectorPlates + stage);
    ASSERT_TRUE(run.setupOk) << run.log.text();
    FEMStepperFW& s = *run.stepper;
    femRezedi& m = *run.model;
    const auto n = static_cast<std::size_t>(run.nodeCount());
    const double gasMass = 6.6e-26;
    const double ionMass = 2.2e-26;
    const std::vector<std::vector<double>> densities = {std::vector<double>(n, 1e-3),
                                                        std::vector<double>(n, 1e-9)};
    const std::vector<std::vector<double>> temperatures = {std::vector<double>(n, 300.0),
                                                           std::vector<double>(n, 1.0 / 8.617e-5)};
    m.fluidParticleMass = {gasMass, ionMass};
    m.fluidParticleRezedi = {0.0, 1.0};
    m.fluidDensities = &densities;
    m.fluidTemperatures = &temperatures;
    const double before = s.stiffnessMatrices[2].Get(0, 0, 0);
    run.log.clear();
    s.UpdateConductivity2();
    const std::string text = run.log.text();
    const std::string label = "Node conductivity after fluid: ";
    const auto at = text.find(label);
    ASSERT_NE(at, std::string::npos) << text;
    const double logged = std::stod(text.substr(at + label.size()));
    // 1 eV: cross-section 1.003e-19 m^2.
    const double e = 1.6022e-19;
    const double want = e * e * (1e-9 / ionMass) /
                        (1.003e-19 * (1e-3 / gasMass) * std::sqrt(6.0 * e * ionMass));
    EXPECT_NEAR(logged, want, 1e-3 * want); // the log keeps its current precision
    std::size_t lines = 0;
    for (std::size_t k = 0; (k = text.find("Node conductivity after pic: ", k)) != std::string::npos;
         ++k) {
        ++lines;
    }
    EXPECT_EQ(lines, n);
    EXPECT_EQ(s.stiffnessMatrices[2].Get(0, 0, 0), before);
    m.fluidDensities = nullptr;
    m.fluidTemperatures = nullptr;
}
