#pragma once
// The element-wise vector work of the steppers divided over the host's processes, in the
// chunks of the sparse solvers (whole blocks of blockRows rows, one contiguous run per
// process): each process computes rows [lo, hi) of a vector every process holds in full, and
// share() puts the chunks together on every process. Element-wise work gives the same bits in
// any chunk, so the vectors are those of one process. Local mode (no share, or one process)
// has one chunk of every row and nothing to exchange.
//
// In shared mode the exchange goes through rows [0, 2n) of the share's exchange vector (the
// areas of a product's output and input), between barriers, as every collective of the share
// does.
#include "numerics/ParallelShare.h"

#include <cstddef>
#include <string>
#include <vector>

namespace kirvo::detail {

// The rows [lo, hi) of the chunk of process `me` of `processes` over n rows.
void splitChunk(std::size_t n, std::size_t processes, std::size_t me, std::size_t& lo,
                std::size_t& hi);

class RowSplit {
public:
    // Collective over the host communicator in shared mode (it may grow the exchange vector).
    RowSplit(ParallelShare& share, std::size_t n);

    std::size_t rows() const { return n_; }
    std::size_t lo() const { return lo_; }
    std::size_t hi() const { return hi_; }
    bool shared() const { return shared_; }

    // Every process's rows [lo, hi) of v into every process's v (two barriers in shared
    // mode); v must hold n entries on every process.
    void share(std::vector<double>& v);
    // The same for several vectors, two at a time (two barriers a pair).
    void share(const std::vector<std::vector<double>*>& vectors);
    // The rows of v listed in `mine` (each row listed by exactly one process: its owner) into
    // every process's v, as the sum over processes of vectors that are 0 off their owners'
    // rows gives them, without the sum (two barriers a pair of vectors in shared mode).
    void shareOwnedRows(const std::vector<std::vector<double>*>& vectors,
                        const std::vector<int>& mine);
    // True on every process when ok is true on every process (collective in shared mode).
    bool all(bool ok) const;
    // The finite-result check of vectors every process holds in full, each process looking
    // at its own rows (one exchange for all of them): true when every value is finite;
    // otherwise every process notes the run stop the whole-vector check of the first failing
    // system would (numerics/FiniteResult.h).
    bool requireFinite(const std::vector<const std::vector<double>*>& values,
                       const std::vector<std::string>& systems, double time) const;

private:
    // Two vectors a round through the exchange areas: write(k, area) fills vector k's area, and
    // every process then reads the whole area back.
    template <class Write>
    void exchange(const std::vector<std::vector<double>*>& vectors, Write write);

    ParallelShare& share_;
    bool shared_;
    std::size_t n_;
    std::size_t lo_ = 0;
    std::size_t hi_ = 0;
};

} // namespace kirvo::detail
