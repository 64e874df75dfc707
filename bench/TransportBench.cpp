// Tracks per second of 10 MeV protons through the 10^5-tetrahedron block (1 m of air, so a
// track crosses the whole block), against a plain straight-line walk of the same tracks through
// the elements (find_element at each element exit, no physics) timed in the same run.
// "ratio" is the engine's rate over the walk's; the engine is expected to keep at least half.
#include <benchmark/benchmark.h>

#include <chrono>
#include <limits>
#include <sstream>

#include "TetBlock.h"
#include "numerics/SpatialTree.h"
#include "numerics/TreeState.h"
#include "radiation/engine/BuiltinEngine.h"
#include "run/RunState.h"

using namespace kirvo;

namespace {

std::ostringstream benchLog;

struct VertexRecorder : TransportObserver {
    std::vector<std::array<double, 3>> vertices;
    std::vector<std::array<double, 3>> directions;
    std::vector<std::array<double, 3>> ends;
    void PostUserTrackingAction(const TrackEndView& t) override {
        vertices.push_back(t.vertex);
        ends.push_back(t.position);
    }
};

void loadBlock() {
    static bool loaded = false;
    if (loaded) {
        return;
    }
    logStream = &benchLog;
    test::loadTreeInputs(test::makeTetBlock(26, 0.1, 42)); // 105456 tetrahedra, 1 m
    treeMaxDepth = 8;
    build_element_tree(false);
    loaded = true;
}

// Straight walk from p (mm) along +z until the track leaves the mesh; returns elements crossed.
long walk(std::array<double, 3> p) {
    const std::array<double, 3> d = {0.0, 0.0, 1.0};
    int e = find_element(elementTree.get(), p[0] * 1e-3, p[1] * 1e-3, p[2] * 1e-3);
    long crossed = 0;
    while (e >= 0) {
        double t = std::numeric_limits<double>::infinity();
        for (const auto& f : elementFacePlanes[static_cast<std::size_t>(e)]) {
            const double denom = f[0] * d[0] + f[1] * d[1] + f[2] * d[2];
            if (denom > 0.0) {
                const double s = ((f[3] - p[0] * 1e-3) * f[0] + (f[4] - p[1] * 1e-3) * f[1] +
                                  (f[5] - p[2] * 1e-3) * f[2]) /
                                 denom;
                t = std::min(t, s);
            }
        }
        p[2] += (std::max(t, 0.0) + 1e-9) * 1000.0;
        const int next = find_element(elementTree.get(), p[0] * 1e-3, p[1] * 1e-3, p[2] * 1e-3);
        e = next == e ? -1 : next;
        ++crossed;
    }
    return crossed;
}

void BM_ProtonTracks(benchmark::State& state) {
    loadBlock();
    BuiltinEngine engine(benchLog);
    GdmlModel model;
    TransportMaterial air;
    CommonMaterial("G4_AIR", air);
    model.materials.push_back(air);
    model.volumes.push_back({"Absorber", "G4_AIR", 0, 1});
    engine.SetGeometry(model, std::vector<int>(elementFacePlanes.size(), 1));
    for (const char* c : {"/gps/particle proton", "/gps/pos/type Plane", "/gps/pos/shape Square",
                          "/gps/pos/centre 500 500 0.001 mm", "/gps/pos/halfx 400 mm",
                          "/gps/direction 0 0 1", "/gps/energy 10 MeV"}) {
        engine.Apply(c);
    }
    VertexRecorder rec;
    engine.AddObserver(&rec);
    const long long tracks = state.range(0);
    double engineSeconds = 0.0;
    double walkSeconds = 0.0;
    long crossed = 0;
    for (auto _ : state) {
        rec.vertices.clear();
        const auto t0 = std::chrono::steady_clock::now();
        engine.BeamOn(tracks);
        const auto t1 = std::chrono::steady_clock::now();
        for (const auto& v : rec.vertices) {
            crossed += walk(v);
        }
        const auto t2 = std::chrono::steady_clock::now();
        engineSeconds += std::chrono::duration<double>(t1 - t0).count();
        walkSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = static_cast<double>(tracks) * static_cast<double>(state.iterations());
    state.counters["tracks_per_s"] = n / engineSeconds;
    state.counters["walk_tracks_per_s"] = n / walkSeconds;
    state.counters["ratio"] = walkSeconds / engineSeconds;
    state.counters["elements_per_track"] = static_cast<double>(crossed) / n;
}
BENCHMARK(BM_ProtonTracks)->Arg(200)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
