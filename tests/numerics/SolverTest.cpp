#include "run/FatalRunError.h"
#include "numerics/ParallelShare.h"
#include "numerics/RowSplit.h"
#include "numerics/SparseRowWalk.h"
#include "numerics/SplitWork.h"
#include "run/RunState.h"
#include "run/RunStops.h"
#include "tests/harness/TestSupport.h"
#include "tests/numerics/NumericsTestSupport.h"
#include "tests/numerics/SolverTestSupport.h"

#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <regex>
#include <span>
#include <string>
#include <vector>

using namespace kirvo;
using test::System;

namespace {

enum class Method { BiCGstab, BiCGstabL1, BiCGstabL2, BiCGstabL4 };

int orderOf(Method m) {
    switch (m) {
    case Method::BiCGstabL1:
        return 1;
    case Method::BiCGstabL2:
        return 2;
    case Method::BiCGstabL4:
        return 4;
    default:
        return 0;
    }
}

std::vector<double> solveSparse(ParallelShare& share, Method m, const SparseMatrix& a,
                                const System& s) {
    std::vector<double> x(static_cast<std::size_t>(s.n), 0.0);
    if (m == Method::BiCGstab) {
        return share.SolveBiCGstab(a, x, s.b);
    }
    return share.SolveBiCGstabL(a, x, s.b, orderOf(m));
}

struct Case {
    const char* name;
    System system;
    double errorBound; // on the nodal error against the known solution
};

std::vector<Case> cases() {
    return {
        {"Poisson1d", test::poisson1d(60), 1e-8},
        {"Poisson3d", test::poisson3d(10), 1e-9},
        {"TridiagonalNonSymmetric", test::tridiagonalNonSymmetric(80, 0.4), 1e-8},
        // 2197 rows: five blocks of vector work, so three processes each update a chunk and
        // every sum combines blocks from more than one process.
        {"Poisson3dBlocks", test::poisson3d(13), 1e-9},
    };
}

class SparseSolvers : public ::testing::TestWithParam<Method> {
protected:
    void SetUp() override { test::resetSharedMatrices(); }
    void TearDown() override { test::removeShareSegments(); }
};

// Every variant solves every system to the tolerance, and the run with shared rows (each row
// computed by its owner) gives the same bits as every process solving alone with local rows.
TEST_P(SparseSolvers, SolveToToleranceAndEqualLocalBits) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const System& s = c.system;
        auto local = test::femShare(s.n, false);
        local->maxIterations = 1000;
        auto shared = test::femShare(s.n, true);
        shared->maxIterations = 1000;
        test::ScopedLogCapture cap;
        const SparseMatrix localRows = test::localMatrix(s);
        const std::vector<double> alone = solveSparse(*local, GetParam(), localRows, s);
        std::vector<double> together;
        {
            const SparseMatrix sharedRows = test::sharedMatrix(s, *shared);
            together = solveSparse(*shared, GetParam(), sharedRows, s);
            MPI_Barrier(femComm);
        }
        EXPECT_LT(test::trueResidual(s, alone), GetParam() == Method::BiCGstab ? 1e-10 : 1e-9);
        EXPECT_LT(test::maxError(alone, s.exact), c.errorBound);
        ASSERT_EQ(together.size(), alone.size());
        for (std::size_t i = 0; i < alone.size(); ++i) {
            ASSERT_EQ(together[i], alone[i]) << "entry " << i; // to the last bit
        }
        EXPECT_EQ(cap.text().find("did not converge"), std::string::npos) << cap.text();
        // The converged iteration closes the log, in scientific notation with four digits.
        const std::string text = cap.text();
        const std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
        const std::string name = GetParam() == Method::BiCGstab
                                     ? std::string("BiCGstab")
                                     : "BiCGstab\\(" + std::to_string(orderOf(GetParam())) + "\\)";
        EXPECT_TRUE(std::regex_match(
            last, std::regex(name + " Iteration [0-9]+ Error: [0-9]\\.[0-9]{4}e-[0-9]{2}\n")))
            << last;
        MPI_Barrier(femComm);
        shared.reset();
        test::removeShareSegments();
        test::resetSharedMatrices();
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, SparseSolvers,
                         ::testing::Values(Method::BiCGstab, Method::BiCGstabL1, Method::BiCGstabL2,
                                           Method::BiCGstabL4),
                         [](const auto& info) {
                             switch (info.param) {
                             case Method::BiCGstab:
                                 return "BiCGstab";
                             case Method::BiCGstabL1:
                                 return "L1";
                             case Method::BiCGstabL2:
                                 return "L2";
                             default:
                                 return "L4";
                             }
                         });

