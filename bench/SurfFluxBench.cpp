// The flux step of the particle model on a plane of boundary faces, each one a surface-charging
// element: SurfFlux (every process's crossing lists to every process) and UpdateFluxInformation
// on a flux output step (the face tallies summed over the processes, their node values, the
// block of picFLUX_results.dat, here written to /dev/null), against one MPI_Allgatherv of the
// same data in the same run: each process's list lengths, its slots and its tally rows.
// "x_allgatherv" is the time of the two calls over that of the reference; "x_exchange" the
// same on a step that is no flux output step (SurfFlux and no sums or file block).
// Run at 3 processes: mpiexec -np 3 bench_surf_flux
#include <benchmark/benchmark.h>
#include <mpi.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "BenchMpiMain.h"
#include "PicBlockModel.h"
#include "TetBlock.h"
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "pic/PicState.h"
#include "pic/femPIC.h"
#include "run/RunState.h"

using namespace kirvo;

namespace {

struct FluxCase {
    std::unique_ptr<femRezedi> model;
    std::unique_ptr<femPIC> pic;
    int side = 0;
};

// A plane of side x side squares, two triangles each, as the model's boundary faces; the
// particle model is built on a small block and then given the plane.
FluxCase& fluxCase(int side) {
    static FluxCase c;
    if (c.side == side) {
        return c;
    }
    const test::TetBlock block = test::makeTetBlock(2, 0.1, 42);
    const auto dir = std::filesystem::temp_directory_path() /
                     ("kirvo_surfflux_" + std::to_string(::getpid()) + "_" + std::to_string(worldRank));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    std::ofstream(dir / "environmentsP.dat")
        << "Grid Counts 4 4 4\nEnv 1 100 0 0 0 0\nMaxwellian\nDensity 1e6\nTemperature 1\n"
           "Kappa 1 0 1 1\n";
    c.pic.reset();
    c.model = std::make_unique<femRezedi>(-1);
    femRezedi& m = *c.model;
    bench::loadPicBlock(m, block);
    c.pic = std::make_unique<femPIC>(m);
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(dir);

    const int n = side + 1;
    m.nodes.clear();
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            m.nodes.push_back({0.01 * i, 0.01 * j, 0.0});
        }
    }
    m.boundaryFaces.clear();
    for (int j = 0; j < side; ++j) {
        for (int i = 0; i < side; ++i) {
            const int a = j * n + i;
            m.boundaryFaces.push_back({a, a + 1, a + n + 1, 1});
            m.boundaryFaces.push_back({a, a + n + 1, a + n, 1});
        }
    }
    femPIC& pic = *c.pic;
    const std::size_t S = m.boundaryFaces.size();
    const std::size_t R = pic.environments.size() + 1;
    // Surface element s sits on face 0 of "element" s; every third face holds one crossing of
    // this process, so the processes together book one slot per face.
    pic.surfaceElementMatches.assign(S, {});
    faceParticleLists.assign(S, std::vector<std::vector<std::uint64_t>>(1));
    boundaryFaceFlux.assign(R, std::vector<double>(S, 0.0));
    for (std::size_t s = 0; s < S; ++s) {
        pic.surfaceElementMatches[s] = {static_cast<std::int32_t>(s), 0};
        if (static_cast<int>(s % static_cast<std::size_t>(worldSize)) == worldRank) {
            faceParticleLists[s][0].push_back(s);
            boundaryFaceFlux[0][s] = boundaryFaceFlux[1][s] = 1e12;
        }
    }
    pic.boundaryArea = 1e-4 * side * side;
    pic.fluxInterval = 1;
    picFemFlux = true;
    surfaceChargingOn = true;
    elmerOut = true;
    if (worldRank == rootRank && !picFluxStream.is_open()) {
        picFluxStream.open("/dev/null");
    }
    c.side = side;
    return c;
}

