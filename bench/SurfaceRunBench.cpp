// A whole surface-charging run of a conducting sphere of 5120 triangles (R = 1 m) in a dark
// hydrogen plasma (T = 1 eV, n = 1e10 m^-3, no emission) to equilibrium: 100 steps of
// 3.93e-8 s, about twelve charging time constants, through the driver as a run without the FEM
// model calls it (G4Control::SurfaceInit, SurfaceFinishSteps, SurfaceExit), on the processes
// of the run. Reports the set-up (the full matrices) and its share spent in the dense solve
// E.n = F C^-1 (the LU factorisation of C and the solves for F, as the set-up logs it), the
// time per step, and the step against one evaluation of every element current on the same
// object (ComputeCurrents at the end state), the floor of any explicit scheme. The end
// potential is printed beside the analytic floating potential.
//
//   mpirun -np 8 build/bench/bench_surface_run
#include "bench/BenchMpiMain.h"
#include "model/ModelState.h"
#include "radiation/G4Control.h"
#include "run/RunState.h"
#include "surface/SurfacePotentials.h"
#include "surface/SurfaceState.h"
#include "tests/fixtures/SurfaceFixtures.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kirvo;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

constexpr int stepCount = 100;

void writeDeck(const test::SurfaceMesh& mesh) {
    std::ofstream nodes("nodes.dat");
    nodes << "Surface nodes: a sphere of radius 1 m\nNode X Y Z Flag Name\n" << std::setprecision(12);
    for (std::size_t k = 0; k < mesh.nodes.size(); ++k) {
        const auto& p = mesh.nodes[k];
        nodes << k + 1 << ' ' << p[0] << ' ' << p[1] << ' ' << p[2] << " 0 N\n";
    }
    std::ofstream elements("mesh.dat");
    std::ofstream materials("elements_materials.dat");
    elements << "Surface mesh\n" << mesh.elements.size() << " triangles\n"
             << "E Type Body Group Flag Id N1 N2 N3\n";
    for (std::size_t e = 0; e < mesh.elements.size(); ++e) {
        const auto& t = mesh.elements[e];
        elements << "E 303 1 1 0 " << e + 1 << ' ' << t[0] << ' ' << t[1] << ' ' << t[2] << '\n';
        materials << "Metal 1 -1\n";
    }
    std::ofstream("materials_defined.dat")
        << "Materials 1\nMaterial Name Metal\nDielectricConstant 1.0\nThickness 0.001\n"
           "BulkConductivity 3.5e7\nAtomicNumber 13.0\nDeltaMax 0.0\nEMax 0.15\nRange1 71.5\n"
           "Exponent1 0.6\nRange2 312.0\nExponent2 1.77\nProtonYield 0.0\nProtonMax 140.0\n"
           "Photoemission 0.0\nSurfaceResistivity 1e+16\nDensity 2700.0\nSixteenth 0.0\n";
    std::ofstream("environments.dat")
        << "SEYForm 1\nEnvironments 2 0 0 0 11\nMaxwellian\nDensity 1e10\nTemperature 1.0\n"
           "Species 1 0 1 1\nMaxwellian\nDensity 1e10\nTemperature 1.0\nSpecies 2 0 1 1\n";
    std::ofstream("timeSteps.dat")
        << "First Step 3.93e-8\nMax Step 3.93e-8\nN S " << stepCount << "\nT T 3.93e-6\n"
        << "Intensity = 0.0 Time = 0 numS = " << stepCount << " Sun = 0 1 0\n"
        << "Direct 100 1e-10 0 2\n";
}

// The sum of the numbers that follow KEY in the text.
double sumAfter(const std::string& text, const std::string& key) {
    double sum = 0.0;
    for (auto p = text.find(key); p != std::string::npos; p = text.find(key, p + 1)) {
        sum += std::atof(text.c_str() + p + key.size());
    }
    return sum;
}

