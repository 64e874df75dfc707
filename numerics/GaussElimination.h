#pragma once
// Direct solution of A x = b by Gauss elimination: the pivots are chosen in one pass before
// the elimination, which then runs without further pivoting; back substitution finishes.
// Neither function changes the caller's matrix or vector.
#include "numerics/DenseMatrix.h"
#include "numerics/SparseMatrix.h"

#include <vector>

namespace kirvo {

std::vector<double> GaussEliminate(DenseMatrix m, const std::vector<double>& b);
// A with local rows; a 0/0 factor counts as 1 and a zero diagonal leaves its unknown undivided.
std::vector<double> GaussEliminateSparse(SparseMatrix a, const std::vector<double>& b);

} // namespace kirvo
