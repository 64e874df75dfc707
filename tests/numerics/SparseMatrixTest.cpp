#include "numerics/SparseMatrix.h"
#include "run/FatalRunError.h"
#include "numerics/NumericsState.h"
#include "run/RunState.h"
#include "run/SharedMemoryNames.h"
#include "tests/harness/TestSupport.h"
#include "tests/numerics/NumericsTestSupport.h"

#include <gtest/gtest.h>
#include <mpi.h>

#include <boost/interprocess/managed_shared_memory.hpp>

#include <string>
#include <vector>

using namespace kirvo;

namespace {

bool hasKey(const SparseMatrix& m, int i, int j) {
    if (m.local) {
        return m.rows[static_cast<std::size_t>(i)].count(j) != 0;
    }
    return (*m.sharedRows)[static_cast<std::size_t>(i)].count(j) != 0;
}

std::size_t rowSize(const SparseMatrix& m, int i) {
    if (m.local) {
        return m.rows[static_cast<std::size_t>(i)].size();
    }
    return (*m.sharedRows)[static_cast<std::size_t>(i)].size();
}

double& rowScaleOf(SparseMatrix& m, int i) {
    return m.local ? m.rowScale[static_cast<std::size_t>(i)]
                   : (*m.sharedRowScale)[static_cast<std::size_t>(i)];
}

double& colScaleOf(SparseMatrix& m, int j) {
    return m.local ? m.colScale[static_cast<std::size_t>(j)]
                   : (*m.sharedColScale)[static_cast<std::size_t>(j)];
}

void sync() {
    MPI_Barrier(femComm);
}

// The same edge cases on local and on shared storage. Shared rows have one writer (the root);
// every rank reads after a barrier.
class StorageTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!GetParam()) {
            test::resetSharedMatrices();
        }
    }
    bool local() const { return GetParam(); }
    bool writer() const { return local() || worldRank == 0; }
};

TEST_P(StorageTest, SetOfZeroFollowsTheStorageRule) {
    SparseMatrix m(6, local());
    if (writer()) {
        m.Set(2, 5, 0.0); // absent entry
        m.Set(3, 1, 3.5);
        m.Set(3, 1, 0.0);
        m.Set(4, 4, 7.0);
    }
    sync();
    // Local storage never keeps a zero; shared storage keeps every entry once created.
    EXPECT_EQ(hasKey(m, 2, 5), !local());
    EXPECT_EQ(hasKey(m, 3, 1), !local());
    EXPECT_EQ(m.Get(2, 5, 0), 0.0);
    EXPECT_EQ(m.Get(3, 1, 0), 0.0);
    EXPECT_EQ(m.Get(4, 4, 1), 7.0);
    EXPECT_EQ(rowSize(m, 0), 0u);
    sync();
}

TEST_P(StorageTest, ScalesApplyOnReadOnly) {
    SparseMatrix m(6, local());
    if (writer()) {
        rowScaleOf(m, 2) = 2.0;
        colScaleOf(m, 5) = 0.5;
        m.Set(2, 5, 3.0);
    }
    sync();
    EXPECT_EQ(m.Get(2, 5, 0), 3.0);
    EXPECT_EQ(m.Get(2, 5, 1), 3.0);
    EXPECT_EQ(m.Get(2, 4, 0), 0.0); // absent: 0 whatever the scales
    const double stored = local() ? m.rows[2].at(5) : (*m.sharedRows)[2].at(5);
    EXPECT_EQ(stored, 3.0);
    sync();
}

TEST_P(StorageTest, RowAndColumnVectors) {
    SparseMatrix m(3, local());
    if (writer()) {
        m.SetRowOrColumn(1, {4.0, 5.0}, false); // shorter than n: only the first entries
        m.SetRowOrColumn(2, {7.0, 8.0, 9.0}, true);
    }
    sync();
    const auto row = m.GetRowOrColumn(1, false);
    EXPECT_EQ(row, (std::vector<double>{4.0, 5.0, 8.0, 0.0}));
    const auto col = m.GetRowOrColumn(2, true);
    EXPECT_EQ(col, (std::vector<double>{7.0, 8.0, 9.0, 0.0}));
    sync();
}

