// The sparse matrix-vector product and the whole BiCGstab solve on the 7-point Poisson matrix
// of a cube (side 46: about 1e5 unknowns; side 100: 1e6), against Eigen on the same matrix
// and right-hand side. Each benchmark times both in the same run and reports the ratio
// (ours / Eigen; below 1 is faster).
#include "bench/BenchMpiMain.h"
#include "numerics/CompactRows.h"
#include "numerics/ParallelShare.h"
#include "numerics/SparseMatrix.h"
#include "numerics/SparseRowWalk.h"

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/Sparse>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace kirvo;

namespace {

using Clock = std::chrono::steady_clock;
using EigenMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;

struct Problem {
    SparseMatrix ours;
    EigenMatrix eigen;
    std::vector<double> b;
    std::vector<double> x;
};

// 6 on the diagonal, -1 to each of the six neighbours; b from a smooth source.
std::unique_ptr<Problem> makeProblem(int m) {
    auto p = std::make_unique<Problem>();
    const int n = m * m * m;
    p->ours.Allocate(n, true);
    std::vector<Eigen::Triplet<double>> triplets;
    triplets.reserve(static_cast<std::size_t>(n) * 7);
    auto id = [m](int x, int y, int z) { return (z * m + y) * m + x; };
    for (int z = 0; z < m; ++z) {
        for (int y = 0; y < m; ++y) {
            for (int x = 0; x < m; ++x) {
                const int i = id(x, y, z);
                auto put = [&](int j, double v) {
                    p->ours.Set(i, j, v);
                    triplets.emplace_back(i, j, v);
                };
                if (z > 0)
                    put(id(x, y, z - 1), -1.0);
                if (y > 0)
                    put(id(x, y - 1, z), -1.0);
                if (x > 0)
                    put(id(x - 1, y, z), -1.0);
                put(i, 6.0);
                if (x + 1 < m)
                    put(id(x + 1, y, z), -1.0);
                if (y + 1 < m)
                    put(id(x, y + 1, z), -1.0);
                if (z + 1 < m)
                    put(id(x, y, z + 1), -1.0);
            }
        }
    }
    p->eigen.resize(n, n);
    p->eigen.setFromTriplets(triplets.begin(), triplets.end());
    p->eigen.makeCompressed();
    p->b.resize(static_cast<std::size_t>(n));
    p->x.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        p->b[static_cast<std::size_t>(i)] = std::sin(0.001 * i) + 1.0;
        p->x[static_cast<std::size_t>(i)] = std::cos(0.002 * i);
    }
    return p;
}

Problem& problem(int m) {
    static std::map<int, std::unique_ptr<Problem>> cache;
    auto& slot = cache[m];
    if (!slot) {
        slot = makeProblem(m);
    }
    return *slot;
}

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

ParallelShare& localShare(int n) {
    static ParallelShare share;
    share.rowCount = n;
    share.sharedLength = n;
    share.hostComm = femComm;
    share.hostSize = 1;
    share.PartitionOwners(false);
    return share;
}

// The product inside the solvers (over the compact snapshot the matrix keeps), the standalone
// product over the same unchanged matrix (ParallelShare::SparseMatVec), the one-off walk over
// the hash rows that both replaced, and Eigen's product.
void BM_SpMV(benchmark::State& state) {
    const int m = static_cast<int>(state.range(0));
    Problem& p = problem(m);
    ParallelShare& share = localShare(p.ours.n);
    const auto rows = detail::cachedRows(p.ours, nullptr);
    std::vector<double> y(p.b.size());
    const Eigen::Map<const Eigen::VectorXd> ex(p.x.data(), static_cast<Eigen::Index>(p.x.size()));
    Eigen::VectorXd ey(static_cast<Eigen::Index>(p.x.size()));
    const int reps = m >= 100 ? 5 : 40;
    double compact = 0.0, standalone = 0.0, walk = 0.0, eigen = 0.0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int r = 0; r < reps; ++r) {
            for (std::size_t k = 0; k < rows->rowCount(); ++k) {
                y[k] = rows->rowProduct(k, p.x.data());
            }
            benchmark::DoNotOptimize(y.data());
        }
        auto t1 = Clock::now();
        for (int r = 0; r < reps; ++r) {
            ey.noalias() = p.eigen * ex;
            benchmark::DoNotOptimize(ey.data());
        }
        auto t2 = Clock::now();
        for (int r = 0; r < reps; ++r) {
            auto z = share.SparseMatVec(p.ours, p.x);
            benchmark::DoNotOptimize(z.data());
        }
        auto t3 = Clock::now();
        for (int r = 0; r < reps; ++r) {
            for (int i = 0; i < p.ours.n; ++i) {
                y[static_cast<std::size_t>(i)] = detail::storedRowProduct(p.ours, i, p.x);
            }
            benchmark::DoNotOptimize(y.data());
        }
        auto t4 = Clock::now();
        compact += seconds(t0, t1);
        eigen += seconds(t1, t2);
        standalone += seconds(t2, t3);
        walk += seconds(t3, t4);
        state.SetIterationTime(seconds(t0, t1) / reps);
    }
    state.counters["unknowns"] = static_cast<double>(p.ours.n);
    state.counters["ours_ms"] = 1e3 * compact / reps / static_cast<double>(state.iterations());
    state.counters["eigen_ms"] = 1e3 * eigen / reps / static_cast<double>(state.iterations());
    state.counters["ratio_solver_product"] = compact / eigen;
    state.counters["ratio_standalone_product"] = standalone / eigen;
    state.counters["ratio_standalone_to_solver"] = standalone / compact;
    state.counters["ratio_hash_row_walk"] = walk / eigen;
}

