#pragma once
// The few OpenBLAS routines the dense inversion uses, loaded on first use. Loading it late
// lets the library start with one thread (OPENBLAS_NUM_THREADS=1 unless the user set it):
// the program's parallelism is its MPI processes. Without the library the callers take their
// own loops.
#include <cstddef>

namespace kirvo::detail {

// CBLAS enumeration values.
enum : int {
    blasRowMajor = 101,
    blasColMajor = 102,
    blasNoTrans = 111,
    blasUpper = 121,
    blasLower = 122,
    blasNonUnit = 131,
    blasUnit = 132,
    blasLeft = 141
};

struct BlasRoutines {
    using Dgemm = void (*)(int, int, int, int, int, int, double, const double*, int, const double*,
                           int, double, double*, int);
    using Dtrsm = void (*)(int, int, int, int, int, int, int, double, const double*, int, double*,
                           int);
    // LAPACK's Fortran triangular inverse, with the hidden lengths of its two strings.
    using Dtrtri = void (*)(const char*, const char*, const int*, double*, const int*, int*,
                            std::size_t, std::size_t);
    // LAPACK's Fortran LU factorisation and solve (with the hidden length of its string).
    using Dgetrf = void (*)(const int*, const int*, double*, const int*, int*, int*);
    using Dgetrs = void (*)(const char*, const int*, const int*, const double*, const int*,
                            const int*, double*, const int*, int*, std::size_t);
    // LAPACK's row interchanges of a block of columns.
    using Dlaswp = void (*)(const int*, double*, const int*, const int*, const int*, const int*,
                            const int*);
    // OpenBLAS's thread count, when the library has the setter and the user left it to us
    // (OPENBLAS_NUM_THREADS unset); null otherwise.
    using SetThreads = void (*)(int);
    SetThreads setThreads = nullptr;
    Dgemm dgemm = nullptr;
    Dtrsm dtrsm = nullptr;
    Dtrtri dtrtri = nullptr;
    Dgetrf dgetrf = nullptr;
    Dgetrs dgetrs = nullptr;
    Dlaswp dlaswp = nullptr;
    bool available() const { return dgemm != nullptr && dtrsm != nullptr && dtrtri != nullptr; }
    bool luAvailable() const {
        return available() && dgetrf != nullptr && dgetrs != nullptr && dlaswp != nullptr;
    }
};

// Loaded once per process.
const BlasRoutines& blasRoutines();

} // namespace kirvo::detail
