// Work division of the fluid model and the two node-vector exchanges.
#include "fluid/femFluid.h"

#include "model/femRezedi.h"
#include "run/FatalRunError.h"
#include "run/RunState.h"

#include <mpi.h>

#include <algorithm>
#include <exception>
#include <string>

namespace kirvo {

void femFluid::refreshWorkDivision() {
    const std::size_t n = rezedi.nodes.size();
    const int me = hostRankIndex();
    const auto& owners = rezedi.share.rowOwner;
    ownedNode_.assign(n, allNodesLocal ? 1 : 0);
    if (!allNodesLocal) {
        for (std::size_t i = 0; i < n; ++i) {
            const auto it = owners.find(static_cast<int>(i));
            ownedNode_[i] = it != owners.end() && it->second == me ? 1 : 0;
        }
    }
    ownedElement_.assign(rezedi.elements.size(), 0);
    for (std::size_t e = 0; e < ownedElement_.size(); ++e) {
        ownedElement_[e] = allNodesLocal || worksOnElement(static_cast<int>(e)) ? 1 : 0;
    }
}

bool femFluid::worksOnNode(int node) const {
    if (allNodesLocal) {
        return true;
    }
    return node >= 0 && static_cast<std::size_t>(node) < ownedNode_.size() &&
           ownedNode_[static_cast<std::size_t>(node)] != 0;
}

// Elements and faces go by their number through the node-owner map; a number without an entry
// there is the root's.
bool femFluid::worksOnElement(int element) const {
    if (allNodesLocal) {
        return true;
    }
    const auto& owners = rezedi.share.rowOwner;
    const auto it = owners.find(element);
    if (it == owners.end()) {
        return hostRankIndex() == 0;
    }
    return it->second == hostRankIndex();
}

// The whole-vector sum needs one node-length region per process in the share's vector; it is
// grown once here, between barriers, by the root. When the segment has no room the sums go
// one process at a time through the first region, with the same result.
void femFluid::prepareSumSlots() {
    wholeVectorSums_ = false;
    ParallelShare& share = rezedi.share;
    if (allNodesLocal || share.hostSize <= 1 || femComm == MPI_COMM_NULL) {
        return;
    }
    const std::size_t wanted = rezedi.nodes.size() * static_cast<std::size_t>(share.hostSize);
    barrier();
    int ok = 1;
    if (hostRankIndex() == 0) {
        try {
            if (share.sharedValues == nullptr) {
                ok = 0;
            } else if (share.sharedValues->size() < wanted) {
                share.sharedValues->resize(wanted, 0.0);
            }
        } catch (const std::exception&) {
            ok = 0;
        }
    }
    MPI_Bcast(&ok, 1, MPI_INT, 0, femComm);
    wholeVectorSums_ = ok != 0;
    barrier();
}

void femFluid::SyncNodeVector(NodeVector& v) {
    ParallelShare& share = rezedi.share;
    if (allNodesLocal || share.hostSize <= 1) {
        return;
    }
    barrier();
    share.PublishOwned(v, 0);
    barrier();
    share.GatherOwnedValues(v);
    barrier();
    share.NodeCopyVector(v, 0);
    barrier();
}

// The root adds the other processes' vectors in rank order, so every entry gets the same sum,
// bit for bit, as adding the processes one entry at a time.
void femFluid::SumOverProcesses(NodeVector& v) {
    ParallelShare& share = rezedi.share;
    if (allNodesLocal || share.hostSize <= 1) {
        return;
    }
    if (share.sharedValues == nullptr) {
        stopRunWith("femFluid::SumOverProcesses: " + std::to_string(share.hostSize) +
                        " processes share the host but the share has no exchange vector",
                    true);
    }
    const int me = hostRankIndex();
    const std::size_t n = v.size();
    const int size = share.hostSize;
    auto& slots = *share.sharedValues;
    if (wholeVectorSums_ && n * static_cast<std::size_t>(size) <= slots.size()) {
        barrier();
        if (me != 0) {
            std::copy(v.begin(), v.end(),
                      slots.begin() +
                          static_cast<std::ptrdiff_t>(n * static_cast<std::size_t>(me)));
        }
        barrier();
        if (me == 0) {
            for (int r = 1; r < size; ++r) {
                const double* s = &slots[n * static_cast<std::size_t>(r)];
                for (std::size_t i = 0; i < n; ++i) {
                    v[i] += s[i];
                }
            }
        }
    } else {
        for (int r = 1; r < size; ++r) {
            barrier();
            if (me == r) {
                std::copy(v.begin(), v.end(), slots.begin());
            }
            barrier();
            if (me == 0) {
                for (std::size_t i = 0; i < n; ++i) {
                    v[i] += slots[i];
                }
            }
        }
    }
    barrier();
    share.NodeCopyVector(v, 0);
    barrier();
}

} // namespace kirvo
