#pragma once
// The particles of the particle model as named vectors of one host-shared segment, so that
// every process of femComm reads and writes the same particles without messages. Slots are
// dealt to the processes in runs of `ownBlock()` (a power of two, at most 4096): run b belongs
// to the process whose host index is b mod the process count, and only it writes its slots.
// Each process thus reads and writes whole cache lines of its own, and every range of slots
// in use is shared out evenly.
#include <cstdint>
#include <memory>
#include <string>

#include "numerics/SharedTypes.h"

namespace kirvo {

class ParticleStore {
public:
    using IntArray = shm::IntVector;
    using DoubleArray = shm::DoubleVector;

    ParticleStore() = default;
    ~ParticleStore();
    ParticleStore(const ParticleStore&) = delete;
    ParticleStore& operator=(const ParticleStore&) = delete;

    // Collective over femComm. The host root creates the segment sized for 5 N slots, a grid
    // table of cellCount entries and elements entries of emission weight; everyone then opens
    // it and finds the arrays. A segment that cannot be made or opened, or an array that is
    // missing, stops every process with the segment's name and size.
    void Create(double particleCount, std::uint64_t cellCount, std::size_t elements);
    void Open();
    // Host root: removes the segment; the others let go of their mapping. Not collective.
    void Destroy();

    // Slot capacity (5 N).
    std::uint64_t capacity() const { return capacity_; }
    bool owns(std::uint64_t s) const {
        return static_cast<int>((s >> blockShift_) % static_cast<std::uint64_t>(processCount_)) ==
               ownIndex_;
    }
    // The first slot at or after s that this process owns: the per-slot loops visit only these,
    // in increasing order (for (s = nextOwned(a); s < b; s = nextOwned(s + 1))).
    std::uint64_t nextOwned(std::uint64_t s) const {
        const auto P = static_cast<std::uint64_t>(processCount_);
        const std::uint64_t b = s >> blockShift_;
        const std::uint64_t skip = (static_cast<std::uint64_t>(ownIndex_) + P - b % P) % P;
        return skip == 0 ? s : (b + skip) << blockShift_;
    }
    // Slots per run (1 << blockShift_).
    std::uint64_t ownBlock() const { return std::uint64_t{1} << blockShift_; }
    // The run length for a capacity and process count: 64 runs per process in the capacity or
    // more, at most 4096 slots a run.
    static int BlockShiftFor(std::uint64_t capacity, int processes);
    // The one capacity guard: stops the run when `wanted` slots from slot `first` on would not
    // fit. Every process calls it with the same numbers, so the stop is collective.
    void reserve(std::uint64_t first, std::uint64_t wanted, const std::string& what) const;
    // Bytes the host root asked for.
    std::uint64_t segmentBytes() const { return segmentBytes_; }
    bool open() const { return onoff != nullptr; }

    // Per-slot arrays (5 N entries).
    IntArray* onoff = nullptr;
    IntArray* elemnow = nullptr;
    IntArray* elemwas = nullptr;
    IntArray* elem2was = nullptr;
    IntArray* kenv = nullptr;
    // Grid cell -> element, cellCount entries.
    IntArray* kelemMap = nullptr;
    // Per element emission weight of the two-eV electrons.
    DoubleArray* insW = nullptr;
    DoubleArray *xvel = nullptr, *yvel = nullptr, *zvel = nullptr;
    DoubleArray *xpos = nullptr, *ypos = nullptr, *zpos = nullptr;
    DoubleArray *x1pos = nullptr, *y1pos = nullptr, *z1pos = nullptr;
    DoubleArray *x2pos = nullptr, *y2pos = nullptr, *z2pos = nullptr;
    DoubleArray* beta = nullptr;
    DoubleArray *xforce1 = nullptr, *xforce2 = nullptr, *xforce3 = nullptr;
    DoubleArray *yforce1 = nullptr, *yforce2 = nullptr, *yforce3 = nullptr;
    DoubleArray *zforce1 = nullptr, *zforce2 = nullptr, *zforce3 = nullptr;
    DoubleArray* mass = nullptr;
    DoubleArray* rezedi = nullptr;
    DoubleArray* densFrac = nullptr;
    DoubleArray* tstep = nullptr;

private:
    template <class F> void forEachArray(F&& f);
    // Maps this process's runs of every per-slot array into its page tables (see Open).
    void mapOwnRuns();

    std::unique_ptr<shm::Segment> createdSegment_;
    std::unique_ptr<shm::Segment> openedSegment_;
    std::string name_;
    std::uint64_t capacity_ = 0;
    std::uint64_t cellCount_ = 0;
    std::size_t elements_ = 0;
    std::uint64_t segmentBytes_ = 0;
    int processCount_ = 1;
    int ownIndex_ = 0;
    int blockShift_ = 0;
    std::string createFailure_;
};

} // namespace kirvo
