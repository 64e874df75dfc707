// The quasistatic stepper on small slabs, at 1 and 3 processes: the right-hand-side reduction
// and its Dirichlet rule, the assembled rows, the conductive-scaling settings, the step matrix
// of each integration order, the time bookkeeping, the projections, the element fields, the
// report, the integrals and the screened Poisson problem of the space-charge mode.
#include "tests/fem/QSFixture.h"

#include "fem/StepperSupport.h"
#include "numerics/ParallelShare.h"
#include "numerics/SparseRowWalk.h"

#include <cmath>
#include <fstream>
#include <iomanip>
#include <sstream>

using namespace kirvo;
using test::plateSlab;
using test::QSRun;

namespace {

bool near(double a, double b) {
    return std::abs(a - b) < 1e-9;
}

bool isRoot() {
    return worldRank == 0;
}

// Rows this process may write: its own, or all of them with one process.
std::vector<int> writableRows(const FEMStepperQS& s, int n) {
    if (s.assembleAllRows) {
        std::vector<int> all;
        for (int i = 0; i < n; ++i) {
            all.push_back(i);
        }
        return all;
    }
    return s.model->share.ownedRows;
}

// Entries (i, j) of a over every pair of nodes.
double entry(const SparseMatrix& a, int i, int j) {
    return a.Get(i, j, 0);
}

// The plates: 1 V at z = 0, grounded at z = 1.
const char* const boundaries = "Boundary 1 = 1.0\nBoundary 2 = 0.0\n";
const std::string plates =
    std::string("Material 1 = 1.0 1e-11 1e8 0 1\nBody 1 = 0 1\n") + boundaries;

} // namespace

// ---- AssembleRhs and the Dirichlet rule ---------------------------------------------------------

TEST(QSAssembleRhs, PartialRowsBecomeTheFullVectorAndOneRuleFixesTheDirichletRows) {
    // Bottom: a "Power" boundary; top: free; sides: 5 V.
    QSRun run(plateSlab(3),
              std::string("Material 1 = 1.0 1e-11 1e8 0 1\nBody 1 = 0 1\n"
                          "Boundary 1 = 0.0 Power 250\nBoundary 2 = Null\nBoundary 3 = 5.0\n") +
                  test::oneStage);
    ASSERT_TRUE(run.setupOk) << run.log.text();
    FEMStepperQS& s = *run.stepper;
    const int n = run.nodeCount();
    const auto bottom =
        run.nodesWhere([](auto& p) { return near(p[0], 0.5) && near(p[1], 0.5) && near(p[2], 0); });
    const auto top =
        run.nodesWhere([](auto& p) { return near(p[0], 0.5) && near(p[1], 0.5) && near(p[2], 1); });
    const auto side =
        run.nodesWhere([](auto& p) { return near(p[0], 0) && near(p[1], 0.5) && near(p[2], 0.5); });
    const auto inside = run.nodesWhere(
        [](auto& p) { return near(p[0], 0.5) && near(p[1], 0.5) && near(p[2], 0.5); });
    ASSERT_EQ(bottom.size(), 1u);
    ASSERT_EQ(top.size(), 1u);
    ASSERT_EQ(side.size(), 1u);
    ASSERT_EQ(inside.size(), 1u);

    s.powerNodeValues.assign(static_cast<std::size_t>(n), 7.0);
    std::vector<double> rhs(static_cast<std::size_t>(n), 0.0);
    for (int i : writableRows(s, n)) {
        rhs[static_cast<std::size_t>(i)] = 100.0 + i;
    }
    std::vector<double> plain = rhs;
    s.AssembleRhs(plain, false);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(plain[static_cast<std::size_t>(i)], 100.0 + i) << i;
    }
    s.AssembleRhs(rhs, true);
    EXPECT_EQ(rhs[static_cast<std::size_t>(bottom[0])], 7.0);         // the stored power value
    EXPECT_EQ(rhs[static_cast<std::size_t>(side[0])], 5.0);           // the boundary value
    EXPECT_EQ(rhs[static_cast<std::size_t>(top[0])], 100.0 + top[0]); // "Null": as assembled
    EXPECT_EQ(rhs[static_cast<std::size_t>(inside[0])], 100.0 + inside[0]);

    // The source right-hand side takes the stored power value at every process count.
    s.UpdateSources();
    EXPECT_EQ(s.sourceRhs[static_cast<std::size_t>(bottom[0])], 7.0);
    EXPECT_EQ(s.sourceRhs[static_cast<std::size_t>(side[0])], 5.0);
    // The first update stored the boundary's own value (0 V) for the power nodes.
    EXPECT_EQ(s.NodeBoundaryValue(side[0]), 5.0);
}

