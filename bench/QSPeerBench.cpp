// The quasistatic whole run on the charging slab of the scaling table (bench/slab_deck.py: a
// 2 m x 2 m x 1 cm dielectric between grounded plates on m^3 hexahedra, `steps` steps of
// tau/200, "Precondition = True", "Tolerance = 1e-12"), against PETSc's BiCGStab (KSPBCGS) with
// Jacobi (PCJACOBI) on the same systems through its MPI-parallel AIJ matrix, in the same run.
//
// Ours: the model set up from the deck's files as run control does it (mesh read, tables,
// matrix assembly; `setup_s`), then `steps` sub-iterations (sources, potential solve,
// gradients, report; `steps_s`); `ours_whole_s` is their sum. Output files are not written.
// After each step its potential system is formed again exactly as the step formed it (the
// step matrix, its right-hand side and its start, the previous potential) and solved again by
// our solve, which must give the step's potential to the bit (`repeat_mismatches` counts the
// steps where it did not); that solve's time is `ours_solve_s` (the diagonal scaling included).
//
// PETSc, on the same processes, rows split as our solver splits them:
// - `petsc_fill_s`: the AIJ matrix (exact preallocation) filled from the step matrix's entries
//   with MatSetValues and assembled, whenever the step matrix has changed;
// - `petsc_solve_s`: the solves of the same systems, with the same tolerance and norm as ours:
//   the system scaled by its diagonal on both sides (S^-1 A L^-1, S = sign(d) sqrt|d|,
//   L = sqrt|d|, as ours is; MatGetDiagonal and MatDiagonalScale on a copy once per matrix, the
//   vectors every solve), BiCGStab with PCJACOBI (on the unit diagonal the scaling leaves),
//   right preconditioned, converged when the unpreconditioned residual is below the tolerance
//   relative to the initial residual b - A x0 (ours solves for the change from x0, so its test
//   is relative to the same vector), from the same start, the same iteration limit;
// - `plain_solve_s`: PETSc as a user would call it: the unscaled A, left Jacobi, its default
//   (preconditioned) norm, relative to the initial residual, same tolerance and start.
// `solve_minor_faults` and `step_minor_faults` are the minor page faults (getrusage) of one
// repeated solve and of one step, averaged over the run, on the process that had the most:
// the fresh pages a solve or a step touches.
// `potential_hash` is a 32-bit hash of the bits of every step's potential (the root's), so that
// two builds can be checked for the same results.
// `max_difference` is the largest difference of PETSc's potential from ours over the run,
// relative to the largest potential. `solve_ratio` = ours_solve_s / petsc_solve_s;
// `whole_ratio` = ours_whole_s / (ours_whole_s - ours_solve_s + petsc_solve_s): the whole run
// against the same run with PETSc doing the potential solves (everything else, the assembly
// included, taken at our speed; the fill is reported apart). PETSc's BLAS runs one thread per
// process (OpenBLAS's threads, where it is OpenBLAS, set to one).
#include "bench/BenchMpiMain.h"
#include "fem/FEMStepperQS.h"
#include "model/femRezedi.h"
#include "numerics/ParallelShare.h"
#include "numerics/RowSplit.h"
#include "numerics/SparseRowWalk.h"
#include "numerics/VectorOps.h"
#include "run/RunState.h"

#include <petscksp.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mpi.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// PETSc's Vec is a global name; ours stays in its namespace.
using kirvo::femRezedi;
using kirvo::FEMStepperQS;
using kirvo::ParallelShare;
using kirvo::SparseMatrix;
using kirvo::VecAdd;
using kirvo::VecScale;
namespace bench = kirvo::bench;
namespace detail = kirvo::detail;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// PETSc calls that fail end the benchmark on every process.
void check(PetscErrorCode code, const char* what) {
    if (code != 0) {
        std::fprintf(stderr, "PETSc: %s failed (%d)\n", what, static_cast<int>(code));
        MPI_Abort(MPI_COMM_WORLD, 1);
    }
}

// OpenBLAS, when PETSc's BLAS is OpenBLAS: one thread per process, as PETSc runs under MPI
// (its threads would otherwise spin beside every process's vector operations).
extern "C" void openblas_set_num_threads(int) __attribute__((weak));

