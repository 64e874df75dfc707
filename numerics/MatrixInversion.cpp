// Inversion over matrixComm: the root's matrix is copied to every member, every member pivots
// and eliminates its full copy, each member solves for the unit vectors of the indices it owns
// and the root gathers the columns of the inverse through the share's exchange vector.
#include "numerics/DenseInverseKernels.h"
#include "run/FatalRunError.h"
#include "numerics/MatrixOps.h"
#include "numerics/ParallelShare.h"
#include "numerics/SparseRowWalk.h"
#include "run/RunState.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <numeric>
#include <ostream>
#include <utility>

namespace kirvo {

namespace {

void progressLine(const char* text, double percent) {
    *logStream << text << percent << "%" << std::endl;
}

// Index positions: q[c] is the row i with pi(i) = owned[c].
std::vector<int> pivotPositions(const std::vector<int>& perm, const std::vector<int>& owned) {
    std::vector<int> where(perm.size(), 0);
    for (std::size_t i = 0; i < perm.size(); ++i) {
        where[static_cast<std::size_t>(perm[i])] = static_cast<int>(i);
    }
    std::vector<int> q;
    q.reserve(owned.size());
    for (int k : owned) {
        q.push_back(where[static_cast<std::size_t>(k)]);
    }
    return q;
}

std::vector<int> ownedBelow(const std::vector<int>& rows, int n) {
    std::vector<int> owned;
    for (int k : rows) {
        if (k >= 0 && k < n) {
            owned.push_back(k);
        }
    }
    return owned;
}

} // namespace

DenseMatrix ParallelShare::InvertMatrixDense(DenseMatrix a) {
    if (matrixComm == MPI_COMM_NULL) {
        return a;
    }
    *logStream << std::fixed << std::setprecision(0);
    const bool root = worldRank == rootRank;
    const bool spread = matrixProcessCount > 1;
    int n = static_cast<int>(a.size());
    const auto rowLength = [&] { return static_cast<std::size_t>(n); };
    if (spread) {
        int columns = n;
        MPI_Bcast(&n, 1, MPI_INT, 0, matrixComm);
        MPI_Bcast(&columns, 1, MPI_INT, 0, matrixComm);
        if (!root) {
            a.assign(rowLength(), std::vector<double>(rowLength(), 0.0));
        }
        MPI_Barrier(matrixComm);
        for (int j = 0; j < n; ++j) {
            MPI_Bcast(a[static_cast<std::size_t>(j)].data(), n, MPI_DOUBLE, 0, matrixComm);
        }
        MPI_Barrier(matrixComm);
    }
    requireMatrixShare(n, "InvertMatrixDense");
    const std::size_t un = rowLength();

    // Part a: row pivoting on the unreduced matrix. The exchanges are kept in pi alone (the
    // input row now in position i) and the rows are put in that order once at the end; the
    // column entries compared are read a block of columns at a time, for all rows together.
    std::vector<int> perm(un);
    std::iota(perm.begin(), perm.end(), 0);
    const int stepA = n / 50 + 1;
    constexpr std::size_t blockWidth = 64;
    std::vector<double> block(un * blockWidth);
    for (std::size_t i0 = 0; i0 < un; i0 += blockWidth) {
        const std::size_t width = std::min(blockWidth, un - i0);
        for (std::size_t p = i0; p < un; ++p) {
            const auto r = static_cast<std::size_t>(perm[p]);
            std::copy(a[r].begin() + static_cast<std::ptrdiff_t>(i0),
                      a[r].begin() + static_cast<std::ptrdiff_t>(i0 + width),
                      block.begin() + static_cast<std::ptrdiff_t>(r * blockWidth));
        }
        for (std::size_t i = i0; i < i0 + width; ++i) {
            if (static_cast<int>(i) % stepA == 0) {
                progressLine("Matrix inversion part a: ", 100.0 * static_cast<double>(i) / n);
            }
            const std::size_t c = i - i0;
            for (std::size_t l = i + 1; l < un; ++l) {
                const double candidate = block[static_cast<std::size_t>(perm[l]) * blockWidth + c];
                const double current = block[static_cast<std::size_t>(perm[i]) * blockWidth + c];
                if (std::abs(candidate) > std::abs(current)) {
                    std::swap(perm[i], perm[l]);
                }
            }
        }
    }
    std::vector<double>().swap(block);
    // Merge of the pivoted copies, row by row through the slots.
    const std::vector<int> owned = ownedBelow(matrixRows, n);
    MPI_Barrier(matrixComm);
    if (spread) {
        auto& slots = *sharedValues;
        for (std::size_t j = 0; j < un; ++j) {
            auto& row = a[static_cast<std::size_t>(perm[j])];
            for (int k : owned) {
                slots[static_cast<std::size_t>(k)] = row[static_cast<std::size_t>(k)];
            }
            MPI_Barrier(matrixComm);
            std::copy(slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(un), row.begin());
            MPI_Barrier(matrixComm);
        }
        MPI_Barrier(matrixComm);
    }
    MPI_Barrier(matrixComm);

    std::vector<double> m(un * un);
    for (std::size_t i = 0; i < un; ++i) {
        const auto& row = a[static_cast<std::size_t>(perm[i])];
        std::copy(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(un), m.begin() + i * un);
    }
    DenseMatrix().swap(a);

    // Part b: elimination without further pivoting.
    const int stepB = (n - 1) / 50 + 1;
    detail::factorWithoutPivoting(m.data(), n, [&](int i) {
        if (i % stepB == 0) {
            progressLine("Matrix inversion part b: ", 100.0 * i / (n - 1));
        }
    });
    MPI_Barrier(matrixComm);

    // Part c: the unit vectors of the owned indices.
    const std::vector<int> q = pivotPositions(perm, owned);
    const std::size_t count = owned.size();
    const std::size_t stepC = count / 50 + 1;
    std::vector<double> y;
    detail::solveUnitVectors(m.data(), n, q, y, [&](std::size_t c) {
        if (c % stepC == 0) {
            progressLine("Matrix inversion approximate: ",
                         100.0 * static_cast<double>(c) / static_cast<double>(count));
        }
    });
    std::vector<double>().swap(m);

    // Gather: round i brings row i of the inverse (entry i of every solution) to the root.
    DenseMatrix inverse;
    if (root && spread) {
        inverse.assign(un, std::vector<double>(un, 0.0));
    }
    MPI_Barrier(matrixComm);
    if (spread) {
        auto& slots = *sharedValues;
        for (std::size_t i = 0; i < un; ++i) {
            const double* yi = y.data() + i * count;
            for (std::size_t c = 0; c < count; ++c) {
                slots[static_cast<std::size_t>(owned[c])] = yi[c];
            }
            MPI_Barrier(matrixComm);
            if (root) {
                std::copy(slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(un),
                          inverse[i].begin());
            }
            MPI_Barrier(matrixComm);
        }
        MPI_Barrier(matrixComm);
    } else if (root) {
        bool inOrder = count == un;
        for (std::size_t c = 0; inOrder && c < count; ++c) {
            inOrder = owned[c] == static_cast<int>(c);
        }
        inverse.resize(un);
        for (std::size_t i = 0; i < un; ++i) {
            if (inOrder) {
                // The root owns every index in increasing order: row i of y is row i.
                inverse[i].assign(y.begin() + static_cast<std::ptrdiff_t>(i * count),
                                  y.begin() + static_cast<std::ptrdiff_t>((i + 1) * count));
                continue;
            }
            inverse[i].assign(un, 0.0);
            for (std::size_t c = 0; c < count; ++c) {
                inverse[i][static_cast<std::size_t>(owned[c])] = y[i * count + c];
            }
        }
    }
    if (!root) {
        return {};
    }
    return inverse;
}

namespace {

bool unitScales(const SparseMatrix& a) {
    return std::all_of(a.rowScale.begin(), a.rowScale.end(), [](double s) { return s == 1.0; }) &&
           std::all_of(a.colScale.begin(), a.colScale.end(), [](double s) { return s == 1.0; });
}

bool rowFinite(const SparseMatrix& a, int i) {
    for (const auto& e : a.rows[static_cast<std::size_t>(i)]) {
        if (!std::isfinite(e.second)) {
            return false;
        }
    }
    return true;
}

// A private copy with local rows of a matrix whose rows may be host-shared.
SparseMatrix localCopy(const SparseMatrix& a) {
    SparseMatrix copy(a.n, true);
    for (int i = 0; i < a.n; ++i) {
        detail::forEachStored(
            a, i, [&](int j, double v) { copy.rows[static_cast<std::size_t>(i)][j] = v; });
        copy.rowScale[static_cast<std::size_t>(i)] = detail::rowScaleOf(a, i);
        copy.colScale[static_cast<std::size_t>(i)] = detail::colScaleOf(a, i);
    }
    return copy;
}

// Exchanges rows i and l over the columns 0 .. n - 1, entry by entry in increasing column
// order (columns stored in neither row are exchanges of two zeros and change nothing).
void exchangeRows(SparseMatrix& a, int i, int l, int n) {
    std::vector<int> columns;
    for (int r : {i, l}) {
        for (const auto& e : a.rows[static_cast<std::size_t>(r)]) {
            if (e.first >= 0 && e.first < n) {
                columns.push_back(e.first);
            }
        }
    }
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    for (int k : columns) {
        const double t = a.Get(i, k, 0);
        const double u = a.Get(l, k, 0);
        a.Set(i, k, u);
        a.Set(l, k, t);
    }
}

} // namespace

SparseMatrix ParallelShare::InvertMatrixSparse(SparseMatrix a) {
    if (matrixComm == MPI_COMM_NULL) {
        return a;
    }
    *logStream << std::fixed << std::setprecision(0);
    const bool root = worldRank == rootRank;
    const bool spread = matrixProcessCount > 1;
    if (root && !a.local) {
        a = localCopy(a);
    }
    int n = a.n;
    if (spread) {
        int columns = n;
        int localKind = a.local ? 1 : 0;
        MPI_Bcast(&n, 1, MPI_INT, 0, matrixComm);
        MPI_Bcast(&columns, 1, MPI_INT, 0, matrixComm);
        MPI_Bcast(&localKind, 1, MPI_INT, 0, matrixComm);
        if (!root) {
            // Every member works on rows of its own, whatever the root's storage.
            a.Release();
            a.Allocate(n, true);
        }
        MPI_Barrier(matrixComm);
        std::vector<double> row(static_cast<std::size_t>(n) + 1);
        for (int j = 0; j < n; ++j) {
            if (root) {
                row = a.GetRowOrColumn(j, false);
            }
            MPI_Bcast(row.data(), n + 1, MPI_DOUBLE, 0, matrixComm);
            if (!root) {
                a.SetRowOrColumn(j, row, false);
            }
            MPI_Barrier(matrixComm);
        }
        MPI_Barrier(matrixComm);
    }
    requireMatrixShare(n, "InvertMatrixSparse");

    // Part a.
    std::vector<int> perm(static_cast<std::size_t>(n > 0 ? n : 0));
    std::iota(perm.begin(), perm.end(), 0);
    const int stepA = n / 50 + 1;
    for (int i = 0; i < n; ++i) {
        if (i % stepA == 0) {
            progressLine("Matrix inversion part a: ", 100.0 * i / n);
        }
        for (int l = i + 1; l < n; ++l) {
            if (std::abs(a.Get(l, i, 0)) > std::abs(a.Get(i, i, 0))) {
                exchangeRows(a, i, l, n);
                std::swap(perm[static_cast<std::size_t>(i)], perm[static_cast<std::size_t>(l)]);
            }
        }
    }

    // Part b. With unit scales, a zero multiplier over a finite pivot row leaves row k exactly
    // as it is, so such rows are passed over.
    SparseMatrix lower(n, true);
    const bool plain = unitScales(a);
    const int stepB = (n - 1) / 50 + 1;
    std::vector<int> pivotColumns;
    for (int i = 0; i + 1 < n; ++i) {
        if (i % stepB == 0) {
            progressLine("Matrix inversion part b: ", 100.0 * i / (n - 1));
        }
        pivotColumns.clear();
        for (const auto& e : a.rows[static_cast<std::size_t>(i)]) {
            pivotColumns.push_back(e.first);
        }
        const bool skipZero = plain && rowFinite(a, i);
        const double pivot = a.Get(i, i, 0);
        for (int k = i + 1; k < n; ++k) {
            const double c = a.Get(k, i, 0) / pivot;
            if (c == 0.0 && skipZero) {
                continue;
            }
            lower.Set(k, i, c);
            for (int col : pivotColumns) {
                a.Set(k, col, a.Get(k, col, 0) - c * a.Get(i, col, 0));
            }
        }
    }

    // Part c. The forward substitution runs over the stored multipliers of each pivot column.
    std::vector<std::vector<std::pair<int, double>>> multipliers(
        static_cast<std::size_t>(n > 0 ? n : 0));
    bool finiteLower = true;
    for (int i = 0; i < n; ++i) {
        for (const auto& e : lower.rows[static_cast<std::size_t>(i)]) {
            finiteLower = finiteLower && std::isfinite(e.second);
        }
    }
    for (int i = 0; i < n; ++i) {
        for (const auto& e : lower.rows[static_cast<std::size_t>(i)]) {
            if (e.first < i) {
                multipliers[static_cast<std::size_t>(e.first)].emplace_back(i, 0.0);
            }
        }
    }
    for (auto& column : multipliers) {
        std::sort(column.begin(), column.end());
    }
    for (int m = 0; m < n; ++m) {
        for (auto& entry : multipliers[static_cast<std::size_t>(m)]) {
            entry.second = lower.Get(entry.first, m, 0);
        }
    }
    lower.Release();

    const std::vector<int> owned = ownedBelow(matrixRows, n);
    const std::size_t count = owned.size();
    const std::size_t stepC = count / 50 + 1;
    SparseMatrix x(n, true);
    std::vector<double> t(static_cast<std::size_t>(n > 0 ? n : 0));
    std::vector<double> y(t.size());
    for (std::size_t c = 0; c < count; ++c) {
        if (c % stepC == 0) {
            progressLine("Matrix inversion part c approximate: ",
                         100.0 * static_cast<double>(c) / static_cast<double>(count));
        }
        const int k = owned[c];
        for (int i = 0; i < n; ++i) {
            t[static_cast<std::size_t>(i)] = perm[static_cast<std::size_t>(i)] == k ? 1.0 : 0.0;
        }
        for (int m = 0; m + 1 < n; ++m) {
            const double tm = t[static_cast<std::size_t>(m)];
            if (tm == 0.0 && finiteLower) {
                continue;
            }
            for (const auto& entry : multipliers[static_cast<std::size_t>(m)]) {
                auto& ti = t[static_cast<std::size_t>(entry.first)];
                ti = ti - entry.second * tm;
            }
        }
        for (int i = n - 1; i >= 0; --i) {
            double s = 0.0;
            for (const auto& e : a.rows[static_cast<std::size_t>(i)]) {
                if (e.first > i && e.first < n) {
                    s += a.Get(i, e.first, 0) * y[static_cast<std::size_t>(e.first)];
                }
            }
            y[static_cast<std::size_t>(i)] = (t[static_cast<std::size_t>(i)] - s) / a.Get(i, i, 0);
        }
        for (int i = 0; i < n; ++i) {
            const double v = y[static_cast<std::size_t>(i)];
            x.Set(i, k, v);
            if (std::isnan(v)) {
                const int order = nearestNeighborOrder;
                if (order >= 0 && order < static_cast<int>(solverFlags.size())) {
                    solverFlags[static_cast<std::size_t>(order)] = true;
                }
                break;
            }
        }
    }
    a.Release();

    // Gather, one row of the inverse per round.
    MPI_Barrier(matrixComm);
    if (spread) {
        auto& slots = *sharedValues;
        const std::size_t length = std::max(slotsNeeded(), static_cast<std::size_t>(n));
        for (int j = 0; j < n; ++j) {
            if (root) {
                std::fill(slots.begin(), slots.end(), 0.0);
                slots.resize(length, 0.0);
            }
            MPI_Barrier(matrixComm);
            for (int k : owned) {
                slots[static_cast<std::size_t>(k)] = x.Get(j, k, 0);
            }
            MPI_Barrier(matrixComm);
            if (root) {
                for (int k = 0; k < n; ++k) {
                    x.Set(j, k, slots[static_cast<std::size_t>(k)]);
                }
            }
            MPI_Barrier(matrixComm);
        }
    }
    MPI_Barrier(matrixComm);
    if (!root) {
        x.Clear();
    }
    return x;
}

} // namespace kirvo
