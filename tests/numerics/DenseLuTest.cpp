// The team factorisation and solves: LAPACK's result to round-off, and the same bits on any
// number of threads.
#include "numerics/Blas.h"
#include "numerics/DenseLu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

using namespace kirvo;
using namespace kirvo::detail;

namespace {

// Column-major n x n with entries that need row interchanges (no dominant diagonal).
std::vector<double> randomMatrix(int n, unsigned seed) {
    std::mt19937_64 draw(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> a(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    for (double& x : a) {
        x = u(draw);
    }
    return a;
}

// The backward error max |A x - b| / (n max |A| max |x|) over the columns, A column-major.
double residual(int n, int nrhs, const std::vector<double>& a, const std::vector<double>& x,
                const std::vector<double>& b) {
    double worst = 0.0;
    double largestA = 0.0;
    double largestX = 0.0;
    for (const double v : a) {
        largestA = std::max(largestA, std::fabs(v));
    }
    for (const double v : x) {
        largestX = std::max(largestX, std::fabs(v));
    }
    for (int c = 0; c < nrhs; ++c) {
        for (int i = 0; i < n; ++i) {
            long double sum = 0.0L;
            for (int j = 0; j < n; ++j) {
                sum += static_cast<long double>(a[i + static_cast<std::size_t>(j) * n]) *
                       x[j + static_cast<std::size_t>(c) * n];
            }
            const double bi = b[i + static_cast<std::size_t>(c) * n];
            worst = std::max(worst, std::fabs(static_cast<double>(sum) - bi));
        }
    }
    return worst / (n * largestA * largestX);
}

struct Factored {
    std::vector<double> lu;
    std::vector<int> pivots;
    int info = 0;
};

Factored factorOn(const BlasRoutines& blas, const std::vector<double>& a, int n, int threads) {
    Factored f{a, std::vector<int>(static_cast<std::size_t>(n)), 0};
    f.info = FactorLuOnThreads(blas, n, f.lu.data(), n, f.pivots.data(), threads);
    return f;
}

} // namespace

TEST(FactorLuOnThreads, SolvesAsLapackDoesWithTheSameBitsOnEveryTeam) {
    const BlasRoutines& blas = blasRoutines();
    if (!blas.luAvailable()) {
        GTEST_SKIP() << "no LAPACK";
    }
    // One column, less than a panel, a panel and one, a run's edge and several panels, and
    // wide panels before the narrow ones of the last columns.
    for (const int n : {1, 50, luTailPanelColumns + 1, 517, luTailColumns + luPanelColumns + 100}) {
        const std::vector<double> a = randomMatrix(n, 7u + static_cast<unsigned>(n));
        const Factored one = factorOn(blas, a, n, 1);
        ASSERT_EQ(one.info, 0) << n;
        const int nrhs = std::min(n, 70);
        const std::vector<double> full = randomMatrix(n, 99u);
        const std::vector<double> b(full.begin(),
                                    full.begin() + static_cast<std::ptrdiff_t>(n) * nrhs);
        std::vector<double> x = b;
        ASSERT_EQ(SolveLuOnThreads(blas, n, nrhs, one.lu.data(), one.pivots.data(), x.data(), 1),
                  0);
        EXPECT_LT(residual(n, nrhs, a, x, b), 1e-15) << n;
        // LAPACK's own factors of the same matrix solve it as well.
        std::vector<double> lapack = a;
        std::vector<int> lapackPivots(static_cast<std::size_t>(n));
        int info = 0;
        blas.dgetrf(&n, &n, lapack.data(), &n, lapackPivots.data(), &info);
        ASSERT_EQ(info, 0);
        std::vector<double> y = b;
        blas.dgetrs("N", &n, &nrhs, lapack.data(), &n, lapackPivots.data(), y.data(), &n, &info,
                    1);
        double apart = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            apart = std::max(apart, std::fabs(x[i] - y[i]));
        }
        EXPECT_LT(apart, 1e-9) << n;
        for (const int threads : {2, 3, 5, 8}) {
            const Factored team = factorOn(blas, a, n, threads);
            const std::string what = "n " + std::to_string(n) + ", " + std::to_string(threads) +
                                     " threads";
            EXPECT_EQ(team.info, 0) << what;
            EXPECT_EQ(team.pivots, one.pivots) << what;
            EXPECT_TRUE(team.lu == one.lu) << what;
            std::vector<double> z = b;
            SolveLuOnThreads(blas, n, nrhs, team.lu.data(), team.pivots.data(), z.data(),
                             threads);
            EXPECT_TRUE(z == x) << what;
        }
    }
}

// Every column of a many-column solve gets the bits of the one call for all of them, whichever
// team splits the columns and however many are left over at the end.
TEST(SolveLuOnThreads, EachColumnHasTheBitsOfOneSolveOfAll) {
    const BlasRoutines& blas = blasRoutines();
    if (!blas.luAvailable()) {
        GTEST_SKIP() << "no LAPACK";
    }
    const int n = 300;
    Factored f = factorOn(blas, randomMatrix(n, 3u), n, 1);
    ASSERT_EQ(f.info, 0);
    for (const int nrhs : {1, 63, 65, 200, 300}) {
        const std::vector<double> b = randomMatrix(n, 5u);
        std::vector<double> all(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n) * nrhs);
        int info = 0;
        blas.dgetrs("N", &n, &nrhs, f.lu.data(), &n, f.pivots.data(), all.data(), &n, &info, 1);
        for (const int threads : {2, 3, 7}) {
            std::vector<double> split(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n) * nrhs);
            SolveLuOnThreads(blas, n, nrhs, f.lu.data(), f.pivots.data(), split.data(), threads);
            EXPECT_TRUE(split == all) << nrhs << " columns, " << threads << " threads";
        }
    }
}

// A zero column in the second panel: LAPACK's status (its 1-based column) on every team.
TEST(FactorLuOnThreads, ReportsTheFirstZeroPivotAsLapackDoes) {
    const BlasRoutines& blas = blasRoutines();
    if (!blas.luAvailable()) {
        GTEST_SKIP() << "no LAPACK";
    }
    const int n = 500;
    std::vector<double> a = randomMatrix(n, 11u);
    const int zero = luTailPanelColumns + 17;
    std::fill_n(a.begin() + static_cast<std::ptrdiff_t>(zero) * n, n, 0.0);
    std::vector<double> lapack = a;
    std::vector<int> pivots(static_cast<std::size_t>(n));
    int info = 0;
    blas.dgetrf(&n, &n, lapack.data(), &n, pivots.data(), &info);
    ASSERT_EQ(info, zero + 1);
    for (const int threads : {1, 3}) {
        EXPECT_EQ(factorOn(blas, a, n, threads).info, zero + 1) << threads;
    }
}