// The same data in one exchange: per process its S list lengths, its slots and its R tally
// rows, as bytes.
double referenceExchange(const FluxCase& c) {
    const std::size_t S = c.model->boundaryFaces.size();
    std::vector<int> counts(S, 0);
    std::vector<std::uint64_t> slots;
    for (std::size_t s = 0; s < S; ++s) {
        const auto& l = faceParticleLists[s][0];
        counts[s] = static_cast<int>(l.size());
        slots.insert(slots.end(), l.begin(), l.end());
    }
    std::vector<char> mine(S * sizeof(int) + slots.size() * sizeof(std::uint64_t) +
                           boundaryFaceFlux.size() * S * sizeof(double));
    char* at = mine.data();
    std::memcpy(at, counts.data(), S * sizeof(int));
    at += S * sizeof(int);
    std::memcpy(at, slots.data(), slots.size() * sizeof(std::uint64_t));
    at += slots.size() * sizeof(std::uint64_t);
    for (const auto& row : boundaryFaceFlux) {
        std::memcpy(at, row.data(), S * sizeof(double));
        at += S * sizeof(double);
    }
    int length = static_cast<int>(mine.size());
    std::vector<int> lengths(static_cast<std::size_t>(worldSize));
    MPI_Allgather(&length, 1, MPI_INT, lengths.data(), 1, MPI_INT, femComm);
    std::vector<int> offsets(lengths.size(), 0);
    int total = 0;
    for (std::size_t p = 0; p < lengths.size(); ++p) {
        offsets[p] = total;
        total += lengths[p];
    }
    std::vector<char> all(static_cast<std::size_t>(total));
    const double t0 = MPI_Wtime();
    MPI_Allgatherv(mine.data(), length, MPI_BYTE, all.data(), lengths.data(), offsets.data(),
                   MPI_BYTE, femComm);
    return MPI_Wtime() - t0;
}

double surfFluxSeconds = 0.0;

double modelStep(FluxCase& c, bool write) {
    femPIC& pic = *c.pic;
    pic.fluxCounter = 1;
    pic.fluxInterval = write ? 1 : 2;
    MPI_Barrier(femComm);
    const double t0 = MPI_Wtime();
    SurfFlux(pic);
    double own = MPI_Wtime() - t0;
    MPI_Allreduce(MPI_IN_PLACE, &own, 1, MPI_DOUBLE, MPI_MAX, femComm);
    surfFluxSeconds += own;
    pic.UpdateFluxInformation();
    const double t = MPI_Wtime() - t0;
    // The sums overwrote the rows: put this process's own tallies back.
    const std::size_t S = c.model->boundaryFaces.size();
    for (std::size_t s = 0; s < S; ++s) {
        const bool own = static_cast<int>(s % static_cast<std::size_t>(worldSize)) == worldRank;
        boundaryFaceFlux[0][s] = boundaryFaceFlux[1][s] = own ? 1e12 : 0.0;
    }
    return t;
}

// Argument: squares per side of the plane (224: 100352 boundary faces); 1 with the file
// block, 0 without.
void BM_SurfFlux(benchmark::State& state) {
    FluxCase& c = fluxCase(static_cast<int>(state.range(0)));
    const bool write = state.range(1) != 0;
    double model = 0.0, reference = 0.0;
    surfFluxSeconds = 0.0;
    for (auto _ : state) {
        const double m = modelStep(c, write);
        MPI_Barrier(femComm);
        const double r = referenceExchange(c);
        // The slowest process sets the pace of both.
        double pair[2] = {m, r};
        MPI_Allreduce(MPI_IN_PLACE, pair, 2, MPI_DOUBLE, MPI_MAX, femComm);
        model += pair[0];
        reference += pair[1];
        state.SetIterationTime(pair[0]);
    }
    state.counters["surfflux_ms"] = 1e3 * surfFluxSeconds / static_cast<double>(state.iterations());
    state.counters["faces"] = static_cast<double>(c.model->boundaryFaces.size());
    state.counters["reference_ms"] = 1e3 * reference / static_cast<double>(state.iterations());
    state.counters[write ? "x_allgatherv" : "x_exchange"] = reference > 0.0 ? model / reference : 0.0;
}
BENCHMARK(BM_SurfFlux)
    ->Args({224, 1})
    ->Args({224, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

} // namespace

int main(int argc, char** argv) {
    return bench::runBenchmarks(argc, argv, "surfflux", {}, true);
}