TEST(DenseSolvers, SolveToToleranceAndScalingByOnesChangesNothing) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const System& s = c.system;
        ParallelShare share;
        share.maxIterations = 1000;
        const DenseMatrix a = test::denseMatrix(s);
        test::ScopedLogCapture cap;
        for (int l : {1, 2, 4}) {
            std::vector<double> x(static_cast<std::size_t>(s.n), 0.0);
            const auto plain = share.SolveBiCGstabLDense(a, x, s.b, l);
            EXPECT_LT(test::trueResidual(s, plain), 1e-9) << l;
            EXPECT_LT(test::maxError(plain, s.exact), c.errorBound) << l;
            std::vector<double> y(static_cast<std::size_t>(s.n), 0.0);
            const std::vector<double> ones(static_cast<std::size_t>(s.n), 1.0);
            const auto scaled = share.SolveBiCGstabLDensePrecond(a, y, s.b, ones, ones, l);
            EXPECT_EQ(scaled, plain) << l;
        }
    }
}

TEST(DenseSolvers, DiagonalScalingSolvesTheScaledSystem) {
    // D_a A D_b z = D_a b, x = D_b z: with D the inverse diagonal both ways.
    const System s = test::tridiagonalNonSymmetric(40, 0.2);
    const DenseMatrix a = test::denseMatrix(s);
    std::vector<double> d(static_cast<std::size_t>(s.n));
    std::vector<double> db(d.size());
    for (std::size_t i = 0; i < d.size(); ++i) {
        d[i] = 1.0 / std::sqrt(a[i][i]);
        db[i] = d[i] * s.b[i];
    }
    ParallelShare share;
    share.maxIterations = 500;
    test::ScopedLogCapture cap;
    std::vector<double> z(d.size(), 0.0);
    const auto zs = share.SolveBiCGstabLDensePrecond(a, z, db, d, d, 2);
    std::vector<double> x(d.size());
    for (std::size_t i = 0; i < d.size(); ++i) {
        x[i] = d[i] * zs[i];
    }
    EXPECT_LT(test::maxError(x, s.exact), 1e-8);
}