TEST(QSSources, PowerPlateTakesItsBoundaryValueAtTheFirstUpdate) {
    // Bottom: a "Power" plate at 3 V; top: grounded.
    QSRun run(plateSlab(),
              std::string("Material 1 = 1.0 1e-11 1e8 0 1\nBody 1 = 0 1\n"
                          "Boundary 1 = 3.0 Power 250\nBoundary 2 = 0.0\n") +
                  test::oneStage);
    ASSERT_TRUE(run.setupOk) << run.log.text();
    FEMStepperQS& s = *run.stepper;
    EXPECT_FALSE(s.firstSourceUpdate);
    const auto bottom = run.nodesWhere([](auto& p) { return near(p[2], 0); });
    ASSERT_EQ(bottom.size(), 9u);
    for (int i : bottom) {
        EXPECT_EQ(s.powerNodeValues[static_cast<std::size_t>(i)], 3.0) << i;
    }
    run.step(1e-3);
    for (int i : bottom) {
        EXPECT_EQ(s.NodeValue(i, 0), 3.0) << i;
    }
}

// ---- Assembly
// ------------------------------------------------------------------------------------

TEST(QSAssembly, ConstrainedRowsAreIdentityRowsOfTheConductionAndEmptyOfThePermittivity) {
    QSRun run(plateSlab(), std::string("Material 1 = 1.0 1e-11 1e8 0 1\nBody 1 = 0 1\n"
                                  "Boundary 1 = 1.0\nBoundary 2 = Null\n") +
                          test::oneStage);
    ASSERT_TRUE(run.setupOk) << run.log.text();
    const FEMStepperQS& s = *run.stepper;
    const int n = run.nodeCount();
    const int fixed = run.nodesWhere(
        [](auto& p) { return near(p[0], 0.5) && near(p[1], 0.5) && near(p[2], 0); })[0];
    const int free = run.nodesWhere(
        [](auto& p) { return near(p[0], 0.5) && near(p[1], 0.5) && near(p[2], 1); })[0];
    int permittivityEntries = 0;
    int conductionEntries = 0;
    int freePermittivity = 0;
    int freeConduction = 0;
    for (int j = 0; j < n; ++j) {
        permittivityEntries += entry(s.permittivityMatrix, fixed, j) != 0.0;
        conductionEntries += entry(s.conductivityMatrix, fixed, j) != 0.0;
        freePermittivity += entry(s.permittivityMatrix, free, j) != 0.0;
        freeConduction += entry(s.conductivityMatrix, free, j) != 0.0;
    }
    EXPECT_EQ(permittivityEntries, 0);
    EXPECT_EQ(conductionEntries, 1);
    EXPECT_EQ(entry(s.conductivityMatrix, fixed, fixed), 1.0);
    // A node of a "Null" plate is assembled like an interior node (its 9 neighbours less the
    // ones whose integral vanishes on this mesh).
    EXPECT_GT(freePermittivity, 1);
    EXPECT_EQ(freePermittivity, freeConduction);
    // Row sums of a Laplacian vanish.
    double sum = 0;
    for (int j = 0; j < n; ++j) {
        sum += entry(s.permittivityMatrix, free, j);
    }
    EXPECT_NEAR(sum, 0.0, 1e-12 * entry(s.permittivityMatrix, free, free));
    // Lumped mass: the node volumes sum to the box volume.
    double volume = 0;
    for (double v : s.lumpedMass) {
        volume += v;
    }
    EXPECT_NEAR(volume, 1.0, 1e-12);
}

// The products add a row's entries in the order the row lists them, so a shared row must list
// them as the local row of a one-process run does, through element integrals of exactly 0
// (many on axis-aligned tetrahedra): the same read-add-writes, columns first hit by a 0, and
// enough entries per row that the rows rehash.
TEST(QSAssembly, SumsOfZeroLeaveSharedRowsInTheOrderOfLocalRows) {
    test::resetSharedMatrices();
    const int n = 64;
    SparseMatrix local(n, true);
    SparseMatrix shared(n, false);
    if (isRoot()) {
        for (int r = 0; r < 4; ++r) {
            for (int k = 0; k < 200; ++k) {
                const int c = (k * 37 + r * 11) % n;
                const double v = k % 3 == 0 ? 0.0 : 0.5 + k;
                detail::addTo(local, r, c, v);
                detail::addTo(shared, r, c, v);
            }
        }
    }
    MPI_Barrier(femComm);
    for (int r = 0; r < 4; ++r) {
        std::vector<std::pair<int, double>> a;
        std::vector<std::pair<int, double>> b;
        detail::forEachStored(local, r, [&](int c, double v) { a.emplace_back(c, v); });
        detail::forEachStored(shared, r, [&](int c, double v) { b.emplace_back(c, v); });
        if (isRoot()) {
            EXPECT_GT(a.size(), 16u);
            EXPECT_EQ(a, b) << "row " << r;
        }
    }
    MPI_Barrier(femComm);
    shared.Release();
    test::resetSharedMatrices();
}

