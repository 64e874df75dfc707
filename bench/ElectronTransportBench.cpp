// Histories per second per core of 1 MeV electrons (condensed history at the default production
// cut and at a 10 keV cut) and of 1 MeV photons in aluminium filling the 10^5-tetrahedron block,
// at 1, 2, 4 and 8 processes of one run (as many as it has), each against, in the same run, the
// CSDA option for the same beam and a plain straight element walk of the same primary lengths,
// and against the same physics with every step taking the near split of the elastic scattering
// (the step policy before the far split, for the gain it gives).
//
// Counters: "histories_per_s_core" the mean rate of the processes that ran (each its own seed,
// as in a transport run); "efficiency" that rate over the same benchmark's rate at 1 process;
// "ratio_csda" and "ratio_walk" the history rate over theirs; "speedup_far_split" the history
// rate over that with the near split everywhere; "history_bytes" the memory one
// history holds in flight (its largest secondary stack and the track being followed);
// "table_bytes" the electron and positron step tables of the material, per process.
// Processes that sit a benchmark out sleep in a non-blocking barrier so they take no core. Times
// are the process's CPU time, so that on a shared machine the time slices other work takes
// count against no one; what the processes share (memory bandwidth, caches) still shows.
// "wall_efficiency" is the same ratio in wall-clock time, for a machine that is otherwise idle.
//
//   mpirun -np 8 bench/bench_electron_transport
#include <benchmark/benchmark.h>
#include <mpi.h>

#include <chrono>
#include <ctime>
#include <limits>
#include <map>
#include <sstream>
#include <thread>

#include "BenchMpiMain.h"
#include "TetBlock.h"
#include "numerics/SpatialTree.h"
#include "numerics/TreeState.h"
#include "radiation/RadiationState.h"
#include "radiation/engine/BuiltinEngine.h"
#include "run/RunState.h"

using namespace kirvo;

