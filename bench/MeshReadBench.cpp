// Mesh set-up on generated meshes of about 10^6 elements: the three readers, the node
// topology with the node maps, and the volume boundaries. The read benchmark also times a plain
// scan of the same files (every line split and its numbers converted) in the same run and
// reports the readers' cost over it ("x_scan").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "run/RunState.h"
#include "tests/fixtures/MeshFixtures.h"

using namespace kirvo;

namespace {

// A stream with no buffer stays in a failed state, so whatever is logged to it is dropped without
// being formatted into a file or terminal.
std::ostream quiet(nullptr);

// Kind 0: 100^3 hexahedra (10^6); kind 1: 55^3 cells of six tetrahedra (998250).
struct GeneratedMesh {
    std::filesystem::path dir;
    std::size_t elements = 0;
    std::size_t nodes = 0;
};

// Generates the mesh of a kind at the first request and hands out the stored entry afterwards, so
// repeated benchmark runs share one set of files. Kind 0 gives hexahedra, any other value
// tetrahedra.
const GeneratedMesh& meshOf(int kind) {
    static std::map<int, GeneratedMesh> made;
    auto it = made.find(kind);
    if (it != made.end()) {
        return it->second;
    }
    test::SlabSpec s;
    s.nx = s.ny = s.nz = kind == 0 ? 100 : 55;
    s.layerBodies.assign(static_cast<std::size_t>(s.nz), 1);
    // The top layer alone is body 2: with 100 layers, 99 belong to body 1 and one to body 2.
    s.layerBodies.back() = 2;
    const test::MeshFiles files = kind == 0 ? test::hexSlab(s) : test::tetSlab(s);
    GeneratedMesh g;
    // The process id keeps simultaneous runs apart. removeMeshes rebuilds this same name, so the
    // two must change together.
    g.dir = std::filesystem::temp_directory_path() /
            ("kirvo_meshread_bench_" + std::to_string(::getpid()) + "_" + std::to_string(kind));
    std::filesystem::create_directories(g.dir);
    files.write(g.dir);
    // Leaves an empty rezedi.call beside the mesh files; the temporary stream closes it at the end
    // of the statement.
    std::ofstream(g.dir / "rezedi.call").flush();
    g.elements = files.elements.size();
    g.nodes = files.nodes.size();
    // References into a std::map survive later insertions, so the one returned here stays valid
    // when the other kind is added.
    return made.emplace(kind, g).first->second;
}

// Tries both kinds whether or not they were generated: a missing directory is no error for
// remove_all, and the error code overload reports failures without throwing.
void removeMeshes() {
    for (int kind : {0, 1}) {
        std::error_code ec;
        std::filesystem::remove_all(
            std::filesystem::temp_directory_path() /
                ("kirvo_meshread_bench_" + std::to_string(::getpid()) + "_" + std::to_string(kind)),
            ec);
    }
}

// Switches the working directory for the lifetime of the object, because the mesh files are opened
// by bare name. The directory belongs to the whole process, not to one thread.
class InDirectory {
public:
    // The old directory is recorded in the initialiser, before the body changes it; the other way
    // round the destructor would return to the mesh directory.
    explicit InDirectory(const std::filesystem::path& dir)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~InDirectory() { std::filesystem::current_path(previous_); }

private:
    std::filesystem::path previous_;
};

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The reference: every line of the three files split and each field converted to a number.
double scanFiles() {
    const auto start = std::chrono::steady_clock::now();
    double sum = 0;
    for (const char* name : {"rezedi.pts", "rezedi.elmt", "rezedi.bnd"}) {
        std::ifstream in(name);
        std::string line;
        while (std::getline(in, line)) {
            const char* p = line.c_str();
            char* end = nullptr;
            // strtod leaves end at p when it converts nothing, which ends the line: "3 1.5" gives
            // two conversions and a third attempt that stops the loop, and an empty line stops at
            // once.
            for (double v = std::strtod(p, &end); end != p; v = std::strtod(p, &end)) {
                sum += v;
                p = end;
            }
        }
    }
    // Marks the sum as used, so the conversions cannot be optimised away.
    benchmark::DoNotOptimize(sum);
    return seconds(start);
}

// Builds a fresh model from the mesh in the current directory, so the caller holds an InDirectory
// on it. The two bodies meshOf assigns, 1 and 2, reappear in the volume definitions.
std::unique_ptr<femRezedi> readModel() {
    auto m = std::make_unique<femRezedi>(-1);
    m->volumeDefinitions = {{1, 1}, {1, 2}};
    m->sourceKinds.resize(1);
    m->fillNodes();
    m->fillElements();
    m->fillBoundary();
    return m;
}

void setCounters(benchmark::State& state, const GeneratedMesh& g) {
    state.counters["elements"] = static_cast<double>(g.elements);
    state.counters["nodes"] = static_cast<double>(g.nodes);
}

void BM_MeshRead(benchmark::State& state) {
    const GeneratedMesh& g = meshOf(static_cast<int>(state.range(0)));
    InDirectory here(g.dir);
    logStream = &quiet;
    // One scan before the loop serves as the yardstick for all the iterations.
    const double scan = scanFiles();
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        // The benchmark's own timer is not readable as a number here, so a second clock collects
        // the seconds that x_scan needs.
        const auto start = std::chrono::steady_clock::now();
        auto m = readModel();
        total += seconds(start);
        ++runs;
        // Destroying a model of this size takes time of its own; it is kept out of the reported
        // time, and total was already updated above.
        state.PauseTiming();
        m.reset();
        state.ResumeTiming();
    }
    setCounters(state, g);
    // Mean read time over scan time: three runs totalling 6 s against a 0.5 s scan give 6 / 3 /
    // 0.5 = 4.
    state.counters["x_scan"] = total / runs / scan;
}

void BM_MeshTopology(benchmark::State& state) {
    const GeneratedMesh& g = meshOf(static_cast<int>(state.range(0)));
    InDirectory here(g.dir);
    logStream = &quiet;
    picOn = state.range(1) != 0;
    for (auto _ : state) {
        // Each iteration gets a newly read model, so the topology is not built on top of an
        // earlier result; the reading stays outside the timing.
        state.PauseTiming();
        auto m = readModel();
        state.ResumeTiming();
        m->NodeNeighbors();
        m->NodeMatForce();
        m->NodeCst();
        m->NodeAreas();
        state.PauseTiming();
        m.reset();
        state.ResumeTiming();
    }
    // picOn is global, so it is switched off again for the benchmarks that run after this one.
    picOn = false;
    setCounters(state, g);
}

void BM_VolumeBoundary(benchmark::State& state) {
    const GeneratedMesh& g = meshOf(static_cast<int>(state.range(0)));
    InDirectory here(g.dir);
    logStream = &quiet;
    auto m = readModel();
    for (auto _ : state) {
        m->FindVolumeBoundary();
        state.PauseTiming();
        // One model serves all iterations, so these results are emptied, untimed, before the next
        // call.
        m->volumeBoundaryFaces.clear();
        m->volumeBoundaryElements.clear();
        m->volumeBoundaryAreaX.clear();
        m->volumeBoundaryAreaY.clear();
        m->volumeBoundaryAreaZ.clear();
        state.ResumeTiming();
    }
    setCounters(state, g);
}

} // namespace

// Arguments: mesh kind (0 hexahedra, 1 tetrahedra); for the topology, picOn (face records).
BENCHMARK(BM_MeshRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MeshTopology)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_VolumeBoundary)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs after the last benchmark, since the generated files are shared by all of them until
    // then.
    removeMeshes();
    logStream = &std::cout;
    return 0;
}
