// The matrix operations divided among the host's processes: each shared row is treated by its
// owner between two barriers; the dense product is divided over matrixComm.
#include "numerics/CommHelpers.h"
#include "numerics/CompactRows.h"
#include "run/FatalRunError.h"
#include "numerics/ParallelShare.h"
#include "numerics/RowSplit.h"
#include "numerics/SparseRowWalk.h"
#include "run/RunState.h"

#include <algorithm>
#include <sstream>

namespace kirvo {

// Divides sparse and dense matrix work among processes and puts the results together through the
// exchange vector. Sparse products give each process one contiguous chunk of rows, while in-place
// changes go through treatRows, where a shared row is changed by its owner alone. The dense
// product broadcasts its factors from the root, computes the rows in matrixRows and collects the
// result column by column. The sizes are checked against the partition and the exchange vector
// before slots are written, and the barriers require the processes involved to make the same calls
// in the same order.
void ParallelShare::requireOwnedRows(int n, const char* operation) const {
    if (n > rowCount) {
        std::ostringstream msg;
        msg << "ParallelShare::" << operation << ": a matrix of " << n
            << " rows is larger than the share's partition of " << rowCount << " rows";
        stopRunWith(msg.str(), true);
    }
    requireSlots(static_cast<std::size_t>(n > 0 ? n : 0), operation, true);
}

std::vector<double> ParallelShare::SparseMatVec(const SparseMatrix& a,
                                                const std::vector<double>& x) {
    std::vector<double> y;
    SparseMatVec(a, x, y);
    return y;
}

// Gives the whole product on each process. x and y must be different vectors, because entries of y
// are written while x is still being read.
void ParallelShare::SparseMatVec(const SparseMatrix& a, const std::vector<double>& x,
                                 std::vector<double>& y) {
    // The matrix's compact snapshot gives the bits of the hash-row walk.
    SparseMatVecChunk(a, x, y);
    // Without an active share the chunk was the whole matrix, so y is already complete.
    if (!sharedActive) {
        return;
    }
    // Each process has formed the rows of its solver chunk (every shared row is readable by
    // all): the sums its owner would form, and the snapshot the solvers use.
    std::size_t lo = 0;
    std::size_t hi = 0;
    // The same arguments as in SparseMatVecChunk, so lo and hi are exactly the rows just computed
    // there.
    detail::splitChunk(y.size(), static_cast<std::size_t>(std::max(hostSize, 1)),
                       static_cast<std::size_t>(std::clamp(hostRankIndex(), 0, hostSize - 1)), lo,
                       hi);
    // No barrier is needed before this write: the chunk product has passed one since the last use
    // of the slots, and the chunks do not overlap.
    std::copy(y.begin() + static_cast<std::ptrdiff_t>(lo),
              y.begin() + static_cast<std::ptrdiff_t>(hi),
              sharedValues->begin() + static_cast<std::ptrdiff_t>(lo));
    barrier();
    std::copy(sharedValues->begin(), sharedValues->begin() + static_cast<std::ptrdiff_t>(y.size()),
              y.begin());
}

// Starts from zeros, so in shared mode the rows outside this process's chunk are returned as 0.
std::vector<double> ParallelShare::SparseMatVecChunk(const SparseMatrix& a,
                                                     const std::vector<double>& x) {
    std::vector<double> y(static_cast<std::size_t>(a.n > 0 ? a.n : 0), 0.0);
    SparseMatVecChunk(a, x, y);
    return y;
}

// Fills only the rows of this process's chunk in shared mode; the other entries of y keep what the
// caller had there, and only newly added ones are 0.
void ParallelShare::SparseMatVecChunk(const SparseMatrix& a, const std::vector<double>& x,
                                      std::vector<double>& y) {
    const int n = a.n;
    // Kept at its length, a caller's vector gets no fresh pages.
    y.resize(static_cast<std::size_t>(n > 0 ? n : 0), 0.0);
    if (!sharedActive) {
        const auto rows = detail::cachedRows(a, nullptr);
        for (std::size_t k = 0; k < rows->rowCount(); ++k) {
            y[k] = rows->rowProduct(k, x.data());
        }
        return;
    }
    requireOwnedRows(n, "SparseMatVec");
    // Every change to a is seen before its rows are read.
    barrier();
    std::size_t lo = 0;
    std::size_t hi = 0;
    // Whole blocks are dealt out: 5 blocks over 2 processes give blocks 0 and 1 to the first and 2
    // to 4 to the second, with the end cut to the number of rows.
    detail::splitChunk(y.size(), static_cast<std::size_t>(std::max(hostSize, 1)),
                       static_cast<std::size_t>(std::clamp(hostRankIndex(), 0, hostSize - 1)), lo,
                       hi);
    const auto rows = detail::cachedRowRange(a, lo, hi);
    for (std::size_t k = 0; k < rows->rowCount(); ++k) {
        // The row range is numbered from 0, so its row k is row lo + k of the matrix.
        y[lo + k] = rows->rowProduct(k, x.data());
    }
}

// Runs treat once for each row this process is responsible for. The first barrier lets earlier
// readers and writers finish, the second makes the changes visible to all; both are passed for a
// local matrix too, so no process may skip the call.
template <class Treat> void ParallelShare::treatRows(SparseMatrix& a, Treat treat) {
    barrier();
    // A local matrix is this process's own copy, so it treats all the rows itself instead of the
    // owned ones.
    if (a.local) {
        for (int i = 0; i < a.n; ++i) {
            treat(i);
        }
    } else {
        for (int i : ownedRows) {
            // The partition may be larger than the matrix, so owned rows past its end are skipped.
            if (i < a.n) {
                treat(i);
            }
        }
    }
    barrier();
}

void ParallelShare::AddScaledSparse(SparseMatrix& a, const SparseMatrix& b, double x) {
    treatRows(a, [&](int i) {
        // A smaller b adds nothing to the rows it does not have.
        if (i >= b.n) {
            return;
        }
        if (&a == &b) {
            // Setting a local entry to 0 removes it; walk a copy of the keys.
            std::vector<int> cols;
            detail::forEachStored(b, i, [&](int j, double) { cols.push_back(j); });
            for (int j : cols) {
                a.Set(i, j, a.Get(i, j, 0) + x * b.Get(i, j, 1));
            }
            return;
        }
        detail::forEachStored(
            b, i, [&](int j, double) { a.Set(i, j, a.Get(i, j, 0) + x * b.Get(i, j, 1)); });
    });
}

// Needs at least a.n entries in v, which are read unchecked. With a diagonal entry of 2, v[i] = 3
// and x = 0.5 the new entry is 3.5.
void ParallelShare::AddToDiagonal(SparseMatrix& a, const std::vector<double>& v, double x) {
    treatRows(a, [&](int i) { a.Set(i, i, x * v[static_cast<std::size_t>(i)] + a.Get(i, i, 0)); });
}

void ParallelShare::ScaleSparseInPlace(SparseMatrix& a, double x) {
    // Counted before the closing barrier, so every process sees the change with it.
    a.NoteChange();
    treatRows(a, [&](int i) {
        const double rs = detail::rowScaleOf(a, i);
        if (a.local) {
            // Entries that become 0 leave the row; the walk goes on from the next one.
            auto& row = a.rows[static_cast<std::size_t>(i)];
            for (auto it = row.begin(); it != row.end();) {
                const double v =
                    x * (rs * it->second * a.colScale[static_cast<std::size_t>(it->first)]);
                if (v == 0.0) {
                    // Erasing invalidates the iterator, so the walk continues from the one erase
                    // returns.
                    it = row.erase(it);
                } else {
                    it->second = v;
                    ++it;
                }
            }
            return;
        }
        const auto& cs = *a.sharedColScale;
        // Shared entries are overwritten where they stand, zeros included, so unlike a local row a
        // shared one keeps its set of entries.
        for (auto& e : (*a.sharedRows)[static_cast<std::size_t>(i)]) {
            e.second = x * (rs * e.second * cs[static_cast<std::size_t>(e.first)]);
        }
    });
}

// The product is returned on the root only. The other members of matrixComm get an empty matrix,
// and their a and b are overwritten by the broadcast and then cleared.
DenseMatrix ParallelShare::DenseMatMulParallel(DenseMatrix& a, DenseMatrix& b) {
    // A process outside the communicator takes no part and gets a copy of a, not a product.
    if (matrixComm == MPI_COMM_NULL) {
        return a;
    }
    // The broadcasts below start from rank 0 of matrixComm, so the process with rootRank has to be
    // that rank.
    const bool root = worldRank == rootRank;
    int n = static_cast<int>(a.size());
    const bool spread = matrixProcessCount > 1;
    if (spread) {
        // The size goes first: the others need it to allocate the rows they receive, and with one
        // n on all members the check below passes or stops them together.
        MPI_Bcast(&n, 1, MPI_INT, 0, matrixComm);
        if (!root) {
            a.assign(static_cast<std::size_t>(n),
                     std::vector<double>(static_cast<std::size_t>(n), 0.0));
            b.assign(static_cast<std::size_t>(n),
                     std::vector<double>(static_cast<std::size_t>(n), 0.0));
        }
        requireMatrixShare(n, "DenseMatMulParallel");
        MPI_Barrier(matrixComm);
        for (int j = 0; j < n; ++j) {
            // Each row is a separate allocation, so the matrix cannot be sent as one block.
            MPI_Bcast(a[static_cast<std::size_t>(j)].data(), n, MPI_DOUBLE, 0, matrixComm);
            MPI_Bcast(b[static_cast<std::size_t>(j)].data(), n, MPI_DOUBLE, 0, matrixComm);
        }
        MPI_Barrier(matrixComm);
    } else {
        requireMatrixShare(n, "DenseMatMulParallel");
    }
    const auto un = static_cast<std::size_t>(n);
    DenseMatrix c(un, std::vector<double>(un, 0.0));
    MPI_Barrier(matrixComm);
    // Loop order r, m, l: every C_rl still sums A_rm B_ml in increasing m from 0.0, while the
    // innermost loop runs along rows of B and C.
    for (int r : matrixRows) {
        if (r >= n) {
            continue;
        }
        double* cr = c[static_cast<std::size_t>(r)].data();
        const double* ar = a[static_cast<std::size_t>(r)].data();
        for (std::size_t m = 0; m < un; ++m) {
            const double arm = ar[m];
            const double* bm = b[m].data();
            for (std::size_t l = 0; l < un; ++l) {
                cr[l] += arm * bm[l];
            }
        }
    }
    MPI_Barrier(matrixComm);
    if (spread) {
        // One column travels at a time, so n slots are enough for the n by n result. In round l,
        // slot r holds c[r][l], written by the process that computed row r.
        for (std::size_t l = 0; l < un; ++l) {
            for (int r : matrixRows) {
                if (r < n) {
                    (*sharedValues)[static_cast<std::size_t>(r)] =
                        c[static_cast<std::size_t>(r)][l];
                }
            }
            MPI_Barrier(matrixComm);
            if (root) {
                for (std::size_t r = 0; r < un; ++r) {
                    c[r][l] = (*sharedValues)[r];
                }
            }
            // Holds the writers back until the root has read column l; otherwise column l + 1
            // could overwrite it.
            MPI_Barrier(matrixComm);
        }
        MPI_Barrier(matrixComm);
    }
    if (!root) {
        a.clear();
        b.clear();
        return {};
    }
    return c;
}

void ParallelShare::requireMatrixShare(int n, const char* operation) const {
    if (rowCount < n) {
        std::ostringstream msg;
        msg << "ParallelShare::" << operation << ": a matrix of " << n
            << " rows is larger than the share's partition of " << rowCount << " rows";
        stopRunWith(msg.str(), true);
    }
    // Only the column-wise collection uses the exchange vector, so a single process may run
    // without one.
    if (matrixProcessCount > 1 &&
        (sharedValues == nullptr || sharedValues->size() < static_cast<std::size_t>(n))) {
        std::ostringstream msg;
        msg << "ParallelShare::" << operation << " needs " << n
            << " exchange slots but the shared vector holds "
            << (sharedValues ? sharedValues->size() : 0);
        stopRunWith(msg.str(), true);
    }
}

} // namespace kirvo
