#include "fem/FEMStepperBase.h"

#include "model/femRezedi.h"
#include "run/RunState.h"

#include <mpi.h>

namespace kirvo {

void FEMStepperBase::AssembleRhs(std::vector<double>& rhs, bool applyDirichlet) {
    if (femComm == MPI_COMM_NULL) {
        return;
    }
    int size = 1;
    MPI_Comm_size(femComm, &size);
    const bool root = worldRank == rootRank;
    const int n = static_cast<int>(rhs.size());
    if (size > 1) {
        // Each row is assembled by its owner alone, so every entry is non-zero on at most one
        // process and the sum is exact whatever order the reduction takes.
        MPI_Barrier(femComm);
        MPI_Reduce(root ? MPI_IN_PLACE : rhs.data(), rhs.data(), n, MPI_DOUBLE, MPI_SUM, 0,
                   femComm);
    }
    MPI_Barrier(femComm);
    if (root && applyDirichlet) {
        for (int node : model->boundaryNodes) {
            if (node >= 0 && node < n && !model->NullBoundaryNode(node)) {
                rhs[static_cast<std::size_t>(node)] = NodeBoundaryValue(node);
            }
        }
    }
    if (size > 1) {
        MPI_Barrier(femComm);
        MPI_Bcast(rhs.data(), n, MPI_DOUBLE, 0, femComm);
        MPI_Barrier(femComm);
    }
}

double FEMStepperBase::NodeBoundaryValue(int node) {
    if (model->PowerBoundaryNode(node)) {
        if (node >= 0 && static_cast<std::size_t>(node) < powerNodeValues.size()) {
            return powerNodeValues[static_cast<std::size_t>(node)];
        }
        return 0.0;
    }
    return model->BoundaryValue(node, time);
}

} // namespace kirvo
