// Element current of one Maxwellian and one Kappa electron environment with secondary and
// backscatter yields, as the element-flux evaluation combines them, over 1000 elements at
// potentials from -2 kV to +50 V. Times the yield grid rebuilt on every call (the reference)
// and the grid whose unscaled part is kept between calls, in the same run; the two give the
// same bits (checked on every pass). Reports ns per element and environment and the ratio.
#include "model/MaterialTable.h"
#include "run/RunState.h"
#include "surface/CurrentKernels.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <vector>

using namespace kirvo;

namespace {

SurfaceMaterial polyimide() {
    SurfaceMaterial m;
    m.name = "Polyimide";
    m.thickness = 1.27e-4;
    m.atomicNumber = 5.0;
    m.deltaMax = 2.1;
    m.eMax = 0.15;
    m.range1 = 71.5;
    m.exponent1 = 0.6;
    m.range2 = 312.0;
    m.exponent2 = 1.77;
    m.density = 1420.0;
    FitSEYCurve(m);
    return m;
}

std::vector<EnvironmentSpecies> environments() {
    EnvironmentSpecies maxwell;
    maxwell.density = 1e6;
    maxwell.temperature = 1e3;
    maxwell.species = 1;
    maxwell.massMultiplier = 1.0;
    maxwell.rezediMultiplier = 1.0;
    maxwell.kind = EnvironmentKind::General;
    EnvironmentSpecies kappa = maxwell;
    kappa.density = 3e5;
    kappa.temperature = 1e4;
    kappa.kappa = 3.0;
    return {maxwell, kappa};
}

// The net current of the environments at x: (1 - backscatter) J(x) - secondary J(x).
double elementCurrent(YieldGrid& grid, const std::vector<EnvironmentSpecies>& envs,
                      const SurfaceMaterial& m, double x) {
    double total = 0.0;
    for (const auto& env : envs) {
        double j = 0.0;
        double bs = 0.0;
        double sey = 0.0;
        if (env.Kappa(0.0) >= 1.0) {
            j = KappaCurrent(0.0, x, env);
            bs = KappaBackscatterYield(grid, 0.0, env, m, x);
            sey = KappaSecondaryYield(grid, 0.0, env, m, x, &SEY_base_form1);
        } else {
            j = MaxwellCurrent(0.0, x, env);
            bs = MaxwellBackscatterYield(grid, 0.0, env, m, x);
            sey = MaxwellSecondaryYield(grid, 0.0, env, m, x, &SEY_base_form1);
        }
        total += (1.0 - bs) * j - sey * j;
    }
    return total;
}

void BM_ElementCurrents(benchmark::State& state) {
    std::ostringstream quiet;
    logStream = &quiet;
    const SurfaceMaterial m = polyimide();
    const auto envs = environments();
    std::vector<double> potentials(1000);
    for (std::size_t i = 0; i < potentials.size(); ++i) {
        potentials[i] = -2000.0 + 2050.0 * static_cast<double>(i) / 999.0;
    }
    YieldGrid rebuilt;
    YieldGrid kept;
    kept.keepBase = true;
    std::vector<double> a(potentials.size());
    std::vector<double> b(potentials.size());
    double reference = 0.0;
    double fast = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < potentials.size(); ++i) {
            a[i] = elementCurrent(rebuilt, envs, m, potentials[i]);
        }
        const auto t1 = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < potentials.size(); ++i) {
            b[i] = elementCurrent(kept, envs, m, potentials[i]);
        }
        const auto t2 = std::chrono::steady_clock::now();
        reference += std::chrono::duration<double>(t1 - t0).count();
        fast += std::chrono::duration<double>(t2 - t1).count();
        if (a != b) {
            std::cerr << "precomputed grid changed the element currents" << std::endl;
            std::abort();
        }
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
    }
    const double evaluations = static_cast<double>(state.iterations()) *
                               static_cast<double>(potentials.size() * envs.size());
    state.counters["ns_per_element_env_rebuilt"] = 1e9 * reference / evaluations;
    state.counters["ns_per_element_env_kept"] = 1e9 * fast / evaluations;
    state.counters["ratio_rebuilt_to_kept"] = reference / fast;
}

} // namespace

BENCHMARK(BM_ElementCurrents)->Unit(benchmark::kMillisecond)->MinTime(0.5);

BENCHMARK_MAIN();