// Products in a row with no reduction between them (the solver's own calls always have one):
// a process writes the next input over its chunk only after every process has read the last
// one, so each product is the walk's over the chunk; through the copied input and through the
// kept inputs alike.
TEST(SplitWorkProducts, ProductsInARowReadTheirOwnInput) {
    test::resetSharedMatrices();
    {
        const System s = test::poisson3d(16); // 4096 rows: eight blocks over the processes
        auto shared = test::femShare(s.n, true);
        const SparseMatrix a = test::sharedMatrix(s, *shared);
        detail::SplitWork work(*shared, a);
        const auto n = static_cast<std::size_t>(s.n);
        std::vector<std::vector<double>> inputs(2, std::vector<double>(n));
        std::vector<std::vector<double>> expected(2, std::vector<double>(n));
        for (std::size_t i = 0; i < n; ++i) {
            inputs[0][i] = 1.0 + static_cast<double>(i % 7);
            inputs[1][i] = 0.5 - 3.0 * static_cast<double>(i % 5);
        }
        for (std::size_t k = 0; k < 2; ++k) {
            for (std::size_t i = 0; i < n; ++i) {
                expected[k][i] = detail::storedRowProduct(a, static_cast<int>(i), inputs[k]);
            }
        }
        std::vector<double> y;
        for (int round = 0; round < 40; ++round) {
            const auto k = static_cast<std::size_t>(round % 2);
            work.apply(work.chunk(inputs[k]), y);
            ASSERT_EQ(y.size(), work.size());
            for (std::size_t i = 0; i < y.size(); ++i) {
                ASSERT_EQ(y[i], expected[k][work.lo() + i]) << "round " << round << " row " << i;
            }
        }
        // The same from the kept inputs, which products read where they lie. The rows of the
        // last quarter reach 300 columns of the first each, so the last process's product
        // takes far longer than the first's, which writes its next input right after its own
        // (twice in a row into area 1): only the wait before that write keeps the slower
        // product on its own input.
        System lopsided;
        lopsided.n = s.n;
        lopsided.row = [n](int i) {
            test::RowEntries e{{i, 2.0}};
            if (static_cast<std::size_t>(i) >= 3 * n / 4) {
                for (int j = 0; j < 300; ++j) {
                    e.emplace_back((7 * i + 3 * j) % static_cast<int>(n / 4), 1.0 / (1.0 + j));
                }
            }
            return e;
        };
        const SparseMatrix b = test::sharedMatrix(lopsided, *shared);
        detail::SplitWork keptWork(*shared, b);
        for (std::size_t k = 0; k < 2; ++k) {
            for (std::size_t i = 0; i < n; ++i) {
                expected[k][i] = detail::storedRowProduct(b, static_cast<int>(i), inputs[k]);
            }
        }
        // Every process makes every round's calls, so a wrong row fails the test rather than
        // leaving the others at a barrier.
        std::vector<double> local[2];
        int wrongRows = 0;
        for (int round = 0; round < 60; ++round) {
            const int area = round % 3 == 0 ? 0 : 1;
            const auto k = static_cast<std::size_t>(round % 2);
            keptWork.beforeKeptWrite(area);
            const std::span<double> kept = keptWork.keptInput(area, local[area]);
            ASSERT_EQ(kept.size(), keptWork.size());
            std::copy(inputs[k].begin() + static_cast<std::ptrdiff_t>(keptWork.lo()),
                      inputs[k].begin() + static_cast<std::ptrdiff_t>(keptWork.hi()),
                      kept.begin());
            keptWork.applyKept(area, y);
            ASSERT_EQ(y.size(), keptWork.size());
            for (std::size_t i = 0; i < y.size(); ++i) {
                if (y[i] != expected[k][keptWork.lo() + i] && wrongRows++ == 0) {
                    ADD_FAILURE() << "kept round " << round << " row " << keptWork.lo() + i;
                }
            }
        }
        EXPECT_EQ(wrongRows, 0);
        MPI_Barrier(femComm);
    }
    test::removeShareSegments();
    test::resetSharedMatrices();
}

// ---- Log lines and edge cases -----------------------------------------------------------

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

class SolverLog : public ::testing::Test {
protected:
    void SetUp() override {
        test::resetSharedMatrices();
        share = test::femShare(system.n, worldSize > 1);
    }
    void TearDown() override {
        MPI_Barrier(femComm);
        share.reset();
        test::removeShareSegments();
    }
    SparseMatrix matrix() const {
        return worldSize > 1 ? test::sharedMatrix(system, *share) : test::localMatrix(system);
    }
    System system = test::poisson3d(8);
    std::unique_ptr<ParallelShare> share;
};

TEST_F(SolverLog, ConvergingBiCGstabPrintsEveryTenthAndTheLastIteration) {
    const SparseMatrix a = matrix();
    share->maxIterations = 200;
    test::ScopedLogCapture cap;
    solveTally = SolveTally{};
    std::vector<double> x(static_cast<std::size_t>(system.n), 0.0);
    const auto result = share->SolveBiCGstab(a, x, system.b);
    EXPECT_EQ(result, x);
    EXPECT_EQ(solveTally.unconverged, 0);
    const auto out = lines(cap.text());
    if (worldRank != 0) {
        return;
    }
    ASSERT_GE(out.size(), 2u) << cap.text();
    const std::regex line("BiCGstab Iteration ([0-9]+) Error: [0-9]\\.[0-9]{4}e[-+][0-9]{2}");
    std::smatch m;
    for (std::size_t k = 0; k + 1 < out.size(); ++k) {
        ASSERT_TRUE(std::regex_match(out[k], m, line)) << out[k];
        EXPECT_EQ(std::stoi(m[1]), static_cast<int>(10 * k + 1));
    }
    ASSERT_TRUE(std::regex_match(out.back(), m, line)) << out.back();
    // The converged iteration is printed with its error below the tolerance.
    EXPECT_LT(std::stod(out.back().substr(out.back().find("Error: ") + 7)), 1e-10);
}

