#include "numerics/ParallelShare.h"
#include "numerics/CommHelpers.h"
#include "run/FatalRunError.h"
#include "numerics/NumericsState.h"
#include "run/RunState.h"
#include "run/SharedMemoryNames.h"
#include "tests/harness/TestSupport.h"
#include "tests/numerics/NumericsTestSupport.h"

#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace kirvo;

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

// ---- Ownership, without communication ---------------------------------------------------

struct RowsCase {
    int hostSize;
    int index;
    int rows;
    std::vector<int> owned;
};

TEST(ParallelSharePartition, RowsModeIsCyclic) {
    const std::vector<RowsCase> cases = {
        {1, 0, 5, {0, 1, 2, 3, 4}},
        {4, 1, 10, {1, 5, 9}},
        {4, 3, 10, {3, 7}},
        {4, 0, 3, {0}},
        {4, 3, 3, {}}, // fewer rows than processes
    };
    for (const auto& c : cases) {
        test::ScopedHostIndex pose(c.index);
        ParallelShare s;
        s.hostSize = c.hostSize;
        s.rowCount = c.rows;
        s.PartitionOwners(false);
        EXPECT_EQ(s.ownedRows, c.owned) << c.hostSize << " " << c.index;
        for (int i = 0; i < c.rows; ++i) {
            EXPECT_EQ(s.rowOwner.at(i), i % c.hostSize == c.index ? c.index : -1);
        }
    }
}

TEST(ParallelSharePartition, RepeatAfterFewerRowsKeepsOnlyRowsBelowTheCount) {
    test::ScopedHostIndex pose(1);
    ParallelShare s;
    s.hostSize = 4;
    s.rowCount = 12;
    s.PartitionOwners(false);
    EXPECT_EQ(s.ownedRows, (std::vector<int>{1, 5, 9}));
    s.rowCount = 10;
    s.PartitionOwners(false);
    EXPECT_EQ(s.ownedRows, (std::vector<int>{1, 5, 9}));
    s.rowCount = 6;
    s.PartitionOwners(false);
    EXPECT_EQ(s.ownedRows, (std::vector<int>{1, 5}));
    EXPECT_EQ(s.rowOwner.at(9), 1); // entries at or above the count stay as they were
}

TEST(ParallelSharePartition, BlocksAndMatrixRows) {
    test::ScopedHostIndex pose(1);
    ParallelShare s;
    s.hostSize = 3;
    s.firstBlockCount = 5;
    s.secondBlockCount = 4;
    s.PartitionOwners(true);
    EXPECT_EQ(s.ownedFirstBlock, (std::vector<int>{1, 4}));
    EXPECT_EQ(s.ownedSecondBlock, (std::vector<int>{1}));

    const int savedCount = matrixProcessCount;
    matrixProcessCount = 2;
    s.rowCount = 7;
    s.PartitionOwnersSurf();
    EXPECT_EQ(s.matrixRows, (std::vector<int>{1, 3, 5}));
    {
        test::ScopedHostIndex outside(3); // beyond the matrix processes: owns none
        ParallelShare t;
        t.rowCount = 7;
        t.PartitionOwnersSurf();
        EXPECT_TRUE(t.matrixRows.empty());
    }
    matrixProcessCount = savedCount;
}

// One machine runs the tests: every communicator's members share its host, the answer is kept
// on the communicator (a halved one asks afresh), and freeing one frees its answer.
TEST(MembersShareOneHost, EveryMemberAgreesAndTheAnswerStaysWithItsCommunicator) {
    EXPECT_TRUE(detail::membersShareOneHost(MPI_COMM_NULL));
    EXPECT_TRUE(detail::membersShareOneHost(MPI_COMM_SELF));
    for (int round = 0; round < 2; ++round) {
        MPI_Comm all = MPI_COMM_NULL;
        MPI_Comm_dup(MPI_COMM_WORLD, &all);
        EXPECT_TRUE(detail::membersShareOneHost(all));
        if (worldRank == 0) {
            // Kept on the communicator: rank 0 alone gets it (a collective would never end).
            EXPECT_TRUE(detail::membersShareOneHost(all));
        }
        MPI_Barrier(all);
        MPI_Comm half = MPI_COMM_NULL;
        MPI_Comm_split(all, worldRank % 2, worldRank, &half);
        EXPECT_TRUE(detail::membersShareOneHost(half));
        MPI_Comm_free(&half);
        MPI_Comm_free(&all);
    }
}

