// The fluid model on a block of m^3 hexahedra (m = 45: about 10^5 nodes), one component with
// a slow rotation-free flow, lumped mass, "Tolerance = 1e-10", no scaling.
//
// BM_FluidSubStep times one nonlinear sub-step with one pass ("Nonlinear Iterations = 1": the
// temperature, density and three velocity solves with their assembly) and, inside it, the time
// its five BiCGstab solves take (femFluid::solveSeconds): ratio_step_to_solves is the first
// over the second.
//
// BM_FluidSum times femFluid::SumOverProcesses of a node vector against one
// ParallelShare::NodeCopyVector of the same vector: ratio_sum_to_copy.
//
// BM_FluidTimeStep times one whole femFluid::TimeStep of a two-component deck (m = 30) with
// ionization, energy-loss and deposition tables against the solves inside it:
// ratio_timestep_to_solves (everything around the solves: the schedule, the sources, the
// rate chemistry of every node, the exchanges, the mixing and the summary), target <= 1.3.
//
// BM_ReactorNodes times the kinetics reactor (the stand-in library, A -> B) of a two-component
// deck on about 10^4 nodes (m = 21) per node, femFluid::SurfaceReactor at every node, against
// the coarse-grained femFluid::CoarseReactor of the same state: ratio_pernode_to_coarse, target
// >= 20.
//
// Every process runs the same fixed iterations: the operations are collective.
#include "bench/BenchMpiMain.h"
#include "fem/FEMStepperQS.h"
#include "fluid/femFluid.h"
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "numerics/ParallelShare.h"
#include "run/RunState.h"
#include "tests/fixtures/MeshFixtures.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kirvo;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

struct Run {
    std::filesystem::path dir;
    std::unique_ptr<femRezedi> model;
    std::unique_ptr<FEMStepperQS> stepper;
    std::unique_ptr<femFluid> fluid;
};

// An n x n x n hexahedral cube for the decks below.
test::MeshFiles cubeMesh(int n) {
    test::SlabSpec shape;
    shape.nx = shape.ny = shape.nz = n;
    return test::hexSlab(shape);
}

// One folder for every process of this run, named by the root's process id.
std::filesystem::path runFolder(const std::string& name) {
    int pid = static_cast<int>(::getpid());
    MPI_Bcast(&pid, 1, MPI_INT, 0, MPI_COMM_WORLD);
    return std::filesystem::temp_directory_path() / (name + std::to_string(pid));
}

// Once the root has written the deck: every process reads it and sets up the mesh and the
// fluid model's matrices.
void setUpRun(Run& r) {
    MPI_Barrier(MPI_COMM_WORLD);
    std::filesystem::current_path(r.dir);
    consoleStream = &bench::benchLog();
    r.model = std::make_unique<femRezedi>(-1);
    r.stepper = std::make_unique<FEMStepperQS>(*r.model);
    r.stepper->globalModel = r.model.get();
    r.stepper->readCall();
    if (!r.stepper->SetupMesh()) {
        std::fprintf(stderr, "mesh set-up failed\n%s\n", bench::benchLog().str().c_str());
        std::exit(1);
    }
    r.fluid = std::make_unique<femFluid>(*r.model);
    r.fluid->stepper = r.stepper.get();
    r.fluid->InitialMatrices();
    r.fluid->SetupMatrices();
}

Run& theRun() {
    static std::unique_ptr<Run> run;
    if (run) {
        return *run;
    }
    run = std::make_unique<Run>();
    Run& r = *run;
    const test::MeshFiles mesh = cubeMesh(45);
    r.dir = runFolder("kirvo_fluid_bench_");
    if (worldRank == 0) {
        std::filesystem::create_directories(r.dir);
        mesh.write(r.dir);
        std::ofstream(r.dir / "rezedi.call")
            << "Intervals = 1\nSizes = 1\nOutput = 1\nMaterial 1 = 1.0 1e-11 1e8 0 1\n"
            << "Body 1 = 0 1\nBoundary 1 = 0.0\nBoundary 2 = 0.0\nBoundary 3 = 0.0\n"
            << "FluidComps = 1\nFluidInter = 1\nFluidStep = 1\nFluidOut = 1\n"
            << "1 Fluid Material 1 = 1e-3 1e-3\n1 Fluid_Body 1 = 1 1 1 1 1 -1\n"
            << "InitTemp 1 = 300\nInitDens 1 = 1.0\nInitVx 1 = 0.01\nInitVy 1 = 0\n"
            << "InitVz 1 = 0\n1 Fluid_Particle_Mass = 6.6e-26\n1 Fluid_Particle_Rezedi = 0\n"
            << "1 Density 1 = Null\n1 Density 2 = Null\n1 Density 3 = Null\n"
            << "1 Temperature 1 = Null\n1 Temperature 2 = Null\n1 Temperature 3 = Null\n"
            << "Tolerance = 1e-10\nMaxIter = 1000\nNonlinear Iterations = 1\n";
    }
    setUpRun(r);
    // A smooth temperature and density bump so the solves have work to do.
    const std::size_t n = r.model->nodes.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto& x = r.model->nodes[i];
        const double bump = 0.1 * std::cos(3.14159265 * x[0]) * std::cos(3.14159265 * x[1]);
        r.fluid->density[0][i] = 1.0 + bump;
        r.fluid->temperature[0][i] = 300.0 * (1.0 + bump);
    }
    return r;
}

