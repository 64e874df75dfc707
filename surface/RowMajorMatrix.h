#pragma once
// A dense matrix in one contiguous row-major block, as LAPACK and the pair builds want it.
#include <cstddef>
#include <vector>

namespace kirvo {

class RowMajorMatrix {
public:
    RowMajorMatrix() = default;
    RowMajorMatrix(std::size_t rows, std::size_t cols) { assign(rows, cols); }
    // rows x cols zeros.
    void assign(std::size_t rows, std::size_t cols) {
        rows_ = rows;
        cols_ = cols;
        values_.assign(rows * cols, 0.0);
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
    std::size_t rows_ = 0;
    std::size_t cols_ = 0;
    std::vector<double> values_;
};

} // namespace kirvo
