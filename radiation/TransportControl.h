#pragma once
// The transport half of G4Control: the engine of the process, its user actions, the master
// macro, and the result share "str_g4_mem" with the vectors through which every process reads
// the mean over the processes of the last run block's results.
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "numerics/SharedTypes.h"
#include "radiation/TransportActions.h"
#include "radiation/engine/BuiltinEngine.h"
#include "radiation/engine/GdmlModel.h"

namespace kirvo {

class TransportControl {
public:
    std::unique_ptr<BuiltinEngine> engine;
    std::unique_ptr<TALActionInitialization> actionInitialization;
    std::ifstream masterMacroStream;

    std::unique_ptr<shm::Segment> resultSegment;     // created by the root
    std::unique_ptr<shm::Segment> resultSegmentView; // opened by the others
    shm::DoubleVector* shareRezedi = nullptr;
    shm::DoubleVector* shareDose = nullptr;
    shm::DoubleVector* shareIonisingDose = nullptr;
    shm::DoubleVector* shareNonIonisingDose = nullptr;
    shm::DoubleVector* shareLET = nullptr;
    shm::DoubleVector* shareFlux = nullptr;
    shm::DoubleVector* shareRezediSum = nullptr;

    // Broadcast mode: the scaled mean charge summed over every block, for rezediSum.dat.
    std::vector<double> cumulativeRezedi;
    bool scaleClampWarned = false;

    TALRunAction* run() const {
        return actionInitialization ? actionInitialization->runAction : nullptr;
    }
};

// Bytes of "str_g4_mem": every shared vector's length (E W for the three element vectors,
// N W for the three node vectors, 3 (B + 1) N W with the flux tables) in doubles, with room
// for the allocator's bookkeeping and, with surface charging, the surface share.
std::uint64_t ResultShareBytes(std::uint64_t elements, std::uint64_t nodes, std::uint64_t bins,
                               std::uint64_t processes, bool flux, bool surface);

// The scale of the cumulative charge of a block: Timestep Controls B at the first position
// where Timestep Controls A reaches the block count; past the end of A, its last entry
// (clamped set). 1 when either list is empty.
double BlockScale(const std::vector<std::int32_t>& counts, const std::vector<double>& scales, int block,
                  bool& clamped);

} // namespace kirvo
