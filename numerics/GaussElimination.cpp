#include "numerics/GaussElimination.h"

#include "numerics/SparseRowWalk.h"

#include <cmath>
#include <utility>

namespace kirvo {

std::vector<double> GaussEliminate(DenseMatrix m, const std::vector<double>& b) {
    const std::size_t n = b.size();
    std::vector<double> x(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        m[i].resize(n);
        m[i].push_back(b[i]);
    }
    // Pivot pass: exchanging whole rows is the exchange over all n + 1 columns.
    for (std::size_t j = 0; j + 1 < n; ++j) {
        for (std::size_t k = j + 1; k < n; ++k) {
            if (std::abs(m[j][j]) < std::abs(m[k][j])) {
                std::swap(m[j], m[k]);
            }
        }
    }
    // Elimination. Columns up to i of row k are never read again, so only the columns after
    // the pivot are updated; every value read later is formed exactly as over all columns.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double* pivotRow = m[i].data();
        for (std::size_t k = i + 1; k < n; ++k) {
            double* row = m[k].data();
            const double c = row[i] / pivotRow[i];
            for (std::size_t j = i + 1; j <= n; ++j) {
                row[j] = row[j] - c * pivotRow[j];
            }
        }
    }
    for (std::size_t ii = n; ii-- > 0;) {
        double xi = m[ii][n];
        for (std::size_t j = ii + 1; j < n; ++j) {
            xi = xi - m[ii][j] * x[j];
        }
        x[ii] = xi / m[ii][ii];
    }
    return x;
}

namespace {

bool unitScales(const SparseMatrix& a) {
    for (double s : a.rowScale) {
        if (s != 1.0) {
            return false;
        }
    }
    for (double s : a.colScale) {
        if (s != 1.0) {
            return false;
        }
    }
    return true;
}

bool rowFinite(const SparseMatrix& a, int i) {
    for (const auto& e : a.rows[static_cast<std::size_t>(i)]) {
        if (!std::isfinite(e.second)) {
            return false;
        }
    }
    return true;
}

} // namespace

std::vector<double> GaussEliminateSparse(SparseMatrix a, const std::vector<double>& b) {
    const int n = static_cast<int>(b.size());
    std::vector<double> x(b.size(), 0.0);
    if (!a.local) {
        // Work on a private copy of shared rows; the storage stays untouched.
        SparseMatrix copy(a.n, true);
        for (int i = 0; i < a.n; ++i) {
            detail::forEachStored(
                a, i, [&](int j, double v) { copy.rows[static_cast<std::size_t>(i)][j] = v; });
            copy.rowScale[static_cast<std::size_t>(i)] = detail::rowScaleOf(a, i);
            copy.colScale[static_cast<std::size_t>(i)] = detail::colScaleOf(a, i);
        }
        a = std::move(copy);
    }
    for (int i = 0; i < n; ++i) {
        a.Set(i, n, b[static_cast<std::size_t>(i)]);
    }
    for (int i = 0; i + 1 < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            if (std::abs(a.Get(j, i, 0)) > std::abs(a.Get(i, i, 0))) {
                for (int k = 0; k <= n; ++k) {
                    const double t = a.Get(i, k, 0);
                    const double u = a.Get(j, k, 0);
                    a.Set(i, k, u);
                    a.Set(j, k, t);
                }
            }
        }
    }
    // With unit scales, a factor of 0 over a finite pivot row leaves row j exactly as it is, so
    // that row is skipped.
    const bool plain = unitScales(a);
    std::vector<std::pair<int, double>> pivotEntries;
    for (int i = 0; i + 1 < n; ++i) {
        pivotEntries.clear();
        for (const auto& e : a.rows[static_cast<std::size_t>(i)]) {
            pivotEntries.emplace_back(e.first, 0.0);
        }
        const bool skipZero = plain && rowFinite(a, i);
        const double aii = a.Get(i, i, 0);
        for (int j = i + 1; j < n; ++j) {
            const double aji = a.Get(j, i, 0);
            const double f = (aji == 0.0 && aii == 0.0) ? 1.0 : aji / aii;
            if (f == 0.0 && skipZero) {
                continue;
            }
            for (const auto& e : pivotEntries) {
                const int l = e.first;
                a.Set(j, l, a.Get(j, l, 0) - a.Get(i, l, 0) * f);
            }
        }
    }
    for (int r = n - 1; r >= 0; --r) {
        double xr = a.Get(r, n, 0);
        for (const auto& e : a.rows[static_cast<std::size_t>(r)]) {
            const int c = e.first;
            if (c > r && c < n) {
                xr = xr - a.Get(r, c, 0) * x[static_cast<std::size_t>(c)];
            }
        }
        const double arr = a.Get(r, r, 0);
        if (arr != 0.0) {
            xr = xr / arr;
        }
        x[static_cast<std::size_t>(r)] = xr;
    }
    a.Release();
    return x;
}

} // namespace kirvo
