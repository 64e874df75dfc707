#include "model/SourceSupport.h"

#include "run/RunState.h"

#include <mpi.h>

#include <algorithm>

namespace kirvo::sources {

int femSize() {
    if (femComm == MPI_COMM_NULL) {
        return 1;
    }
    int size = 1;
    MPI_Comm_size(femComm, &size);
    return size;
}

int femRank() {
    if (femComm == MPI_COMM_NULL) {
        return 0;
    }
    int rank = 0;
    MPI_Comm_rank(femComm, &rank);
    return rank;
}

void femBarrier() {
    if (femComm != MPI_COMM_NULL) {
        MPI_Barrier(femComm);
    }
}

// Plain point-to-point messages: the program makes no MPI reductions, so that every process
// count adds the same terms in the same order.
void femSumToRoot(std::vector<double>& values) {
    const int size = femSize();
    if (size < 2) {
        return;
    }
    if (femRank() != 0) {
        MPI_Send(values.data(), static_cast<int>(values.size()), MPI_DOUBLE, 0, 0, femComm);
        return;
    }
    std::vector<double> buffer;
    for (int source = 1; source < size; ++source) {
        MPI_Status status;
        MPI_Probe(source, 0, femComm, &status);
        int count = 0;
        MPI_Get_count(&status, MPI_DOUBLE, &count);
        buffer.resize(static_cast<std::size_t>(count));
        MPI_Recv(buffer.data(), count, MPI_DOUBLE, source, 0, femComm, MPI_STATUS_IGNORE);
        if (buffer.size() != values.size()) {
            *logStream << "node vector sum: process " << source << " sent " << buffer.size()
                       << " entries for a vector of " << values.size() << std::endl;
        }
        const std::size_t n = std::min(buffer.size(), values.size());
        for (std::size_t j = 0; j < n; ++j) {
            values[j] += buffer[j];
        }
    }
}

namespace {
template <class T> void broadcast(std::vector<T>& values, MPI_Datatype type) {
    if (femSize() < 2) {
        return;
    }
    long long length = static_cast<long long>(values.size());
    MPI_Bcast(&length, 1, MPI_LONG_LONG, 0, femComm);
    values.resize(static_cast<std::size_t>(length));
    MPI_Bcast(values.data(), static_cast<int>(length), type, 0, femComm);
}
} // namespace

void femBroadcast(std::vector<double>& values) {
    broadcast(values, MPI_DOUBLE);
}
void femBroadcast(std::vector<int>& values) {
    broadcast(values, MPI_INT);
}

} // namespace kirvo::sources
