// The full-matrix build of a sphere of H = 5120 (or 20480) triangles on the processes of the
// run: ns per matrix entry of the pair build (wall time over H^2), the time of E.n = F C^-1
// against LAPACK dgetrf + dgetrs on a copy of the same C and F in the same run, and the peak
// memory per process in units of one full matrix (8 H^2 bytes), over what the process held
// before the matrices were made (also given whole, with that baseline): during the pair build
// (the root holds C and F, and alone nothing more than one band's source tables; the others a
// chunk of rows and a few piece blocks of the sources near their rows; with several processes
// each also the host's one copy of the far-field tables, which every process's resident size
// counts; the own and shared kB of the root and of the largest other are given apart, and the
// part of the own kB that the surface object's tables take, made for its life by the
// renumbering and the neighbour matching between the baseline and the build), during E.n
// (threaded LAPACK on the root
// from 1024 triangles when the matrix processes share its host; below that, or across hosts,
// every matrix process holds a copy of the LU factors), and resident after C and F are
// released. Beside these, the pages of the pair build summed over the processes in bytes per
// entry, with the host's shared pages (shared memory, code and library pages) counted once
// (sampled every 2 ms). 20480 triangles need
// about 4 x 3.4 GB on the root (C, F and the reference's copies).
//
//   mpirun -np 8 build/bench/bench_surface_matrices [--benchmark_filter=/5120]
#include "bench/BenchMpiMain.h"
#include "numerics/Blas.h"
#include "tests/fixtures/SurfaceFixtures.h"
#include "tests/surface/SurfaceTestSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

using namespace kirvo;

namespace {

using Clock = std::chrono::steady_clock;

// OpenBLAS's thread-count setter (the program loads the library with one thread).
using SetThreads = void (*)(int);
SetThreads openblasThreads() {
    for (const char* name : {"libopenblas.so.0", "libopenblas.so"}) {
        if (void* lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) {
            return reinterpret_cast<SetThreads>(::dlsym(lib, "openblas_set_num_threads"));
        }
    }
    return nullptr;
}

// Waits (up to 5 s) until no other thread of this process is running: OpenBLAS's threads spin
// for a while after their last call, and on the same cores they would slow the solve timed next.
void waitForOtherThreadsAsleep() {
    const std::string self = std::to_string(::gettid());
    for (int poll = 0; poll < 5000; ++poll) {
        bool running = false;
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
            if (task.path().filename() == self) {
                continue;
            }
            std::ifstream in(task.path() / "stat");
            std::string stat;
            std::getline(in, stat);
            const std::size_t close = stat.rfind(')');
            running = running || (close != std::string::npos && close + 2 < stat.size() &&
                                  stat[close + 2] == 'R');
        }
        if (!running) {
            return;
        }
        ::usleep(1000);
    }
}

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// kB of a line of /proc/self/status ("VmHWM:", "VmRSS:").
double statusKb(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::atof(line.c_str() + key.size());
        }
    }
    return 0.0;
}

// The process's private (anonymous) pages and the pages it may share with the host's other
// processes: shared memory, and the program's and libraries' file pages, which every process
// maps from the same files. In kB.
struct Pages {
    double own = 0.0;
    double shared = 0.0;
};

Pages pagesNow() {
    return {statusKb("RssAnon:"), statusKb("RssShmem:") + statusKb("RssFile:")};
}