TEST(QSAssembly, ConductiveScalingSettings) {
    struct Case {
        double largest;
        double sizes;
        double subStep;
        double scale;
    };
    // Sub-step 1 / largest conductivity, clamped to [1e-9, 1e-4]; scale s0 / (10 x sub-step).
    for (const Case& c :
         {Case{1e3, 1e-3, 1e-4, 1.0}, Case{1e12, 1e-3, 1e-9, 1e5}, Case{1e6, 1e-3, 1e-6, 100.0}}) {
        std::ostringstream call;
        call << "Conductive Scaling = True\nConductive Steps = 10\nIntervals = 1\nSizes = "
             << c.sizes << "\nOutput = 1\nMaterial 1 = 1.0 " << c.largest
             << " 1e8 0 1\nMaterial 2 = 1.0 0.5 1e8 0 1\nBody 1 = 0 1\nBody 2 = 0 2\n"
             << boundaries;
        QSRun run(plateSlab(0, {1, 1, 2, 2}), call.str());
        ASSERT_TRUE(run.setupOk) << run.log.text();
        const FEMStepperQS& s = *run.stepper;
        EXPECT_DOUBLE_EQ(s.conductiveSubStep, c.subStep) << c.largest;
        EXPECT_EQ(s.conductiveSubSteps, 10);
        EXPECT_DOUBLE_EQ(s.conductiveScale, c.scale) << c.largest;
        // Element 0 lies in body 1, the last element in body 2 (0.5 S/m, scaled, at most 1e7).
        EXPECT_DOUBLE_EQ(s.elementConductivity(0), c.largest);
        EXPECT_DOUBLE_EQ(s.elementConductivity(static_cast<int>(run.model->elements.size()) - 1),
                         std::min(1e7, 0.5 * c.scale));
    }
}

TEST(QSSources, ConductiveScalingMultipliesTheSourcesByTheStageStepOverTheSubSteps) {
    // 1e6 S/m gives the sub-step 1e-6 s; ten of them against a stage step of 1e-3 s: 100.
    QSRun run(plateSlab(),
              std::string("Conductive Scaling = True\nConductive Steps = 10\n"
                          "Material 1 = 1.0 1e6 1e8 0 1\nSource 1 = Analytic 1e-3\nBody 1 = 1 1\n") +
                  boundaries + "Intervals = 1\nSizes = 1e-3\nOutput = 1\n");
    ASSERT_TRUE(run.setupOk) << run.log.text();
    FEMStepperQS& s = *run.stepper;
    ASSERT_DOUBLE_EQ(s.conductiveSubStep, 1e-6);
    run.model->timeStep = 1e-3;
    s.UpdateSources();
    const std::vector<double> scaled = s.sourceRhs;
    conductiveScaling = false;
    s.UpdateSources();
    const std::vector<double> plain = s.sourceRhs;
    conductiveScaling = true;
    // Interior nodes of the 2 x 2 x 4 cells of 0.5 x 0.5 x 0.25 m: the source times the
    // integral of the node's shape function, one cell volume.
    const auto inside = run.nodesWhere([](auto& p) { return p[2] > 0.1 && p[2] < 0.9; });
    ASSERT_FALSE(inside.empty());
    for (int i : inside) {
        const auto k = static_cast<std::size_t>(i);
        const auto& x = run.xyz(i);
        const bool interior = x[0] > 0.1 && x[0] < 0.9 && x[1] > 0.1 && x[1] < 0.9;
        if (interior) {
            EXPECT_NEAR(plain[k], 1e-3 * 0.0625, 1e-18) << i;
        }
        EXPECT_NEAR(scaled[k], 100.0 * plain[k], 1e-12 * std::abs(plain[k])) << i;
    }
}

// ---- Potential time stepping
// ---------------------------------------------------------------------

namespace {

// stepMatrix == K_eps + c K_sigma, entry by entry.
void expectStepMatrix(const FEMStepperQS& s, int n, double c, const char* what) {
    double worst = 0;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const double want =
                entry(s.permittivityMatrix, i, j) + c * entry(s.conductivityMatrix, i, j);
            const double scale = std::abs(entry(s.permittivityMatrix, i, i)) +
                                 std::abs(c * entry(s.conductivityMatrix, i, i));
            worst = std::max(worst, std::abs(entry(s.stepMatrix, i, j) - want) / scale);
        }
    }
    EXPECT_LT(worst, 1e-14) << what;
    // The next step rewrites rows that the other ranks may still be reading.
    MPI_Barrier(MPI_COMM_WORLD);
}

} // namespace

TEST(QSPotential, StepMatrixOfEachOrderAndExactPlateValues) {
    QSRun run(plateSlab(), plates + test::oneStage);
    ASSERT_TRUE(run.setupOk) << run.log.text();
    FEMStepperQS& s = *run.stepper;
    const int n = run.nodeCount();
    const double x = 0.1;
    const double coefficient[] = {x, 2 * x / 3, 6 * x / 11, 6 * x / 11, 6 * x / 11};
    for (int k = 0; k < 5; ++k) {
        run.step(x);
        EXPECT_EQ(s.solveCount, k + 1);
        expectStepMatrix(s, n, coefficient[k], "order");
        for (int i = 0; i < n; ++i) {
            const double z = run.xyz(i)[2];
            if (near(z, 0) || near(z, 1)) {
                EXPECT_NEAR(s.fields[0][static_cast<std::size_t>(i)], near(z, 0) ? 1.0 : 0.0,
                            1e-12);
            }
        }
    }
    EXPECT_DOUBLE_EQ(s.time, 5 * x);
    EXPECT_DOUBLE_EQ(s.dt, x);
}

