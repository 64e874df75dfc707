// One surface step (the currents of every element and the explicit advance) on a sphere of
// 5120 Kapton triangles in a Maxwellian electron, a Maxwellian proton and a Kappa electron
// environment. Reports the time per element and environment of the step, and the ratio of the
// program's element-flux evaluation to a reference loop written here that calls the same
// kernels with one yield grid built once and kept (the two agree within the 1e-8 of the yield
// tables the program's kept yields read, checked on every pass). Run at one process.
#include "model/MaterialTable.h"
#include "run/RunState.h"
#include "surface/CurrentKernels.h"
#include "surface/SurfacePotentials.h"
#include "surface/SurfaceState.h"
#include "tests/fixtures/SurfaceFixtures.h"
#include "tests/surface/SurfaceTestSupport.h"

#include "bench/BenchMpiMain.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <vector>

using namespace kirvo;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

EnvironmentSpecies species(double n, double t, int code, double kappa) {
    EnvironmentSpecies s;
    s.density = n;
    s.temperature = t;
    s.species = code;
    s.massMultiplier = 1.0;
    s.rezediMultiplier = 1.0;
    s.kappa = kappa;
    s.kind = EnvironmentKind::General;
    return s;
}

SurfaceMaterial kapton() {
    SurfaceMaterial m = test::dielectricMaterial(3.5, 1.27e-4, 1e16);
    m.bulkConductivity = 1e-16;
    m.atomicNumber = 5.0;
    m.deltaMax = 2.1;
    m.eMax = 0.15;
    m.range1 = 71.5;
    m.exponent1 = 0.6;
    m.range2 = 312.0;
    m.exponent2 = 1.77;
    m.protonYield = 0.455;
    m.protonMax = 140.0;
    m.photoemission = 2e-5;
    m.density = 1420.0;
    FitSEYCurve(m);
    return m;
}

// The element flux in the dark without a field limit, as the program combines the kernels.
double referenceFlux(YieldGrid& grid, const std::vector<EnvironmentSpecies>& envs,
                     const SurfaceMaterial& m, SEYForm form, double v) {
    double result = 0.0;
    for (const EnvironmentSpecies& env : envs) {
        if (env.Kappa(0.0) >= 1.0) {
            const double g = KappaCurrent(0.0, v, env);
            const double s = KappaSecondaryYield(grid, 0.0, env, m, v, form);
            const double y = KappaProtonYield(grid, 0.0, env, m, v);
            const double b = KappaBackscatterYield(grid, 0.0, env, m, v);
            result += (-s - y) * g + (1.0 - b) * g;
        } else {
            const double g = MaxwellCurrent(0.0, v, env);
            const double s = MaxwellSecondaryYield(grid, 0.0, env, m, v, form);
            const double y = MaxwellProtonYield(grid, 0.0, env, m, v);
            const double b = MaxwellBackscatterYield(grid, 0.0, env, m, v);
            result += (-s - y) * g + (1.0 - b) * g;
        }
    }
    return result;
}

