#pragma once
// Helpers for the numerics tests: a fresh start for the shared-matrix numbering and segments,
// and a host index posed for the partition tests.
#include "numerics/NumericsState.h"
#include "run/RunState.h"
#include "run/SharedMemoryNames.h"

#include <boost/interprocess/shared_memory_object.hpp>
#include <mpi.h>

#include <string>
#include <vector>

namespace kirvo::test {

// Every rank has finished with the old segments; their names go and numbering starts at 1.
inline void resetSharedMatrices() {
    MPI_Barrier(MPI_COMM_WORLD);
    if (worldRank == 0) {
        for (int k = 1; k <= static_cast<int>(sharedMatrixNameCount); ++k) {
            boost::interprocess::shared_memory_object::remove(
                sharedMemoryNames().csrMem(k).c_str());
        }
    }
    sharedMatrixCount = 0;
    MPI_Barrier(MPI_COMM_WORLD);
}

// Removes the share segments (FEM, surface, FEM exchange) once every rank is done with them.
inline void removeShareSegments() {
    MPI_Barrier(MPI_COMM_WORLD);
    if (worldRank == 0) {
        auto& n = sharedMemoryNames();
        boost::interprocess::shared_memory_object::remove(n.fmmMem().c_str());
        boost::interprocess::shared_memory_object::remove(n.femMem().c_str());
        for (int k = 1; k <= 8; ++k) {
            boost::interprocess::shared_memory_object::remove(n.surfFmmMem(k).c_str());
        }
    }
    MPI_Barrier(MPI_COMM_WORLD);
}

// Poses this process at another host index for the lifetime of the object.
class ScopedHostIndex {
public:
    explicit ScopedHostIndex(int index) : saved_(rankPositions) {
        rankPositions.assign(static_cast<std::size_t>(worldSize), 0);
        rankPositions[static_cast<std::size_t>(worldRank)] = index;
    }
    ~ScopedHostIndex() { rankPositions = saved_; }
    ScopedHostIndex(const ScopedHostIndex&) = delete;
    ScopedHostIndex& operator=(const ScopedHostIndex&) = delete;

private:
    std::vector<int> saved_;
};

} // namespace kirvo::test