TEST(QSPotential, ChangedConductionOrStepLengthRebuildsTheStepMatrix) {
    QSRun run(plateSlab(), plates + test::oneStage);
    ASSERT_TRUE(run.setupOk) << run.log.text();
    FEMStepperQS& s = *run.stepper;
    const int n = run.nodeCount();
    const double x = 0.1;
    run.step(x);
    // The conduction doubles and says so: the second solve rebuilds A for its order with the
    // new K_sigma instead of adding -x/3 of it.
    run.model->share.ScaleSparseInPlace(s.conductivityMatrix, 2.0);
    s.conductivityChanged = true;
    run.step(x);
    EXPECT_FALSE(s.conductivityChanged);
    expectStepMatrix(s, n, 2 * x / 3, "rebuilt after a conductivity change");
    // A shorter step (a coupled run): A follows the step length of the solve.
    const double y = x / 2;
    run.step(y);
    expectStepMatrix(s, n, 6 * y / 11, "rebuilt for the new step length");
    run.step(y);
    expectStepMatrix(s, n, 6 * y / 11, "unchanged");
}

TEST(QSPotential, ConductiveSubStepsAdvanceTheTimeByTheWholeStep) {
    QSRun run(plateSlab(), "Conductive Scaling = True\nConductive Steps = 10\nIntervals = 1\n"
                      "Sizes = 1e-3\nOutput = 1\nMaterial 1 = 1.0 1e6 1e8 0 1\nBody 1 = 0 1\n"
                      "Boundary 1 = 1.0\nBoundary 2 = 0.0\n");
    ASSERT_TRUE(run.setupOk) << run.log.text();
    FEMStepperQS& s = *run.stepper;
    EXPECT_DOUBLE_EQ(s.conductiveSubStep, 1e-6);
    s.SolveFields(1e-3, 0);
    EXPECT_EQ(s.solveCount, 10);
    EXPECT_DOUBLE_EQ(s.time, 1e-3);
    EXPECT_DOUBLE_EQ(s.dt, 1e-3);
}

TEST(QSPotential, FrozenTimeStillShiftsTheHistory) {
    QSRun run(plateSlab(), plates + test::oneStage);
    ASSERT_TRUE(run.setupOk) << run.log.text();
    FEMStepperQS& s = *run.stepper;
    run.step(0.1);
    const std::vector<double> before = s.fields[0];
    fieldTimeFrozen = true;
    s.SolveFields(0.1, 0);
    fieldTimeFrozen = false;
    EXPECT_DOUBLE_EQ(s.time, 0.1);
    EXPECT_EQ(s.solveCount, 2);
    EXPECT_EQ(s.potentialPrev1, before);
}

TEST(QSPotential, FieldsOffOnlyAdvancesTheTime) {
    QSRun run(plateSlab(), "FieldsOff = True\n" + plates + test::oneStage);
    ASSERT_TRUE(run.setupOk) << run.log.text();
    FEMStepperQS& s = *run.stepper;
    EXPECT_TRUE(s.fields.empty());
    fieldTimeFrozen = true;
    run.step(0.25);
    fieldTimeFrozen = false;
    EXPECT_DOUBLE_EQ(s.time, 0.25);
    EXPECT_EQ(s.solveCount, 0);
    EXPECT_EQ(s.NodeValue(0, 0), 0.0);
    EXPECT_EQ(s.NodeValue(0, 2), 0.0);
    EXPECT_EQ(s.ElementElectricField(0, 1, {0.1, 0.1, 0.1}), 0.0);
    run.log.clear();
    s.SimulationUpdate();
    EXPECT_EQ(run.log.text(), "");
    MPI_Barrier(MPI_COMM_WORLD);
    if (isRoot()) {
        EXPECT_EQ(test::readFile(run.dir_.path() / "simple_plot_fem.dat"), "");
    }
}

TEST(QSPotential, MixedSignDiagonalIsScaledConsistently) {
    QSRun run(plateSlab(), "Precondition = True\nTolerance = 1e-13\n" + plates + test::oneStage);
    ASSERT_TRUE(run.setupOk) << run.log.text();
    FEMStepperQS& s = *run.stepper;
    const int n = run.nodeCount();
    // A tridiagonal system whose diagonal alternates in sign.
    auto a = [](int i, int j) {
        if (i == j) {
            return i % 2 == 0 ? 4.0 : -5.0;
        }
        return std::abs(i - j) == 1 ? 1.0 : 0.0;
    };
    for (int i : writableRows(s, n)) {
        s.stepMatrix.ClearRow(i);
        for (int j = std::max(0, i - 1); j <= std::min(n - 1, i + 1); ++j) {
            s.stepMatrix.Set(i, j, a(i, j));
        }
    }
    MPI_Barrier(femComm);
    std::vector<double> exact(static_cast<std::size_t>(n));
    s.potentialRhs.assign(static_cast<std::size_t>(n), 0.0);
    for (int i = 0; i < n; ++i) {
        exact[static_cast<std::size_t>(i)] = 1.0 + 0.1 * i;
    }
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            s.potentialRhs[static_cast<std::size_t>(i)] +=
                a(i, j) * exact[static_cast<std::size_t>(j)];
        }
    }
    s.fields[0].assign(static_cast<std::size_t>(n), 0.0);
    s.solvePotential();
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(s.fields[0][static_cast<std::size_t>(i)], exact[static_cast<std::size_t>(i)],
                    1e-9)
            << i;
        EXPECT_EQ(s.stepMatrix.Get(i, i, 0), a(i, i)) << "scales restored";
    }
}

