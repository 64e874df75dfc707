#pragma once
// main() for benchmarks that need MPI and host-shared memory: femComm and
// matrixComm over the world, shared-memory names suffixed so a run leaves nothing behind.
#include "numerics/CommHelpers.h"
#include "numerics/NumericsState.h"
#include "run/RunState.h"
#include "run/SharedMemoryNames.h"

#include <benchmark/benchmark.h>
#include <mpi.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kirvo::bench {

inline std::ostringstream& benchLog() {
    static std::ostringstream s;
    return s;
}

inline const sigset_t& stopSignals() {
    static const sigset_t set = [] {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGINT);
        sigaddset(&s, SIGTERM);
        return s;
    }();
    return set;
}

// Whether a /dev/shm entry belongs to the run: the named objects end with its suffix, and a
// host block's name carries it before "_block_". Plain C, for a forked child.
inline bool carriesSuffix(const char* name, const char* suffix) {
    const std::size_t n = std::strlen(name);
    const std::size_t k = std::strlen(suffix);
    if (n > k && std::memcmp(name + n - k, suffix, k) == 0) {
        return true;
    }
    for (const char* p = std::strstr(name, suffix); p != nullptr; p = std::strstr(p + 1, suffix)) {
        if (std::strncmp(p + k, "_block_", 7) == 0) {
            return true;
        }
    }
    return false;
}

// Removes the run's objects from /dev/shm with system calls only (a child forked from a
// process with other threads may not allocate).
inline void removeObjectsOfSuffix(const char* suffix) {
    const int dir = ::open("/dev/shm", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return;
    }
    alignas(8) char buffer[16384];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        for (long at = 0; at < got;) {
            struct Entry {
                std::uint64_t inode;
                std::int64_t offset;
                unsigned short length;
                unsigned char type;
                char name[1];
            };
            const auto* e = reinterpret_cast<const Entry*>(buffer + at);
            if (carriesSuffix(e->name, suffix)) {
                ::unlinkat(dir, e->name, 0);
            }
            at += e->length;
        }
    }
    ::close(dir);
}

// A bench ended by SIGINT or SIGTERM (a timeout, Ctrl-C under mpirun) would leave its host
// segments behind, gigabytes for the large meshes. The two signals are blocked before MPI or
// any library starts a thread, so every thread inherits the mask (and a handler a library
// installs never runs); one thread waits for them. It forks a child and ends the process with
// the signal's status at once, so no thread of it creates anything more; the child, once its
// parent is gone, removes the run's objects. Every process does so: a peer may have created one
// after another's child looked.
inline void removeObjectsOnSignal(const std::string& suffix) {
    static char kept[128] = {};
    suffix.copy(kept, sizeof kept - 1);
    std::thread([] {
        int signal = 0;
        while (sigwait(&stopSignals(), &signal) != 0) {
        }
        const pid_t parent = ::getpid();
        if (::fork() == 0) {
            // Nothing of the parent's output pipes is held, so mpirun does not wait for it.
            const int null = ::open("/dev/null", O_RDWR);
            for (int fd = 0; fd <= 2 && null >= 0; ++fd) {
                ::dup2(null, fd);
            }
            for (int tries = 0; ::getppid() == parent && tries < 20000; ++tries) {
                ::usleep(500);
            }
            removeObjectsOfSuffix(kept);
            ::_exit(0);
        }
        ::_exit(128 + signal);
    }).detach();
}

// Between two models set up in one run: after every process has let go of the last one, the
// root removes what it left under the run's names, so the next can create them afresh, and
// numbers its shared matrices from the first name again (a run has 20 of them).
inline void removeSharedBetweenModels() {
    MPI_Barrier(MPI_COMM_WORLD);
    if (worldRank == rootRank) {
        removeSharedMemory();
    }
    sharedMatrixCount = 0;
    MPI_Barrier(MPI_COMM_WORLD);
}

// The slot of the model set up for mesh m, kept while the benchmarks ask for the same mesh:
// empty when m is new, after the model of another mesh is let go (the FEM share's segment has
// one name for the whole run, so only one model lives at a time).
template <class Model>
std::unique_ptr<Model>& modelSlot(std::map<int, std::unique_ptr<Model>>& models, int m) {
    if (models.find(m) == models.end() && !models.empty()) {
        models.clear();
        removeSharedBetweenModels();
    }
    return models[m];
}

// With rootReportsOnly the other processes' reports go nowhere and only the root removes the
// shared memory, for benchmarks whose every process runs each iteration in step. after runs
// once the benchmarks are done, while MPI and the shared pools are still up: the place to let
// go of models kept between benchmarks (statics destroyed at exit would outlive both).
inline int runBenchmarks(int argc, char** argv, const std::string& name,
                         const std::function<void()>& before = {}, bool rootReportsOnly = false,
                         const std::function<void()>& after = {}) {
    // Blocked until the signal thread starts, once the suffix is known: nothing is created
    // before that.
    pthread_sigmask(SIG_BLOCK, &stopSignals(), nullptr);
    MPI_Init(&argc, &argv);
    MPI_Comm_size(MPI_COMM_WORLD, &worldSize);
    MPI_Comm_rank(MPI_COMM_WORLD, &worldRank);
    // One suffix for every process: the root's process id.
    int pid = static_cast<int>(::getpid());
    MPI_Bcast(&pid, 1, MPI_INT, 0, MPI_COMM_WORLD);
    const std::string suffix = "_" + name + "_" + std::to_string(pid);
    appendNameSuffix(suffix);
    removeObjectsOnSignal(suffix);
    if (!rootReportsOnly || worldRank == rootRank) {
        removeSharedMemory();
    }
    MPI_Barrier(MPI_COMM_WORLD);
    hostRanks.clear();
    for (int r = 0; r < worldSize; ++r) {
        hostRanks.push_back(r);
    }
    hostRanksCopy = hostRanks;
    rankPositions = hostRanks;
    femProcessCount = worldSize;
    matrixProcessCount = worldSize;
    MPI_Comm_dup(MPI_COMM_WORLD, &femComm);
    MPI_Comm_dup(MPI_COMM_WORLD, &matrixComm);
    detail::membersShareOneHost(matrixComm); // as the program's layout step does
    logStream = &benchLog();
    benchmark::Initialize(&argc, argv);
    if (before) {
        before();
    }
    if (rootReportsOnly && worldRank != rootRank) {
        static benchmark::ConsoleReporter quiet;
        static std::ofstream sink;
        quiet.SetOutputStream(&sink);
        quiet.SetErrorStream(&sink);
        benchmark::RunSpecifiedBenchmarks(&quiet);
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    if (after) {
        after();
    }
    MPI_Barrier(MPI_COMM_WORLD);
    if (!rootReportsOnly || worldRank == rootRank) {
        removeSharedMemory();
    }
    MPI_Comm_free(&femComm);
    MPI_Comm_free(&matrixComm);
    MPI_Finalize();
    return 0;
}

} // namespace kirvo::bench