TEST(ParallelShareNames, SurfaceSharesAreNumberedByModelCount) {
    const int saved = surfaceModelCount;
    surfaceModelCount = 2;
    {
        ParallelShare s;
        const std::string& x = test::shmSuffix();
        EXPECT_EQ(s.shareName, "str_surf_share3" + x);
        EXPECT_EQ(s.intShareName, "str_surf_int3" + x);
        EXPECT_EQ(s.segmentName, "str_surf_fmm_mem3" + x);
        EXPECT_EQ(s.mutexName, "str_surf_fmm_mutex3" + x);
        EXPECT_EQ(s.tolerance, 1e-10);
        EXPECT_EQ(s.maxIterations, 100);
        EXPECT_EQ(s.bicgOrder, 1);
        EXPECT_EQ(s.solverFlags, (std::array<bool, 4>{}));
    }
    surfaceModelCount = 8;
    {
        ParallelShare s;
        EXPECT_EQ(s.shareName, "");
        EXPECT_EQ(s.segmentName, "");
    }
    surfaceModelCount = saved;
}

// ---- Exchanges through a real segment -----------------------------------------------------

// A FEM share over femComm with its segment, as the mesh set-up builds it.
std::unique_ptr<ParallelShare> femShare(int rows) {
    auto s = std::make_unique<ParallelShare>();
    s->hostComm = femComm;
    s->hostSize = femProcessCount;
    s->rowCount = rows;
    s->sharedLength = rows;
    s->PartitionOwners(false);
    s->sharedActive = true;
    MPI_Barrier(femComm);
    s->CreateFemMatrixShare();
    MPI_Barrier(femComm);
    s->AttachFemMatrixShare();
    return s;
}

// A surface share (first surface model) with its segment.
std::unique_ptr<ParallelShare> surfaceShare(int length) {
    const int saved = surfaceModelCount;
    surfaceModelCount = 0;
    auto s = std::make_unique<ParallelShare>();
    surfaceModelCount = saved;
    s->hostComm = femComm;
    s->hostSize = femProcessCount;
    s->rowCount = length;
    s->sharedLength = length;
    s->CreateSurfMatrixShare();
    MPI_Barrier(femComm);
    s->AttachSurfMatrixShare();
    MPI_Barrier(femComm);
    return s;
}

class ShareExchange : public ::testing::Test {
protected:
    void TearDown() override {
        MPI_Barrier(femComm);
        share.reset();
        test::removeShareSegments();
    }
    int me() const { return hostRankIndex(); }
    bool root() const { return me() == 0; }
    int size() const { return femProcessCount; }
    std::unique_ptr<ParallelShare> share;
};

TEST_F(ShareExchange, SegmentLineAndVector) {
    test::ScopedLogCapture cap;
    share = femShare(1000);
    ASSERT_NE(share->sharedValues, nullptr);
    EXPECT_EQ(share->sharedValues->size(), 1000u);
    if (root()) {
        EXPECT_NE(cap.text().find("Approximate shared memory size (FemMatrix): 0.00048 GB\n"),
                  std::string::npos)
            << cap.text();
    }
}

TEST_F(ShareExchange, ReductionsLeaveTheResultOnTheRoot) {
    share = femShare(6);
    double sum = me() + 1.0;
    share->NodeSum(sum);
    EXPECT_EQ(sum, root() ? size() * (size() + 1) / 2.0 : me() + 1.0);

    double max = root() ? 5.0 : 7.0;
    share->NodeMax(max);
    EXPECT_EQ(max, size() > 1 || !root() ? 7.0 : 5.0);

    double min = root() ? 5.0 : 2.0;
    share->NodeMin(min);
    EXPECT_EQ(min, size() > 1 || !root() ? 2.0 : 5.0);

    // A value that is not a number is never replaced; a slot that is not one never replaces.
    double rootNan = root() ? nan : 1.0;
    share->NodeMin(rootNan);
    EXPECT_EQ(std::isnan(rootNan), root());
    double slotNan = root() ? 5.0 : nan;
    share->NodeMax(slotNan);
    if (root()) {
        EXPECT_EQ(slotNan, 5.0);
    }
    double slotNanMin = root() ? 5.0 : nan;
    share->NodeMin(slotNanMin);
    if (root()) {
        EXPECT_EQ(slotNanMin, 5.0);
    }
}