// The solve takes the diagonal scales of its last solve while the step matrix stands. Over
// the first steps (each order changes the matrix), a rebuild after a conductivity change and
// steps that change nothing, a solve with the kept scales gives the bits of one that reads
// the diagonal afresh.
TEST(QSPotential, KeptScalesGiveTheBitsOfAFreshDiagonalRead) {
    QSRun run(plateSlab(),
              "Precondition = True\nTolerance = 1e-12\nMaxIter = 1000\n" + plates + test::oneStage);
    ASSERT_TRUE(run.setupOk) << run.log.text();
    FEMStepperQS& s = *run.stepper;
    const int n = run.nodeCount();
    std::vector<double> probe(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        probe[static_cast<std::size_t>(i)] = std::sin(0.3 * i) + 2.0;
    }
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        if (k == 4) {
            run.model->share.ScaleSparseInPlace(s.conductivityMatrix, 3.0);
            s.conductivityChanged = true;
        }
        run.step(0.1);
        ASSERT_TRUE(s.keptScales.valid);
        const std::vector<double> b = run.model->share.SparseMatVec(s.stepMatrix, probe);
        std::vector<double> solved[2];
        for (int fresh = 0; fresh < 2; ++fresh) {
            s.keptScales.valid = fresh == 0;
            s.potentialRhs = b;
            s.fields[0].assign(static_cast<std::size_t>(n), 0.0);
            s.solvePotential();
            solved[fresh] = s.fields[0];
        }
        EXPECT_EQ(solved[0], solved[1]);
    }
}

// Two identity rows at 100 V and 0 V hold the norm of b; the interior rows are a chain of
// weight 2^-40 (about 1e-12, exact in binary) with no source, so the potential is linear between them. A start 1e-3 V off in
// the interior leaves a residual of about 1e-15, far below 1e-10 of |b|, yet the solve for the
// change resolves the interior; a start that solves the system exactly is kept as it is.
TEST(QSPotential, SolveForTheChangeResolvesRowsThatTheNormOfBHides) {
    QSRun run(plateSlab(), "Tolerance = 1e-10\nMaxIter = 1000\n" + plates + test::oneStage);
    ASSERT_TRUE(run.setupOk) << run.log.text();
    FEMStepperQS& s = *run.stepper;
    const int n = run.nodeCount();
    const double w = std::ldexp(1.0, -40);
    auto a = [n, w](int i, int j) {
        if (i == 0 || i == n - 1) {
            return i == j ? 1.0 : 0.0;
        }
        return i == j ? 2 * w : (std::abs(i - j) == 1 ? -w : 0.0);
    };
    for (int i : writableRows(s, n)) {
        s.stepMatrix.ClearRow(i);
        for (int j = std::max(0, i - 1); j <= std::min(n - 1, i + 1); ++j) {
            if (a(i, j) != 0.0) {
                s.stepMatrix.Set(i, j, a(i, j));
            }
        }
    }
    MPI_Barrier(femComm);
    std::vector<double> exact(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        exact[static_cast<std::size_t>(i)] = 100.0 * (n - 1 - i) / (n - 1);
    }
    s.potentialRhs.assign(static_cast<std::size_t>(n), 0.0);
    s.potentialRhs.front() = exact.front();
    s.potentialRhs.back() = exact.back();
    s.fields[0] = exact;
    for (int i = 1; i < n - 1; ++i) {
        s.fields[0][static_cast<std::size_t>(i)] += 1e-3 * std::sin(1.0 + i);
    }
    s.solvePotential();
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(s.fields[0][static_cast<std::size_t>(i)], exact[static_cast<std::size_t>(i)],
                    1e-9)
            << i;
    }

    // Integer values: A phi = b holds exactly, so nothing is solved and phi keeps its bits.
    for (int i = 0; i < n; ++i) {
        s.fields[0][static_cast<std::size_t>(i)] = i;
        s.potentialRhs[static_cast<std::size_t>(i)] = 0.0;
    }
    s.potentialRhs.front() = 0.0;
    s.potentialRhs.back() = n - 1;
    const std::vector<double> start = s.fields[0];
    run.log.clear();
    s.solvePotential();
    EXPECT_EQ(s.fields[0], start);
    EXPECT_NE(run.log.text().find("Potential unchanged over the step"), std::string::npos);
    EXPECT_EQ(run.log.text().find("BiCGstab"), std::string::npos);
}

// ---- Gradients and accessors
// ---------------------------------------------------------------------