int lastIterations() {
    const std::string log = bench::benchLog().str();
    const std::size_t at = log.rfind("BiCGstab Iteration ");
    return at == std::string::npos ? 0 : std::stoi(log.substr(at + 19));
}

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double maxOverRanks(double v) {
    double out = v;
    MPI_Allreduce(&v, &out, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    return out;
}

// The deck of the scaling table in a new folder of its own (the root makes and writes it). The
// script runs without a shell, so no path can change what is run.
std::filesystem::path writeDeck(int m, int steps) {
    std::string dir;
    int status = 0;
    if (kirvo::worldRank == kirvo::rootRank) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kirvo_qs_peer_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            status = 1;
        } else {
            dir = pattern;
            const std::string size = std::to_string(m);
            const std::string count = std::to_string(steps);
            const pid_t child = ::fork();
            if (child == 0) {
                ::execlp("python3", "python3", KIRVO_SLAB_DECK, dir.c_str(), size.c_str(),
                         count.c_str(), static_cast<char*>(nullptr));
                ::_exit(127);
            }
            int wstatus = 0;
            status = child < 0 || ::waitpid(child, &wstatus, 0) != child ||
                             !WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0
                         ? 1
                         : 0;
        }
    }
    MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (status != 0) {
        std::fprintf(stderr, "slab_deck.py failed\n");
        MPI_Abort(MPI_COMM_WORLD, 1);
    }
    int length = static_cast<int>(dir.size());
    MPI_Bcast(&length, 1, MPI_INT, 0, MPI_COMM_WORLD);
    dir.resize(static_cast<std::size_t>(length));
    MPI_Bcast(dir.data(), length, MPI_CHAR, 0, MPI_COMM_WORLD);
    return dir;
}

// PETSc's side: the AIJ matrix over our solver's rows, its scaled copy and the two solvers.
struct Peer {
    PetscInt lo = 0, hi = 0, n = 0;
    Mat a = nullptr, scaled = nullptr;
    Vec rowScale = nullptr, colScale = nullptr; // 1 / (sign(d) sqrt|d|), 1 / sqrt|d|
    Vec b = nullptr, x = nullptr, bs = nullptr, y = nullptr;
    KSP scaledKsp = nullptr, plainKsp = nullptr;
    std::uint64_t filledVersion = ~std::uint64_t(0);
    double fill = 0, scale = 0, solve = 0, plain = 0;
    int iterations = 0, plainIterations = 0, unconverged = 0;

    ~Peer() {
        KSPDestroy(&scaledKsp);
        KSPDestroy(&plainKsp);
        MatDestroy(&a);
        MatDestroy(&scaled);
        for (Vec* v : {&rowScale, &colScale, &b, &x, &bs, &y}) {
            VecDestroy(v);
        }
    }

    void makeSolver(KSP& ksp, Mat op, PCSide side, KSPNormType norm, double tol, int limit) {
        check(KSPCreate(PETSC_COMM_WORLD, &ksp), "KSPCreate");
        check(KSPSetType(ksp, KSPBCGS), "KSPSetType");
        PC pc = nullptr;
        check(KSPGetPC(ksp, &pc), "KSPGetPC");
        check(PCSetType(pc, PCJACOBI), "PCSetType");
        check(KSPSetPCSide(ksp, side), "KSPSetPCSide");
        check(KSPSetNormType(ksp, norm), "KSPSetNormType");
        check(KSPSetTolerances(ksp, tol, 0.0, PETSC_DEFAULT, limit), "KSPSetTolerances");
        check(KSPConvergedDefaultSetUIRNorm(ksp), "KSPConvergedDefaultSetUIRNorm");
        check(KSPSetInitialGuessNonzero(ksp, PETSC_TRUE), "KSPSetInitialGuessNonzero");
        check(KSPSetOperators(ksp, op, op), "KSPSetOperators");
    }

