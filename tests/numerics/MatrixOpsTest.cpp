#include "numerics/MatrixOps.h"
#include "numerics/NumericsState.h"
#include "numerics/ParallelShare.h"
#include "run/RunState.h"
#include "tests/harness/TestSupport.h"
#include "tests/numerics/NumericsTestSupport.h"
#include "tests/numerics/SolverTestSupport.h"

#include <gtest/gtest.h>
#include <mpi.h>

#include <random>
#include <string>
#include <vector>

using namespace kirvo;

namespace {

DenseMatrix denseOf(const SparseMatrix& a) {
    DenseMatrix d(static_cast<std::size_t>(a.n),
                  std::vector<double>(static_cast<std::size_t>(a.n)));
    for (int i = 0; i < a.n; ++i) {
        for (int j = 0; j < a.n; ++j) {
            d[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = a.Get(i, j, 0);
        }
    }
    return d;
}

DenseMatrix product(const DenseMatrix& a, const DenseMatrix& b) {
    const std::size_t n = a.size();
    DenseMatrix c(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            for (std::size_t m = 0; m < n; ++m) {
                c[i][j] += a[i][m] * b[m][j];
            }
        }
    }
    return c;
}

class ParallelOps : public ::testing::Test {
protected:
    void SetUp() override { test::resetSharedMatrices(); }
    void TearDown() override {
        MPI_Barrier(femComm);
        test::removeShareSegments();
    }
};

// The owned-row product equals every process computing every row, to the bit, including a
// row without entries.
TEST_F(ParallelOps, SparseMatVecInBothModes) {
    const test::System s = test::poisson3d(5);
    auto shared = test::femShare(s.n, true);
    auto local = test::femShare(s.n, false);
    SparseMatrix localRows = test::localMatrix(s);
    localRows.ClearRow(7);
    SparseMatrix sharedRows(s.n, false);
    for (int i : shared->ownedRows) {
        if (i != 7) {
            for (const auto& [j, v] : s.row(i)) {
                sharedRows.Set(i, j, v);
            }
        }
    }
    MPI_Barrier(femComm);
    std::vector<double> x(static_cast<std::size_t>(s.n));
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = std::sin(0.1 * static_cast<double>(i)) + 1.0 / (1.0 + static_cast<double>(i));
    }
    const auto alone = local->SparseMatVec(localRows, x);
    EXPECT_EQ(alone[7], 0.0);
    EXPECT_EQ(shared->SparseMatVec(sharedRows, x), alone);
    EXPECT_EQ(shared->SparseMatVec(localRows, x), alone);
    MPI_Barrier(femComm);
}

TEST_F(ParallelOps, InPlaceUpdatesTreatOwnedSharedRowsOnce) {
    const test::System s = test::poisson1d(9);
    auto share = test::femShare(s.n, true);
    for (const bool local : {true, false}) {
        SCOPED_TRACE(local ? "local" : "shared");
        SparseMatrix a = local ? test::localMatrix(s) : test::sharedMatrix(s, *share);
        SparseMatrix b = test::localMatrix(s);
        std::vector<double> v(static_cast<std::size_t>(s.n), 0.0);
        for (std::size_t i = 0; i < v.size(); ++i) {
            v[i] = static_cast<double>(i);
        }
        share->AddScaledSparse(a, b, 0.5); // 1.5 A
        share->AddToDiagonal(a, v, 2.0);   // + 2 diag(v)
        share->ScaleSparseInPlace(a, 2.0); // times 2
        for (int i = 0; i < s.n; ++i) {
            EXPECT_EQ(a.Get(i, i, 0), 2.0 * (1.5 * 2.0 + 2.0 * i));
            if (i > 0) {
                EXPECT_EQ(a.Get(i, i - 1, 0), -3.0);
            }
        }
        share->ScaleSparseInPlace(a, 0.0);
        for (int i = 0; i < s.n; ++i) {
            const std::size_t stored = local ? a.rows[static_cast<std::size_t>(i)].size()
                                             : (*a.sharedRows)[static_cast<std::size_t>(i)].size();
            // Local rows lose every entry; shared rows keep their pattern with zeros.
            EXPECT_EQ(stored, local ? 0u : s.row(i).size());
            EXPECT_EQ(a.Get(i, i, 0), 0.0);
        }
        MPI_Barrier(femComm);
    }
}

TEST(MatrixOps, MultiplySparseEqualsTheDenseProductAndStoresNoZeros) {
    SparseMatrix a(3, true), b(3, true);
    // A = [[1, 2, 0], [0, 0, 3], [4, 0, 5]], B = [[0, 1, 0], [2, 0, 0], [0, 0, 0]] (row 2 empty)
    a.Set(0, 0, 1);
    a.Set(0, 1, 2);
    a.Set(1, 2, 3);
    a.Set(2, 0, 4);
    a.Set(2, 2, 5);
    b.Set(0, 1, 1);
    b.Set(1, 0, 2);
    const SparseMatrix c = MultiplySparse(a, b);
    EXPECT_TRUE(c.local);
    EXPECT_EQ(denseOf(c), product(denseOf(a), denseOf(b)));
    EXPECT_EQ(c.rows[1].size(), 0u); // row 1 of A meets only B's empty row 2
    EXPECT_EQ(c.rows[0].size(), 2u);

    // A random pair against the dense product.
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    SparseMatrix p(30, true), q(30, true);
    for (int k = 0; k < 150; ++k) {
        p.Set(static_cast<int>(gen() % 30), static_cast<int>(gen() % 30), u(gen));
        q.Set(static_cast<int>(gen() % 30), static_cast<int>(gen() % 30), u(gen));
    }
    const DenseMatrix expected = product(denseOf(p), denseOf(q));
    const DenseMatrix got = denseOf(MultiplySparse(p, q));
    for (std::size_t i = 0; i < 30; ++i) {
        for (std::size_t j = 0; j < 30; ++j) {
            EXPECT_NEAR(got[i][j], expected[i][j], 1e-14);
        }
    }
}

