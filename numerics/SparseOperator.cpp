#include "numerics/SparseOperator.h"

#include "numerics/CommHelpers.h"

#include <algorithm>

namespace kirvo::detail {

SparseOperator::SparseOperator(ParallelShare& share, const SparseMatrix& a)
    : share_(share), a_(a), shared_(share.sharedActive) {
    if (shared_) {
        share_.requireOwnedRows(a_.n, "sparse solver");
    }
}

void SparseOperator::snapshot() {
    if (rows_) {
        return;
    }
    if (shared_) {
        std::vector<int> owned;
        owned.reserve(share_.ownedRows.size());
        for (int i : share_.ownedRows) {
            if (i < a_.n) {
                owned.push_back(i);
            }
        }
        rows_ = cachedRows(a_, &owned);
    } else {
        rows_ = cachedRows(a_, nullptr);
    }
}

void SparseOperator::apply(const std::vector<double>& x, std::vector<double>& y,
                           bool trailingBarrier) {
    const std::size_t n = static_cast<std::size_t>(a_.n > 0 ? a_.n : 0);
    y.resize(n);
    if (!shared_) {
        snapshot();
        const double* px = x.data();
        for (std::size_t k = 0; k < rows_->rowCount(); ++k) {
            y[k] = rows_->rowProduct(k, px);
        }
        return;
    }
    share_.barrier();
    snapshot();
    auto& slots = *share_.sharedValues;
    const double* px = x.data();
    for (std::size_t k = 0; k < rows_->rowCount(); ++k) {
        slots[static_cast<std::size_t>(rows_->row(k))] = rows_->rowProduct(k, px);
    }
    share_.barrier();
    std::copy(slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(n), y.begin());
    if (trailingBarrier) {
        share_.barrier();
    }
}

double SparseOperator::residual(const std::vector<double>& b, const std::vector<double>& y,
                                std::vector<double>& out) {
    out.resize(b.size());
    double squares = 0.0;
    if (!shared_) {
        snapshot();
        const double* py = y.data();
        for (std::size_t k = 0; k < b.size(); ++k) {
            const double v = k < rows_->rowCount() ? b[k] + rows_->rowProductNegated(k, py) : b[k];
            out[k] = v;
            squares += v * v;
        }
        return squares;
    }
    share_.barrier();
    snapshot();
    auto& slots = *share_.sharedValues;
    const double* py = y.data();
    for (std::size_t k = 0; k < rows_->rowCount(); ++k) {
        slots[static_cast<std::size_t>(rows_->row(k))] = rows_->rowProductNegated(k, py);
    }
    share_.barrier();
    for (std::size_t i = 0; i < b.size(); ++i) {
        const double v = b[i] + slots[i];
        out[i] = v;
        squares += v * v;
    }
    share_.barrier();
    return squares;
}

} // namespace kirvo::detail
