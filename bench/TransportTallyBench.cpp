// The engine with every user action and tally against the bare engine, in the same run:
// 10 MeV protons along a slab of 10 x 10 x 50 hexahedra (5 mm of aluminium), with the flux
// tables on, then also the surface tally over 10^3 surface triangles. "ratio_flux" is the bare
// engine's time over the time with the actions and flux tally (expected at least 0.4);
// "surface_cost" is the time with the surface tally over the time without it (at most 1.5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "BenchMpiMain.h"
#include "model/ModelState.h"
#include "radiation/RadiationState.h"
#include "radiation/SurfaceFluxTarget.h"
#include "radiation/TransportActions.h"
#include "radiation/engine/BuiltinEngine.h"
#include "radiation/engine/GdmlModel.h"
#include "tests/fixtures/MeshFixtures.h"

using namespace kirvo;

namespace {

// 10^3 triangles facing the beam beside it: the charge function is cheap and non-zero and
// the steps move against the normals, so every step runs the triangle test of every element.
class PlaneSurface final : public SurfaceFluxTarget {
public:
    PlaneSurface() {
        for (int i = 0; i < 1000; ++i) {
            const double z = 1e-3 + 1e-6 * i;
            tris_.push_back({Vec3{0.02, 0.0, z}, Vec3{0.021, 0.0, z}, Vec3{0.02, 0.001, z}});
        }
        fields_.assign(2000, 0.0);
    }
    int ElementCount() const override { return 1000; }
    Triangle3 Triangle(int i) const override { return tris_[static_cast<std::size_t>(i)]; }
    Vec3 Normal(int) const override { return {0, 0, -1}; }
    double Area(int) const override { return 5e-7; }
    double NetImpactRezedi(int, double e, double q) const override { return e > 0 ? q : 0.0; }
    double& Field(int i, int f) override { return fields_[static_cast<std::size_t>(2 * i + f)]; }

private:
    std::vector<Triangle3> tris_;
    std::vector<double> fields_;
};

void writeDeck(const std::filesystem::path& dir) {
    auto put = [&](const char* name, const std::string& text) { std::ofstream(dir / name) << text; };
    put("rezedi.call", "");
    put("xyar9138.dat", "settings\n1.0\n1.0\n");
    put("geo_kirvo_int.in", "/gps/particle proton\n/gps/source/intensity 1.0\n");
    put("spectrum.dat",
        "spectrum\n1\nx\nx\n100\nx\nx\n1 200\nx\nx\n1\n#block\n#Protons\n1e-9 0\nx\nx\n10.0 1.0\n");
}

struct Setup {
    std::unique_ptr<BuiltinEngine> engine;
    std::unique_ptr<TALActionInitialization> actions;
};

Setup makeEngine(bool actions) {
    Setup s;
    s.engine = std::make_unique<BuiltinEngine>(bench::benchLog());
    if (actions) {
        s.actions = std::make_unique<TALActionInitialization>(*s.engine, bench::benchLog());
        s.actions->Build();
    }
    GdmlModel model;
    TransportMaterial al;
    CommonMaterial("G4_Al", al);
    model.materials.push_back(al);
    model.volumes.push_back({"Absorber", "G4_Al", 0, 1});
    s.engine->SetGeometry(model, std::vector<int>(transportElements.size(), 1));
    for (const char* c : {"/gps/particle proton", "/gps/pos/type Plane", "/gps/pos/shape Square",
                          "/gps/pos/centre 5 5 -0.1 mm", "/gps/pos/halfx 4 mm", "/gps/direction 0 0 1",
                          "/gps/energy 10 MeV", "/gps/source/intensity 1.0"}) {
        s.engine->Apply(c);
    }
    return s;
}

double seconds(BuiltinEngine& e, long long n) {
    const auto t0 = std::chrono::steady_clock::now();
    e.BeamOn(n);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_TransportTallies(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / ("kirvo_tally_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    writeDeck(dir);
    test::SlabSpec shape;
    shape.lx = shape.ly = 0.01;
    shape.lz = 0.005;
    shape.nx = shape.ny = 10;
    shape.nz = 50;
    const test::MeshFiles mesh = test::hexSlab(shape);
    transportNodes.clear();
    transportElements.clear();
    for (const auto& p : mesh.nodes) {
        transportNodes.push_back({p[0], p[1], p[2]});
    }
    for (const auto& e : mesh.elements) {
        auto row = e.nodes;
        row.push_back(e.body - 1);
        transportElements.push_back(row);
        transportElementAreas[0].push_back(2 * 1e-3 * 1e-4);
        transportElementAreas[1].push_back(2 * 1e-3 * 1e-4);
        transportElementAreas[2].push_back(2 * 1e-3 * 1e-3);
    }
    evaluateFlux = true;
    backgroundFieldOn = false; // both engines run without the field
    transportEnergyBins = {1.0, 5.0};
    Setup tallied = makeEngine(true);
    Setup bare = makeEngine(false);
    PlaneSurface surface;
    const long long n = state.range(0);
    double bareSeconds = 0.0, fluxSeconds = 0.0, surfaceSeconds = 0.0;
    for (auto _ : state) {
        bareSeconds += seconds(*bare.engine, n);
        fluxSourceOn = false;
        surfaceFluxTarget = nullptr;
        fluxSeconds += seconds(*tallied.engine, n);
        fluxSourceOn = true;
        surfaceFluxTarget = &surface;
        surfaceSeconds += seconds(*tallied.engine, n);
    }
    fluxSourceOn = false;
    surfaceFluxTarget = nullptr;
    state.counters["ratio_flux"] = bareSeconds / fluxSeconds;
    state.counters["surface_cost"] = surfaceSeconds / fluxSeconds;
    state.counters["bare_tracks_per_s"] = static_cast<double>(n * state.iterations()) / bareSeconds;
    tallied.actions.reset();
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
}
// Two runs per iteration with the actions, so 200 spectrum runs cover 50 iterations.
BENCHMARK(BM_TransportTallies)->Arg(2000)->Iterations(50)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return bench::runBenchmarks(argc, argv, "tally"); }
