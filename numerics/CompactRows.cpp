#include "numerics/CompactRows.h"

namespace kirvo::detail {

namespace {

template <class RowMap, class Scales>
void appendRow(const RowMap& row, double rowScale, const Scales& colScale, std::vector<int>& cols,
               std::vector<double>& vals) {
    for (const auto& entry : row) {
        cols.push_back(entry.first);
        // The value exactly as SparseMatrix::Get forms it.
        vals.push_back(rowScale * entry.second * colScale[static_cast<std::size_t>(entry.first)]);
    }
}

} // namespace

void CompactRows::build(const SparseMatrix& a, const std::vector<int>& rows) {
    rows_ = rows;
    start_.assign(1, 0);
    start_.reserve(rows.size() + 1);
    columns_.clear();
    values_.clear();
    std::size_t entries = 0;
    for (int i : rows) {
        entries += a.local ? a.rows[static_cast<std::size_t>(i)].size()
                           : (*a.sharedRows)[static_cast<std::size_t>(i)].size();
    }
    columns_.reserve(entries);
    values_.reserve(entries);
    for (int i : rows) {
        const auto r = static_cast<std::size_t>(i);
        if (a.local) {
            appendRow(a.rows[r], a.rowScale[r], a.colScale, columns_, values_);
        } else {
            appendRow((*a.sharedRows)[r], (*a.sharedRowScale)[r], *a.sharedColScale, columns_,
                      values_);
        }
        start_.push_back(static_cast<std::int64_t>(columns_.size()));
    }
}

void CompactRows::buildAll(const SparseMatrix& a) {
    std::vector<int> rows(static_cast<std::size_t>(a.n > 0 ? a.n : 0));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i] = static_cast<int>(i);
    }
    build(a, rows);
}

} // namespace kirvo::detail
