#include "numerics/DenseInverseKernels.h"
#include "numerics/MatrixOps.h"
#include "numerics/NumericsState.h"
#include "numerics/ParallelShare.h"
#include "run/RunState.h"
#include "tests/harness/TestSupport.h"
#include "tests/numerics/NumericsTestSupport.h"
#include "tests/numerics/SolverTestSupport.h"

#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace kirvo;

namespace {

// The first `members` processes form the matrix communicator for the lifetime of the object,
// with a surface share over femComm partitioned over them.
class MatrixGroup {
public:
    MatrixGroup(int members, int n) : savedComm_(matrixComm), savedCount_(matrixProcessCount) {
        MPI_Comm_split(MPI_COMM_WORLD, worldRank < members ? 0 : MPI_UNDEFINED, worldRank, &comm_);
        matrixComm = comm_;
        matrixProcessCount = members;
        const int savedModels = surfaceModelCount;
        surfaceModelCount = 0;
        share = std::make_unique<ParallelShare>();
        surfaceModelCount = savedModels;
        share->hostComm = femComm;
        share->hostSize = femProcessCount;
        share->rowCount = n;
        share->sharedLength = n;
        share->CreateSurfMatrixShare();
        MPI_Barrier(femComm);
        share->AttachSurfMatrixShare();
        MPI_Barrier(femComm);
        share->PartitionOwnersSurf();
    }
    ~MatrixGroup() {
        MPI_Barrier(MPI_COMM_WORLD);
        share.reset();
        test::removeShareSegments();
        matrixComm = savedComm_;
        matrixProcessCount = savedCount_;
        if (comm_ != MPI_COMM_NULL) {
            MPI_Comm_free(&comm_);
        }
    }
    MatrixGroup(const MatrixGroup&) = delete;
    MatrixGroup& operator=(const MatrixGroup&) = delete;
    bool member() const { return comm_ != MPI_COMM_NULL; }
    std::unique_ptr<ParallelShare> share;

private:
    MPI_Comm comm_ = MPI_COMM_NULL;
    MPI_Comm savedComm_;
    int savedCount_;
};

std::vector<int> memberCounts() {
    std::vector<int> counts;
    for (int m = 1; m <= worldSize; ++m) {
        counts.push_back(m);
    }
    return counts;
}

// Random, diagonally dominant enough to be well conditioned, and not symmetric.
DenseMatrix randomMatrix(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    DenseMatrix a(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n)));
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            a[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = u(gen);
        }
        a[static_cast<std::size_t>(i)][static_cast<std::size_t>(i)] += 0.5 * std::sqrt(n) + 1.0;
    }
    return a;
}

double distanceFromIdentity(const DenseMatrix& a, const DenseMatrix& inv) {
    const std::size_t n = a.size();
    double worst = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            double s = 0.0;
            for (std::size_t m = 0; m < n; ++m) {
                s += a[i][m] * inv[m][j];
            }
            worst = std::max(worst, std::abs(s - (i == j ? 1.0 : 0.0)));
        }
    }
    return worst;
}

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

SparseMatrix sparseOf(const DenseMatrix& d) {
    SparseMatrix a(static_cast<int>(d.size()), true);
    for (std::size_t i = 0; i < d.size(); ++i) {
        for (std::size_t j = 0; j < d.size(); ++j) {
            a.Set(static_cast<int>(i), static_cast<int>(j), d[i][j]);
        }
    }
    return a;
}

TEST(DenseInversion, TwoByTwoAndOneByOne) {
    for (int members : memberCounts()) {
        SCOPED_TRACE(members);
        {
            MatrixGroup group(members, 2);
            DenseMatrix a;
            if (worldRank == 0) {
                a = {{1.0, 2.0}, {3.0, 4.0}};
            }
            const DenseMatrix inv = group.share->InvertMatrixDense(a);
            if (worldRank == 0) {
                ASSERT_EQ(inv.size(), 2u);
                EXPECT_NEAR(inv[0][0], -2.0, 1e-15);
                EXPECT_NEAR(inv[0][1], 1.0, 1e-15);
                EXPECT_NEAR(inv[1][0], 1.5, 1e-15);
                EXPECT_NEAR(inv[1][1], -0.5, 1e-15);
            } else if (group.member()) {
                EXPECT_TRUE(inv.empty());
            } else {
                EXPECT_EQ(inv, a); // outside matrixComm: the input comes back
            }
        }
        MatrixGroup group(members, 1);
        const DenseMatrix inv = group.share->InvertMatrixDense({{4.0}});
        if (worldRank == 0) {
            EXPECT_EQ(inv, (DenseMatrix{{0.25}}));
        }
    }
}

