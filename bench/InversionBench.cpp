// Dense inversion of n = 1000, 2000, 4000 on one matrix process against LAPACK dgetrf + dgetri
// on OpenBLAS, both on one thread, timed in the same run; the ratio is ours / LAPACK. The plain
// loops of the method itself (the path taken without OpenBLAS) are timed at n = 1000.
#include "bench/BenchMpiMain.h"
#include "numerics/DenseInverseKernels.h"
#include "numerics/ParallelShare.h"

#include <lapacke.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

extern "C" void openblas_set_num_threads(int);

using namespace kirvo;

namespace {

using Clock = std::chrono::steady_clock;

DenseMatrix randomMatrix(int n) {
    std::mt19937 gen(static_cast<unsigned>(n));
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    DenseMatrix a(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n)));
    for (int i = 0; i < n; ++i) {
        for (double& v : a[static_cast<std::size_t>(i)]) {
            v = u(gen);
        }
        a[static_cast<std::size_t>(i)][static_cast<std::size_t>(i)] += std::sqrt(n);
    }
    return a;
}

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

void BM_InvertDense(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool plain = state.range(1) != 0;
    const DenseMatrix a = randomMatrix(n);
    ParallelShare share;
    share.rowCount = n;
    share.sharedLength = n;
    share.PartitionOwnersSurf();
    double ours = 0.0, lapack = 0.0, difference = 0.0;
    for (auto _ : state) {
        detail::denseInversionUsesBlas = !plain;
        auto t0 = Clock::now();
        const DenseMatrix inv = share.InvertMatrixDense(a);
        auto t1 = Clock::now();
        detail::denseInversionUsesBlas = true;
        std::vector<double> m(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            std::copy(a[static_cast<std::size_t>(i)].begin(), a[static_cast<std::size_t>(i)].end(),
                      m.begin() + static_cast<std::ptrdiff_t>(i) * n);
        }
        std::vector<lapack_int> pivots(static_cast<std::size_t>(n));
        auto t2 = Clock::now();
        LAPACKE_dgetrf(LAPACK_ROW_MAJOR, n, n, m.data(), n, pivots.data());
        LAPACKE_dgetri(LAPACK_ROW_MAJOR, n, m.data(), n, pivots.data());
        auto t3 = Clock::now();
        ours += seconds(t0, t1);
        lapack += seconds(t2, t3);
        difference = 0.0;
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                difference = std::max(
                    difference,
                    std::abs(inv[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] -
                             m[static_cast<std::size_t>(i) * n + j]));
            }
        }
        state.SetIterationTime(seconds(t0, t1));
    }
    const double count = static_cast<double>(state.iterations());
    state.counters["ours_s"] = ours / count;
    state.counters["lapack_s"] = lapack / count;
    state.counters["ratio"] = ours / lapack;
    state.counters["max_difference"] = difference;
    state.SetLabel(plain ? "plain loops" : "blocked kernels");
}

BENCHMARK(BM_InvertDense)
    ->Args({1000, 0})
    ->Args({2000, 0})
    ->Args({4000, 0})
    ->Args({1000, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Both sides once before timing, so neither pays the libraries' first-call set-up.
void warmUp() {
    const int n = 300;
    ParallelShare share;
    share.rowCount = n;
    share.PartitionOwnersSurf();
    const DenseMatrix a = randomMatrix(n);
    benchmark::DoNotOptimize(share.InvertMatrixDense(a).size());
    std::vector<double> m(static_cast<std::size_t>(n) * n, 0.0);
    std::vector<lapack_int> pivots(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        m[static_cast<std::size_t>(i) * n + i] = 1.0;
    }
    LAPACKE_dgetrf(LAPACK_ROW_MAJOR, n, n, m.data(), n, pivots.data());
    LAPACKE_dgetri(LAPACK_ROW_MAJOR, n, m.data(), n, pivots.data());
}

} // namespace

int main(int argc, char** argv) {
    openblas_set_num_threads(1);
    return bench::runBenchmarks(argc, argv, "inversion", warmUp);
}
