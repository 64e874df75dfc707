#pragma once
// Sparse and dense matrix operations that every calling process evaluates by itself. The
// products and in-place updates divided among the host's processes are methods of
// ParallelShare.
#include "numerics/DenseMatrix.h"
#include "numerics/SparseMatrix.h"

#include <array>
#include <cstddef>
#include <set>
#include <vector>

namespace kirvo {

// Row indices i, ascending, whose row i holds the key c.
std::set<int> SparseColumnPattern(const std::vector<SparseMatrix::Row>& rows, int c);

// C = A B, with local rows. Prints its progress while buildMatricesProgress is on.
SparseMatrix MultiplySparse(const SparseMatrix& a, const SparseMatrix& b);
// C = A + B, with local rows.
SparseMatrix AddSparse(const SparseMatrix& a, const SparseMatrix& b);
// C = x A, with local rows.
SparseMatrix ScaleSparse(const SparseMatrix& a, double x);
// Sum of A(i, j) v_j over the stored entries of row i.
double SparseRowDot(const SparseMatrix& a, const std::vector<double>& v, int i);

// y_i = sum over j < n of M_ij x_j, n the row count of M.
std::vector<double> DenseMatVec(const DenseMatrix& m, const std::vector<double>& x);

// out[r] = the sum over k < n of rows[r][k] * x[k] for R rows at once, each row summed in
// increasing k from 0.0 (the bits of one row's own loop); the rows share the loads of x and
// their R chains of additions overlap.
template <std::size_t R>
inline void RowBlockProduct(const std::array<const double*, R>& rows, const double* x,
                            std::size_t n, double* out) {
    std::array<double, R> s{};
    for (std::size_t k = 0; k < n; ++k) {
        const double v = x[k];
        for (std::size_t r = 0; r < R; ++r) {
            s[r] += rows[r][k] * v;
        }
    }
    for (std::size_t r = 0; r < R; ++r) {
        out[r] = s[r];
    }
}
// n x n, n the row count of A.
DenseMatrix DenseMatAdd(const DenseMatrix& a, const DenseMatrix& b);
DenseMatrix DenseScale(const DenseMatrix& m, double x);
// c_i = a_i b_i for i below the length of b.
std::vector<double> VecMultiply(const std::vector<double>& a, const std::vector<double>& b);

} // namespace kirvo
