#pragma once
// Small helpers shared by the particle model's own sources.
#include <mpi.h>

#include <ostream>
#include <string>

#include "run/RunState.h"

namespace kirvo::picdetail {

inline void femBarrier() { MPI_Barrier(femComm); }

inline int femSize() {
    int n = 1;
    MPI_Comm_size(femComm, &n);
    return n;
}

// An empty line, the star line, the title, the star line and an empty line.
inline void block(std::ostream& log, const std::string& title) {
    log << "\n" << starLine << "\n" << title << "\n" << starLine << "\n\n";
}

} // namespace kirvo::picdetail
