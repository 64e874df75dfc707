#include "numerics/DenseInverseKernels.h"

#include "numerics/Blas.h"

#include <algorithm>

namespace kirvo::detail {

bool denseInversionUsesBlas = true;

bool denseInversionBlasReady() {
    return denseInversionUsesBlas && blasRoutines().available();
}

namespace {

// Columns up to i of a row below the pivot are never read again, so the elimination of pivot
// i updates only the columns after it; every value read later is formed as over all columns.
void eliminatePanel(double* a, int rows, int width, int lda, int column0,
                    const std::function<void(int)>& progress, int n) {
    for (int i = 0; i < width && i < rows; ++i) {
        if (column0 + i < n - 1) {
            progress(column0 + i);
        }
        const double* pivotRow = a + static_cast<std::ptrdiff_t>(i) * lda;
        const double pivot = pivotRow[i];
        for (int k = i + 1; k < rows; ++k) {
            double* row = a + static_cast<std::ptrdiff_t>(k) * lda;
            const double c = row[i] / pivot;
            row[i] = c;
            for (int m = i + 1; m < width; ++m) {
                row[m] -= c * pivotRow[m];
            }
        }
    }
}

// Recursive elimination of a rows x width panel (rows >= width): the left half, the block row
// to its right, the trailing update, then the right half.
void factorRecursive(const BlasRoutines& blas, double* a, int rows, int width, int lda, int column0,
                     const std::function<void(int)>& progress, int n) {
    if (width <= 32) {
        eliminatePanel(a, rows, width, lda, column0, progress, n);
        return;
    }
    const int w1 = width / 2;
    const int w2 = width - w1;
    factorRecursive(blas, a, rows, w1, lda, column0, progress, n);
    blas.dtrsm(blasRowMajor, blasLeft, blasLower, blasNoTrans, blasUnit, w1, w2, 1.0, a, lda,
               a + w1, lda);
    if (rows > w1) {
        blas.dgemm(blasRowMajor, blasNoTrans, blasNoTrans, rows - w1, w2, w1, -1.0,
                   a + static_cast<std::ptrdiff_t>(w1) * lda, lda, a + w1, lda, 1.0,
                   a + static_cast<std::ptrdiff_t>(w1) * lda + w1, lda);
        factorRecursive(blas, a + static_cast<std::ptrdiff_t>(w1) * lda + w1, rows - w1, w2, lda,
                        column0 + w1, progress, n);
    }
}

} // namespace

void factorWithoutPivoting(double* a, int n, const std::function<void(int)>& progress) {
    if (n <= 0) {
        return;
    }
    if (denseInversionBlasReady()) {
        factorRecursive(blasRoutines(), a, n, n, n, 0, progress, n);
        return;
    }
    eliminatePanel(a, n, n, n, 0, progress, n);
}

void solveUnitVectors(double* a, int n, const std::vector<int>& q, std::vector<double>& y,
                      const std::function<void(std::size_t)>& progress) {
    const std::size_t m = q.size();
    const auto un = static_cast<std::size_t>(n > 0 ? n : 0);
    y.assign(un * m, 0.0);
    if (m == 0 || n <= 0) {
        return;
    }
    if (denseInversionBlasReady()) {
        const BlasRoutines& blas = blasRoutines();
        // L is replaced by its inverse; column q of that inverse is L^-1 e_q.
        const char upper = 'U';
        const char unit = 'U';
        int info = 0;
        // Row-major storage is the transpose seen column-major: our lower part is its upper.
        blas.dtrtri(&upper, &unit, &n, a, &n, &info, 1, 1);
        for (std::size_t i = 0; i < un; ++i) {
            const double* row = a + i * un;
            double* out = y.data() + i * m;
            for (std::size_t c = 0; c < m; ++c) {
                const auto qc = static_cast<std::size_t>(q[c]);
                out[c] = i == qc ? 1.0 : (i > qc ? row[qc] : 0.0);
            }
        }
        // Back substitution with U, a chunk of columns at a time so progress is reported.
        const std::size_t chunk = 256;
        for (std::size_t c0 = 0; c0 < m; c0 += chunk) {
            const std::size_t c1 = std::min(m, c0 + chunk);
            for (std::size_t c = c0; c < c1; ++c) {
                progress(c);
            }
            blas.dtrsm(blasRowMajor, blasLeft, blasUpper, blasNoTrans, blasNonUnit, n,
                       static_cast<int>(c1 - c0), 1.0, a, n, y.data() + c0, static_cast<int>(m));
        }
        return;
    }
    std::vector<double> t(un);
    std::vector<double> sol(un);
    for (std::size_t c = 0; c < m; ++c) {
        progress(c);
        std::fill(t.begin(), t.end(), 0.0);
        t[static_cast<std::size_t>(q[c])] = 1.0;
        // Forward substitution with L, row by row: each t(i) takes its updates in increasing m,
        // exactly as the column-by-column sweep gives them.
        for (std::size_t i = 1; i < un; ++i) {
            const double* row = a + i * un;
            double ti = t[i];
            for (std::size_t k = 0; k < i; ++k) {
                ti = ti - row[k] * t[k];
            }
            t[i] = ti;
        }
        for (std::size_t ii = un; ii-- > 0;) {
            const double* row = a + ii * un;
            double s = 0.0;
            for (std::size_t k = ii + 1; k < un; ++k) {
                s += row[k] * sol[k];
            }
            sol[ii] = (t[ii] - s) / row[ii];
        }
        for (std::size_t i = 0; i < un; ++i) {
            y[i * m + c] = sol[i];
        }
    }
}

} // namespace kirvo::detail