// The largest of each kind of pages while it runs, read every 2 ms: a host's shared tables and
// code pages are counted once over the processes, which a sum of peak resident sizes counts
// once a process.
class PeakPages {
public:
    PeakPages() : peak_(pagesNow()), thread_([this] { run(); }) {}
    ~PeakPages() { stop(); }
    PeakPages(const PeakPages&) = delete;
    PeakPages& operator=(const PeakPages&) = delete;
    Pages stop() {
        if (thread_.joinable()) {
            done_ = true;
            thread_.join();
            take();
        }
        return peak_;
    }

private:
    void take() {
        const Pages now = pagesNow();
        peak_.own = std::max(peak_.own, now.own);
        peak_.shared = std::max(peak_.shared, now.shared);
    }
    void run() {
        while (!done_) {
            take();
            ::usleep(2000);
        }
    }
    Pages peak_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The largest value over the processes other than the root (0 on one process).
double othersMax(double value) {
    double v = worldRank == rootRank ? 0.0 : value;
    double out = 0.0;
    MPI_Reduce(&v, &out, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
    return out;
}

void BM_SurfaceFullMatrices(benchmark::State& state) {
    const int levels = static_cast<int>(state.range(0));
    sharedSurfaceMatrix = false; // one chassis
    const test::SurfaceMesh mesh = test::icosphere(levels, 1.0);
    const int h = static_cast<int>(mesh.elements.size());
    const double matrixKb = 8.0 * h * static_cast<double>(h) / 1024.0;
    char folder[] = "/tmp/kirvo_bench_surfaceXXXXXX";
    const std::string previous = std::filesystem::current_path();
    if (worldRank == rootRank && ::mkdtemp(folder) != nullptr) {
        std::filesystem::current_path(folder);
    }
    for (auto _ : state) {
        test::SurfaceCase c(mesh, {test::conductorMaterial()}, test::allOf(mesh.elements.size()));
        auto& s = *c.object;
        s.DetermineCapacitance();
        // What each process holds before the matrices exist (libraries, MPI, the mesh): the
        // peaks below count the memory of the matrix work over it.
        const double baseline = statusKb("VmRSS:");
        const Pages basePages = pagesNow();
        s.CreateMatrices();
        s.RenumberElements();
        s.MatchNeighbors();
        // The object's tables (element lists, records, maps, edge table, neighbour
        // conductances): the private pages made since the baseline, but for the root's C and F.
        const double tablesKb = pagesNow().own - basePages.own -
                                (worldRank == rootRank ? 2.0 * matrixKb : 0.0);
        resetPeak();
        PeakPages sampler;
        MPI_Barrier(MPI_COMM_WORLD);
        const auto t0 = Clock::now();
        s.InitialMatrixBuild(h);
        MPI_Barrier(MPI_COMM_WORLD);
        const auto t1 = Clock::now();
        const Pages peakPages = sampler.stop();
        // Private pages summed over the processes, the shared ones once (the largest count).
        double pagesOwn = peakPages.own - basePages.own;
        double pagesShared = peakPages.shared - basePages.shared;
        MPI_Allreduce(MPI_IN_PLACE, &pagesOwn, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
        MPI_Allreduce(MPI_IN_PLACE, &pagesShared, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
        const double distinctBytesPerEntry =
            1024.0 * (pagesOwn + pagesShared) / (double(h) * h);
        // Where each process's pages above its baseline go: its own (the matrices, chunks,
        // the surface object's tables) and those of the host's shared tables it touched.
        const double ownKb = peakPages.own - basePages.own;
        const double sharedKb = peakPages.shared - basePages.shared;
        const double pairPeakWhole = statusKb("VmHWM:") / matrixKb;
        const double pairPeak = pairPeakWhole - baseline / matrixKb;

        // The reference on copies, freed again before our own solve: LAPACK on as many threads
        // as the run has processes, the same cores, while the other processes sleep (an MPI
        // barrier would spin on them).
        double lapack = 0.0;
        int lapackThreads = 1;
        if (worldRank == rootRank) {
            // Copies in the program's own dense storage, on the same kind of pages.
            RowMajorMatrix cc(static_cast<std::size_t>(h), static_cast<std::size_t>(h));
            RowMajorMatrix ff(static_cast<std::size_t>(h), static_cast<std::size_t>(h));
            cc.values() = s.capacitanceDense.values();
            ff.values() = s.fieldDense.values();
            std::vector<int> pivots(static_cast<std::size_t>(h));
            int info = 0;
            const auto& blas = detail::blasRoutines();
            const auto setThreads = openblasThreads();
            if (setThreads != nullptr) {
                setThreads(worldSize);
            }
            const auto r0 = Clock::now();
            blas.dgetrf(&h, &h, cc.data(), &h, pivots.data(), &info);
            blas.dgetrs("N", &h, &h, cc.data(), &h, pivots.data(), ff.data(), &h, &info, 1);
            lapack = seconds(r0, Clock::now());
            if (setThreads != nullptr) {
                setThreads(1);
            }
            waitForOtherThreadsAsleep();
            lapackThreads = setThreads != nullptr ? worldSize : 1;
            int token = 0;
            for (int r = 0; r < worldSize; ++r) {
                if (r != rootRank) {
                    MPI_Send(&token, 1, MPI_INT, r, 77, MPI_COMM_WORLD);
                }
            }
        } else {
            int token = 0, done = 0;
            MPI_Request request;
            MPI_Irecv(&token, 1, MPI_INT, rootRank, 77, MPI_COMM_WORLD, &request);
            while (MPI_Test(&request, &done, MPI_STATUS_IGNORE) == MPI_SUCCESS && done == 0) {
                ::usleep(500);
            }
        }
        resetPeak();
        MPI_Barrier(MPI_COMM_WORLD);
        const auto t2 = Clock::now();
        s.FormNormalFieldDense();
        MPI_Barrier(MPI_COMM_WORLD);
        const auto t3 = Clock::now();
        const double solvePeak = (statusKb("VmHWM:") - baseline) / matrixKb;
        if (worldRank == rootRank) {
            s.capacitanceDense.release();
            s.inverseCapacitanceDense.release();
            s.fieldDense.release();
        }
        MPI_Barrier(MPI_COMM_WORLD);
        const double resident = (statusKb("VmRSS:") - baseline) / matrixKb;
        const double othersPair = othersMax(pairPeak);
        const double othersPairWhole = othersMax(pairPeakWhole);
        const double baselineMatrices = baseline / matrixKb;
        const double othersSolve = othersMax(solvePeak);
        const double othersResident = othersMax(resident);
        const double othersOwnKb = othersMax(ownKb);
        const double othersSharedKb = othersMax(sharedKb);
        const double othersTablesKb = othersMax(tablesKb);
        state.SetIterationTime(seconds(t0, t3));
        if (worldRank == rootRank) {
            const double ours = seconds(t2, t3);
            state.counters["H"] = h;
            state.counters["processes"] = worldSize;
            state.counters["pair_ns_per_entry"] = 1e9 * seconds(t0, t1) / (double(h) * h);
            state.counters["En_s"] = ours;
            state.counters["lapack_s"] = lapack;
            state.counters["En_over_lapack"] = lapack > 0.0 ? ours / lapack : 0.0;
            state.counters["lapack_threads"] = lapackThreads;
            state.counters["root_peak_pair_build_matrices"] = pairPeak;
            state.counters["root_peak_pair_build_whole_process_matrices"] = pairPeakWhole;
            state.counters["others_peak_pair_build_whole_process_matrices"] = othersPairWhole;
            state.counters["root_baseline_matrices"] = baselineMatrices;
            state.counters["root_peak_En_matrices"] = solvePeak;
            state.counters["root_after_release_matrices"] = resident;
            state.counters["others_peak_pair_build_matrices"] = othersPair;
            state.counters["others_peak_En_matrices"] = othersSolve;
            state.counters["others_after_release_matrices"] = othersResident;
            state.counters["summed_distinct_pair_build_bytes_per_entry"] = distinctBytesPerEntry;
            state.counters["root_pair_build_own_kb"] = ownKb;
            state.counters["root_pair_build_shared_kb"] = sharedKb;
            state.counters["others_pair_build_own_kb"] = othersOwnKb;
            state.counters["others_pair_build_shared_kb"] = othersSharedKb;
            state.counters["root_object_tables_kb"] = tablesKb;
            state.counters["others_object_tables_kb"] = othersTablesKb;
            state.counters["nanMatrix"] = s.nanMatrix ? 1 : 0;
        }
    }
    if (worldRank == rootRank) {
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(folder);
    }
}

// 1280 (a quick look), 5120 and 20480 triangles; every process runs one iteration in step.
BENCHMARK(BM_SurfaceFullMatrices)
    ->Arg(3)
    ->Arg(4)
    ->Arg(5)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    return kirvo::bench::runBenchmarks(argc, argv, "surface_matrices", {}, true);
}