TEST_F(SolverLog, NotConvergingBiCGstabReturnsTheLastIterateAndSaysSo) {
    const SparseMatrix a = matrix();
    share->maxIterations = 25;
    share->tolerance = 0.0;
    test::ScopedLogCapture cap;
    solveTally = SolveTally{};
    std::vector<double> x(static_cast<std::size_t>(system.n), 0.0);
    const auto result = share->SolveBiCGstab(a, x, system.b);
    EXPECT_EQ(result, x);
    // The run's tally counts the solve, with the error it ended at.
    EXPECT_EQ(solveTally.unconverged, 1);
    EXPECT_GT(solveTally.largestError, 0.0);
    if (worldRank != 0) {
        return;
    }
    const auto out = lines(cap.text());
    ASSERT_EQ(out.size(), 4u) << cap.text();
    EXPECT_NEAR(solveTally.largestError, std::stod(out[3].substr(out[3].find("Error: ") + 7)),
                1e-4 * solveTally.largestError);
    EXPECT_EQ(out[0].rfind("BiCGstab Iteration 1 Error: ", 0), 0u);
    EXPECT_EQ(out[1].rfind("BiCGstab Iteration 11 Error: ", 0), 0u);
    EXPECT_EQ(out[2].rfind("BiCGstab Iteration 21 Error: ", 0), 0u);
    EXPECT_TRUE(std::regex_match(out[3], std::regex("BiCGstab did not converge in 25 iterations: "
                                                    "Error: [0-9]\\.[0-9]{4}e[-+][0-9]{2}")))
        << out[3];
}

TEST_F(SolverLog, NotConvergingBiCGstabLPrintsEveryTenthOuterIteration) {
    const SparseMatrix a = matrix();
    share->maxIterations = 25;
    share->tolerance = 0.0;
    test::ScopedLogCapture cap;
    solveTally = SolveTally{};
    solveTally.largestError = 1e300; // a larger error of an earlier solve stays the largest
    std::vector<double> x(static_cast<std::size_t>(system.n), 0.0);
    share->SolveBiCGstabL(a, x, system.b, 2);
    EXPECT_EQ(solveTally.unconverged, 1);
    EXPECT_EQ(solveTally.largestError, 1e300);
    if (worldRank != 0) {
        return;
    }
    const auto out = lines(cap.text());
    ASSERT_EQ(out.size(), 4u) << cap.text();
    EXPECT_EQ(out[0].rfind("BiCGstab(2) Iteration 1 Error: ", 0), 0u);
    EXPECT_EQ(out[1].rfind("BiCGstab(2) Iteration 11 Error: ", 0), 0u);
    EXPECT_EQ(out[2].rfind("BiCGstab(2) Iteration 21 Error: ", 0), 0u);
    EXPECT_EQ(out[3].rfind("BiCGstab(2) did not converge in 25 iterations: Error: ", 0), 0u);
    // Scientific notation with four digits stays set on the log for later lines.
    *logStream << 0.5;
    EXPECT_EQ(cap.text().substr(cap.text().size() - 10), "5.0000e-01");
}

TEST_F(SolverLog, EdgeCases) {
    const SparseMatrix a = matrix();
    const auto n = static_cast<std::size_t>(system.n);
    test::ScopedLogCapture cap;
    // b = 0, x = 0: one quiet pass returns the zero vector.
    const std::vector<double> zero(n, 0.0);
    std::vector<double> x = zero;
    EXPECT_EQ(share->SolveBiCGstab(a, x, zero), zero);
    // A start vector that solves the system exactly comes back unchanged.
    std::vector<double> b(n);
    for (std::size_t i = 0; i < n; ++i) {
        double s = 0.0;
        for (const auto& [j, v] : system.row(static_cast<int>(i))) {
            s += v * 1.0;
        }
        b[i] = s;
    }
    const std::vector<double> ones(n, 1.0);
    x = ones;
    EXPECT_EQ(share->SolveBiCGstab(a, x, b), ones);
    EXPECT_EQ(cap.text(), "");
    // No iterations: the start vector comes back.
    share->maxIterations = 0;
    x = ones;
    EXPECT_EQ(share->SolveBiCGstab(a, x, system.b), ones);
    x = ones;
    EXPECT_EQ(share->SolveBiCGstabL(a, x, system.b, 2), ones);
    share->maxIterations = 100;
    // BiCGstab(l) with b = 0 and a nonzero start: the solution of A x = 0, not an iterate.
    x = ones;
    EXPECT_EQ(share->SolveBiCGstabL(a, x, zero, 2), zero);
    EXPECT_EQ(x, zero);
    EXPECT_EQ(cap.text(), "");
}