TEST(QSGradients, LinearPotentialGivesItsGradientAndNoInteriorCharge) {
    for (const bool lumped : {true, false}) {
        SCOPED_TRACE(lumped ? "lumped mass" : "consistent mass");
        QSRun run(plateSlab(), std::string(lumped ? ""
                                             : "Lumped = False\nTolerance = 1e-13\n"
                                               "MaxIter = 500\n") +
                              plates + test::oneStage);
        ASSERT_TRUE(run.setupOk) << run.log.text();
        FEMStepperQS& s = *run.stepper;
        const int n = run.nodeCount();
        for (int i = 0; i < n; ++i) {
            s.fields[0][static_cast<std::size_t>(i)] = 3.0 * run.xyz(i)[0] + 2.0;
        }
        s.BuildGradRhs(*run.model, 0);
        s.SolveGradients(0, 0);
        const double tol = lumped ? 1e-12 : 1e-9;
        double largestCharge = 0;
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(s.fields[1][static_cast<std::size_t>(i)], 3.0, tol) << i;
            EXPECT_NEAR(s.fields[2][static_cast<std::size_t>(i)], 0.0, tol) << i;
            EXPECT_NEAR(s.fields[3][static_cast<std::size_t>(i)], 0.0, tol) << i;
            EXPECT_NEAR(s.NodeValue(i, 1), -3.0, tol);
            largestCharge = std::max(largestCharge, std::abs(s.NodeValue(i, 4)));
        }
        // -div(eps grad phi) vanishes inside and not on the faces x = 0 and x = 1.
        EXPECT_GT(largestCharge, 0.0);
        for (int i : run.nodesWhere([](auto& p) { return p[0] > 0.1 && p[0] < 0.9; })) {
            EXPECT_LT(std::abs(s.NodeValue(i, 4)), 1e-8 * largestCharge) << i;
        }
        EXPECT_EQ(s.NodeMagneticField(0, 1), 0.0);
        EXPECT_EQ(s.ElementMagneticField(0, 1, {0.1, 0.1, 0.1}), 0.0);
    }
}

TEST(QSGradients, QuadraticPotentialGivesThePermittivityTimesItsLaplacian) {
    // phi = 5 z^2 in a slab of relative permittivity 2: -div(eps grad phi) = -10 x 2 eps0 at
    // every node off the plates, on every element type.
    const double eps0 = 8.8541878128e-12;
    test::SlabSpec shape;
    shape.nz = 4;
    shape.sideBoundary = 0;
    const std::vector<std::pair<const char*, test::MeshFiles>> meshes = {
        {"hexahedra", test::hexSlab(shape)},
        {"tetrahedra", test::tetSlab(shape)},
        {"wedges", test::wedgeSlab(shape)}};
    for (const auto& [name, mesh] : meshes) {
        SCOPED_TRACE(name);
        QSRun run(mesh, std::string("Material 1 = 2.0 1e-11 1e8 0 1\nBody 1 = 0 1\n") +
                            boundaries + test::oneStage);
        ASSERT_TRUE(run.setupOk) << run.log.text();
        FEMStepperQS& s = *run.stepper;
        for (int i = 0; i < run.nodeCount(); ++i) {
            const double z = run.xyz(i)[2];
            s.fields[0][static_cast<std::size_t>(i)] = 5.0 * z * z;
        }
        s.BuildGradRhs(*run.model, 0);
        s.SolveGradients(0, 0);
        const auto inside = run.nodesWhere([](auto& p) { return p[2] > 0.1 && p[2] < 0.9; });
        ASSERT_FALSE(inside.empty());
        for (int i : inside) {
            EXPECT_NEAR(s.NodeValue(i, 4), -20.0 * eps0, 1e-9 * 20.0 * eps0) << i;
        }
    }
}

// The projections' right-hand sides come from an operator kept over the steps: on every
// element type, with two materials, they equal the element-by-element sums to the bit for
// each new potential.
TEST(QSGradients, KeptOperatorGivesTheElementSumsBitForBit) {
    test::SlabSpec shape;
    shape.nz = 4;
    shape.sideBoundary = 0;
    shape.layerBodies = {1, 1, 2, 2};
    const std::vector<std::pair<const char*, test::MeshFiles>> meshes = {
        {"hexahedra", test::hexSlab(shape)},
        {"tetrahedra", test::tetSlab(shape)},
        {"wedges", test::wedgeSlab(shape)}};
    for (const auto& [name, mesh] : meshes) {
        SCOPED_TRACE(name);
        QSRun run(mesh, std::string("Material 1 = 2.0 1e-11 1e8 0 1\n"
                                    "Material 2 = 7.0 1e-10 1e8 0 1\nBody 1 = 0 1\n"
                                    "Body 2 = 0 2\n") +
                            boundaries + test::oneStage);
        ASSERT_TRUE(run.setupOk) << run.log.text();
        FEMStepperQS& s = *run.stepper;
        for (const double scale : {1.0, -3.7, 1e-5}) {
            SCOPED_TRACE(scale);
            for (int i = 0; i < run.nodeCount(); ++i) {
                const auto& x = run.xyz(i);
                s.fields[0][static_cast<std::size_t>(i)] =
                    scale * (std::sin(3.1 * x[0] + 0.3) * std::exp(x[2]) + 0.7 * x[1] * x[1] +
                             1e-3 * i);
            }
            s.BuildGradRhs(*run.model, 0);
            const auto expected = test::elementLoopGradRhs(s, *run.model);
            for (std::size_t c = 0; c < 4; ++c) {
                EXPECT_EQ(s.gradRhs[c], expected[c]) << "component " << c;
            }
        }
    }
}

