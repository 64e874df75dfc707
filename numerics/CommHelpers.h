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

// Whether every member of comm shares one host's memory. Collective on the first call for a
// communicator; the answer is then kept on it as an attribute (freed with it), since forming
// the host communicator that tells costs milliseconds and the layout never changes.
inline bool membersShareOneHost(MPI_Comm comm) {
    if (comm == MPI_COMM_NULL || commSize(comm) <= 1) {
        return true;
    }
    static int keyval = MPI_KEYVAL_INVALID;
    if (keyval == MPI_KEYVAL_INVALID) {
        const auto release = [](MPI_Comm, int, void* value, void*) -> int {
            delete static_cast<int*>(value);
            return MPI_SUCCESS;
        };
        MPI_Comm_create_keyval(MPI_COMM_NULL_COPY_FN, release, &keyval, nullptr);
    }
    void* kept = nullptr;
    int found = 0;
    MPI_Comm_get_attr(comm, keyval, &kept, &found);
    if (found != 0) {
        return *static_cast<int*>(kept) != 0;
    }
    MPI_Comm host = MPI_COMM_NULL;
    MPI_Comm_split_type(comm, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &host);
    int local = host != MPI_COMM_NULL ? commSize(host) : 1;
    if (host != MPI_COMM_NULL) {
        MPI_Comm_free(&host);
    }
    MPI_Allreduce(MPI_IN_PLACE, &local, 1, MPI_INT, MPI_MIN, comm);
    const bool one = local == commSize(comm);
    MPI_Comm_set_attr(comm, keyval, new int(one ? 1 : 0));
    return one;
}

} // namespace kirvo::detail
