// GoogleTest main for every test binary: starts MPI, applies the binary's own "--shmem"
// suffix so binaries can run side by side, prints only rank 0's report (plus failures of
// the others), and fails when any rank fails.
#include "tests/harness/TestSupport.h"

#include "run/RunState.h"
#include "run/SharedMemoryNames.h"

#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <unistd.h>

namespace kirvo::test {
namespace {

std::string suffix;
std::ostream discardStream(nullptr);

class RankFailurePrinter : public ::testing::EmptyTestEventListener {
    void OnTestPartResult(const ::testing::TestPartResult& r) override {
        if (r.failed()) {
            std::fprintf(stderr, "[rank %d] %s:%d: %s\n", kirvo::worldRank,
                         r.file_name() ? r.file_name() : "?", r.line_number(), r.summary());
        }
    }
};

} // namespace

const std::string& shmSuffix() { return suffix; }

ScopedLogCapture::ScopedLogCapture(bool console)
    : savedLog_(kirvo::logStream), savedConsole_(kirvo::consoleStream), console_(console) {
    kirvo::logStream = &buffer_;
    if (console_) {
        kirvo::consoleStream = &buffer_;
    }
}

ScopedLogCapture::~ScopedLogCapture() {
    kirvo::logStream = savedLog_;
    kirvo::consoleStream = savedConsole_;
}

ScopedWorkDir::ScopedWorkDir(bool shared) : shared_(shared) {
    previous_ = std::filesystem::current_path();
    int id = static_cast<int>(::getpid());
    if (shared_) {
        MPI_Bcast(&id, 1, MPI_INT, 0, MPI_COMM_WORLD);
    }
    static int counter = 0;
    ++counter;
    std::string name = "kirvo_test" + suffix + "_" + std::to_string(id) + "_" +
                       std::to_string(counter);
    if (!shared_) {
        name += "_r" + std::to_string(kirvo::worldRank);
    }
    dir_ = std::filesystem::temp_directory_path() / name;
    if (!shared_ || kirvo::worldRank == 0) {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    if (shared_) {
        MPI_Barrier(MPI_COMM_WORLD);
    }
    std::filesystem::current_path(dir_);
}

ScopedWorkDir::~ScopedWorkDir() {
    std::filesystem::current_path(previous_);
    if (shared_) {
        MPI_Barrier(MPI_COMM_WORLD);
    }
    if (!shared_ || kirvo::worldRank == 0) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

void ScopedWorkDir::write(const std::string& name, const std::string& text) const {
    std::ofstream out(dir_ / name);
    out << text;
}

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace kirvo::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    MPI_Init(&argc, &argv);
    MPI_Comm_size(MPI_COMM_WORLD, &kirvo::worldSize);
    MPI_Comm_rank(MPI_COMM_WORLD, &kirvo::worldRank);

    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--shmem") {
            kirvo::test::suffix = argv[i + 1];
        }
    }
    if (!kirvo::isValidShmemSuffix(kirvo::test::suffix)) {
        std::fprintf(stderr, "bad --shmem suffix for the tests\n");
        MPI_Abort(MPI_COMM_WORLD, 2);
    }
    kirvo::appendNameSuffix(kirvo::test::suffix);
    kirvo::removeSharedMemory();

    // The layout of a run whose processes all share the root's host.
    kirvo::hostRanks.clear();
    for (int r = 0; r < kirvo::worldSize; ++r) {
        kirvo::hostRanks.push_back(r);
    }
    kirvo::hostRanksCopy = kirvo::hostRanks;
    kirvo::rankPositions = kirvo::hostRanks;
    kirvo::femProcessCount = kirvo::worldSize;
    kirvo::matrixProcessCount = kirvo::worldSize;
    MPI_Comm_dup(MPI_COMM_WORLD, &kirvo::femComm);
    MPI_Comm_dup(MPI_COMM_WORLD, &kirvo::matrixComm);
    kirvo::logStream = &kirvo::test::discardStream;

    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    if (kirvo::worldRank != 0) {
        delete listeners.Release(listeners.default_result_printer());
        listeners.Append(new kirvo::test::RankFailurePrinter);
    }

    const int rc = RUN_ALL_TESTS();
    int local = rc != 0 ? 1 : 0;
    int any = 0;
    MPI_Allreduce(&local, &any, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    MPI_Barrier(MPI_COMM_WORLD);
    kirvo::removeSharedMemory();
    MPI_Comm_free(&kirvo::femComm);
    MPI_Comm_free(&kirvo::matrixComm);
    MPI_Finalize();
    return any;
}