TEST(QSGradients, ElementFieldWeighsTheNodesByInverseDistance) {
    QSRun run(plateSlab(), plates + test::oneStage);
    ASSERT_TRUE(run.setupOk) << run.log.text();
    FEMStepperQS& s = *run.stepper;
    // Ex at node n is 10 x_n + n, so every node of an element differs.
    for (int i = 0; i < run.nodeCount(); ++i) {
        s.fields[1][static_cast<std::size_t>(i)] = -(10.0 * run.xyz(i)[0] + i);
    }
    const auto& el = run.model->elements[0];
    const int k = static_cast<int>(el.size()) - 1;
    auto expected = [&](const std::vector<double>& p) {
        double sw = 0, swv = 0;
        for (int m = 0; m < k; ++m) {
            const int node = el[static_cast<std::size_t>(m)];
            const auto& q = run.xyz(node);
            const double d =
                std::sqrt((q[0] - p[0]) * (q[0] - p[0]) + (q[1] - p[1]) * (q[1] - p[1]) +
                          (q[2] - p[2]) * (q[2] - p[2]));
            sw += 1 / d;
            swv += s.NodeValue(node, 1) / d;
        }
        return swv / sw;
    };
    // A point on a node takes that node's value.
    for (int m = 0; m < k; ++m) {
        const int node = el[static_cast<std::size_t>(m)];
        EXPECT_DOUBLE_EQ(s.ElementElectricField(0, 1, run.xyz(node)), s.NodeValue(node, 1));
    }
    // Near a node, its value dominates; elsewhere the inverse-distance mean.
    const auto& q0 = run.xyz(el[0]);
    const std::vector<double> closeToFirst = {q0[0] + 0.01, q0[1] + 0.01, q0[2] + 0.01};
    EXPECT_DOUBLE_EQ(s.ElementElectricField(0, 1, closeToFirst), expected(closeToFirst));
    const std::vector<double> inside = {0.1, 0.3, 0.2};
    EXPECT_DOUBLE_EQ(s.ElementElectricField(0, 1, inside), expected(inside));
    EXPECT_EQ(s.ElementElectricField(-1, 1, inside), 0.0);
    EXPECT_EQ(s.ElementElectricField(static_cast<int>(run.model->elements.size()), 1, inside), 0.0);
}

// ---- Report and integrals
// ------------------------------------------------------------------------

TEST(QSReport, SimulationUpdateBlockAndSeriesLine) {
    {
        QSRun run(plateSlab(), plates + test::oneStage);
        ASSERT_TRUE(run.setupOk) << run.log.text();
        FEMStepperQS& s = *run.stepper;
        run.step(0.5);
        run.log.clear();
        s.SimulationUpdate();
        const std::string text = run.log.text();
        // The log block; the console's progress line comes from run control, not from here.
        EXPECT_NE(text.find("\n******************************\n***** Simulation Update ******\n"
                            "\nCurrent time: 5.0000000000e-01\n"
                            "\n\nMin, Max and Average Potentials\n"),
                  std::string::npos)
            << text;
        const auto& phi = s.fields[0];
        double low = phi[0], high = phi[0], average = 0;
        for (double v : phi) {
            low = std::min(low, v);
            high = std::max(high, v);
            average += v / static_cast<double>(phi.size());
        }
        EXPECT_NEAR(low, 0.0, 1e-12);
        EXPECT_NEAR(high, 1.0, 1e-12);
        std::ostringstream values;
        values << std::scientific << std::setprecision(6) << low << "\n"
               << high << "\n"
               << average << "\n\n\n******************************\n";
        EXPECT_NE(text.find(values.str()), std::string::npos) << text;
        EXPECT_EQ(groundPotential[1], 0.5);
        MPI_Barrier(MPI_COMM_WORLD);
        if (isRoot()) {
            std::ostringstream line;
            line << 0.5 << " " << low << " " << high << " " << average << "\n";
            EXPECT_EQ(test::readFile(run.dir_.path() / "simple_plot_fem.dat"), line.str());
        }
        // A new stepper starts the series afresh.
        MPI_Barrier(MPI_COMM_WORLD);
        { FEMStepperQS another(*run.model); }
        MPI_Barrier(MPI_COMM_WORLD);
        if (isRoot()) {
            EXPECT_EQ(test::readFile(run.dir_.path() / "simple_plot_fem.dat"), "");
        }
        // A mesh without nodes reports zeros and reads nothing.
        s.fields[0].clear();
        run.log.clear();
        s.SimulationUpdate();
        EXPECT_NE(run.log.text().find("Potentials\n0.000000e+00\n0.000000e+00\n0.000000e+00\n"),
                  std::string::npos)
            << run.log.text();
        MPI_Barrier(MPI_COMM_WORLD);
        if (isRoot()) {
            EXPECT_EQ(test::readFile(run.dir_.path() / "simple_plot_fem.dat"), "0.5 0 0 0\n");
        }
    }
}

