#pragma once
// Small collective helpers of the numerics: barriers that tolerate the null communicator and
// the hand-over of the root's success flag after a step only the root performs.
#include <mpi.h>

namespace kirvo::detail {

inline void barrierOn(MPI_Comm comm) {
    if (comm != MPI_COMM_NULL) {
        MPI_Barrier(comm);
    }
}

inline int commSize(MPI_Comm comm) {
    int size = 1;
    if (comm != MPI_COMM_NULL) {
        MPI_Comm_size(comm, &size);
    }
    return size;
}

// Every process learns whether the root's step succeeded (rank 0 of comm is the root).
inline bool rootSucceeded(MPI_Comm comm, bool rootOk) {
    int flag = rootOk ? 1 : 0;
    if (comm != MPI_COMM_NULL && commSize(comm) > 1) {
        MPI_Bcast(&flag, 1, MPI_INT, 0, comm);
    }
    return flag != 0;
}

} // namespace kirvo::detail
