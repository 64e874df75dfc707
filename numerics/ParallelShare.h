#pragma once
// The host partition of one model: cyclic ownership of rows, nodes and elements, the shared
// vector with its reductions, and the linear-solver settings.
#include <mpi.h>

namespace kirvo {

class ParallelShare {
public:
    // Solver settings.
    double tolerance = 1e-10;
    int maxIterations = 100;
    int bicgOrder = 1;
    bool iterative = false;
    bool precondition = false;

    // Host communicator and sizes.
    MPI_Comm hostComm = MPI_COMM_NULL;
    int hostSize = 1;
    int rowCount = 0;
    int sharedLength = 0;
    bool sharedActive = false;
};

} // namespace kirvo
