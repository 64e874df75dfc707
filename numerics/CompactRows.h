#pragma once
// A read-only snapshot of chosen rows of a SparseMatrix in compressed row form, with the
// row and column scales folded into the values. The entries keep the order of the row's map
// walk and each value is formed as Get forms it, so a product over the snapshot gives the same
// bits as a walk over the hash rows; the solvers build it once per call.
#include "numerics/SparseMatrix.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kirvo::detail {

class CompactRows {
public:
    // rows: the row numbers to keep, in the order they are stored (ascending for the owners).
    void build(const SparseMatrix& a, const std::vector<int>& rows);
    // Every row 0 .. n - 1.
    void buildAll(const SparseMatrix& a);

    std::size_t rowCount() const { return rows_.size(); }
    int row(std::size_t k) const { return rows_[k]; }

    // Sum over the stored entries of kept row k of value * x[column], in walk order, from 0.0.
    double rowProduct(std::size_t k, const double* x) const {
        double s = 0.0;
        const std::int64_t end = start_[k + 1];
        for (std::int64_t e = start_[k]; e < end; ++e) {
            s += values_[static_cast<std::size_t>(e)] * x[columns_[static_cast<std::size_t>(e)]];
        }
        return s;
    }
    // The same with every x entry negated (the residual product b + A(-y)).
    double rowProductNegated(std::size_t k, const double* x) const {
        double s = 0.0;
        const std::int64_t end = start_[k + 1];
        for (std::int64_t e = start_[k]; e < end; ++e) {
            s += values_[static_cast<std::size_t>(e)] * -x[columns_[static_cast<std::size_t>(e)]];
        }
        return s;
    }

private:
    std::vector<int> rows_;
    std::vector<std::int64_t> start_;
    std::vector<int> columns_;
    std::vector<double> values_;
};

} // namespace kirvo::detail