namespace {

constexpr int iterations = 3;

struct EndRecorder : TransportObserver {
    std::vector<std::array<double, 3>> vertices;
    std::vector<double> lengths;
    void PostUserTrackingAction(const TrackEndView& t) override {
        if (t.trackId == 1) {
            vertices.push_back(t.vertex);
            lengths.push_back(std::max(t.position[2] - t.vertex[2], 0.0));
        }
    }
};

void loadBlock() {
    static bool loaded = false;
    if (loaded) {
        return;
    }
    test::loadTreeInputs(test::makeTetBlock(26, 0.1, 42)); // 105456 tetrahedra, 1 m
    treeMaxDepth = 8;
    build_element_tree(false);
    loaded = true;
}

// Straight walk along +z over the given length (mm) through the elements.
long walk(std::array<double, 3> p, double length) {
    const double zEnd = p[2] + length;
    int e = find_element(elementTree.get(), p[0] * 1e-3, p[1] * 1e-3, p[2] * 1e-3);
    long crossed = 0;
    while (e >= 0 && p[2] < zEnd) {
        double t = std::numeric_limits<double>::infinity();
        for (const auto& f : elementFacePlanes[static_cast<std::size_t>(e)]) {
            if (f[2] > 0.0) {
                t = std::min(t, ((f[3] - p[0] * 1e-3) * f[0] + (f[4] - p[1] * 1e-3) * f[1] +
                                 (f[5] - p[2] * 1e-3) * f[2]) / f[2]);
            }
        }
        p[2] += (std::max(t, 0.0) + 1e-9) * 1000.0;
        const int next = find_element(elementTree.get(), p[0] * 1e-3, p[1] * 1e-3, p[2] * 1e-3);
        e = next == e ? -1 : next;
        ++crossed;
    }
    return crossed;
}

void setUp(BuiltinEngine& engine, const char* particle, const std::string& physics) {
    GdmlModel model;
    TransportMaterial al;
    CommonMaterial("G4_Al", al);
    model.materials.push_back(al);
    model.volumes.push_back({"Absorber", "G4_Al", 0, 1});
    engine.SetGeometry(model, std::vector<int>(elementFacePlanes.size(), 1));
    engine.SetSeed(static_cast<std::uint64_t>(worldRank) + 1);
    if (!physics.empty()) {
        engine.Apply("/testem/phys/addPhysics " + physics);
    }
    for (const std::string& c : {std::string("/gps/particle ") + particle, std::string("/gps/pos/type Plane"),
                                std::string("/gps/pos/shape Square"),
                                std::string("/gps/pos/centre 500 500 300 mm"),
                                std::string("/gps/pos/halfx 200 mm"), std::string("/gps/pos/halfy 200 mm"),
                                std::string("/gps/direction 0 0 1"), std::string("/gps/energy 1 MeV")}) {
        engine.Apply(c);
    }
}

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Every process waits here until all have arrived, asleep rather than polling the core away.
void sleepingBarrier() {
    MPI_Request request = MPI_REQUEST_NULL;
    MPI_Ibarrier(MPI_COMM_WORLD, &request);
    int done = 0;
    for (;;) {
        MPI_Test(&request, &done, MPI_STATUS_IGNORE);
        if (done != 0) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Rate at 1 process by benchmark, for the efficiency of the larger counts.
std::map<std::string, double>& singleRates() {
    static std::map<std::string, double> rates;
    return rates;
}

// histories: per process and iteration; cut in mm; processes: how many run.
void run(benchmark::State& state, const char* particle, long long histories, double cut,
         int processes, const std::string& key) {
    loadBlock();
    const double saved = defaultProductionCut;
    defaultProductionCut = cut;
    const bool active = worldRank < processes;
    BuiltinEngine full(bench::benchLog());
    setUp(full, particle, "");
    BuiltinEngine csda(bench::benchLog());
    setUp(csda, particle, "csda");
    BuiltinEngine nearSplit(bench::benchLog());
    setUp(nearSplit, particle, "");
    nearSplit.SetDeepSteps(false);
    EndRecorder rec;
    full.AddObserver(&rec);
    // Seconds of the full physics, the CSDA option, the walk and the near split on this process.
    std::array<double, 4> seconds{};
    double wall = 0.0;
    for (auto _ : state) {
        MPI_Barrier(MPI_COMM_WORLD);
        if (active) {
            rec.vertices.clear();
            rec.lengths.clear();
            const double t0 = cpuSeconds();
            const auto w0 = std::chrono::steady_clock::now();
            full.BeamOn(histories);
            wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
            const double t1 = cpuSeconds();
            csda.BeamOn(histories);
            const double t2 = cpuSeconds();
            long crossed = 0;
            for (std::size_t i = 0; i < rec.vertices.size(); ++i) {
                crossed += walk(rec.vertices[i], rec.lengths[i]);
            }
            benchmark::DoNotOptimize(crossed);
            const double t3 = cpuSeconds();
            nearSplit.BeamOn(histories);
            const double t4 = cpuSeconds();
            seconds[0] += t1 - t0;
            seconds[1] += t2 - t1;
            seconds[2] += t3 - t2;
            seconds[3] += t4 - t3;
        }
        sleepingBarrier();
    }
    defaultProductionCut = saved;
    // Per process: its history rate and ratios; summed over the processes that ran.
    const double n = static_cast<double>(histories) * static_cast<double>(state.iterations());
    std::array<double, 5> mine{};
    if (active) {
        mine = {n / seconds[0], seconds[1] / seconds[0], seconds[2] / seconds[0], n / wall,
                seconds[3] / seconds[0]};
    }
    std::array<double, 5> sum{};
    MPI_Allreduce(mine.data(), sum.data(), 5, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    double bytes = active ? static_cast<double>(full.historyBytes()) : 0.0;
    double largest = 0.0;
    MPI_Allreduce(&bytes, &largest, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    const double rate = sum[0] / processes;
    const double wallRate = sum[3] / processes;
    if (processes == 1) {
        singleRates()[key] = rate;
        singleRates()[key + "/wall"] = wallRate;
    }
    const auto single = singleRates().find(key);
    const auto singleWall = singleRates().find(key + "/wall");
    state.counters["processes"] = processes;
    state.counters["histories_per_s_core"] = rate;
    if (single != singleRates().end() && single->second > 0.0) {
        state.counters["efficiency"] = rate / single->second;
        state.counters["wall_efficiency"] = wallRate / singleWall->second;
    }
    state.counters["ratio_csda"] = sum[1] / processes;
    state.counters["ratio_walk"] = sum[2] / processes;
    state.counters["speedup_far_split"] = sum[4] / processes;
    state.counters["history_bytes"] = largest;
    state.counters["table_bytes"] = static_cast<double>(full.electronTableBytes());
}

void registerAll() {
    struct Case {
        const char* name;
        const char* particle;
        long long histories;
        double cut; // mm
    };
    // Cuts: 0.1 um (the default), 1.3 um (about 10 keV in aluminium).
    const std::vector<Case> cases = {{"BM_Electrons/default_cut", "e-", 200, 1e-4},
                                     {"BM_Electrons/10keV_cut", "e-", 1000, 1.3e-3},
                                     {"BM_Photons/default_cut", "gamma", 200, 1e-4}};
    for (const Case& c : cases) {
        for (int p : {1, 2, 4, 8}) {
            if (p > worldSize) {
                continue;
            }
            const std::string key = c.name;
            benchmark::RegisterBenchmark((key + "/processes:" + std::to_string(p)).c_str(),
                                         [c, p, key](benchmark::State& s) {
                                             run(s, c.particle, c.histories, c.cut, p, key);
                                         })
                ->Iterations(iterations)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    return bench::runBenchmarks(argc, argv, "electron_transport", registerAll, true);
}