void subStep(Run& r, double dt) {
    femFluid& f = *r.fluid;
    f.stepLength = dt;
    f.fluidTime += dt;
    f.UpdateBoundaryTerms();
    f.WallVelocity();
    f.VelocitySolverNonlinear(0, dt);
}

void BM_FluidSubStep(benchmark::State& state) {
    Run& r = theRun();
    femFluid& f = *r.fluid;
    double stepTime = 0.0;
    double solveTime = 0.0;
    for (auto _ : state) {
        MPI_Barrier(MPI_COMM_WORLD);
        const double solvesBefore = f.solveSeconds;
        auto t0 = Clock::now();
        subStep(r, 0.01);
        auto t1 = Clock::now();
        stepTime += seconds(t0, t1);
        solveTime += f.solveSeconds - solvesBefore;
        state.SetIterationTime(seconds(t0, t1));
    }
    state.counters["nodes"] = static_cast<double>(r.model->nodes.size());
    state.counters["processes"] = worldSize;
    state.counters["step_s"] = stepTime / static_cast<double>(state.iterations());
    state.counters["five_solves_s"] = solveTime / static_cast<double>(state.iterations());
    state.counters["ratio_step_to_solves"] = stepTime / solveTime;
}

void BM_FluidSum(benchmark::State& state) {
    Run& r = theRun();
    femFluid& f = *r.fluid;
    ParallelShare& share = r.model->share;
    std::vector<double> v(r.model->nodes.size(), 1.0);
    double sumTime = 0.0;
    double copyTime = 0.0;
    const int repeats = 20;
    for (auto _ : state) {
        MPI_Barrier(MPI_COMM_WORLD);
        auto t0 = Clock::now();
        for (int k = 0; k < repeats; ++k) {
            f.SumOverProcesses(v);
        }
        MPI_Barrier(MPI_COMM_WORLD);
        auto t1 = Clock::now();
        for (int k = 0; k < repeats; ++k) {
            share.NodeCopyVector(v, 0);
        }
        MPI_Barrier(MPI_COMM_WORLD);
        auto t2 = Clock::now();
        sumTime += seconds(t0, t1);
        copyTime += seconds(t1, t2);
        state.SetIterationTime(seconds(t0, t1) / repeats);
        std::fill(v.begin(), v.end(), 1.0);
    }
    state.counters["processes"] = worldSize;
    state.counters["ratio_sum_to_copy"] = copyTime > 0.0 ? sumTime / copyTime : 0.0;
}

// The two-component deck with rate tables, built once in its own folder.
Run& theRateRun() {
    static std::unique_ptr<Run> run;
    if (run) {
        return *run;
    }
    run = std::make_unique<Run>();
    Run& r = *run;
    const test::MeshFiles mesh = cubeMesh(30);
    r.dir = runFolder("kirvo_fluid_rates_");
    if (worldRank == 0) {
        std::filesystem::create_directories(r.dir);
        mesh.write(r.dir);
        std::ofstream call(r.dir / "rezedi.call");
        call << "Intervals = 1\nSizes = 1\nOutput = 1\nMaterial 1 = 1.0 1e-11 1e8 0 1\n"
             << "Body 1 = 0 1\nBoundary 1 = 0.0\nBoundary 2 = 0.0\nBoundary 3 = 0.0\n"
             << "FluidComps = 2\nFluidInter = 1000\nFluidStep = 0.01\nFluidOut = 1000\n"
             << "Import Fluid Rates = True\nElectron Fluid Component = 2\n"
             << "InitTemp 1 = 300\nInitTemp 2 = 23209\nInitDens 1 = 1e-6\nInitDens 2 = 1e-14\n"
             << "InitVx 1 = 0.01\nInitVy 1 = 0\nInitVz 1 = 0\n"
             << "Tolerance = 1e-10\nMaxIter = 1000\nNonlinear Iterations = 1\n";
        for (int c = 1; c <= 2; ++c) {
            call << c << " Fluid Material 1 = 1e-3 1e-3\n"
                 << c << " Fluid_Body 1 = " << c << " " << c << " 1 1 1 -1\n"
                 << c << " Fluid_Particle_Mass = " << (c == 1 ? "6.6e-26" : "9.10938356e-31")
                 << "\n"
                 << c << " Fluid_Particle_Rezedi = 0\n";
            for (int b = 1; b <= 3; ++b) {
                call << c << " Density " << b << " = Null\n"
                     << c << " Temperature " << b << " = Null\n";
            }
        }
        std::ofstream(r.dir / "rezedi.ionization.rates")
            << "Ionization\nx\nNumber of rates 2\nRate 1\nx\n1e18 2e-14 0.5 1e5 1\n"
            << "Rate 2\nx\n1e18 -1e-15 0.5 1e5 1\n";
        std::ofstream(r.dir / "rezedi.energyloss.rates") << "Te loss\n1 10\n2 20\n4 30\n";
        std::ofstream(r.dir / "rezedi.deposition.rates")
            << "a\nb\nNumber of rates 1\nRate 1\nx\n1e-3 800 100 1\n";
    }
    setUpRun(r);
    return r;
}

