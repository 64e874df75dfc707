#include "numerics/FemExchange.h"

#include "run/FatalRunError.h"
#include "run/RunState.h"
#include "run/SharedMemoryNames.h"

#include <boost/interprocess/sync/interprocess_mutex.hpp>
#include <boost/interprocess/sync/scoped_lock.hpp>

#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <ostream>
#include <string>

namespace kirvo {
namespace bip = boost::interprocess;

std::array<shm::DoubleVector*, 5> femExchangeVectors{};

namespace {

constexpr std::uint64_t bytesPerNode = 480;
constexpr std::uint64_t smallestSegment = 4096;
constexpr std::uint64_t lockSegmentBytes = 4096;

std::array<std::string, 5> vectorNames() {
    auto& names = sharedMemoryNames();
    return {names.byInitialName("str_f"), names.byInitialName("str_fex"),
            names.byInitialName("str_fey"), names.byInitialName("str_fez"),
            names.byInitialName("str_fch")};
}

// The named interprocess lock: a small shared object of its own holding a process-shared
// mutex, so it lives in the shared-memory namespace and goes with the other names at exit.
class ExchangeLock {
public:
    ExchangeLock()
        : segment_(bip::open_or_create, sharedMemoryNames().g4Mutex().c_str(),
                   static_cast<std::size_t>(lockSegmentBytes)),
          mutex_(segment_.find_or_construct<bip::interprocess_mutex>("lock")()) {}
    bip::interprocess_mutex& mutex() { return *mutex_; }

private:
    shm::Segment segment_;
    bip::interprocess_mutex* mutex_;
};

void requireKind(int kind) {
    if (kind < -1 || kind > 4) {
        stopRunWith("FEM vector exchange: kind " + std::to_string(kind) +
                        " is none of 0 to 4 or -1 (all five)",
                    false);
    }
}

void requireAttached(const char* operation) {
    for (auto* v : femExchangeVectors) {
        if (v == nullptr) {
            stopRunWith(std::string("FEM vector exchange: ") + operation +
                            " before the shared vectors of " + sharedMemoryNames().femMem() +
                            " were attached",
                        false);
        }
    }
}

} // namespace

void FemExchange::Create(int n) {
    if (worldRank != rootRank) {
        return;
    }
    const std::uint64_t nodes = n > 0 ? static_cast<std::uint64_t>(n) : 0;
    const std::uint64_t bytes = nodes * bytesPerNode;
    *logStream << "Approximate shared memory size (FEM): " << std::setprecision(3)
               << static_cast<double>(bytes) / 1e9 << " GB" << std::endl;
    createdSegment =
        std::make_unique<shm::Segment>(bip::open_or_create, sharedMemoryNames().femMem().c_str(),
                                       static_cast<std::size_t>(std::max(bytes, smallestSegment)));
    auto* manager = createdSegment->get_segment_manager();
    const auto names = vectorNames();
    for (std::size_t k = 0; k < names.size(); ++k) {
        femExchangeVectors[k] = createdSegment->construct<shm::DoubleVector>(names[k].c_str())(
            shm::Allocator<double>(manager));
        femExchangeVectors[k]->resize(static_cast<std::size_t>(nodes), 0.0);
    }
}

void FemExchange::Attach() {
    openedSegment =
        std::make_unique<shm::Segment>(bip::open_only, sharedMemoryNames().femMem().c_str());
    if (worldRank == rootRank) {
        return;
    }
    const auto names = vectorNames();
    for (std::size_t k = 0; k < names.size(); ++k) {
        femExchangeVectors[k] = openedSegment->find<shm::DoubleVector>(names[k].c_str()).first;
    }
}

void FemExchange::Push(const std::unordered_map<int, int>& localToGlobal,
                       const FemExchangeArrays& arrays, int kind) {
    requireKind(kind);
    requireAttached("push");
    ExchangeLock lock;
    const std::size_t count = arrays[0].size();
    for (std::size_t i = 0; i < count; ++i) {
        bip::scoped_lock<bip::interprocess_mutex> hold(lock.mutex());
        const auto it = localToGlobal.find(static_cast<int>(i));
        const auto g = static_cast<std::size_t>(it == localToGlobal.end() ? 0 : it->second);
        if (kind == -1) {
            for (std::size_t k = 0; k < 5; ++k) {
                femExchangeVectors[k]->at(g) += arrays[k].at(i);
            }
        } else {
            const auto k = static_cast<std::size_t>(kind);
            femExchangeVectors[k]->at(g) += arrays[k].at(i);
        }
    }
}

void FemExchange::Pull(FemExchangeArrays& arrays, int kind) const {
    requireKind(kind);
    requireAttached("pull");
    const std::size_t count = arrays[0].size();
    for (std::size_t i = 0; i < count; ++i) {
        if (kind == -1) {
            for (std::size_t k = 0; k < 5; ++k) {
                arrays[k].at(i) = femExchangeVectors[k]->at(i);
            }
        } else {
            const auto k = static_cast<std::size_t>(kind);
            arrays[k].at(i) = femExchangeVectors[k]->at(i);
        }
    }
}

void femExchangeReset(bool& surfaceStepsFinished) {
    ExchangeLock lock;
    bip::scoped_lock<bip::interprocess_mutex> hold(lock.mutex());
    surfaceStepsFinished = false;
}

} // namespace kirvo
