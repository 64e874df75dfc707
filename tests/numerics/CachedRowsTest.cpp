// The compact row snapshot a matrix keeps between products: every change of entries or scales,
// by any process, reaches the next product, and the products give the bits of the hash-row
// walk.
#include "numerics/CompactRows.h"
#include "numerics/NumericsState.h"
#include "numerics/ParallelShare.h"
#include "numerics/RowSplit.h"
#include "numerics/SparseRowWalk.h"
#include "run/RunState.h"
#include "tests/numerics/NumericsTestSupport.h"
#include "tests/numerics/SolverTestSupport.h"

#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace kirvo;

namespace {

class CachedRows : public ::testing::Test {
protected:
    void SetUp() override { test::resetSharedMatrices(); }
    void TearDown() override {
        MPI_Barrier(femComm);
        test::removeShareSegments();
    }
};

// Every row walked over the hash rows, as the products were formed before the snapshot.
std::vector<double> walked(const SparseMatrix& a, const std::vector<double>& x) {
    std::vector<double> y(static_cast<std::size_t>(a.n));
    for (int i = 0; i < a.n; ++i) {
        y[static_cast<std::size_t>(i)] = detail::storedRowProduct(a, i, x);
    }
    return y;
}

std::vector<double> probe(int n) {
    std::vector<double> x(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = std::sin(0.37 * static_cast<double>(i)) + 1.0 / (3.0 + static_cast<double>(i));
    }
    return x;
}

// The system's rows in shared storage, each written by its owner in a share that has room for
// more rows than the system.
SparseMatrix sharedRowsOf(const test::System& s, const ParallelShare& share) {
    SparseMatrix a(s.n, false);
    for (int i : share.ownedRows) {
        if (i < s.n) {
            for (const auto& [j, v] : s.row(i)) {
                a.Set(i, j, v);
            }
        }
    }
    MPI_Barrier(femComm);
    return a;
}

struct Change {
    const char* what;
    bool collective;
    std::function<void(SparseMatrix&, ParallelShare&)> apply;
};

// Row 0 belongs to the first process; in shared storage the last process changes it, so the
// owner's snapshot must see a change it did not make.
const std::vector<Change>& changes() {
    static const std::vector<Change> list = {
        {"new entry", false, [](SparseMatrix& a, ParallelShare&) { a.Set(0, 40, 0.5); }},
        {"changed entry", false, [](SparseMatrix& a, ParallelShare&) { a.Set(0, 0, 7.25); }},
        {"entry set to 0", false, [](SparseMatrix& a, ParallelShare&) { a.Set(0, 1, 0.0); }},
        {"ClearRow", false, [](SparseMatrix& a, ParallelShare&) { a.ClearRow(0); }},
        {"refill", false, [](SparseMatrix& a, ParallelShare&) { a.Set(0, 2, -1.5); }},
        {"SetScales", false, [](SparseMatrix& a, ParallelShare&) { a.SetScales(2, 3.0, 0.25); }},
        // Back to 1 and to the folded scales again before any product (as a scaled solve
        // after another): the folded values stand; then other scales the same way.
        {"scales back and again", false,
         [](SparseMatrix& a, ParallelShare&) {
             a.SetScales(2, 1.0, 1.0);
             a.SetScales(2, 3.0, 0.25);
         }},
        {"scales back and others", false,
         [](SparseMatrix& a, ParallelShare&) {
             a.SetScales(2, 1.0, 1.0);
             a.SetScales(2, 3.0, 0.5);
         }},
        {"scales back", false, [](SparseMatrix& a, ParallelShare&) { a.SetScales(2, 1.0, 1.0); }},
        // The scales of a run of rows as one change (1 / divisor), and back to 1.
        {"SetScaleRange", false,
         [](SparseMatrix& a, ParallelShare&) {
             std::vector<double> rowDivisors(static_cast<std::size_t>(a.n), 2.0);
             std::vector<double> colDivisors(static_cast<std::size_t>(a.n), 8.0);
             rowDivisors[0] = -3.0;
             colDivisors[2] = 0.5;
             a.SetScaleRange(0, 3, &rowDivisors, &colDivisors);
         }},
        {"SetScaleRange back to 1", false,
         [](SparseMatrix& a, ParallelShare&) {
             a.SetScaleRange(0, static_cast<std::size_t>(a.n), nullptr, nullptr);
         }},
        {"direct write and NoteChange", false,
         [](SparseMatrix& a, ParallelShare&) {
             if (a.local) {
                 a.rows[0][2] = 11.0;
             } else {
                 (*a.sharedRows)[0][2] = 11.0;
             }
             a.NoteChange();
         }},
        {"ScaleSparseInPlace", true,
         [](SparseMatrix& a, ParallelShare& s) { s.ScaleSparseInPlace(a, 3.0); }},
        {"AddToDiagonal", true,
         [](SparseMatrix& a, ParallelShare& s) {
             s.AddToDiagonal(a, std::vector<double>(static_cast<std::size_t>(a.n), 2.0), 0.5);
         }},
        {"Grow", true, [](SparseMatrix& a, ParallelShare&) { a.Grow(a.n + 3); }},
        {"Clear", true, [](SparseMatrix& a, ParallelShare&) { a.Clear(); }},
    };
    return list;
}

// (share in shared mode, shared storage): the three ways the products meet a matrix.
TEST_F(CachedRows, ProductsFollowEveryChange) {
    const test::System s = test::poisson3d(4);
    for (const auto& [sharedMode, sharedStorage] :
         std::vector<std::pair<bool, bool>>{{false, false}, {true, true}, {true, false}}) {
        SCOPED_TRACE(std::string(sharedMode ? "shared mode" : "local mode") +
                     (sharedStorage ? ", shared rows" : ", local rows"));
        test::resetSharedMatrices();
        auto share = test::femShare(s.n + 3, sharedMode);
        SparseMatrix a = sharedStorage ? sharedRowsOf(s, *share) : test::localMatrix(s);
        const bool writer = !sharedStorage || worldRank == femProcessCount - 1;
        for (const Change& c : changes()) {
            SCOPED_TRACE(c.what);
            std::vector<double> x = probe(a.n);
            EXPECT_EQ(share->SparseMatVec(a, x), walked(a, x));
            const void* kept = a.snapshot.get();
            EXPECT_EQ(share->SparseMatVec(a, x), walked(a, x));
            EXPECT_EQ(a.snapshot.get(), kept); // nothing changed: the snapshot is reused
            MPI_Barrier(femComm);
            if (c.collective || writer) {
                c.apply(a, *share);
            }
            MPI_Barrier(femComm);
            x = probe(a.n);
            const std::vector<double> expected = walked(a, x);
            EXPECT_EQ(share->SparseMatVec(a, x), expected);
            // The product over this process's chunk alone: the same rows, the others 0.
            const detail::RowSplit split(*share, expected.size());
            const std::vector<double> chunk = share->SparseMatVecChunk(a, x);
            ASSERT_EQ(chunk.size(), expected.size());
            for (std::size_t i = 0; i < chunk.size(); ++i) {
                const bool mine = i >= split.lo() && i < split.hi();
                EXPECT_EQ(chunk[i], mine ? expected[i] : 0.0) << "row " << i;
            }
            MPI_Barrier(femComm);
        }
        a.Release();
        share.reset();
        test::removeShareSegments();
    }
}

// A snapshot of a run of rows compares only the scales of the columns those rows reach: a
// change at the first or last of them is folded in (the product follows it), one just beyond
// them leaves the folded values standing (the product is still the walk's).
TEST_F(CachedRows, RowRunFollowsTheScalesOfTheColumnsItReaches) {
    const test::System s = test::poisson3d(6);
    SparseMatrix a = test::localMatrix(s);
    const std::size_t lo = 80;
    const std::size_t hi = 120;
    int reachLo = a.n;
    int reachHi = 0;
    for (std::size_t i = lo; i < hi; ++i) {
        detail::forEachStored(a, static_cast<int>(i), [&](int j, double) {
            reachLo = std::min(reachLo, j);
            reachHi = std::max(reachHi, j + 1);
        });
    }
    ASSERT_GT(reachLo, 0);
    ASSERT_LT(reachHi, a.n);
    const std::vector<double> x = probe(a.n);
    auto check = [&](const char* what) {
        SCOPED_TRACE(what);
        const auto rows = detail::cachedRowRange(a, lo, hi);
        ASSERT_EQ(rows->rowCount(), hi - lo);
        for (std::size_t k = 0; k < hi - lo; ++k) {
            EXPECT_EQ(rows->rowProduct(k, x.data()),
                      detail::storedRowProduct(a, static_cast<int>(lo + k), x))
                << "row " << lo + k;
        }
    };
    check("unscaled");
    a.SetScales(reachLo - 1, 1.0, 4.0);
    check("a column before the reach");
    a.SetScales(reachLo, 1.0, 0.25);
    check("the first column reached");
    a.SetScales(reachHi - 1, 1.0, 3.0);
    check("the last column reached");
    a.SetScales(reachHi, 1.0, 5.0);
    check("a column after the reach");
    a.SetScaleRange(0, static_cast<std::size_t>(a.n), nullptr, nullptr);
    check("every scale back to 1");
}

// Shared rows filled side by side by their owners from per-process pools, emptied and filled
// again from the entries given back: the same values and product bits as local rows.
TEST_F(CachedRows, SharedRowsRefillAfterClear) {
    const test::System s = test::poisson3d(6);
    auto share = test::femShare(s.n, true);
    const SparseMatrix local = test::localMatrix(s);
    SparseMatrix a = test::sharedMatrix(s, *share);
    const std::vector<double> x = probe(s.n);
    const std::vector<double> expected = walked(local, x);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(share->SparseMatVec(a, x), expected);
        for (int i = 0; i < s.n; ++i) {
            for (const auto& [j, v] : s.row(i)) {
                ASSERT_EQ(a.Get(i, j, 1), v);
            }
        }
        a.Clear();
        EXPECT_EQ(share->SparseMatVec(a, x), std::vector<double>(x.size(), 0.0));
        for (int i : share->ownedRows) {
            for (const auto& [j, v] : s.row(i)) {
                a.Set(i, j, v);
            }
        }
        MPI_Barrier(femComm);
    }
    a.Release();
}

