#pragma once
// Per-node field arrays of several field models summed into host-shared vectors indexed by
// global node number, and copied back. The five vectors, in kind order: "str_f", "str_fex",
// "str_fey", "str_fez", "str_fch", in the segment "str_fem_mem". Additions are serialised
// node by node by the lock "str_g4_mutex".
#include "numerics/SharedTypes.h"

#include <array>
#include <memory>
#include <unordered_map>
#include <vector>

namespace kirvo {

// The five per-node arrays of a field stepper, in the order of the shared vectors.
using FemExchangeArrays = std::array<std::vector<double>, 5>;

// The five shared vectors, on every process after the create or attach step.
extern std::array<shm::DoubleVector*, 5> femExchangeVectors;

class FemExchange {
public:
    std::unique_ptr<shm::Segment> createdSegment;
    std::unique_ptr<shm::Segment> openedSegment;

    // World rank 0 only (the others return at once): the segment and its five vectors of n
    // zeros.
    void Create(int n);
    // Every process, after the create step: opens the segment and finds the vectors.
    void Attach();
    // Adds array `kind` (0 to 4, or -1 for all five) of the local nodes into the shared vectors
    // at their global numbers (0 for a node missing from the map), one node per lock hold.
    void Push(const std::unordered_map<int, int>& localToGlobal, const FemExchangeArrays& arrays,
              int kind);
    // Copies the shared vector of `kind` (or all five) into the arrays, without a lock.
    void Pull(FemExchangeArrays& arrays, int kind) const;
};

// Clears the surface-steps-finished mark under the exchange lock.
void femExchangeReset(bool& surfaceStepsFinished);

} // namespace kirvo
