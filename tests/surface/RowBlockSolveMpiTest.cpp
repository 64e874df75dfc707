// The solve of E.n = F C^-1 dealt over the matrix processes in blocks of rows: every row has
// the bits of one solve of all rows on one process, at every member count. An even split of
// the rows would leave a block of an odd number of rows before the last one (302 rows over 2
// members, 303 over 3, the geo deck's 300 over 4, 7 or 8), whose lone last right-hand side
// the library solves differently.
#include "numerics/Blas.h"
#include "surface/MatrixBuildShared.h"
#include "tests/harness/TestSupport.h"

#include <gtest/gtest.h>
#include <mpi.h>

#include <cstring>
#include <random>
#include <vector>

using namespace kirvo;

namespace {

// A communicator of the first `members` ranks of the world (null on the others).
class FirstRanks {
public:
    explicit FirstRanks(int members) {
        MPI_Comm_split(MPI_COMM_WORLD, worldRank < members ? 0 : MPI_UNDEFINED, worldRank, &comm);
    }
    ~FirstRanks() {
        if (comm != MPI_COMM_NULL) {
            MPI_Comm_free(&comm);
        }
    }
    FirstRanks(const FirstRanks&) = delete;
    FirstRanks& operator=(const FirstRanks&) = delete;
    MPI_Comm comm = MPI_COMM_NULL;
};

struct System {
    std::vector<double> lu, f;
    std::vector<int> pivots;
};

// A diagonally dominant C of n rows, factored, and a right-hand side F (row-major, n x n).
System factored(int n) {
    const auto un = static_cast<std::size_t>(n);
    std::mt19937_64 draw(static_cast<std::uint64_t>(n));
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    System s;
    s.lu.resize(un * un);
    s.f.resize(un * un);
    for (double& x : s.lu) {
        x = u(draw);
    }
    for (std::size_t i = 0; i < un; ++i) {
        s.lu[i * un + i] += n;
    }
    for (double& x : s.f) {
        x = u(draw);
    }
    s.pivots.resize(un);
    int info = 0;
    detail::blasRoutines().dgetrf(&n, &n, s.lu.data(), &n, s.pivots.data(), &info);
    EXPECT_EQ(info, 0);
    return s;
}

} // namespace

TEST(RowBlockSolve, BlocksStartAtMultiplesOfTheBlockRowsAndCoverEveryRow) {
    for (const std::size_t rows :
         {std::size_t{0}, std::size_t{5}, std::size_t{300}, std::size_t{301}}) {
        for (int size = 1; size <= 20; ++size) {
            EXPECT_EQ(surfacebuild::RowBlockStart(0, size, rows), 0u);
            EXPECT_EQ(surfacebuild::RowBlockStart(size, size, rows), rows);
            for (int p = 1; p < size; ++p) {
                const std::size_t start = surfacebuild::RowBlockStart(p, size, rows);
                EXPECT_EQ(start % surfacebuild::solveBlockRows, 0u) << rows << " rows, " << size;
                EXPECT_LE(surfacebuild::RowBlockStart(p - 1, size, rows), start);
                EXPECT_LE(start, rows);
            }
        }
    }
}

TEST(RowBlockSolve, EveryMemberCountGivesTheBitsOfOneSolveOfAllRows) {
    const auto& blas = detail::blasRoutines();
    if (!blas.luAvailable()) {
        GTEST_SKIP() << "no LAPACK loaded";
    }
    for (const int n : {300, 302, 303}) {
        System s = factored(n);
        std::vector<double> whole = s.f;
        int info = 0;
        blas.dgetrs("N", &n, &n, s.lu.data(), &n, s.pivots.data(), whole.data(), &n, &info, 1);
        for (int members = 1; members <= worldSize; ++members) {
            const FirstRanks group(members);
            if (group.comm == MPI_COMM_NULL) {
                continue;
            }
            std::vector<double> x = s.f;
            std::vector<double> lu = s.lu;
            std::vector<int> pivots = s.pivots;
            const bool root = worldRank == 0;
            surfacebuild::SolveRowBlocks(blas, group.comm, root ? n : 0, lu.data(), pivots.data(),
                                         x.data());
            if (!root) {
                continue;
            }
            std::size_t differing = 0;
            const auto un = static_cast<std::size_t>(n);
            for (std::size_t r = 0; r < un; ++r) {
                differing +=
                    std::memcmp(x.data() + r * un, whole.data() + r * un, un * sizeof(double)) != 0
                        ? 1
                        : 0;
            }
            EXPECT_EQ(differing, 0u) << n << " rows over " << members << " members";
        }
    }
}