TEST(SolverHalfStep, ConvergenceAtTheHalfStepReturnsItAndPrintsOneLine) {
    // With A = I the first half step is exact.
    SparseMatrix a(5, true);
    for (int i = 0; i < 5; ++i) {
        a.Set(i, i, 1.0);
    }
    ParallelShare share;
    test::ScopedLogCapture cap;
    std::vector<double> x(5, 0.0);
    const std::vector<double> b = {1.0, -2.0, 3.0, 0.5, 4.0};
    EXPECT_EQ(share.SolveBiCGstab(a, x, b), b);
    EXPECT_EQ(x, b);
    EXPECT_EQ(cap.text(), "BiCGstab Iteration 1 Error: 0.0000e+00\n");
}

// The chunk form solves from zero without reading x: it writes the result SolveBiCGstab returns
// from a zero start into this process's chunk of x and leaves every other row alone. The chunk
// vectors a share keeps from solve to solve, left by a larger system, a smaller one or a
// breakdown (b = 0), change no bit of the next solve: every solve gives the bits of a new
// share's.
TEST(SparseSolverChunk, ChunkFormGivesTheReturnedBitsAndKeptVectorsChangeNothing) {
    test::resetSharedMatrices();
    std::vector<System> systems = {test::poisson3d(13), test::poisson1d(60),
                                   test::poisson3d(10), test::tridiagonalNonSymmetric(80, 0.4),
                                   test::poisson3d(13)};
    // A right-hand side entry of -0, which the start's residual turns into +0.
    systems[1].b[7] = -0.0;
    const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    const double outside = -7.0; // a value no solve here gives
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared rows" : "local rows");
        auto kept = test::femShare(2197, shared);
        kept->maxIterations = 1000;
        test::ScopedLogCapture cap;
        for (std::size_t c = 0; c < systems.size(); ++c) {
            SCOPED_TRACE(c);
            const System& s = systems[c];
            const auto n = static_cast<std::size_t>(s.n);
            auto fresh = test::femShare(s.n, false);
            fresh->maxIterations = 1000;
            std::vector<double> start(n, 0.0);
            const std::vector<double> expected =
                fresh->SolveBiCGstab(test::localMatrix(s), start, s.b);
            std::size_t lo = 0;
            std::size_t hi = n;
            if (shared) {
                detail::splitChunk(n, static_cast<std::size_t>(femProcessCount),
                                   static_cast<std::size_t>(hostRankIndex()), lo, hi);
            }
            SparseMatrix a(s.n, !shared);
            for (int i = 0; i < s.n; ++i) {
                if (!shared || i % femProcessCount == hostRankIndex()) {
                    for (const auto& [j, v] : s.row(i)) {
                        a.Set(i, j, v);
                    }
                }
            }
            MPI_Barrier(femComm);
            std::vector<double> x(n, 0.0);
            EXPECT_EQ(kept->SolveBiCGstab(a, x, s.b), expected);
            // The chunk holds a start that is not read.
            std::vector<double> y(n, outside);
            std::fill(y.begin() + static_cast<std::ptrdiff_t>(lo),
                      y.begin() + static_cast<std::ptrdiff_t>(hi), 3.0);
            kept->SolveBiCGstabChunk(a, y, s.b);
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_EQ(bits(y[i]), bits(i >= lo && i < hi ? expected[i] : outside))
                    << "row " << i;
            }
            // The breakdown of b = 0 leaves its vectors to the next system.
            const std::vector<double> zero(n, 0.0);
            x = zero;
            EXPECT_EQ(kept->SolveBiCGstab(a, x, zero), zero);
            MPI_Barrier(femComm);
        }
        EXPECT_EQ(cap.text().find("did not converge"), std::string::npos) << cap.text();
        MPI_Barrier(femComm);
        kept.reset();
        test::removeShareSegments();
        test::resetSharedMatrices();
    }
}