TEST_F(ShareExchange, BroadcastsCopiesAndFetches) {
    share = femShare(6);
    double value = root() ? 3.25 : -1.0;
    share->NodeBroadcastDouble(value);
    EXPECT_EQ(value, 3.25);

    std::vector<double> v(5, -1.0);
    if (root()) {
        v = {1.0, 2.0, 3.0, 4.0, 5.0};
    }
    share->NodeCopyVector(v, 0);
    EXPECT_EQ(v, (std::vector<double>{1.0, 2.0, 3.0, 4.0, 5.0}));

    // Row 4 belongs to index 4 mod size; its value reaches the root, the others keep theirs.
    double fetched = 10.0 * me() + 4.0;
    share->FetchOwnedValue(fetched, 4);
    EXPECT_EQ(fetched, root() ? 10.0 * (4 % size()) + 4.0 : 10.0 * me() + 4.0);
    double outside = 10.0 * me();
    share->FetchOwnedValue(outside, 99); // outside the partition: nothing moves
    EXPECT_EQ(outside, 10.0 * me());
}

TEST_F(ShareExchange, GatherIdiomOfKindZero) {
    const int rows = 6;
    share = femShare(rows);
    auto computed = [](int i) { return i * i + 1.0; };
    for (const bool replace : {false, true}) {
        // The root holds zeros (or junk, for the replacing fold) outside its own rows.
        std::vector<double> v(rows, root() ? (replace ? 99.0 : 0.0) : -7.0);
        for (int i : share->ownedRows) {
            v[static_cast<std::size_t>(i)] = computed(i);
        }
        MPI_Barrier(femComm);
        share->PublishOwned(v, 0);
        MPI_Barrier(femComm);
        if (replace) {
            share->GatherOwnedValues(v);
        } else {
            share->AddSharedVector(v);
        }
        MPI_Barrier(femComm);
        if (root()) {
            for (int i = 0; i < rows; ++i) {
                EXPECT_EQ(v[static_cast<std::size_t>(i)], computed(i)) << i;
            }
        }
    }
}

TEST_F(ShareExchange, BlockKindsFoldIntoTheirRanges) {
    // The blocks together need 7 slots, more than the length the share was made with.
    share = surfaceShare(4);
    share->firstBlockCount = 4;
    share->secondBlockCount = 3;
    MPI_Barrier(femComm);
    share->PartitionOwners(true);
    MPI_Barrier(femComm);
    ASSERT_GE(share->sharedValues->size(), 7u);

    struct Kind {
        int kind;
        std::vector<int> fromOthers; // entries the root's fold fills
    };
    for (const Kind& k : {Kind{3, {4, 5, 6}}, Kind{1, {0, 1, 2}}, Kind{2, {0, 1, 2, 3}}}) {
        const auto& items = k.kind == 2 ? share->ownedFirstBlock : share->ownedSecondBlock;
        std::vector<double> v(7, 0.0);
        for (int item : items) {
            const int slot = k.kind == 3 ? 4 + item : item;
            v[static_cast<std::size_t>(slot)] = 100.0 * k.kind + slot;
        }
        const auto own = v;
        MPI_Barrier(femComm);
        share->PublishOwned(v, k.kind);
        MPI_Barrier(femComm);
        if (k.kind == 2) {
            share->AddSharedPrefix(v);
        } else {
            share->AddSharedSlice(v, k.kind == 3);
        }
        MPI_Barrier(femComm);
        if (root()) {
            for (int e : k.fromOthers) {
                EXPECT_EQ(v[static_cast<std::size_t>(e)], 100.0 * k.kind + e)
                    << "kind " << k.kind << " entry " << e;
            }
        } else {
            EXPECT_EQ(v, own); // only the root folds
        }
    }
    int flag = root() ? 42 : 0;
    share->NodeBroadcastInt(flag);
    EXPECT_EQ(flag, 42);
}

TEST_F(ShareExchange, FewerItemsThanProcessesStillHaveASlotPerWriter) {
    share = femShare(1);
    ASSERT_GE(share->sharedValues->size(), static_cast<std::size_t>(size()));
    double sum = me() + 1.0;
    share->NodeSum(sum);
    if (root()) {
        EXPECT_EQ(sum, size() * (size() + 1) / 2.0);
    }
    // A vector longer than the exchange vector stops every process at the same point.
    std::vector<double> tooLong(share->sharedValues->size() + 1, 1.0);
    test::ScopedLogCapture cap;
    if (size() > 1) {
        try {
            share->NodeCopyVector(tooLong, 0);
            ADD_FAILURE() << "no stop";
        } catch (const FatalRunError& e) {
            EXPECT_TRUE(e.collective());
            EXPECT_NE(std::string(e.what()).find("NodeCopyVector needs"), std::string::npos);
        }
    }
}

TEST_F(ShareExchange, RemoveFemShareDestroysTheVector) {
    share = femShare(4);
    MPI_Barrier(femComm);
    share->RemoveFemShare();
    if (root()) {
        EXPECT_EQ(
            share->openedSegment->find<shm::DoubleVector>(sharedMemoryNames().doubleShare().c_str())
                .first,
            nullptr);
    }
}

} // namespace