TEST(QSReport, IntegralsPerVolumeAndTheirTotal) {
    QSRun run(plateSlab(0, {1, 1, 2, 2}),
              std::string("Material 1 = 1.0 1e-11 1e8 0 1\nBody 1 = 0 1\nBody 2 = 0 1\n"
                          "Boundary 1 = 1.0\nBoundary 2 = 0.0\n") +
                  test::oneStage);
    ASSERT_TRUE(run.setupOk) << run.log.text();
    FEMStepperQS& s = *run.stepper;
    // A uniform charge density of 2 C/m^3 integrates to 2 C/m^3 times each half's volume.
    s.fields[4].assign(static_cast<std::size_t>(run.nodeCount()), 2.0);
    s.ComputeIntegrals();
    ASSERT_EQ(s.integrals.size(), 2u);
    ASSERT_EQ(s.integrals[0].size(), 3u);
    EXPECT_NEAR(s.integrals[0][1], 1.0, 1e-12);
    EXPECT_NEAR(s.integrals[0][2], 1.0, 1e-12);
    EXPECT_DOUBLE_EQ(s.integrals[0][0], s.integrals[0][1] + s.integrals[0][2]);
    EXPECT_EQ(s.integrals[1], (std::vector<double>{0.0, 0.0, 0.0}));
}

TEST(QSReport, OneVolumeGivesTwoEqualEntries) {
    QSRun run(plateSlab(), plates + test::oneStage);
    ASSERT_TRUE(run.setupOk) << run.log.text();
    FEMStepperQS& s = *run.stepper;
    s.fields[4].assign(static_cast<std::size_t>(run.nodeCount()), -0.5);
    s.ComputeIntegrals();
    ASSERT_EQ(s.integrals[0].size(), 2u);
    EXPECT_EQ(s.integrals[0][0], s.integrals[0][1]);
    EXPECT_NEAR(s.integrals[0][1], -0.5, 1e-12);
}

// ---- Space-charge mode
// ---------------------------------------------------------------------------

TEST(QSSpaceCharge, ScreenedPoissonFollowsTheSinhProfile) {
    // -eps0 phi'' + (eps0 / lambda^2) phi = 0 between 1 V at z = 0 and 0 V at z = 1 m:
    // phi = sinh((1 - z) / lambda) / sinh(1 / lambda).
    test::SlabSpec shape;
    shape.lx = 0.05;
    shape.ly = 0.05;
    shape.nx = 1;
    shape.ny = 1;
    shape.nz = 40;
    shape.sideBoundary = 0;
    const double lambda = 0.25;
    QSRun run(test::hexSlab(shape),
              std::string("Source 1 = RF_Nonlinear 1 1\nFixed Debye = 0.25\n"
                          "Material 1 = 1.0 0 1e8 0 1\nBody 1 = 1 1\nBoundary 1 = 1.0\n"
                          "Boundary 2 = 0.0\nTolerance = 1e-13\nMaxIter = 1000\n"
                          "Precondition = True\n") +
                  test::oneStage);
    ASSERT_TRUE(run.setupOk) << run.log.text();
    FEMStepperQS& s = *run.stepper;
    ASSERT_TRUE(s.spaceChargeMode());
    run.step(1e-3);
    double worst = 0;
    for (int i = 0; i < run.nodeCount(); ++i) {
        const double z = run.xyz(i)[2];
        const double exact = std::sinh((1 - z) / lambda) / std::sinh(1 / lambda);
        if (exact > 1e-2) {
            worst = std::max(worst, std::abs(s.fields[0][static_cast<std::size_t>(i)] / exact - 1));
        }
    }
    EXPECT_LT(worst, 5e-3) << run.log.text();
    // The next step keeps the same problem: the matrix is rebuilt from the coefficients.
    run.step(1e-3);
    double drift = 0;
    for (int i = 0; i < run.nodeCount(); ++i) {
        drift = std::max(drift, std::abs(s.fields[0][static_cast<std::size_t>(i)] -
                                         s.potentialPrev1[static_cast<std::size_t>(i)]));
    }
    EXPECT_LT(drift, 1e-5);
}

// ---- Boundary check
// ------------------------------------------------------------------------------

TEST(QSBoundaryChecks, SurfRezediBoundariesMustMatchTheSurfaceMap) {
    QSRun run(plateSlab(), plates + test::oneStage, false);
    FEMStepperQS& s = *run.stepper;
    EXPECT_TRUE(s.GeneralBoundaryChecks({}));
    auto& kinds = run.model->boundaryKinds;
    kinds = {{{"SurfRezedi", 0}}, {{"Regular", 0}}, {{"SurfRezedi", 0}}, {{"SurfRezedi", 0}}};
    run.log.clear();
    EXPECT_FALSE(s.GeneralBoundaryChecks({}));
    EXPECT_NE(run.log.text().find("Error in Boundary Conditions\nBoundary 1 has no Surface "
                                  "Charging correspondence\n"),
              std::string::npos)
        << run.log.text();
    EXPECT_TRUE(s.GeneralBoundaryChecks({{1, 0}, {3, 0}, {4, 0}}));
    run.log.clear();
    EXPECT_FALSE(s.GeneralBoundaryChecks({{1, 0}, {3, 0}, {4, 0}, {7, 0}}));
    const std::string text = run.log.text();
    EXPECT_NE(text.find("SurfRezedi Boundary Conditions: 3\nBoundary Conditions in "
                        "elements_materials.dat: 4\nThese numbers should match\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("SurfRezedi Boundary Conditions: 1 3 4\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Boundary Conditions in elements_materials.dat: 1 3 4 7\n"),
              std::string::npos)
        << text;
}