TEST_P(StorageTest, GrowKeepsRowsAndAddsEmptyOnes) {
    SparseMatrix m(3, local());
    if (writer()) {
        m.Set(0, 0, 1.0);
        m.Set(2, 1, -2.0);
        rowScaleOf(m, 2) = 4.0;
    }
    sync();
    m.Grow(3);
    m.Grow(2);
    EXPECT_EQ(m.n, 3);
    m.Grow(5);
    EXPECT_EQ(m.n, 5);
    EXPECT_EQ(m.Get(0, 0, 0), 1.0);
    EXPECT_EQ(m.Get(2, 1, 0), -8.0);
    EXPECT_EQ(rowSize(m, 3), 0u);
    EXPECT_EQ(rowSize(m, 4), 0u);
    if (local()) {
        ASSERT_EQ(m.rowScale.size(), 6u);
        EXPECT_EQ(m.rowScale, (std::vector<double>{1, 1, 4, 1, 1, 1}));
        EXPECT_EQ(m.colScale, (std::vector<double>(6, 1.0)));
    } else {
        EXPECT_EQ(m.sharedRows->size(), 5u);
        EXPECT_EQ(std::vector<double>(m.sharedRowScale->begin(), m.sharedRowScale->end()),
                  (std::vector<double>{1, 1, 4, 1, 1}));
        EXPECT_EQ(m.sharedColScale->size(), 5u);
    }
    sync();
}

TEST_P(StorageTest, CopiesOfLocalAreIndependentCopiesOfSharedShare) {
    SparseMatrix source(4, local());
    if (writer()) {
        source.Set(1, 1, 2.0);
    }
    sync();
    {
        SparseMatrix copy(source);
        sync();
        if (writer()) {
            copy.Set(1, 1, 5.0);
        }
        sync();
        EXPECT_EQ(copy.Get(1, 1, 0), 5.0);
        EXPECT_EQ(source.Get(1, 1, 0), local() ? 2.0 : 5.0);
        sync();
    } // the copy goes first; the source must stay usable
    if (writer()) {
        source.Set(3, 2, 1.5);
    }
    sync();
    EXPECT_EQ(source.Get(3, 2, 0), 1.5);

    SparseMatrix target(2, true);
    target.Set(0, 0, 9.0);
    target = source;
    EXPECT_EQ(target.n, 4);
    EXPECT_EQ(target.local, local());
    EXPECT_EQ(target.Get(3, 2, 0), 1.5);
    target = *&target; // self-assignment changes nothing
    EXPECT_EQ(target.Get(3, 2, 0), 1.5);
    sync();
}

TEST_P(StorageTest, ClearRowAndClear) {
    SparseMatrix m(3, local());
    if (writer()) {
        m.Set(1, 0, 1.0);
        m.Set(1, 2, 2.0);
        m.Set(2, 2, 3.0);
        m.ClearRow(1);
    }
    sync();
    // Shared rows keep their keys with value 0, so a walk still visits them.
    EXPECT_EQ(rowSize(m, 1), local() ? 0u : 2u);
    EXPECT_EQ(m.Get(1, 2, 0), 0.0);
    EXPECT_EQ(m.Get(2, 2, 0), 3.0);
    sync();
    m.Clear(); // collective for shared storage
    EXPECT_EQ(m.n, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rowSize(m, i), 0u);
    }
    sync();
}

