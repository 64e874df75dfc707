#pragma once
// Walks the stored entries of one row of a SparseMatrix in the row map's own order, whichever
// the storage: f(column, stored value).
#include "numerics/SparseMatrix.h"

#include <cstddef>

namespace kirvo::detail {

template <class F> void forEachStored(const SparseMatrix& a, int i, F&& f) {
    const auto r = static_cast<std::size_t>(i);
    if (a.local) {
        for (const auto& e : a.rows[r]) {
            f(e.first, e.second);
        }
    } else {
        for (const auto& e : (*a.sharedRows)[r]) {
            f(e.first, e.second);
        }
    }
}

inline double rowScaleOf(const SparseMatrix& a, int i) {
    return a.local ? a.rowScale[static_cast<std::size_t>(i)]
                   : (*a.sharedRowScale)[static_cast<std::size_t>(i)];
}

inline double colScaleOf(const SparseMatrix& a, int j) {
    return a.local ? a.colScale[static_cast<std::size_t>(j)]
                   : (*a.sharedColScale)[static_cast<std::size_t>(j)];
}

// Sum over the stored entries (i, j) of row i of Get(i, j) x_j, in walk order from 0.0.
template <class X> double storedRowProduct(const SparseMatrix& a, int i, const X& x) {
    double s = 0.0;
    const double rs = rowScaleOf(a, i);
    if (a.local) {
        for (const auto& e : a.rows[static_cast<std::size_t>(i)]) {
            s += rs * e.second * a.colScale[static_cast<std::size_t>(e.first)] *
                 x[static_cast<std::size_t>(e.first)];
        }
    } else {
        const auto& cs = *a.sharedColScale;
        for (const auto& e : (*a.sharedRows)[static_cast<std::size_t>(i)]) {
            s += rs * e.second * cs[static_cast<std::size_t>(e.first)] *
                 x[static_cast<std::size_t>(e.first)];
        }
    }
    return s;
}

} // namespace kirvo::detail