TEST(MatrixOps, MultiplySparseProgressLines) {
    SparseMatrix a(40, true);
    for (int i = 0; i < 40; ++i) {
        a.Set(i, i, 2.0);
    }
    const int before = buildMatricesProgressCount;
    buildMatricesProgress = true;
    test::ScopedLogCapture cap;
    MultiplySparse(a, a);
    buildMatricesProgress = false;
    std::string expected;
    for (int i = 0; i < 40; i += 2) {
        expected += "Build matrices final phase " + std::to_string(before) +
                    " approximate: " + std::to_string(i * 100 / 40) + "%\n";
    }
    EXPECT_EQ(cap.text(), expected);
    EXPECT_EQ(buildMatricesProgressCount, before + 1);
    test::ScopedLogCapture quiet;
    MultiplySparse(a, a);
    EXPECT_EQ(quiet.text(), "");
    EXPECT_EQ(buildMatricesProgressCount, before + 1);
}

TEST(MatrixOps, SumsScalesAndRowDots) {
    SparseMatrix a(3, true), b(3, true);
    a.Set(0, 0, 1.0);
    a.Set(1, 2, 2.0);
    b.Set(0, 0, -1.0);
    b.Set(2, 1, 4.0);
    a.rowScale[1] = 3.0; // read through Get
    const SparseMatrix c = AddSparse(a, b);
    EXPECT_EQ(c.rows[0].size(), 0u); // 1 + (-1) is not stored
    EXPECT_EQ(c.Get(1, 2, 0), 6.0);
    EXPECT_EQ(c.Get(2, 1, 0), 4.0);
    const SparseMatrix d = ScaleSparse(a, -0.5);
    EXPECT_EQ(d.Get(1, 2, 0), -3.0);
    EXPECT_EQ(d.Get(0, 0, 0), -0.5);
    EXPECT_EQ(SparseRowDot(a, {1.0, 1.0, 0.25}, 1), 1.5);

    EXPECT_EQ(VecMultiply({1, 2, 3, 4, 5}, {2, 2, 2}), (std::vector<double>{2, 4, 6}));
    const DenseMatrix m = {{1, 2}, {3, 4}};
    EXPECT_EQ(DenseMatVec(m, {1, -1}), (std::vector<double>{-1, -1}));
    EXPECT_EQ(DenseMatAdd(m, m), (DenseMatrix{{2, 4}, {6, 8}}));
    EXPECT_EQ(DenseScale(m, 0.5), (DenseMatrix{{0.5, 1}, {1.5, 2}}));
    // Rows beyond the fourth-row blocks of the product.
    DenseMatrix big(7, std::vector<double>(7, 1.0));
    EXPECT_EQ(DenseMatVec(big, std::vector<double>(7, 2.0)), std::vector<double>(7, 14.0));
}

// A surface share over femComm with its segment and the matrix partition.
std::unique_ptr<ParallelShare> surfaceShare(int n) {
    const int saved = surfaceModelCount;
    surfaceModelCount = 0;
    auto s = std::make_unique<ParallelShare>();
    surfaceModelCount = saved;
    s->hostComm = femComm;
    s->hostSize = femProcessCount;
    s->rowCount = n;
    s->sharedLength = n;
    s->CreateSurfMatrixShare();
    MPI_Barrier(femComm);
    s->AttachSurfMatrixShare();
    MPI_Barrier(femComm);
    s->PartitionOwners(false);
    s->PartitionOwnersSurf();
    return s;
}

TEST_F(ParallelOps, DenseMatMulParallelLeavesTheProductOnTheRoot) {
    const int n = 13;
    auto share = surfaceShare(n);
    DenseMatrix a, b;
    if (worldRank == 0) {
        std::mt19937 gen(3);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        a.assign(n, std::vector<double>(n));
        b.assign(n, std::vector<double>(n));
        for (auto* m : {&a, &b}) {
            for (auto& row : *m) {
                for (double& v : row) {
                    v = u(gen);
                }
            }
        }
    }
    const DenseMatrix a0 = a, b0 = b;
    const DenseMatrix c = share->DenseMatMulParallel(a, b);
    if (worldRank == 0) {
        EXPECT_EQ(c, product(a0, b0)); // same summation order: equal bits
        EXPECT_EQ(a, a0);
        EXPECT_EQ(b, b0);
    } else {
        EXPECT_TRUE(c.empty());
        EXPECT_TRUE(a.empty());
        EXPECT_TRUE(b.empty());
    }
    share.reset();
}

} // namespace