INSTANTIATE_TEST_SUITE_P(BothStorages, StorageTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Local" : "Shared"; });

class SharedStorageTest : public ::testing::Test {
protected:
    void SetUp() override { test::resetSharedMatrices(); }
    void TearDown() override { adaptMesh = false; }
};

TEST_F(SharedStorageTest, NumberingNamesAndSizeLine) {
    std::string log;
    {
        test::ScopedLogCapture cap;
        SparseMatrix a(1000, false);
        log = cap.text();
        EXPECT_EQ(a.rowScaleName, "str_cf_1_");
        EXPECT_EQ(a.colScaleName, "str_rf_1_");
        EXPECT_EQ(a.rowsName, "str_ust_1_");
        ASSERT_NE(a.sharedStorage(), nullptr);
        EXPECT_EQ(a.sharedStorage()->segmentName, "str_csr_mem_1" + test::shmSuffix());
        EXPECT_EQ(a.sharedStorage()->segmentBytes, 8000000u);
        sync();
    }
    if (worldRank == 0) {
        EXPECT_NE(log.find("Approximate shared memory size (CSRFormat): 0.008 GB\n"),
                  std::string::npos)
            << log;
    } else {
        EXPECT_EQ(log, "");
    }
    { SparseMatrix b(10, false); }
    adaptMesh = true;
    test::ScopedLogCapture cap;
    SparseMatrix c(1000, false);
    EXPECT_EQ(c.rowsName, "str_ust_3_"); // numbers are never reused after a release
    EXPECT_EQ(c.sharedStorage()->segmentName, "str_csr_mem_3" + test::shmSuffix());
    if (worldRank == 0) {
        EXPECT_NE(cap.text().find("(CSRFormat): 0.016 GB"), std::string::npos) << cap.text();
    }
    EXPECT_EQ(sharedMatrixCount, 3);
    sync();
}

TEST_F(SharedStorageTest, EveryRankSeesRowsWrittenByTheirOwners) {
    const int n = 12;
    SparseMatrix m(n, false);
    for (int i = 0; i < n; ++i) {
        if (i % worldSize == worldRank) {
            m.Set(i, i, 100.0 * i + worldRank);
            m.Set(i, (i + 1) % n, -1.0);
        }
    }
    sync();
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(m.Get(i, i, 1), 100.0 * i + i % worldSize) << "row " << i;
        EXPECT_EQ(m.Get(i, (i + 1) % n, 1), -1.0);
        EXPECT_EQ(rowSize(m, i), n > 1 ? 2u : 1u);
    }
    sync();
}

TEST_F(SharedStorageTest, ReleaseHappensOnceWithTheLastHolder) {
    std::string segment;
    {
        SparseMatrix a(4, false);
        segment = a.sharedStorage()->segmentName;
        SparseMatrix b = a;
        SparseMatrix c;
        c = b;
        a.Release();
        EXPECT_EQ(a.sharedRows, nullptr);
        sync();
        if (worldRank == 0) {
            c.Set(0, 3, 6.0);
        }
        sync();
        EXPECT_EQ(b.Get(0, 3, 0), 6.0);
        b.Release();
        EXPECT_EQ(c.Get(0, 3, 0), 6.0);
        sync();
    }
    // The last holder is gone: the root removed the segment's name (no later matrix opens it),
    // so its pages go with the last mapping. The others look once the root has done so.
    sync();
    EXPECT_THROW(boost::interprocess::managed_shared_memory(boost::interprocess::open_only,
                                                            segment.c_str()),
                 boost::interprocess::interprocess_exception);
    sync();
}

TEST_F(SharedStorageTest, ATwentyFirstMatrixStopsTheRunNamingTheLimit) {
    sharedMatrixCount = 20;
    test::ScopedLogCapture cap;
    SparseMatrix m;
    try {
        m.Allocate(5, false);
        ADD_FAILURE() << "no stop";
    } catch (const FatalRunError& e) {
        EXPECT_TRUE(e.collective());
        EXPECT_NE(std::string(e.what()).find("at most 20 shared sparse matrices"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_NE(cap.text().find("at most 20 shared sparse matrices"), std::string::npos);
    EXPECT_EQ(m.sharedRows, nullptr);
    sync();
}

TEST_F(SharedStorageTest, AFullSegmentStopsNamingSegmentAndSize) {
    SparseMatrix m(1, false); // 8000 bytes: room for about 100 entries, not 1000
    if (worldRank == 0) {
        test::ScopedLogCapture cap;
        try {
            for (int j = 0; j < 1000; ++j) {
                m.Set(0, j, 1.0);
            }
            ADD_FAILURE() << "no stop";
        } catch (const FatalRunError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("str_csr_mem_1" + test::shmSuffix()), std::string::npos) << what;
            EXPECT_NE(what.find("8000 bytes"), std::string::npos) << what;
            EXPECT_FALSE(e.collective());
        }
        EXPECT_NE(cap.text().find("is full"), std::string::npos);
        EXPECT_GT(rowSize(m, 0), 10u); // what went in before stays readable
        EXPECT_EQ(m.Get(0, 0, 0), 1.0);
    }
    sync();
}

} // namespace
