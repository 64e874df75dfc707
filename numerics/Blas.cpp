#include "numerics/Blas.h"

#include <dlfcn.h>

#include <cstdlib>
#include <initializer_list>

namespace kirvo::detail {

namespace {

BlasRoutines load() {
    BlasRoutines r;
    const bool userThreads = std::getenv("OPENBLAS_NUM_THREADS") != nullptr;
    if (!userThreads) {
        ::setenv("OPENBLAS_NUM_THREADS", "1", 0);
    }
    void* lib = nullptr;
    for (const char* name : {"libopenblas.so.0", "libopenblas.so"}) {
        lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (lib != nullptr) {
            break;
        }
    }
    if (lib == nullptr) {
        return r;
    }
    // Already loaded by someone else with its own thread count: keep to one thread here too.
    using SetThreads = void (*)(int);
    if (!userThreads) {
        if (auto set = reinterpret_cast<SetThreads>(::dlsym(lib, "openblas_set_num_threads"))) {
            set(1);
            r.setThreads = set;
        }
    }
    r.dgemm = reinterpret_cast<BlasRoutines::Dgemm>(::dlsym(lib, "cblas_dgemm"));
    r.dtrsm = reinterpret_cast<BlasRoutines::Dtrsm>(::dlsym(lib, "cblas_dtrsm"));
    r.dtrtri = reinterpret_cast<BlasRoutines::Dtrtri>(::dlsym(lib, "dtrtri_"));
    r.dgetrf = reinterpret_cast<BlasRoutines::Dgetrf>(::dlsym(lib, "dgetrf_"));
    r.dgetrs = reinterpret_cast<BlasRoutines::Dgetrs>(::dlsym(lib, "dgetrs_"));
    r.dlaswp = reinterpret_cast<BlasRoutines::Dlaswp>(::dlsym(lib, "dlaswp_"));
    return r;
}

} // namespace

const BlasRoutines& blasRoutines() {
    static const BlasRoutines routines = load();
    return routines;
}

} // namespace kirvo::detail
