#include "fem/ElementSourceTable.h"

#include "numerics/CommHelpers.h"
#include "run/FatalRunError.h"
#include "run/RunState.h"

#include <mpi.h>

#include <algorithm>

namespace kirvo::detail {

ElementSourceTable::ElementSourceTable(femRezedi& m, const std::vector<char>* needed)
    : model_(m), needed_(needed) {
    if (needed_ == nullptr) {
        return;
    }
    const auto& elements = m.elements;
    offsets_.assign(elements.size() + 1, 0);
    for (std::size_t e = 0; e < elements.size(); ++e) {
        const std::size_t k = elements[e].empty() ? 0 : elements[e].size() - 1;
        offsets_[e + 1] = offsets_[e] + k;
        if (k > 0) {
            lastElement_ = static_cast<int>(e);
            lastNode_ = elements[e][k - 1];
        }
    }
    const ParallelShare& share = m.share;
    // The same on every process: the share is active on all of them or on none.
    divided_ = share.sharedActive && commSize(femComm) > 1;
    if (divided_ && share.sharedValues == nullptr) {
        stopRunWith("The divided source evaluation has no exchange vector", true);
    }
}

bool ElementSourceTable::growExchange(std::size_t need) {
    ParallelShare& share = model_.share;
    // Only the process that grows the vector reads its length: another could read it after the
    // growth and skip the vote the others wait in.
    int ok = 1;
    if (hostRankIndex() == 0 && share.sharedValues->size() < need) {
        try {
            share.sharedValues->resize(need, 0.0);
        } catch (const boost::interprocess::bad_alloc&) {
            ok = 0;
        }
    }
    MPI_Allreduce(MPI_IN_PLACE, &ok, 1, MPI_INT, MPI_MIN, femComm);
    return ok != 0;
}

void ElementSourceTable::Fill(const std::function<double(int, int)>& source) {
    if (needed_ == nullptr) {
        return;
    }
    const auto& elements = model_.elements;
    const std::vector<char>& needed = *needed_;
    auto evaluate = [&](std::size_t e, double* out) {
        const auto& el = elements[e];
        const std::size_t k = offsets_[e + 1] - offsets_[e];
        for (std::size_t j = 0; j < k; ++j) {
            out[j] = source(el[j], static_cast<int>(e));
        }
    };
    const std::size_t total = offsets_.back();
    if (divided_) {
        // No process still reads the exchange vector from the collective before this one.
        barrierOn(femComm);
        divided_ = growExchange(std::max<std::size_t>(total, 1));
    }
    if (divided_) {
        const auto processes = static_cast<std::size_t>(commSize(femComm));
        const auto me = static_cast<std::size_t>(std::max(hostRankIndex(), 0));
        const std::size_t count = elements.size();
        const std::size_t lo = count * me / processes;
        const std::size_t hi = count * (me + 1) / processes;
        double* slots = model_.share.sharedValues->data();
        for (std::size_t e = lo; e < hi; ++e) {
            evaluate(e, slots + offsets_[e]);
        }
        barrierOn(femComm);
        values_ = model_.share.sharedValues->data();
        return;
    }
    local_.assign(total, 0.0);
    for (std::size_t e = 0; e < elements.size(); ++e) {
        const auto& el = elements[e];
        const std::size_t k = offsets_[e + 1] - offsets_[e];
        bool any = false;
        for (std::size_t i = 0; i < k && !any; ++i) {
            any = needed[static_cast<std::size_t>(el[i])] != 0;
        }
        if (any) {
            evaluate(e, local_.data() + offsets_[e]);
        }
    }
    values_ = local_.data();
}

const double* ElementSourceTable::Values(std::size_t e) const {
    return values_ + offsets_[e];
}

void ElementSourceTable::Release() {
    if (divided_ && values_ != nullptr) {
        barrierOn(femComm);
    }
    values_ = nullptr;
}

} // namespace kirvo::detail