void BM_SurfaceStep(benchmark::State& state) {
    const int savedOrder = nearestNeighborOrder;
    nearestNeighborOrder = 1; // sparse J: a full matrix of 5120 rows is not this step's cost
    sharedSurfaceMatrix = false;
    eFieldRezediLimit = false;
    stabilityLevel = 1;
    const test::SurfaceMesh mesh = test::icosphere(4, 1.0);
    const std::size_t h = mesh.elements.size();
    test::SurfaceCase c(mesh, {kapton(), test::conductorMaterial()},
                        std::vector<int>(h, 0));
    // A tenth of the elements are conductors, so the ground row has members.
    for (std::size_t e = 0; e < h; e += 10) {
        c.materialPointers[e] = &c.materials[1];
    }
    SurfacePotentials& s = *c.object;
    s.DetermineCapacitance();
    s.CreateMatrices();
    s.RenumberElements();
    s.environments = {species(1e6, 1e3, 1, 0.0), species(1e6, 1e3, 2, 0.0),
                      species(3e5, 1e4, 1, 3.0)};
    s.seyForm = &SEY_base_form1;
    s.illumination.periodIntensity = {1.0};
    s.elementLength.assign(h, 0.5);
    s.fieldLength.assign(h, 0.5);
    s.allPotentials.assign(h, 0.0);
    const std::size_t n = static_cast<std::size_t>(s.dielectricElementCount);
    for (std::size_t i = 0; i < n; ++i) {
        s.capacitanceDiagonal[i] = 3.5 * 8.854e-12 / 1.27e-4;
    }
    s.capacitanceDiagonal[n] = 1e-9;
    for (std::size_t e = 0; e < s.dielectricRecords.size(); ++e) {
        const double z = s.dielectricRecords[e].normal[2];
        s.dielectricRecords[e].illumination = z < 0.0 ? z : 1e-6; // lit from +z
    }

    // Potentials from -2 kV to +20 V for the flux comparison.
    std::vector<double> potentials(n);
    for (std::size_t i = 0; i < n; ++i) {
        potentials[i] = -2000.0 + 2020.0 * static_cast<double>(i) / static_cast<double>(n);
    }
    YieldGrid kept;
    kept.keepBase = true;
    const SurfaceElementRecord dark = [&] {
        SurfaceElementRecord r = s.dielectricRecords[0];
        r.illumination = 1e-6;
        return r;
    }();
    std::vector<double> programFlux(n);
    std::vector<double> reference(n);
    double stepTime = 0.0;
    double programTime = 0.0;
    double referenceTime = 0.0;
    for (auto _ : state) {
        s.potentials.assign(n + 1, 0.0);
        s.potentialsBack1 = s.potentialsBack2 = s.potentialsBack3 = s.potentials;
        s.allPotentials.assign(h, 0.0);
        const auto t0 = Clock::now();
        s.ComputeCurrents();
        double dt = 1e-3;
        int index = 0;
        s.AdvanceShared(dt, index);
        const auto t1 = Clock::now();
        s.contextNormalField = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            programFlux[i] = s.ElementFlux(potentials[i], *s.dielectricMaterials[0], dark);
        }
        const auto t2 = Clock::now();
        for (std::size_t i = 0; i < n; ++i) {
            reference[i] =
                referenceFlux(kept, s.environments, *s.dielectricMaterials[0], s.seyForm,
                              potentials[i]);
        }
        const auto t3 = Clock::now();
        stepTime += seconds(t0, t1);
        programTime += seconds(t1, t2);
        referenceTime += seconds(t2, t3);
        for (std::size_t i = 0; i < n; ++i) {
            if (std::fabs(programFlux[i] - reference[i]) >
                1e-8 * std::fabs(reference[i]) + 1e-300) {
                std::cerr << "element flux " << i << ": " << programFlux[i] << " against "
                          << reference[i] << std::endl;
                std::abort();
            }
        }
        benchmark::DoNotOptimize(s.potentials.data());
        benchmark::DoNotOptimize(reference.data());
    }
    const double iterations = static_cast<double>(state.iterations());
    const double perElementSpecies = static_cast<double>(h * s.environments.size());
    state.counters["H"] = static_cast<double>(h);
    state.counters["step_ns_per_element_species"] = 1e9 * stepTime / iterations / perElementSpecies;
    state.counters["flux_ns_per_element_species"] =
        1e9 * programTime / iterations / static_cast<double>(n * s.environments.size());
    state.counters["reference_ns_per_element_species"] =
        1e9 * referenceTime / iterations / static_cast<double>(n * s.environments.size());
    state.counters["ratio_program_to_reference"] = programTime / referenceTime;
    nearestNeighborOrder = savedOrder;
}

BENCHMARK(BM_SurfaceStep)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv) {
    return bench::runBenchmarks(argc, argv, "surface_step");
}