void BM_FluidTimeStep(benchmark::State& state) {
    Run& r = theRateRun();
    femFluid& f = *r.fluid;
    double stepTime = 0.0;
    double solveTime = 0.0;
    for (auto _ : state) {
        MPI_Barrier(MPI_COMM_WORLD);
        const double solvesBefore = f.solveSeconds;
        auto t0 = Clock::now();
        f.TimeStep();
        auto t1 = Clock::now();
        stepTime += seconds(t0, t1);
        solveTime += f.solveSeconds - solvesBefore;
        state.SetIterationTime(seconds(t0, t1));
    }
    state.counters["nodes"] = static_cast<double>(r.model->nodes.size());
    state.counters["processes"] = worldSize;
    state.counters["ratio_timestep_to_solves"] = solveTime > 0.0 ? stepTime / solveTime : 0.0;
}

// The two-component deck of the kinetics reactor, built and set up once in its own folder.
Run& theReactorRun() {
    static std::unique_ptr<Run> run;
    if (run) {
        return *run;
    }
    run = std::make_unique<Run>();
    Run& r = *run;
    const test::MeshFiles mesh = cubeMesh(21);
    r.dir = runFolder("kirvo_fluid_reactor_");
    if (worldRank == 0) {
        std::filesystem::create_directories(r.dir);
        mesh.write(r.dir);
        std::ofstream call(r.dir / "rezedi.call");
        call << "Intervals = 1\nSizes = 1\nOutput = 1\nMaterial 1 = 1.0 1e-11 1e8 0 1\n"
             << "Body 1 = 0 1\nBoundary 1 = 0.0\nBoundary 2 = 0.0\nBoundary 3 = 0.0\n"
             << "FluidComps = 2\nFluidInter = 1000\nFluidStep = 1e-3\nFluidOut = 1000\n"
             << "InitTemp 1 = 300\nInitDens 1 = 1e-6\nInitDens 2 = 1e-9\n"
             << "InitVx 1 = 0\nInitVy 1 = 0\nInitVz 1 = 0\n"
             << "Tolerance = 1e-10\nMaxIter = 1000\n";
        for (int c = 1; c <= 2; ++c) {
            call << c << " Fluid Material 1 = 1e-3 1e-3\n"
                 << c << " Fluid_Body 1 = 1 " << c << " 1 1 1 -1\n"
                 << c << " Fluid_Particle_Mass = 6.6e-26\n"
                 << c << " Fluid_Particle_Rezedi = 0\n";
            for (int b = 1; b <= 3; ++b) {
                call << c << " Density " << b << " = Null\n"
                     << c << " Temperature " << b << " = Null\n";
            }
        }
        std::ofstream(r.dir / "rezedi.chemkin.inp")
            << "Number of Species = 2\nReactorTime = 1e-4\nMaximumStepTime = 1e-5\n";
        std::ofstream(r.dir / "chem.inp")
            << "SPECIES\nA 39.746 0\nB 39.746 0\nEND\nREACTIONS\nA -> B 10 0 0\nEND\n";
    }
    setUpRun(r);
    chemkinOn = true;
    if (!r.fluid->CreateReactor()) {
        std::fprintf(stderr, "reactor set-up failed\n%s\n", bench::benchLog().str().c_str());
        std::exit(1);
    }
    r.fluid->stepLength = 1e-3;
    return r;
}

void BM_ReactorNodes(benchmark::State& state) {
    Run& r = theReactorRun();
    femFluid& f = *r.fluid;
    const int n = static_cast<int>(r.model->nodes.size());
    double perNode = 0.0;
    double coarse = 0.0;
    for (auto _ : state) {
        MPI_Barrier(MPI_COMM_WORLD);
        auto t0 = Clock::now();
        for (int i = 0; i < n; ++i) {
            if (f.worksOnNode(i)) {
                f.SurfaceReactor(f.stepLength, i);
            }
        }
        auto t1 = Clock::now();
        f.CoarseReactor();
        auto t2 = Clock::now();
        perNode += seconds(t0, t1);
        coarse += seconds(t1, t2);
        state.SetIterationTime(seconds(t0, t1));
    }
    state.counters["nodes"] = n;
    state.counters["processes"] = worldSize;
    state.counters["ratio_pernode_to_coarse"] = coarse > 0.0 ? perNode / coarse : 0.0;
}

BENCHMARK(BM_FluidSubStep)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_FluidSum)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FluidTimeStep)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_ReactorNodes)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    try {
        return bench::runBenchmarks(argc, argv, "fluid_step");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[process %d] %s\n", worldRank, e.what());
        MPI_Abort(MPI_COMM_WORLD, 2);
    }
    return 2;
}