// The iteration carries its residuals by recurrence and forms the true one only near the
// tolerance. Below the true residual's rounding floor the carried one still falls: a solve
// that stopped on it would report a tolerance the result does not meet. Every solve counted
// converged meets its tolerance on the true residual, and one that cannot says so; the
// shared rows give the same bits and the same tally as one process.
TEST_F(SolverLog, ConvergedMeansTheTrueResidualMeetsTheTolerance) {
    const SparseMatrix a = matrix();
    share->maxIterations = 120;
    const auto n = static_cast<std::size_t>(system.n);
    for (double tol : {1e-8, 1e-12, 1e-16}) {
        SCOPED_TRACE(tol);
        share->tolerance = tol;
        test::ScopedLogCapture cap;
        solveTally = SolveTally{};
        std::vector<double> x(n, 0.0);
        const auto result = share->SolveBiCGstab(a, x, system.b);
        const double residual = test::trueResidual(system, result);
        if (solveTally.unconverged == 0) {
            EXPECT_LT(residual, tol) << cap.text();
        } else {
            EXPECT_GE(residual, tol) << cap.text();
            EXPECT_NE(cap.text().find("did not converge"), std::string::npos) << cap.text();
        }
        // The looser tolerances are met; 1e-16 lies below the rounding floor here (5e-15).
        EXPECT_EQ(solveTally.unconverged, tol < 1e-14 ? 1 : 0) << cap.text();
    }
}

TEST(SparseSolverBreakdown, SigmaBreakdownHandsTheSystemToBiCGstab) {
    // With A = 2 I the first bi-conjugate step is exact, so the minimal-residual part meets
    // sigma = 0; the sparse member hands over to BiCGstab from the start vector, whose own
    // line (and not a BiCGstab(l) line) reports the solve. With l = 2 the second step first
    // meets gamma = 0.
    SparseMatrix a(5, true);
    for (int i = 0; i < 5; ++i) {
        a.Set(i, i, 2.0);
    }
    const std::vector<double> b = {1.0, -2.0, 3.0, 0.5, 4.0};
    const std::vector<double> half = {0.5, -1.0, 1.5, 0.25, 2.0};
    struct Case {
        int l;
        std::string log;
    };
    for (const Case& c : {Case{1, "BiCGstab Iteration 1 Error: 0.0000e+00\n"},
                          Case{2, "problem in BiCGstab(2) iterative solver\ngamma\n"
                                  "BiCGstab Iteration 1 Error: 0.0000e+00\n"}}) {
        SCOPED_TRACE(c.l);
        ParallelShare share;
        test::ScopedLogCapture cap;
        std::vector<double> x(5, 1.0);
        EXPECT_EQ(share.SolveBiCGstabL(a, x, b, c.l), half);
        EXPECT_EQ(x, half);
        EXPECT_EQ(cap.text(), c.log);
    }
}

TEST(DenseSolverBreakdown, ZeroRightHandSideReportsTheBreakdowns) {
    const DenseMatrix a = test::denseMatrix(test::poisson1d(6));
    ParallelShare share;
    share.maxIterations = 2;
    test::ScopedLogCapture cap;
    std::vector<double> x(6, 0.0);
    const std::vector<double> b(6, 0.0);
    const auto result = share.SolveBiCGstabLDense(a, x, b, 2);
    EXPECT_EQ(result, std::vector<double>(6, 0.0));
    const auto out = lines(cap.text());
    ASSERT_GE(out.size(), 3u) << cap.text();
    // First outer iteration: gamma is 0 with a zero shadow residual (no message), then the
    // minimal-residual part meets a sigma of 0 on vectors never formed.
    EXPECT_EQ(out[0], "problem in BiCGstab(2) iterative solver");
    EXPECT_EQ(out[1], "sigma[j] 0");
    EXPECT_EQ(out[2].rfind("BiCGstab(2) Iteration 1 Error: ", 0), 0u);
    EXPECT_NE(cap.text().find("rho0"), std::string::npos);
}

} // namespace