TEST(DenseInversion, RandomMatricesGiveTheIdentityOnTheRootOnly) {
    for (int members : memberCounts()) {
        for (int n : {7, 40, 150}) {
            SCOPED_TRACE(std::to_string(members) + " members, n = " + std::to_string(n));
            MatrixGroup group(members, n);
            const DenseMatrix a = randomMatrix(n, static_cast<unsigned>(n));
            test::ScopedLogCapture cap;
            const DenseMatrix inv =
                group.share->InvertMatrixDense(worldRank == 0 ? a : DenseMatrix());
            if (worldRank == 0) {
                ASSERT_EQ(inv.size(), static_cast<std::size_t>(n));
                EXPECT_LT(distanceFromIdentity(a, inv), 1e-10);
            } else if (group.member()) {
                EXPECT_TRUE(inv.empty());
            }
        }
    }
}

// The blocked kernels and the plain loops of the method agree to round-off.
TEST(DenseInversion, BlockedKernelsMatchThePlainMethod) {
    if (!detail::denseInversionBlasReady()) {
        GTEST_SKIP() << "OpenBLAS is not available; only the plain loops run";
    }
    const int n = 120;
    MatrixGroup group(1, n);
    // A matrix whose pivot pass exchanges rows.
    DenseMatrix a = randomMatrix(n, 42);
    std::swap(a[0], a[n - 1]);
    std::swap(a[3], a[50]);
    test::ScopedLogCapture cap;
    const DenseMatrix fast = group.share->InvertMatrixDense(a);
    const std::string fastLog = cap.text();
    cap.clear();
    detail::denseInversionUsesBlas = false;
    const DenseMatrix plain = group.share->InvertMatrixDense(a);
    detail::denseInversionUsesBlas = true;
    if (worldRank == 0) {
        double worst = 0.0;
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                worst = std::max(worst, std::abs(fast[i][j] - plain[i][j]));
            }
        }
        EXPECT_LT(worst, 1e-13);
        EXPECT_EQ(fastLog, cap.text()); // the same progress lines
    }
}

TEST(DenseInversion, ProgressLinesForOneHundredRows) {
    MatrixGroup group(1, 100);
    test::ScopedLogCapture cap;
    group.share->InvertMatrixDense(randomMatrix(100, 1));
    if (worldRank != 0) {
        return;
    }
    std::string expected;
    for (int i = 0; i < 100; i += 3) {
        expected += "Matrix inversion part a: " + std::to_string(i) + "%\n";
    }
    for (int i = 0; i < 99; i += 2) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "Matrix inversion part b: %.0f%%\n", 100.0 * i / 99);
        expected += buf;
    }
    for (int c = 0; c < 100; c += 3) {
        expected += "Matrix inversion approximate: " + std::to_string(c) + "%\n";
    }
    EXPECT_EQ(cap.text(), expected);
    *logStream << 2.5; // fixed notation with no digits stays set
    EXPECT_EQ(cap.text().substr(expected.size()), "2");
}

TEST(SparseInversion, SmallAndStructuredMatrices) {
    for (int members : memberCounts()) {
        SCOPED_TRACE(members);
        const std::vector<DenseMatrix> cases = {
            {{1.0, 2.0}, {3.0, 4.0}},
            {{2.0, 0.0, 0.0}, {0.0, -4.0, 0.0}, {0.0, 0.0, 0.5}}, // diagonal
            test::denseMatrix(test::tridiagonalNonSymmetric(30, 0.3)),
            randomMatrix(25, 9),
        };
        for (const DenseMatrix& d : cases) {
            const int n = static_cast<int>(d.size());
            MatrixGroup group(members, n);
            test::ScopedLogCapture cap;
            SparseMatrix a = worldRank == 0 ? sparseOf(d) : SparseMatrix();
            const SparseMatrix inv = group.share->InvertMatrixSparse(a);
            if (worldRank == 0) {
                ASSERT_EQ(inv.n, n);
                EXPECT_LT(distanceFromIdentity(d, denseOf(inv)), 1e-12) << n;
                if (n == 3) {
                    EXPECT_EQ(inv.Get(1, 1, 0), -0.25);
                    EXPECT_EQ(inv.rows[0].size(), 1u);
                }
            } else if (group.member()) {
                for (int i = 0; i < inv.n; ++i) {
                    EXPECT_TRUE(inv.rows[static_cast<std::size_t>(i)].empty());
                }
            }
            EXPECT_EQ(group.share->solverFlags, (std::array<bool, 4>{}));
        }
    }
}

TEST(SparseInversion, AValueThatIsNotANumberSetsTheOrderFlag) {
    const int savedOrder = nearestNeighborOrder;
    nearestNeighborOrder = 2;
    MatrixGroup group(1, 2);
    SparseMatrix a(2, true);
    a.Set(0, 0, 1.0); // row 1 is empty: 0 / 0 for the unit vector of column 0
    const SparseMatrix inv = group.share->InvertMatrixSparse(a);
    if (worldRank == 0) {
        EXPECT_TRUE(group.share->solverFlags[2]);
        EXPECT_EQ(inv.Get(0, 0, 0), 1.0);
        EXPECT_TRUE(std::isnan(inv.Get(1, 0, 0)));
        EXPECT_TRUE(std::isinf(inv.Get(1, 1, 0)));
    }
    nearestNeighborOrder = savedOrder;
}

} // namespace
