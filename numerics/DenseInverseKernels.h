#pragma once
// The arithmetic of the dense inversion, on a contiguous row-major n x n array: elimination
// without pivoting (the rows were pivoted beforehand) and the solves for chosen unit vectors.
// With OpenBLAS the same factors and solutions are formed by blocked kernels (equal to
// round-off); without it, or when told so, by the plain loops of the method itself.
#include <cstddef>
#include <functional>
#include <vector>

namespace kirvo::detail {

// Tests turn this off to compare with the plain loops.
extern bool denseInversionUsesBlas;
bool denseInversionBlasReady();

// L (unit diagonal) strictly below the diagonal, U on and above it. progress(i) is called for
// i = 0 .. n - 2 in increasing order as the elimination passes pivot i.
void factorWithoutPivoting(double* a, int n, const std::function<void(int)>& progress);

// For each chosen unit vector c (pivot position q[c], the row i with pi(i) = k_c), solves
// L U y = e_q[c] into column c of y (n rows, q.size() columns, row-major). The factors may be
// overwritten. progress(c) is called for c = 0 .. q.size() - 1 in increasing order.
void solveUnitVectors(double* a, int n, const std::vector<int>& q, std::vector<double>& y,
                      const std::function<void(std::size_t)>& progress);

} // namespace kirvo::detail
