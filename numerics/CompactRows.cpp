#include "numerics/CompactRows.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <utility>

namespace kirvo::detail {

namespace {

template <class RowMap> void appendRow(const RowMap& row, std::vector<int>& cols,
                                       std::vector<double>& stored) {
    for (const auto& entry : row) {
        cols.push_back(entry.first);
        stored.push_back(entry.second);
    }
}

template <class Scales>
void foldScales(const std::vector<int>& rows, const std::vector<std::int64_t>& start,
                const std::vector<int>& cols, const std::vector<double>& stored,
                const Scales& rowScale, const Scales& colScale, std::vector<double>& values) {
    values.resize(stored.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const double rs = rowScale[static_cast<std::size_t>(rows[k])];
        const auto end = static_cast<std::size_t>(start[k + 1]);
        for (auto e = static_cast<std::size_t>(start[k]); e < end; ++e) {
            // The value exactly as SparseMatrix::Get forms it.
            values[e] = rs * stored[e] * colScale[static_cast<std::size_t>(cols[e])];
        }
    }
}

// Whether the scales are, bit for bit, the ones kept in foldedRow (per kept row) and foldedCol
// (the columns colLo .. colHi - 1, the only ones the kept rows reach); when not, they are kept
// there.
template <class Scales>
bool sameScales(const std::vector<int>& rows, const Scales& rowScale, const Scales& colScale,
                std::size_t colLo, std::size_t colHi, std::vector<double>& foldedRow,
                std::vector<double>& foldedCol) {
    auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    colHi = std::min(colHi, static_cast<std::size_t>(colScale.size()));
    colLo = std::min(colLo, colHi);
    bool same = foldedRow.size() == rows.size() && foldedCol.size() == colHi - colLo;
    for (std::size_t k = 0; same && k < rows.size(); ++k) {
        same = bits(foldedRow[k]) == bits(rowScale[static_cast<std::size_t>(rows[k])]);
    }
    for (std::size_t j = colLo; same && j < colHi; ++j) {
        same = bits(foldedCol[j - colLo]) == bits(colScale[j]);
    }
    if (!same) {
        foldedRow.resize(rows.size());
        for (std::size_t k = 0; k < rows.size(); ++k) {
            foldedRow[k] = rowScale[static_cast<std::size_t>(rows[k])];
        }
        foldedCol.assign(colScale.begin() + static_cast<std::ptrdiff_t>(colLo),
                         colScale.begin() + static_cast<std::ptrdiff_t>(colHi));
    }
    return same;
}

} // namespace

void CompactRows::build(const SparseMatrix& a, const std::vector<int>& rows) {
    all_ = false;
    source_ = a.local ? nullptr : static_cast<const void*>(a.sharedRows);
    rows_ = rows;
    start_.assign(1, 0);
    start_.reserve(rows.size() + 1);
    columns_.clear();
    stored_.clear();
    values_.clear();
    foldedRow_.clear();
    foldedCol_.clear();
    std::size_t entries = 0;
    for (int i : rows) {
        entries += a.local ? a.rows[static_cast<std::size_t>(i)].size()
                           : (*a.sharedRows)[static_cast<std::size_t>(i)].size();
    }
    columns_.reserve(entries);
    stored_.reserve(entries);
    for (int i : rows) {
        const auto r = static_cast<std::size_t>(i);
        if (a.local) {
            appendRow(a.rows[r], columns_, stored_);
        } else {
            appendRow((*a.sharedRows)[r], columns_, stored_);
        }
        start_.push_back(static_cast<std::int64_t>(columns_.size()));
    }
    // The columns the rows reach: only their scales enter the folded values.
    colLo_ = 0;
    colHi_ = 0;
    if (!columns_.empty()) {
        const auto [least, most] = std::minmax_element(columns_.begin(), columns_.end());
        colLo_ = static_cast<std::size_t>(std::max(*least, 0));
        colHi_ = static_cast<std::size_t>(std::max(*most, 0)) + 1;
    }
    refold(a);
}

void CompactRows::refold(const SparseMatrix& a) {
    // A solve scales its matrix and puts the scales back after it, and the next solve often
    // brings the same scales again: the values folded with them then stand (an n-long compare
    // in place of a pass over every entry).
    const bool folded = values_.size() == stored_.size();
    if (a.local) {
        if (!sameScales(rows_, a.rowScale, a.colScale, colLo_, colHi_, foldedRow_, foldedCol_) ||
            !folded) {
            foldScales(rows_, start_, columns_, stored_, a.rowScale, a.colScale, values_);
        }
    } else {
        if (!sameScales(rows_, *a.sharedRowScale, *a.sharedColScale, colLo_, colHi_, foldedRow_,
                        foldedCol_) ||
            !folded) {
            foldScales(rows_, start_, columns_, stored_, *a.sharedRowScale, *a.sharedColScale,
                       values_);
        }
    }
}

void CompactRows::buildAll(const SparseMatrix& a) {
    std::vector<int> rows(static_cast<std::size_t>(a.n > 0 ? a.n : 0));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i] = static_cast<int>(i);
    }
    build(a, rows);
    all_ = true;
}

