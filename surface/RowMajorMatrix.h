#pragma once
// A dense matrix in one contiguous row-major block, as LAPACK and the pair builds want it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <sys/mman.h>

namespace kirvo {

class RowMajorMatrix {
public:
    RowMajorMatrix() = default;
    RowMajorMatrix(std::size_t rows, std::size_t cols) { assign(rows, cols); }
    // rows x cols zeros.
    void assign(std::size_t rows, std::size_t cols) {
        rows_ = rows;
        cols_ = cols;
        const std::size_t count = rows * cols;
        if (count * sizeof(double) >= 2 * hugePage && values_.capacity() < count) {
            // Fresh storage offered for transparent huge pages before its first touch: the
            // pair build's rows are written into it from other processes and LAPACK sweeps it,
            // both with fewer page walks. Advice only: ordinary pages where declined.
            std::vector<double>().swap(values_);
            values_.reserve(count);
            const auto begin = reinterpret_cast<std::uintptr_t>(values_.data());
            const std::uintptr_t first = (begin + hugePage - 1) / hugePage * hugePage;
            const std::uintptr_t last = (begin + count * sizeof(double)) / hugePage * hugePage;
            if (last > first) {
                ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
            }
        }
        values_.assign(count, 0.0);
    }
    // Frees the storage: the matrix keeps no rows.
    void release() {
        rows_ = cols_ = 0;
        std::vector<double>().swap(values_);
    }
    std::size_t rows() const { return rows_; }
    std::size_t cols() const { return cols_; }
    bool empty() const { return values_.empty(); }
    double& operator()(std::size_t i, std::size_t j) { return values_[i * cols_ + j]; }
    double operator()(std::size_t i, std::size_t j) const { return values_[i * cols_ + j]; }
    double* row(std::size_t i) { return values_.data() + i * cols_; }
    const double* row(std::size_t i) const { return values_.data() + i * cols_; }
    double* data() { return values_.data(); }
    const double* data() const { return values_.data(); }
    std::vector<double>& values() { return values_; }
    const std::vector<double>& values() const { return values_; }

private:
    static constexpr std::size_t hugePage = std::size_t{2} << 20;
    std::size_t rows_ = 0;
    std::size_t cols_ = 0;
    std::vector<double> values_;
};

} // namespace kirvo