// Whole solves from the same start vector to the same relative tolerance. Ours tests the true
// residual (two more products per iteration); Eigen tests its recursive residual.
void BM_Solve(benchmark::State& state) {
    const int m = static_cast<int>(state.range(0));
    const double tolerance = 1e-8;
    Problem& p = problem(m);
    ParallelShare& share = localShare(p.ours.n);
    share.tolerance = tolerance;
    share.maxIterations = 100000;
    Eigen::BiCGSTAB<EigenMatrix, Eigen::IdentityPreconditioner> solver;
    solver.setTolerance(tolerance);
    solver.setMaxIterations(100000);
    const Eigen::Map<const Eigen::VectorXd> eb(p.b.data(), static_cast<Eigen::Index>(p.b.size()));
    const Eigen::Map<const Eigen::VectorXd> ex0(p.x.data(), static_cast<Eigen::Index>(p.x.size()));
    double ours = 0.0, eigen = 0.0, oursResidual = 0.0, eigenResidual = 0.0;
    long eigenIterations = 0;
    int oursIterations = 0;
    for (auto _ : state) {
        std::vector<double> x = p.x;
        bench::benchLog().str("");
        auto t0 = Clock::now();
        const auto result = share.SolveBiCGstab(p.ours, x, p.b);
        auto t1 = Clock::now();
        solver.compute(p.eigen);
        const Eigen::VectorXd ex = solver.solveWithGuess(eb, ex0);
        auto t2 = Clock::now();
        ours += seconds(t0, t1);
        eigen += seconds(t1, t2);
        eigenIterations = solver.iterations();
        // The last iteration line names the converged iteration.
        const std::string log = bench::benchLog().str();
        const std::size_t at = log.rfind("BiCGstab Iteration ");
        if (at != std::string::npos) {
            oursIterations = std::stoi(log.substr(at + 19));
        }
        const Eigen::Map<const Eigen::VectorXd> er(result.data(),
                                                   static_cast<Eigen::Index>(result.size()));
        oursResidual = (eb - p.eigen * er).norm() / eb.norm();
        eigenResidual = (eb - p.eigen * ex).norm() / eb.norm();
        state.SetIterationTime(seconds(t0, t1));
    }
    state.counters["unknowns"] = static_cast<double>(p.ours.n);
    state.counters["ours_s"] = ours / static_cast<double>(state.iterations());
    state.counters["eigen_s"] = eigen / static_cast<double>(state.iterations());
    state.counters["ratio_solve"] = ours / eigen;
    // Ours takes four products per iteration to Eigen's two.
    if (oursIterations > 0 && eigenIterations > 0) {
        state.counters["ratio_per_iteration_to_2x_eigen"] =
            (ours / oursIterations) / (2.0 * eigen / static_cast<double>(eigenIterations));
    }
    state.counters["eigen_iterations"] = static_cast<double>(eigenIterations);
    state.counters["ours_iterations"] = oursIterations;
    state.counters["ours_true_residual"] = oursResidual;
    state.counters["eigen_true_residual"] = eigenResidual;
}

} // namespace

BENCHMARK(BM_SpMV)
    ->Arg(46)
    ->Arg(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_Solve)
    ->Arg(46)
    ->Arg(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

int main(int argc, char** argv) {
    return bench::runBenchmarks(argc, argv, "bicgstab");
}