namespace {

// The held snapshot when it is still that of a's entries, over the rows `matches` accepts,
// refolded when only a's scales have changed; null otherwise.
template <class Matches>
std::shared_ptr<const CompactRows> heldSnapshot(const SparseMatrix& a, Matches matches) {
    const std::uint64_t version = a.Version();
    const void* source = a.local ? nullptr : static_cast<const void*>(a.sharedRows);
    const auto& held = a.snapshot;
    if (!held || a.snapshotVersion != version || held->source() != source || !matches(*held)) {
        return nullptr;
    }
    const std::uint64_t scaleVersion = a.ScaleVersion();
    if (a.snapshotScaleVersion != scaleVersion) {
        held->refold(a);
        a.snapshotScaleVersion = scaleVersion;
    }
    return held;
}

std::shared_ptr<const CompactRows> keptSnapshot(const SparseMatrix& a,
                                                std::shared_ptr<CompactRows> fresh) {
    a.snapshot = fresh;
    a.snapshotVersion = a.Version();
    a.snapshotScaleVersion = a.ScaleVersion();
    return fresh;
}

} // namespace

std::shared_ptr<const CompactRows> cachedRows(const SparseMatrix& a,
                                              const std::vector<int>* rows) {
    auto held = heldSnapshot(a, [&](const CompactRows& h) {
        return rows == nullptr
                   ? h.allRows() && h.rowCount() == static_cast<std::size_t>(a.n > 0 ? a.n : 0)
                   : !h.allRows() && h.rows() == *rows;
    });
    if (held) {
        return held;
    }
    auto fresh = std::make_shared<CompactRows>();
    if (rows == nullptr) {
        fresh->buildAll(a);
    } else {
        fresh->build(a, *rows);
    }
    return keptSnapshot(a, std::move(fresh));
}

std::shared_ptr<const CompactRows> cachedRowRange(const SparseMatrix& a, std::size_t lo,
                                                  std::size_t hi) {
    // Matched against the held rows in place: no row list is made while the snapshot stands.
    const std::size_t count = hi > lo ? hi - lo : 0;
    auto held = heldSnapshot(a, [&](const CompactRows& h) {
        if (h.allRows() || h.rowCount() != count) {
            return false;
        }
        const std::vector<int>& kept = h.rows();
        for (std::size_t k = 0; k < count; ++k) {
            if (kept[k] != static_cast<int>(lo + k)) {
                return false;
            }
        }
        return true;
    });
    if (held) {
        return held;
    }
    std::vector<int> rows(count);
    std::iota(rows.begin(), rows.end(), static_cast<int>(lo));
    auto fresh = std::make_shared<CompactRows>();
    fresh->build(a, rows);
    return keptSnapshot(a, std::move(fresh));
}

} // namespace kirvo::detail
