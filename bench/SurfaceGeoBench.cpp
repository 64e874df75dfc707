// The GEO example (cases/geo_charging: 300 triangles, 82 steps through sunlight and eclipse)
// run twice through the driver on the processes of the run: with the yields of each step
// shared across the elements and their Maxwellian integrals read from the yield-law tables
// (the program), and with every yield of every element evaluated afresh through the laws, the
// secondary law written with one power per term (the evaluation before the yields were
// shared). Reports microseconds per element-step of the steps (set-up excluded)
// for both and their ratio, and the largest difference of the final element potentials.
//
//   mpirun -np N build/bench/bench_surface_geo
#include "bench/BenchMpiMain.h"
#include "radiation/G4Control.h"
#include "run/RunState.h"
#include "surface/SurfacePotentials.h"
#include "surface/SurfaceState.h"
#include "tests/surface/YieldLawsByPowers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <unistd.h>
#include <vector>

using namespace kirvo;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Form 1 of the secondary yield with a power per term, as the law was evaluated before.
using test::form1ByPowers;

struct RunOutcome {
    double stepSeconds = 0.0;
    int elements = 0;
    std::vector<double> potentials;
};

RunOutcome runOnce(bool shared) {
    bench::benchLog().str("");
    G4Control g;
    RunOutcome out;
    if (!g.SurfaceInit()) {
        return out;
    }
    SurfacePotentials& w = *g.wholeVehicleSurface;
    w.shareYields = shared;
    if (!shared && w.seyForm == &SEY_base_form1) {
        w.seyForm = &form1ByPowers;
    }
    MPI_Barrier(MPI_COMM_WORLD);
    const auto t0 = Clock::now();
    g.SurfaceFinishSteps();
    MPI_Barrier(MPI_COMM_WORLD);
    out.stepSeconds = seconds(t0, Clock::now());
    out.elements = static_cast<int>(w.elements.size());
    out.potentials = w.allPotentials;
    g.SurfaceExit();
    return out;
}

void BM_GeoSurfaceSteps(benchmark::State& state) {
    femRezediOn = false;
    surfaceChargingOn = true;
    char folder[] = "/tmp/kirvo_bench_surface_geoXXXXXX";
    int made = worldRank == rootRank && ::mkdtemp(folder) != nullptr ? 1 : 0;
    MPI_Bcast(&made, 1, MPI_INT, 0, MPI_COMM_WORLD);
    MPI_Bcast(folder, sizeof folder, MPI_CHAR, 0, MPI_COMM_WORLD);
    if (made == 0) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::filesystem::path previous = std::filesystem::current_path();
    if (worldRank == rootRank) {
        for (const auto& entry :
             std::filesystem::directory_iterator(KIRVO_SOURCE_DIR "/cases/geo_charging")) {
            std::filesystem::copy(entry.path(), std::filesystem::path(folder) /
                                                    entry.path().filename());
        }
    }
    MPI_Barrier(MPI_COMM_WORLD);
    std::filesystem::current_path(folder);
    constexpr int steps = 82;
    for (auto _ : state) {
        const RunOutcome ours = runOnce(true);
        const RunOutcome direct = runOnce(false);
        if (ours.elements == 0 || direct.elements == 0) {
            state.SkipWithError("surface set-up failed");
            break;
        }
        double difference = 0.0;
        double largest = 0.0;
        for (std::size_t k = 0; k < ours.potentials.size() && k < direct.potentials.size(); ++k) {
            difference = std::max(difference, std::fabs(ours.potentials[k] - direct.potentials[k]));
            largest = std::max(largest, std::fabs(direct.potentials[k]));
        }
        state.SetIterationTime(ours.stepSeconds + direct.stepSeconds);
        const double perElementStep = 1e6 / (static_cast<double>(ours.elements) * steps);
        if (worldRank == rootRank) {
            state.counters["H"] = ours.elements;
            state.counters["processes"] = worldSize;
            state.counters["ours_us_per_element_step"] = ours.stepSeconds * perElementStep;
            state.counters["direct_us_per_element_step"] = direct.stepSeconds * perElementStep;
            state.counters["direct_over_ours"] = direct.stepSeconds / ours.stepSeconds;
            state.counters["end_potential_max_difference_V"] = difference;
            state.counters["end_potential_max_V"] = largest;
        }
    }
    std::filesystem::current_path(previous);
    MPI_Barrier(MPI_COMM_WORLD);
    if (worldRank == rootRank) {
        std::filesystem::remove_all(folder);
    }
}

BENCHMARK(BM_GeoSurfaceSteps)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    return kirvo::bench::runBenchmarks(
        argc, argv, "surface_geo",
        [] {
            static std::ostringstream console;
            kirvo::consoleStream = &console;
        },
        true);
}
