// Entries per second written into local and into host-shared rows, for the 27-point stencil
// of a cube of side 100 (10^6 rows, about 2.6e7 entries): a first fill (every entry new) and
// a refill of the same pattern (every entry present), as the field steppers re-assemble.
#include "bench/BenchMpiMain.h"
#include "numerics/NumericsState.h"
#include "numerics/SparseMatrix.h"

#include <boost/interprocess/shared_memory_object.hpp>

#include <cstdint>

using namespace kirvo;

namespace {

std::int64_t assembleStencil(SparseMatrix& m, int side, double scale) {
    std::int64_t entries = 0;
    for (int z = 0; z < side; ++z) {
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const int row = (z * side + y) * side + x;
                for (int dz = -1; dz <= 1; ++dz) {
                    for (int dy = -1; dy <= 1; ++dy) {
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int xx = x + dx, yy = y + dy, zz = z + dz;
                            if (xx < 0 || yy < 0 || zz < 0 || xx >= side || yy >= side ||
                                zz >= side) {
                                continue;
                            }
                            const int col = (zz * side + yy) * side + xx;
                            m.Set(row, col, row == col ? 26.0 * scale : -scale);
                            ++entries;
                        }
                    }
                }
            }
        }
    }
    return entries;
}

void freshSharedNumbering() {
    boost::interprocess::shared_memory_object::remove(sharedMemoryNames().csrMem(1).c_str());
    sharedMatrixCount = 0;
}

void BM_Assembly(benchmark::State& state) {
    const bool local = state.range(0) != 0;
    const bool refill = state.range(1) != 0;
    const int side = static_cast<int>(state.range(2));
    std::int64_t entries = 0;
    for (auto _ : state) {
        state.PauseTiming();
        freshSharedNumbering();
        SparseMatrix m(side * side * side, local);
        if (refill) {
            assembleStencil(m, side, 1.0);
        }
        state.ResumeTiming();
        entries += assembleStencil(m, side, 2.0);
        benchmark::DoNotOptimize(m.n);
        state.PauseTiming();
        m.Release();
        state.ResumeTiming();
    }
    state.counters["entries_per_s"] =
        benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsRate);
    state.SetLabel(std::string(local ? "local" : "shared") + (refill ? " refill" : " fill"));
}

} // namespace

BENCHMARK(BM_Assembly)
    ->ArgsProduct({{1, 0}, {0, 1}, {100}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

int main(int argc, char** argv) {
    return bench::runBenchmarks(argc, argv, "sparse");
}
