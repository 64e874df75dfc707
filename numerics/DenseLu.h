#pragma once
// LU factorisation and solves of a dense column-major matrix on a team of threads whose bits do
// not depend on the team's size. The library's own threaded factorisation splits its work by
// thread count, so its last bits change with it, and with them a run's results with its process
// count. Here one thread factors each panel while the others update the trailing columns in
// runs that start at multiples of luColumnAlign: every entry goes through the same library calls
// in the same order whatever the team, as on one thread. The library must run one thread per
// call (its default here, see Blas.h). No MPI, no files.
#include "numerics/Blas.h"

namespace kirvo::detail {

// Columns of a panel; fixed, since another width gives other bits. Over the last
// luTailColumns the panels are luTailPanelColumns wide: there the trailing update is short
// and the lead's panel would be each step's longest work.
inline constexpr int luPanelColumns = 192;
inline constexpr int luTailPanelColumns = 64;
inline constexpr int luTailColumns = 2048;
// The column runs of the updates and solves start at multiples of this from the first column
// they touch; the library takes a run's columns in groups that divide it.
inline constexpr int luColumnAlign = 64;

// LAPACK getrf's result (factors in a, 1-based pivots, info: 0, or the first zero pivot's
// 1-based column) for the n x n matrix a (leading dimension lda), on up to `threads` threads.
// If fewer threads can be started, the team that started does the work, with the same bits.
int FactorLuOnThreads(const BlasRoutines& blas, int n, double* a, int lda, int* pivots,
                      int threads);

// Solves A X = B in place for the nrhs columns of b (leading dimension n) with the factors of
// FactorLuOnThreads or getrf; each column gets the bits of one solve of all columns at once.
int SolveLuOnThreads(const BlasRoutines& blas, int n, int nrhs, const double* lu,
                     const int* pivots, double* b, int threads);

} // namespace kirvo::detail