// The floating potential of a conductor in a hydrogen plasma, in units of T.
double floatingPotential() {
    const double ratio = std::sqrt(9.10938356e-31 / 1.6726219e-27);
    double y = 2.5;
    for (int k = 0; k < 100; ++k) {
        y -= (std::exp(-y) - (1.0 + y) * ratio) / (-std::exp(-y) - ratio);
    }
    return -y;
}

void BM_SurfaceRun(benchmark::State& state) {
    const int levels = static_cast<int>(state.range(0));
    const test::SurfaceMesh mesh = test::icosphere(levels, 1.0);
    const double h = static_cast<double>(mesh.elements.size());
    femRezediOn = false;
    surfaceChargingOn = true;
    surfaceWriteInterval = 10;
    sharedSurfaceMatrix = false;
    nearestNeighborOrder = 0; // full matrices

    // One scratch folder, made by the root, for every process.
    char folder[] = "/tmp/kirvo_bench_surface_runXXXXXX";
    int made = worldRank == rootRank && ::mkdtemp(folder) != nullptr ? 1 : 0;
    MPI_Bcast(&made, 1, MPI_INT, 0, MPI_COMM_WORLD);
    MPI_Bcast(folder, sizeof folder, MPI_CHAR, 0, MPI_COMM_WORLD);
    if (made == 0) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    if (worldRank == rootRank) {
        writeDeck(mesh);
    }
    MPI_Barrier(MPI_COMM_WORLD);

    for (auto _ : state) {
        bench::benchLog().str("");
        G4Control g;
        MPI_Barrier(MPI_COMM_WORLD);
        const auto t0 = Clock::now();
        const bool ok = g.SurfaceInit();
        MPI_Barrier(MPI_COMM_WORLD);
        const auto t1 = Clock::now();
        if (!ok) {
            state.SkipWithError("surface set-up failed");
            break;
        }
        const double dense = sumAfter(bench::benchLog().str(), "Time to invert matrix: ");
        g.SurfaceFinishSteps();
        MPI_Barrier(MPI_COMM_WORLD);
        const auto t2 = Clock::now();

        SurfacePotentials& w = *g.wholeVehicleSurface;
        const int repeats = 5;
        for (int k = 0; k < repeats; ++k) {
            w.ComputeCurrents();
        }
        MPI_Barrier(MPI_COMM_WORLD);
        const auto t3 = Clock::now();
        const double vEnd = w.groundPotential;
        g.SurfaceExit();

        const double setup = seconds(t0, t1);
        const double step = seconds(t1, t2) / stepCount;
        const double currents = seconds(t2, t3) / repeats;
        state.SetIterationTime(seconds(t0, t2));
        if (worldRank == rootRank) {
            state.counters["H"] = h;
            state.counters["processes"] = worldSize;
            state.counters["setup_s"] = setup;
            state.counters["dense_solve_s"] = dense;
            state.counters["dense_share_of_setup"] = setup > 0.0 ? dense / setup : 0.0;
            state.counters["step_ms"] = 1e3 * step;
            state.counters["currents_ms"] = 1e3 * currents;
            state.counters["step_over_currents"] = currents > 0.0 ? step / currents : 0.0;
            state.counters["V_end"] = vEnd;
            state.counters["V_floating"] = floatingPotential();
        }
    }
    std::filesystem::current_path(previous);
    MPI_Barrier(MPI_COMM_WORLD);
    if (worldRank == rootRank) {
        std::filesystem::remove_all(folder);
    }
}

// 1280 triangles (a quick look) and 5120; every process runs one iteration in step.
BENCHMARK(BM_SurfaceRun)->Arg(3)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    return kirvo::bench::runBenchmarks(
        argc, argv, "surface_run",
        [] {
            // The steps' one-line reports to the console would bury the benchmark's table.
            static std::ostringstream console;
            kirvo::consoleStream = &console;
        },
        true);
}
