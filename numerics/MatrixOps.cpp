#include "numerics/MatrixOps.h"

#include "numerics/NumericsState.h"
#include "numerics/SparseRowWalk.h"
#include "run/RunState.h"

#include <iomanip>
#include <ostream>

namespace kirvo {

std::set<int> SparseColumnPattern(const std::vector<SparseMatrix::Row>& rows, int c) {
    std::set<int> pattern;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].count(c) != 0) {
            pattern.insert(static_cast<int>(i));
        }
    }
    return pattern;
}

SparseMatrix MultiplySparse(const SparseMatrix& a, const SparseMatrix& b) {
    const int n = a.n;
    SparseMatrix c(n, true);
    // For each inner index i, the rows r of A with a stored entry (r, i), ascending: one pass
    // over A instead of a scan of every row for every i.
    std::vector<std::vector<int>> rowsWithColumn(static_cast<std::size_t>(n > 0 ? n : 0));
    for (int r = 0; r < n; ++r) {
        detail::forEachStored(a, r, [&](int col, double) {
            if (col >= 0 && col < n) {
                rowsWithColumn[static_cast<std::size_t>(col)].push_back(r);
            }
        });
    }
    const int step = n / 20;
    for (int i = 0; i < n; ++i) {
        if (buildMatricesProgress && step > 0 && i % step == 0) {
            *logStream << "Build matrices final phase " << buildMatricesProgressCount
                       << " approximate: " << std::fixed << std::setprecision(0) << i * 100.0 / n
                       << "%" << std::endl;
        }
        if (i >= b.n) {
            continue;
        }
        for (int r : rowsWithColumn[static_cast<std::size_t>(i)]) {
            const double ari = a.Get(r, i, 0);
            detail::forEachStored(b, i, [&](int col, double) {
                if (col < n) {
                    c.Set(r, col, c.Get(r, col, 0) + b.Get(i, col, 0) * ari);
                }
            });
        }
    }
    if (buildMatricesProgress) {
        ++buildMatricesProgressCount;
    }
    return c;
}

SparseMatrix AddSparse(const SparseMatrix& a, const SparseMatrix& b) {
    SparseMatrix c(a.n, true);
    for (const SparseMatrix* m : {&a, &b}) {
        for (int i = 0; i < m->n && i < c.n; ++i) {
            detail::forEachStored(*m, i, [&](int col, double) {
                c.Set(i, col, c.Get(i, col, 0) + m->Get(i, col, 0));
            });
        }
    }
    return c;
}

SparseMatrix ScaleSparse(const SparseMatrix& a, double x) {
    SparseMatrix c(a.n, true);
    for (int i = 0; i < a.n; ++i) {
        detail::forEachStored(a, i, [&](int col, double) { c.Set(i, col, a.Get(i, col, 0) * x); });
    }
    return c;
}

double SparseRowDot(const SparseMatrix& a, const std::vector<double>& v, int i) {
    return detail::storedRowProduct(a, i, v);
}

std::vector<double> DenseMatVec(const DenseMatrix& m, const std::vector<double>& x) {
    const std::size_t n = m.size();
    std::vector<double> y(n, 0.0);
    const double* px = x.data();
    std::size_t i = 0;
    // Four rows at a time share the loads of x; each row still sums in increasing j from 0.0.
    for (; i + 4 <= n; i += 4) {
        RowBlockProduct<4>({m[i].data(), m[i + 1].data(), m[i + 2].data(), m[i + 3].data()}, px,
                           n, y.data() + i);
    }
    for (; i < n; ++i) {
        const double* r = m[i].data();
        double s = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            s += r[j] * px[j];
        }
        y[i] = s;
    }
    return y;
}

DenseMatrix DenseMatAdd(const DenseMatrix& a, const DenseMatrix& b) {
    const std::size_t n = a.size();
    DenseMatrix c(n);
    for (std::size_t i = 0; i < n; ++i) {
        c[i].assign(n, 0.0);
        for (std::size_t j = 0; j < n; ++j) {
            c[i][j] = a[i][j] + b[i][j];
        }
    }
    return c;
}

DenseMatrix DenseScale(const DenseMatrix& m, double x) {
    const std::size_t n = m.size();
    DenseMatrix c(n);
    for (std::size_t i = 0; i < n; ++i) {
        c[i].assign(n, 0.0);
        for (std::size_t j = 0; j < n; ++j) {
            c[i][j] = x * m[i][j];
        }
    }
    return c;
}

std::vector<double> VecMultiply(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> c(b.size());
    for (std::size_t i = 0; i < b.size(); ++i) {
        c[i] = a[i] * b[i];
    }
    return c;
}

} // namespace kirvo
