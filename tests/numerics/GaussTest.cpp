#include "numerics/GaussElimination.h"
#include "tests/numerics/SolverTestSupport.h"

#include <gtest/gtest.h>

#include <random>

using namespace kirvo;

namespace {

SparseMatrix sparseOf(const DenseMatrix& d) {
    SparseMatrix a(static_cast<int>(d.size()), true);
    for (std::size_t i = 0; i < d.size(); ++i) {
        for (std::size_t j = 0; j < d.size(); ++j) {
            a.Set(static_cast<int>(i), static_cast<int>(j), d[i][j]);
        }
    }
    return a;
}

TEST(Gauss, SmallCases) {
    EXPECT_EQ(GaussEliminate({{4.0}}, {2.0}), (std::vector<double>{0.5}));
    EXPECT_EQ(GaussEliminateSparse(sparseOf({{4.0}}), {2.0}), (std::vector<double>{0.5}));
    // A zero diagonal leaves the sparse unknown undivided.
    EXPECT_EQ(GaussEliminateSparse(SparseMatrix(1, true), {2.0}), (std::vector<double>{2.0}));
    // The pivot pass exchanges the rows of (0, 1 | 2), (1, 0 | 3).
    const DenseMatrix swap = {{0.0, 1.0}, {1.0, 0.0}};
    EXPECT_EQ(GaussEliminate(swap, {2.0, 3.0}), (std::vector<double>{3.0, 2.0}));
    EXPECT_EQ(GaussEliminateSparse(sparseOf(swap), {2.0, 3.0}), (std::vector<double>{3.0, 2.0}));
    // b = 0 gives x = 0.
    const DenseMatrix m = {{2.0, 1.0}, {1.0, 3.0}};
    EXPECT_EQ(GaussEliminate(m, {0.0, 0.0}), (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(GaussEliminateSparse(sparseOf(m), {0.0, 0.0}), (std::vector<double>{0.0, 0.0}));
    // A zero row with a zero right-hand side: that unknown is 0 without a division.
    SparseMatrix z(3, true);
    z.Set(0, 0, 2.0);
    z.Set(2, 2, 4.0);
    EXPECT_EQ(GaussEliminateSparse(z, {2.0, 0.0, 8.0}), (std::vector<double>{1.0, 0.0, 2.0}));
}

TEST(Gauss, LeavesTheCallersDataAlone) {
    const DenseMatrix m = {{2.0, 1.0}, {1.0, 3.0}};
    const SparseMatrix a = sparseOf(m);
    const std::vector<double> b = {1.0, 2.0};
    GaussEliminateSparse(a, b);
    EXPECT_EQ(a.rows[0].size(), 2u);
    EXPECT_EQ(a.rows[0].count(2), 0u); // no right-hand-side column in the caller's matrix
}

TEST(Gauss, SolvesKnownSystemsInBothForms) {
    for (const test::System& s :
         {test::poisson1d(40), test::tridiagonalNonSymmetric(50, 0.3), test::poisson3d(4)}) {
        const DenseMatrix d = test::denseMatrix(s);
        const auto dense = GaussEliminate(d, s.b);
        const auto sparse = GaussEliminateSparse(test::localMatrix(s), s.b);
        EXPECT_LT(test::maxError(dense, s.exact), 1e-12);
        EXPECT_LT(test::maxError(sparse, s.exact), 1e-12);
    }
    // A random system that needs pivoting.
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const std::size_t n = 25;
    DenseMatrix d(n, std::vector<double>(n));
    std::vector<double> exact(n), b(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        exact[i] = u(gen);
        for (double& v : d[i]) {
            v = u(gen);
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            b[i] += d[i][j] * exact[j];
        }
    }
    EXPECT_LT(test::maxError(GaussEliminate(d, b), exact), 1e-10);
    EXPECT_LT(test::maxError(GaussEliminateSparse(sparseOf(d), b), exact), 1e-10);
}

} // namespace
