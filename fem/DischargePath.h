#pragma once
// Stochastic electrostatic breakdown of mesh nodes: a node breaks down with a probability that
// grows with its field above the breakdown field of its materials, with a lowered threshold
// next to a node already chosen in the current event.
#include <cstdint>
#include <random>
#include <unordered_set>

namespace kirvo {

class FEMStepperBase;

class DischargePath {
public:
    explicit DischargePath(FEMStepperBase& stepper);

    // Collective over femComm: the root draws, every process adds the same chosen nodes.
    void Check();

    FEMStepperBase& stepper;
    std::unordered_set<std::int32_t> chosenNodes;
};

// The generator of the breakdown draws; only DischargePath uses it. Tests may reseed it.
std::mt19937& dischargeGenerator();

// Adds the nodes chosen in the current event to the stepper's discharged and channel sets.
void markDischargedNodes(FEMStepperBase& stepper);

} // namespace kirvo
