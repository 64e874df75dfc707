#pragma once
// A read-only snapshot of chosen rows of a SparseMatrix in compressed row form, with the
// row and column scales folded into the values. The entries keep the order of the row's map
// walk and each value is formed as Get forms it, so a product over the snapshot gives the same
// bits as a walk over the hash rows. The products take it through cachedRows, which keeps it on
// the matrix until the matrix's version moves.
#include "numerics/SparseMatrix.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kirvo::detail {

class CompactRows {
public:
    // rows: the row numbers to keep, in the order they are stored (ascending for the owners).
    void build(const SparseMatrix& a, const std::vector<int>& rows);
    // Every row 0 .. n - 1.
    void buildAll(const SparseMatrix& a);
    // Folds a's present scales into the values again, the entries left as they were read.
    void refold(const SparseMatrix& a);

    std::size_t rowCount() const { return rows_.size(); }
    const std::vector<int>& rows() const { return rows_; }
    // Built by buildAll over a matrix of rowCount() rows.
    bool allRows() const { return all_; }
    // The storage the rows were read from: the shared rows, or null for local storage.
    const void* source() const { return source_; }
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
    bool all_ = false;
    const void* source_ = nullptr;
    std::vector<int> rows_;
    std::vector<std::int64_t> start_;
    std::vector<int> columns_;
    std::vector<double> stored_; // as held in the rows, before the scales
    std::vector<double> values_;
    // The scales values_ were folded with: rows per kept row, columns per column of
    // [colLo_, colHi_), the columns the kept rows reach.
    std::size_t colLo_ = 0;
    std::size_t colHi_ = 0;
    std::vector<double> foldedRow_;
    std::vector<double> foldedCol_;
};

// The snapshot of the given rows of a (every row when rows is null), kept on a: retaken when
// a's entries have changed since or other rows are asked for, refolded when only its scales
// have. Shared storage: call it after a barrier that follows every write to a. Not for
// concurrent use of one matrix.
std::shared_ptr<const CompactRows> cachedRows(const SparseMatrix& a,
                                              const std::vector<int>* rows);
// The same for the contiguous rows [lo, hi).
std::shared_ptr<const CompactRows> cachedRowRange(const SparseMatrix& a, std::size_t lo,
                                                  std::size_t hi);

} // namespace kirvo::detail
