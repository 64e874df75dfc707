#include "numerics/RowSplit.h"

#include "numerics/CommHelpers.h"
#include "numerics/FiniteResult.h"
#include "numerics/SplitWork.h"
#include "run/RunState.h"
#include "run/FatalRunError.h"
#include "run/RunStops.h"

#include <algorithm>
#include <cmath>
#include <mpi.h>

namespace kirvo::detail {

void splitChunk(std::size_t n, std::size_t processes, std::size_t me, std::size_t& lo,
                std::size_t& hi) {
    const std::size_t blocks = (n + blockRows - 1) / blockRows;
    lo = std::min(blocks * me / processes * blockRows, n);
    hi = std::min(blocks * (me + 1) / processes * blockRows, n);
}

RowSplit::RowSplit(ParallelShare& share, std::size_t n)
    : share_(share), shared_(share.sharedActive), n_(n) {
    if (!shared_) {
        lo_ = 0;
        hi_ = n_;
        return;
    }
    if (share_.sharedValues == nullptr) {
        // Every process of a shared run attached the segment, so every process stops here.
        stopRunWith("The shared vector work has no exchange vector", true);
    }
    const auto processes = static_cast<std::size_t>(std::max(share_.hostSize, 1));
    const auto me =
        static_cast<std::size_t>(std::clamp(hostRankIndex(), 0, share_.hostSize - 1));
    splitChunk(n_, processes, me, lo_, hi_);
    // The solvers' length, so that neither grows the vector the other uses. The length is
    // read before the barrier: the last growth ended with a collective step.
    const std::size_t need = solverExchangeSlots(n_);
    // Every process reads the same length, so either all grow it or none does, and a vector
    // long enough needs no barrier here.
    const bool grow = share_.sharedValues->size() < need;
    if (grow) {
        barrierOn(share_.hostComm);
        share_.growExchangeVector(need, "exchange slots");
        barrierOn(share_.hostComm);
    }
}

void RowSplit::share(std::vector<double>& v) {
    share({&v});
}

template <class Write>
void RowSplit::exchange(const std::vector<std::vector<double>*>& vectors, Write write) {
    auto& slots = *share_.sharedValues;
    // Two vectors a round: one in the area of a product's output [0, n), one in that of its
    // input [n, 2n).
    for (std::size_t first = 0; first < vectors.size(); first += 2) {
        const std::size_t last = std::min(first + 2, vectors.size());
        barrierOn(share_.hostComm);
        for (std::size_t k = first; k < last; ++k) {
            write(k, &slots[0] + (k - first) * n_);
        }
        barrierOn(share_.hostComm);
        // No closing barrier: every collective of the share begins with one before it writes a
        // slot, so no process overwrites the areas while another still reads them.
        for (std::size_t k = first; k < last; ++k) {
            const double* area = &slots[0] + (k - first) * n_;
            std::copy(area, area + n_, vectors[k]->begin());
        }
    }
}

void RowSplit::share(const std::vector<std::vector<double>*>& vectors) {
    if (!shared_) {
        return;
    }
    exchange(vectors, [&](std::size_t k, double* area) {
        const std::vector<double>& v = *vectors[k];
        std::copy(v.begin() + static_cast<std::ptrdiff_t>(lo_),
                  v.begin() + static_cast<std::ptrdiff_t>(hi_), area + lo_);
    });
}

void RowSplit::shareOwnedRows(const std::vector<std::vector<double>*>& vectors,
                              const std::vector<int>& mine) {
    if (!shared_) {
        return;
    }
    exchange(vectors, [&](std::size_t k, double* area) {
        const std::vector<double>& v = *vectors[k];
        for (int r : mine) {
            if (r >= 0 && static_cast<std::size_t>(r) < n_) {
                area[static_cast<std::size_t>(r)] = v[static_cast<std::size_t>(r)];
            }
        }
    });
}

bool RowSplit::all(bool ok) const {
    int flag = ok ? 1 : 0;
    if (shared_ && share_.hostComm != MPI_COMM_NULL) {
        MPI_Allreduce(MPI_IN_PLACE, &flag, 1, MPI_INT, MPI_MIN, share_.hostComm);
    }
    return flag != 0;
}

bool RowSplit::requireFinite(const std::vector<const std::vector<double>*>& values,
                             const std::vector<std::string>& systems, double time) const {
    const std::size_t count = values.size();
    // Per vector: the number of bad values, then the first bad entry.
    std::vector<unsigned long long> bad(count, 0);
    std::vector<unsigned long long> first(count, 0);
    for (std::size_t c = 0; c < count; ++c) {
        const std::vector<double>& v = *values[c];
        first[c] = v.size();
        const std::size_t hi = std::min(hi_, v.size());
        for (std::size_t i = lo_; i < hi; ++i) {
            if (!std::isfinite(v[i])) {
                first[c] = std::min<unsigned long long>(first[c], i);
                ++bad[c];
            }
        }
    }
    if (shared_ && share_.hostComm != MPI_COMM_NULL && count > 0) {
        MPI_Allreduce(MPI_IN_PLACE, bad.data(), static_cast<int>(count), MPI_UNSIGNED_LONG_LONG,
                      MPI_SUM, share_.hostComm);
        MPI_Allreduce(MPI_IN_PLACE, first.data(), static_cast<int>(count),
                      MPI_UNSIGNED_LONG_LONG, MPI_MIN, share_.hostComm);
    }
    for (std::size_t c = 0; c < count; ++c) {
        if (bad[c] != 0) {
            // The first system checked that fails is the one reported, as in turn.
            const std::vector<double>& v = *values[c];
            const auto at = static_cast<std::size_t>(first[c]);
            noteNonFiniteResult(systems[c], time, static_cast<std::size_t>(bad[c]), v.size(), at,
                                v[at]);
            return false;
        }
    }
    return true;
}

} // namespace kirvo::detail