// Entries the root gives back when it empties every row serve the owners' next fill: rows of
// 100 entries in a segment of 8000 bytes per row, emptied and refilled ten times, never fill
// it.
TEST_F(CachedRows, EntriesGivenBackByOneProcessServeAnother) {
    const int n = 120;
    auto share = test::femShare(n, true);
    SparseMatrix a(n, false);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        for (int i : share->ownedRows) {
            for (int j = 0; j < 100; ++j) {
                a.Set(i, (i + j) % n, 1.0 + j);
            }
        }
        MPI_Barrier(femComm);
        EXPECT_EQ(a.Get(n - 1, (n - 1 + 99) % n, 1), 100.0);
        a.Clear();
    }
    a.Release();
}

// A solve over a kept (and refolded) snapshot gives the bits of a solve that reads the rows
// anew.
TEST_F(CachedRows, RepeatedSolvesMatchFreshCopies) {
    const test::System s = test::poisson3d(5);
    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared" : "local");
        test::resetSharedMatrices();
        auto share = test::femShare(s.n, shared);
        share->tolerance = 1e-12;
        share->maxIterations = 500;
        SparseMatrix a = shared ? test::sharedMatrix(s, *share) : test::localMatrix(s);
        std::vector<double> start(static_cast<std::size_t>(s.n), 0.0);
        for (int pass = 0; pass < 3; ++pass) {
            if (pass == 2) {
                for (int i : share->ownedRows) {
                    a.SetScales(i, 1.0 / (1.0 + 0.01 * i), 1.0 + 0.02 * i);
                }
            }
            MPI_Barrier(femComm);
            std::vector<double> x = start;
            const std::vector<double> kept = share->SolveBiCGstab(a, x, s.b);
            a.snapshot.reset();
            std::vector<double> y = start;
            EXPECT_EQ(share->SolveBiCGstab(a, y, s.b), kept);
            if (pass < 2) {
                EXPECT_LT(test::maxError(kept, s.exact), 1e-10);
            }
        }
        a.Release();
        share.reset();
        test::removeShareSegments();
    }
}

