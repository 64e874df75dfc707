#include "pic/ParticleStore.h"

#include <algorithm>

#include <boost/interprocess/shared_memory_object.hpp>
#include <mpi.h>
#include <sys/mman.h>

#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <ostream>
#include <sstream>

#include "numerics/CommHelpers.h"
#include "run/RunStops.h"
#include "run/FatalRunError.h"
#include "run/RunState.h"
#include "run/SharedMemoryNames.h"

namespace kirvo {
namespace bip = boost::interprocess;

namespace {

struct IntSpec {
    const char* name;
    int initial;
};
struct DoubleSpec {
    const char* name;
    double initial;
};

// In creation order; the element and grid tables are sized apart.
constexpr IntSpec intSlots[] = {{"str_onoff", 1}, {"str_elemnow", -1}, {"str_elemwas", -1},
                                {"str_elem2was", -1}, {"str_kenv", 0}};
constexpr const char* gridName = "str_kelem_map";
constexpr const char* weightName = "str_ins_w";
constexpr DoubleSpec doubleSlots[] = {
    {"str_xvel", 0.0},    {"str_yvel", 0.0},    {"str_zvel", 0.0},    {"str_xpos", 0.0},
    {"str_ypos", 0.0},    {"str_zpos", 0.0},    {"str_x1pos", 0.0},   {"str_y1pos", 0.0},
    {"str_z1pos", 0.0},   {"str_x2pos", 0.0},   {"str_y2pos", 0.0},   {"str_z2pos", 0.0},
    {"str_beta", 1.0},    {"str_xforce1", 0.0}, {"str_xforce2", 0.0}, {"str_xforce3", 0.0},
    {"str_yforce1", 0.0}, {"str_yforce2", 0.0}, {"str_yforce3", 0.0}, {"str_zforce1", 0.0},
    {"str_zforce2", 0.0}, {"str_zforce3", 0.0}, {"str_mass", 0.0},    {"str_rezedi", 0.0},
    {"str_dens_frac", 0.0}, {"str_tstep", 0.0}};

int commSizeOf(MPI_Comm c) {
    int n = 1;
    if (c != MPI_COMM_NULL) {
        MPI_Comm_size(c, &n);
    }
    return n;
}

void femBarrier() {
    if (femComm != MPI_COMM_NULL) {
        MPI_Barrier(femComm);
    }
}

} // namespace

template <class F> void ParticleStore::forEachArray(F&& f) {
    IntArray** ints[] = {&onoff, &elemnow, &elemwas, &elem2was, &kenv};
    for (std::size_t i = 0; i < std::size(intSlots); ++i) {
        f(intSlots[i].name, ints[i], static_cast<DoubleArray**>(nullptr));
    }
    f(gridName, &kelemMap, static_cast<DoubleArray**>(nullptr));
    f(weightName, static_cast<IntArray**>(nullptr), &insW);
    DoubleArray** doubles[] = {&xvel,    &yvel,    &zvel,    &xpos,    &ypos,     &zpos,
                               &x1pos,   &y1pos,   &z1pos,   &x2pos,   &y2pos,    &z2pos,
                               &beta,    &xforce1, &xforce2, &xforce3, &yforce1,  &yforce2,
                               &yforce3, &zforce1, &zforce2, &zforce3, &mass,     &rezedi,
                               &densFrac, &tstep};
    for (std::size_t i = 0; i < std::size(doubleSlots); ++i) {
        f(doubleSlots[i].name, static_cast<IntArray**>(nullptr), doubles[i]);
    }
}

int ParticleStore::BlockShiftFor(std::uint64_t capacity, int processes) {
    int shift = 0;
    const auto P = static_cast<std::uint64_t>(std::max(1, processes));
    while (shift < 12 && (std::uint64_t{2} << shift) * 64 * P <= capacity) {
        ++shift;
    }
    return shift;
}

ParticleStore::~ParticleStore() {
    // Handles only: the segment is removed by Destroy, or with every other name at exit.
    openedSegment_.reset();
    createdSegment_.reset();
}

namespace {

// Fills an array in chunks so that an interrupt is seen within a fraction of a second even on
// a store of gigabytes. An interrupted fill leaves the array short; run control stops the run
// at its next check, before anything reads the store.
template <class Array, class T>
bool fillPolled(Array& array, std::size_t count, T value) {
    constexpr std::size_t chunk = std::size_t{1} << 20;
    array.clear();
    array.reserve(count);
    while (array.size() < count) {
        if (interruptSignal() != 0) {
            return false;
        }
        array.insert(array.end(), std::min(chunk, count - array.size()), value);
    }
    return true;
}

} // namespace

void ParticleStore::Create(double particleCount, std::uint64_t cellCount, std::size_t elements) {
    processCount_ = commSizeOf(femComm);
    ownIndex_ = hostRankIndex();
    name_ = sharedMemoryNames().picMem();
    cellCount_ = cellCount;
    elements_ = elements;
    // Sizes in double first: a count too large for 64 bits is refused, not wrapped.
    const double slots = 5.0 * std::floor(particleCount);
    const double intPart = (20.0 * particleCount + static_cast<double>(cellCount)) * 4.0;
    const double total = intPart + (95.0 * particleCount + static_cast<double>(elements)) * 8.0;
    const double bytes = 2.0 * total;
    const bool representable = slots >= 0.0 && bytes < 9.0e18;
    capacity_ = representable ? static_cast<std::uint64_t>(slots) : 0;
    segmentBytes_ = representable ? static_cast<std::uint64_t>(bytes) : 0;
    blockShift_ = BlockShiftFor(capacity_, processCount_);
    femBarrier();
    createFailure_.clear();
    if (ownIndex_ == 0) {
        std::ostream& log = *logStream;
        log << std::setprecision(3) << "Approximate Int memory size (PIC): "
            << static_cast<double>(cellCount) * 4.0 * 1.5 / 1e9 << " GB\n"
            << "Approximate shared memory size (PIC): " << bytes / 1e9 << " GB"
            << std::setprecision(6) << std::endl;
        if (!representable) {
            std::ostringstream msg;
            msg << "Particle store " << name_ << " of " << bytes
                << " bytes cannot be addressed";
            createFailure_ = msg.str();
        } else {
            try {
                createdSegment_ = std::make_unique<shm::Segment>(
                    bip::open_or_create, name_.c_str(), segmentBytes_);
                auto* manager = createdSegment_->get_segment_manager();
                forEachArray([&](const char* n, IntArray** ia, DoubleArray** da) {
                    if (ia != nullptr) {
                        *ia = createdSegment_->find_or_construct<IntArray>(n)(
                            shm::Allocator<int>(manager));
                    } else {
                        *da = createdSegment_->find_or_construct<DoubleArray>(n)(
                            shm::Allocator<double>(manager));
                    }
                });
                const std::size_t cap = static_cast<std::size_t>(capacity_);
                IntArray* ints[] = {onoff, elemnow, elemwas, elem2was, kenv};
                bool filled = true;
                for (std::size_t i = 0; filled && i < std::size(intSlots); ++i) {
                    filled = fillPolled(*ints[i], cap, intSlots[i].initial);
                }
                filled = filled && fillPolled(*kelemMap, static_cast<std::size_t>(cellCount), -1);
                filled = filled && fillPolled(*insW, elements, 0.0);
                DoubleArray* doubles[] = {xvel,    yvel,    zvel,    xpos,    ypos,    zpos,
                                          x1pos,   y1pos,   z1pos,   x2pos,   y2pos,   z2pos,
                                          beta,    xforce1, xforce2, xforce3, yforce1, yforce2,
                                          yforce3, zforce1, zforce2, zforce3, mass,    rezedi,
                                          densFrac, tstep};
                for (std::size_t i = 0; filled && i < std::size(doubleSlots); ++i) {
                    filled = fillPolled(*doubles[i], cap, doubleSlots[i].initial);
                }
            } catch (const std::exception& e) {
                std::ostringstream msg;
                msg << "Particle store " << name_ << " of " << segmentBytes_
                    << " bytes could not be created: " << e.what();
                createFailure_ = msg.str();
                createdSegment_.reset();
                forEachArray([](const char*, IntArray** ia, DoubleArray** da) {
                    if (ia != nullptr) {
                        *ia = nullptr;
                    } else {
                        *da = nullptr;
                    }
                });
                bip::shared_memory_object::remove(name_.c_str());
            }
        }
    }
    // The root's verdict reaches every process before anyone acts on it.
    const bool ok = detail::rootSucceeded(femComm, createFailure_.empty());
    femBarrier();
    if (!ok) {
        std::ostringstream msg;
        msg << "Particle store " << name_ << " of " << segmentBytes_
            << " bytes could not be created; the run stops";
        stopRunWith(ownIndex_ == 0 ? createFailure_ : msg.str(), true);
    }
}

void ParticleStore::Open() {
    femBarrier();
    std::string failure;
    try {
        openedSegment_ = std::make_unique<shm::Segment>(bip::open_only, name_.c_str());
    } catch (const std::exception& e) {
        failure = "Particle store " + name_ + " could not be opened: " + e.what();
    }
    if (failure.empty() && ownIndex_ != 0) {
        forEachArray([&](const char* n, IntArray** ia, DoubleArray** da) {
            if (ia != nullptr) {
                *ia = openedSegment_->find<IntArray>(n).first;
                if (*ia == nullptr && failure.empty()) {
                    failure = "Particle store " + name_ + " holds no array " + n;
                }
            } else {
                *da = openedSegment_->find<DoubleArray>(n).first;
                if (*da == nullptr && failure.empty()) {
                    failure = "Particle store " + name_ + " holds no array " + n;
                }
            }
        });
    }
    // Combined, so that no process goes on with an empty handle while another stops.
    int bad = failure.empty() ? 0 : 1;
    int anyBad = bad;
    if (femComm != MPI_COMM_NULL) {
        MPI_Allreduce(&bad, &anyBad, 1, MPI_INT, MPI_MAX, femComm);
    }
    femBarrier();
    if (anyBad != 0) {
        stopRunWith(failure.empty() ? "Particle store " + name_ + " could not be opened on "
                                          "every process; the run stops"
                                    : failure,
                    true);
    }
    mapOwnRuns();
}

void ParticleStore::mapOwnRuns() {
#ifdef MADV_POPULATE_WRITE
    // The host root filled every array, so its mapping holds every page; another process
    // takes a page fault on the first touch of each page of its slots, inside the first steps
    // (about 9000 faults at 1e6 particles over 4 processes: 8 % of its push, move and
    // location over ten steps). Its own runs among the first N slots (the population the
    // capacity of 5 N is sized for) are mapped here instead, in one call a run and without
    // touching the data, which costs less than the faults; slots beyond fault in as a growing
    // population reaches them. A kernel that declines leaves the faults to the steps.
    if (ownIndex_ == 0 || capacity_ == 0) {
        return;
    }
    constexpr std::uintptr_t page = 4096;
    const std::uint64_t run = ownBlock();
    const auto P = static_cast<std::uint64_t>(processCount_);
    const std::uint64_t population = capacity_ / 5;
    const auto mapRuns = [&](const void* base, std::size_t size, std::uint64_t count) {
        const auto first = reinterpret_cast<std::uintptr_t>(base);
        count = std::min(count, population);
        for (std::uint64_t s = static_cast<std::uint64_t>(ownIndex_) * run; s < count;
             s += P * run) {
            const std::uintptr_t a = (first + static_cast<std::uintptr_t>(s) * size) / page * page;
            const std::uintptr_t b =
                first + static_cast<std::uintptr_t>(std::min<std::uint64_t>(count, s + run)) * size;
            static_cast<void>(::madvise(reinterpret_cast<void*>(a), b - a, MADV_POPULATE_WRITE));
        }
    };
    forEachArray([&](const char* n, IntArray** ia, DoubleArray** da) {
        // Per-slot arrays only: the grid map and the element weights are read by everyone.
        if (std::string(n) == gridName || std::string(n) == weightName) {
            return;
        }
        if (ia != nullptr && *ia != nullptr && !(*ia)->empty()) {
            mapRuns(&(**ia)[0], sizeof(int), (*ia)->size());
        } else if (da != nullptr && *da != nullptr && !(*da)->empty()) {
            mapRuns(&(**da)[0], sizeof(double), (*da)->size());
        }
    });
#endif
}

void ParticleStore::Destroy() {
    // Not collective, so that it is safe on every way out: the host root removes the segment
    // (the others' mappings stay valid until they let go of them).
    forEachArray([](const char*, IntArray** ia, DoubleArray** da) {
        if (ia != nullptr) {
            *ia = nullptr;
        } else {
            *da = nullptr;
        }
    });
    openedSegment_.reset();
    if (createdSegment_) {
        createdSegment_.reset();
        bip::shared_memory_object::remove(name_.c_str());
    }
}

void ParticleStore::reserve(std::uint64_t first, std::uint64_t wanted,
                            const std::string& what) const {
    if (first > capacity_ || wanted > capacity_ - first) {
        std::ostringstream msg;
        msg << what << " needs " << first + wanted << " particle slots, but the store holds "
            << capacity_ << " (5 x the particle count of environmentsP.dat)";
        stopRunWith(msg.str(), true);
    }
}

} // namespace kirvo