    // The AIJ matrix of the step matrix's rows [lo, hi), made on the first call and refilled
    // (same pattern) when the step matrix has changed; its scaled copy and scales with it.
    void fillFrom(const SparseMatrix& m, double tol, int limit) {
        if (m.Version() == filledVersion) {
            return;
        }
        filledVersion = m.Version();
        const auto t0 = Clock::now();
        if (a == nullptr) {
            std::vector<PetscInt> diagonal(static_cast<std::size_t>(hi - lo), 0);
            std::vector<PetscInt> off(static_cast<std::size_t>(hi - lo), 0);
            for (PetscInt i = lo; i < hi; ++i) {
                detail::forEachStored(m, static_cast<int>(i), [&](int j, double) {
                    (j >= lo && j < hi ? diagonal : off)[static_cast<std::size_t>(i - lo)] += 1;
                });
            }
            check(MatCreateAIJ(PETSC_COMM_WORLD, hi - lo, hi - lo, n, n, 0, diagonal.data(), 0,
                               off.data(), &a),
                  "MatCreateAIJ");
            check(MatSetOption(a, MAT_NEW_NONZERO_ALLOCATION_ERR, PETSC_TRUE), "MatSetOption");
        }
        std::vector<PetscInt> columns;
        std::vector<PetscScalar> values;
        for (PetscInt i = lo; i < hi; ++i) {
            columns.clear();
            values.clear();
            const double rs = detail::rowScaleOf(m, static_cast<int>(i));
            detail::forEachStored(m, static_cast<int>(i), [&](int j, double v) {
                columns.push_back(j);
                values.push_back(rs * v * detail::colScaleOf(m, j));
            });
            check(MatSetValues(a, 1, &i, static_cast<PetscInt>(columns.size()), columns.data(),
                               values.data(), INSERT_VALUES),
                  "MatSetValues");
        }
        check(MatAssemblyBegin(a, MAT_FINAL_ASSEMBLY), "MatAssemblyBegin");
        check(MatAssemblyEnd(a, MAT_FINAL_ASSEMBLY), "MatAssemblyEnd");
        const auto t1 = Clock::now();
        if (b == nullptr) {
            for (Vec* v : {&rowScale, &colScale, &b, &x, &bs, &y}) {
                check(MatCreateVecs(a, v, nullptr), "MatCreateVecs");
            }
        }
        // The scales and the scaled copy, as ours scales its system.
        check(MatGetDiagonal(a, colScale), "MatGetDiagonal");
        PetscScalar* r = nullptr;
        PetscScalar* c = nullptr;
        check(VecGetArray(rowScale, &r), "VecGetArray");
        check(VecGetArray(colScale, &c), "VecGetArray");
        for (PetscInt k = 0; k < hi - lo; ++k) {
            const double d = c[k];
            const double root = std::sqrt(std::fabs(d));
            r[k] = 1.0 / (d < 0.0 ? -root : root);
            c[k] = 1.0 / root;
        }
        check(VecRestoreArray(rowScale, &r), "VecRestoreArray");
        check(VecRestoreArray(colScale, &c), "VecRestoreArray");
        if (scaled == nullptr) {
            check(MatDuplicate(a, MAT_COPY_VALUES, &scaled), "MatDuplicate");
        } else {
            check(MatCopy(a, scaled, SAME_NONZERO_PATTERN), "MatCopy");
        }
        check(MatDiagonalScale(scaled, rowScale, colScale), "MatDiagonalScale");
        if (scaledKsp == nullptr) {
            makeSolver(scaledKsp, scaled, PC_RIGHT, KSP_NORM_UNPRECONDITIONED, tol, limit);
            makeSolver(plainKsp, a, PC_LEFT, KSP_NORM_PRECONDITIONED, tol, limit);
        } else {
            check(KSPSetOperators(scaledKsp, scaled, scaled), "KSPSetOperators");
            check(KSPSetOperators(plainKsp, a, a), "KSPSetOperators");
        }
        const auto t2 = Clock::now();
        fill += seconds(t0, t1);
        scale += seconds(t1, t2);
    }

    void load(Vec v, const std::vector<double>& from) {
        PetscScalar* p = nullptr;
        check(VecGetArray(v, &p), "VecGetArray");
        std::copy(from.begin() + lo, from.begin() + hi, p);
        check(VecRestoreArray(v, &p), "VecRestoreArray");
    }

    int solveWith(KSP ksp, Vec rhs, Vec sol) {
        check(KSPSolve(ksp, rhs, sol), "KSPSolve");
        KSPConvergedReason reason;
        check(KSPGetConvergedReason(ksp, &reason), "KSPGetConvergedReason");
        unconverged += reason < 0 ? 1 : 0;
        PetscInt its = 0;
        check(KSPGetIterationNumber(ksp, &its), "KSPGetIterationNumber");
        return static_cast<int>(its);
    }