// Rows of a segment large enough that their bucket arrays come from the per-process pools:
// filled, emptied by the root and filled again, every row holds its entries in the order of
// the same row filled in local storage (the products walk that order).
TEST_F(CachedRows, PooledBucketArraysKeepTheOrderOfLocalRows) {
    // 8 kB of segment per row: 5000 rows map 40 MB, above the pooling threshold.
    const int n = 5000;
    ASSERT_GE(static_cast<std::size_t>(n) * 8000, shm::detail::pooledArraySegmentBytes);
    auto share = test::femShare(n, true);
    SparseMatrix a(n, false);
    SparseMatrix b(n, true);
    auto column = [n](int i, int j) { return (i * 7919 + j * 104729) % n; };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (int i : share->ownedRows) {
            for (int j = 0; j < 40 + i % 23; ++j) {
                a.Set(i, column(i, j), 1.0 + j + round);
            }
        }
        MPI_Barrier(femComm);
        int wrong = 0;
        for (int i = 0; i < n && wrong < 3; ++i) {
            b.ClearRow(i);
            for (int j = 0; j < 40 + i % 23; ++j) {
                b.Set(i, column(i, j), 1.0 + j + round);
            }
            const auto& shared = (*a.sharedRows)[static_cast<std::size_t>(i)];
            const auto& local = b.rows[static_cast<std::size_t>(i)];
            const bool same = std::equal(shared.begin(), shared.end(), local.begin(), local.end(),
                                         [](const auto& x, const auto& y) {
                                             return x.first == y.first && x.second == y.second;
                                         });
            if (!same) {
                ++wrong;
                ADD_FAILURE() << "row " << i << " holds another order or other values";
            }
        }
        a.Clear();
    }
    a.Release();
}

} // namespace