    // Both solves of A x = b from x0; the scaled one's potential goes into out's rows [lo, hi).
    void solveBoth(const std::vector<double>& rhs, const std::vector<double>& start,
                   std::vector<double>& out) {
        load(b, rhs);
        const auto t0 = Clock::now();
        check(VecPointwiseMult(bs, b, rowScale), "VecPointwiseMult");
        load(y, start);
        check(VecPointwiseDivide(y, y, colScale), "VecPointwiseDivide");
        iterations = solveWith(scaledKsp, bs, y);
        check(VecPointwiseMult(y, y, colScale), "VecPointwiseMult");
        const auto t1 = Clock::now();
        load(x, start);
        const auto t2 = Clock::now();
        plainIterations = solveWith(plainKsp, b, x);
        const auto t3 = Clock::now();
        solve += seconds(t0, t1);
        plain += seconds(t2, t3);
        const PetscScalar* p = nullptr;
        check(VecGetArrayRead(y, &p), "VecGetArrayRead");
        std::copy(p, p + (hi - lo), out.begin() + lo);
        check(VecRestoreArrayRead(y, &p), "VecRestoreArrayRead");
    }
};

void BM_QSPeer(benchmark::State& state) {
    const int m = static_cast<int>(state.range(0));
    const int steps = static_cast<int>(state.range(1));
    const std::filesystem::path start = std::filesystem::current_path();
    const std::filesystem::path dir = writeDeck(m, steps);
    std::filesystem::current_path(dir);
    kirvo::consoleStream = &bench::benchLog();
    double setup = 0, stepping = 0, oursSolve = 0, difference = 0;
    int mismatches = 0, oursIterations = 0;
    long solveFaults = 0, stepFaults = 0;
    std::uint64_t hash = 14695981039346656037ULL; // FNV-1a
    Peer peer;
    for (auto _ : state) {
        // The model lets go of its shared objects before they are removed: the next
        // repetition makes its own.
        {
            MPI_Barrier(MPI_COMM_WORLD);
            const auto t0 = Clock::now();
            femRezedi model(-1);
            FEMStepperQS s(model);
            s.globalModel = &model;
            s.readCall();
            if (!s.SetupMesh()) {
                std::fprintf(stderr, "mesh set-up failed\n%s\n", bench::benchLog().str().c_str());
                MPI_Abort(MPI_COMM_WORLD, 1);
            }
            s.InitialMatrices();
            s.UpdateSources();
            s.BuildMatrices();
            MPI_Barrier(MPI_COMM_WORLD);
            const auto t1 = Clock::now();
            setup = seconds(t0, t1);
            // The deck's step, tau / 200.
            const double x = 8.8541878128e-4;
            model.timeStep = x;
            ParallelShare& share = model.share;
            detail::RowSplit split(share, s.fields[0].size());
            peer.lo = static_cast<PetscInt>(split.lo());
            peer.hi = static_cast<PetscInt>(split.hi());
            peer.n = static_cast<PetscInt>(s.fields[0].size());
            std::vector<double> petscPotential(s.fields[0].size(), 0.0);
            double phiMax = 0;
            stepping = 0;
            for (int k = 0; k < steps; ++k) {
                bench::benchLog().str("");
                MPI_Barrier(MPI_COMM_WORLD);
                const long f0 = minorFaults();
                const auto a0 = Clock::now();
                s.UpdateSources();
                s.SolveFields(x, 0);
                s.BuildGradRhs(model, 0);
                s.SolveGradients(0, 0);
                s.SimulationUpdate();
                MPI_Barrier(MPI_COMM_WORLD);
                stepping += seconds(a0, Clock::now());
                stepFaults += minorFaults() - f0;
                const int iterations = lastIterations();
                // The step's system as the step formed it (see fem/QSPotential.cpp).
                const int n = s.solveCount;
                const double cn = n == 1 ? x : (n == 2 ? 2.0 * x / 3.0 : 6.0 * x / 11.0);
                std::vector<double> history = s.potentialPrev1;
                if (n == 2) {
                    history = VecAdd(VecScale(s.potentialPrev1, 4.0 / 3.0),
                                     VecScale(s.potentialPrev2, -1.0 / 3.0));
                } else if (n >= 3) {
                    history = VecAdd(VecAdd(VecScale(s.potentialPrev1, 18.0 / 11.0),
                                            VecScale(s.potentialPrev2, -9.0 / 11.0)),
                                     VecScale(s.potentialPrev3, 2.0 / 11.0));
                }
                const std::vector<double> rhs = VecAdd(
                    share.SparseMatVec(s.permittivityMatrix, history), VecScale(s.sourceRhs, cn));
                const std::vector<double> solved = s.fields[0];
                for (const double v : solved) {
                    hash = (hash ^ std::bit_cast<std::uint64_t>(v)) * 1099511628211ULL;
                }
                s.potentialRhs = rhs;
                s.fields[0] = s.potentialPrev1;
                bench::benchLog().str("");
                MPI_Barrier(MPI_COMM_WORLD);
                const long g0 = minorFaults();
                const auto b0 = Clock::now();
                s.solvePotential();
                MPI_Barrier(MPI_COMM_WORLD);
                oursSolve += seconds(b0, Clock::now());
                solveFaults += minorFaults() - g0;
                oursIterations = lastIterations();
                mismatches += s.fields[0] != solved || oursIterations != iterations ? 1 : 0;
                s.fields[0] = solved;
                // PETSc on the same system.
                peer.fillFrom(s.stepMatrix, share.tolerance, share.maxIterations);
                MPI_Barrier(MPI_COMM_WORLD);
                peer.solveBoth(rhs, s.potentialPrev1, petscPotential);
                double d = 0;
                for (PetscInt i = peer.lo; i < peer.hi; ++i) {
                    const auto u = static_cast<std::size_t>(i);
                    d = std::max(d, std::fabs(petscPotential[u] - solved[u]));
                    phiMax = std::max(phiMax, std::fabs(solved[u]));
                }
                difference = std::max(difference, d);
            }
            phiMax = maxOverRanks(phiMax);
            difference = maxOverRanks(difference) / (phiMax > 0 ? phiMax : 1.0);
            state.SetIterationTime(setup + stepping);
        }
        bench::removeSharedBetweenModels();
    }
    std::filesystem::current_path(start);
    if (kirvo::worldRank == kirvo::rootRank) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    const double whole = setup + stepping;
    // The peer's solves were timed between barriers on each process; the slowest counts.
    const double petscSolve = maxOverRanks(peer.solve + peer.scale);
    const double plainSolve = maxOverRanks(peer.plain);
    state.counters["elements"] = static_cast<double>(m) * m * m;
    state.counters["steps"] = steps;
    state.counters["setup_s"] = setup;
    state.counters["steps_s"] = stepping;
    state.counters["ours_whole_s"] = whole;
    state.counters["ours_solve_s"] = oursSolve;
    state.counters["ours_iterations_last"] = oursIterations;
    state.counters["repeat_mismatches"] = mismatches;
    state.counters["solve_minor_faults"] =
        maxOverRanks(static_cast<double>(solveFaults)) / std::max(steps, 1);
    state.counters["step_minor_faults"] =
        maxOverRanks(static_cast<double>(stepFaults)) / std::max(steps, 1);
    state.counters["petsc_fill_s"] = maxOverRanks(peer.fill);
    state.counters["petsc_solve_s"] = petscSolve;
    state.counters["petsc_scale_s"] = maxOverRanks(peer.scale);
    state.counters["petsc_iterations_last"] = peer.iterations;
    state.counters["plain_solve_s"] = plainSolve;
    state.counters["plain_iterations_last"] = peer.plainIterations;
    state.counters["petsc_unconverged"] = peer.unconverged;
    state.counters["max_difference"] = difference;
    state.counters["potential_hash"] = static_cast<double>((hash ^ (hash >> 32)) & 0xffffffffULL);
    state.counters["solve_ratio"] = petscSolve > 0 ? oursSolve / petscSolve : 0.0;
    state.counters["plain_solve_ratio"] = plainSolve > 0 ? oursSolve / plainSolve : 0.0;
    const double peerWhole = whole - oursSolve + petscSolve;
    state.counters["whole_ratio"] = peerWhole > 0 ? whole / peerWhole : 0.0;
}

} // namespace

BENCHMARK(BM_QSPeer)
    ->Args({64, 20})
    ->Args({16, 20})
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

int main(int argc, char** argv) {
    return bench::runBenchmarks(
        argc, argv, "qspeer",
        [] {
            // MPI is up already: PETSc uses it and leaves it to us to end.
            check(PetscInitializeNoArguments(), "PetscInitialize");
            if (openblas_set_num_threads != nullptr) {
                openblas_set_num_threads(1);
            }
        },
        true, [] { check(PetscFinalize(), "PetscFinalize"); });
}
