#include "numerics/ParallelShare.h"

#include "numerics/CommHelpers.h"
#include "run/FatalRunError.h"
#include "numerics/NumericsState.h"
#include "run/RunState.h"
#include "run/SharedMemoryNames.h"

#include <boost/interprocess/exceptions.hpp>

#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <ostream>
#include <sstream>

namespace kirvo {
namespace bip = boost::interprocess;

namespace {

constexpr std::uint64_t bytesPerSlot = 480;
// A mapping is never smaller than a page; the segment's own bookkeeping needs room too.
constexpr std::uint64_t smallestSegment = 4096;

} // namespace

ParallelShare::ParallelShare() {
    const int c = surfaceModelCount;
    if (c >= 0 && c < 8) {
        auto& names = sharedMemoryNames();
        shareName = names.surfShare(c + 1);
        intShareName = names.surfInt(c + 1);
        segmentName = names.surfFmmMem(c + 1);
        mutexName = names.surfFmmMutex(c + 1);
    }
}

ParallelShare::~ParallelShare() {
    RemoveFemShare();
    ownedFirstBlock.clear();
    ownedSecondBlock.clear();
    ownedRows.clear();
    matrixRows.clear();
    rowOwner.clear();
    sharedValues = nullptr;
    sharedInts = nullptr;
    openedSegment.reset();
    createdSegment.reset();
}

int ParallelShare::ownIndex() const {
    return hostRankIndex();
}

void ParallelShare::barrier() const {
    detail::barrierOn(hostComm);
}

std::size_t ParallelShare::slotsNeeded() const {
    const long long blocks = static_cast<long long>(std::max(firstBlockCount, 0)) +
                             static_cast<long long>(std::max(secondBlockCount, 0));
    const long long wanted =
        std::max({static_cast<long long>(sharedLength), static_cast<long long>(rowCount),
                  static_cast<long long>(hostSize), blocks, 0LL});
    return static_cast<std::size_t>(wanted);
}

// ---- Ownership ------------------------------------------------------------------------------

void ParallelShare::PartitionOwners(bool blocks) {
    if (hostSize < 1) {
        stopRunWith("ParallelShare: a host size of " + std::to_string(hostSize) +
                        " processes cannot own rows",
                    true);
    }
    const int me = ownIndex();
    if (!blocks) {
        ownedRows.clear();
        for (int i = 0; i < rowCount; ++i) {
            if (i % hostSize == me) {
                ownedRows.push_back(i);
                rowOwner[i] = me;
            } else {
                rowOwner[i] = -1;
            }
        }
        return;
    }
    for (int i = 0; i < firstBlockCount; ++i) {
        if (i % hostSize == me) {
            ownedFirstBlock.push_back(i);
        }
    }
    for (int i = 0; i < secondBlockCount; ++i) {
        if (i % hostSize == me) {
            ownedSecondBlock.push_back(i);
        }
    }
    // The second block follows the first in the exchange vector; the owners call this between
    // barriers, so the root may make room for both blocks here before anyone publishes.
    if (worldRank == rootRank && sharedValues != nullptr && sharedValues->size() < slotsNeeded()) {
        try {
            sharedValues->resize(slotsNeeded(), 0.0);
        } catch (const bip::bad_alloc&) {
            std::ostringstream msg;
            msg << "Shared memory segment " << segmentName << " is full: no room for "
                << slotsNeeded() << " exchange slots (first block " << firstBlockCount
                << ", second block " << secondBlockCount << ")";
            stopRunWith(msg.str(), false);
        }
    }
}

void ParallelShare::PartitionOwnersSurf() {
    if (matrixComm == MPI_COMM_NULL) {
        return;
    }
    if (matrixProcessCount < 1) {
        return;
    }
    const int me = ownIndex();
    for (int i = 0; i < rowCount; ++i) {
        if (i % matrixProcessCount == me) {
            matrixRows.push_back(i);
        }
    }
}

// ---- Segments -------------------------------------------------------------------------------

void ParallelShare::createSegment(const std::string& name, const char* label,
                                  const std::string& valuesName, const std::string* intsName) {
    createFailure_.clear();
    if (worldRank != rootRank) {
        return;
    }
    const std::size_t slots = slotsNeeded();
    const std::uint64_t bytes = static_cast<std::uint64_t>(slots) * bytesPerSlot + tableBytes;
    *logStream << "Approximate shared memory size (" << label << "): " << std::setprecision(3)
               << static_cast<double>(bytes) / 1e9 << " GB" << std::endl;
    try {
        createdSegment.reset();
        createdSegment = std::make_unique<shm::Segment>(
            bip::open_or_create, name.c_str(),
            static_cast<std::size_t>(std::max(bytes, smallestSegment)));
        auto* manager = createdSegment->get_segment_manager();
        sharedValues = createdSegment->construct<shm::DoubleVector>(valuesName.c_str())(
            shm::Allocator<double>(manager));
        sharedValues->resize(slots, 0.0);
        if (intsName != nullptr) {
            sharedInts = createdSegment->construct<shm::IntVector>(intsName->c_str())(
                shm::Allocator<int>(manager));
            sharedInts->resize(1, 0);
        }
    } catch (const bip::interprocess_exception& e) {
        sharedValues = nullptr;
        sharedInts = nullptr;
        std::ostringstream msg;
        msg << "Shared memory segment " << name << " of " << std::max(bytes, smallestSegment)
            << " bytes could not be set up: " << e.what();
        createFailure_ = msg.str();
        *logStream << createFailure_ << std::endl;
    }
}

void ParallelShare::attachSegment(const std::string& name, const std::string& valuesName,
                                  const std::string* intsName) {
    // The root tells everyone whether its create step worked, so all stop together if not.
    if (!detail::rootSucceeded(hostComm, createFailure_.empty())) {
        stopRunWith("Shared memory segment " + name +
                        " could not be created on the host's root; the run stops",
                    true);
    }
    try {
        openedSegment = std::make_unique<shm::Segment>(bip::open_only, name.c_str());
    } catch (const bip::interprocess_exception& e) {
        stopRunWith("Shared memory segment " + name + " could not be opened: " + e.what(), false);
    }
    if (worldRank == rootRank) {
        return;
    }
    sharedValues = openedSegment->find<shm::DoubleVector>(valuesName.c_str()).first;
    if (sharedValues == nullptr) {
        stopRunWith("Shared memory segment " + name + " holds no vector " + valuesName, false);
    }
    if (intsName != nullptr) {
        sharedInts = openedSegment->find<shm::IntVector>(intsName->c_str()).first;
        if (sharedInts == nullptr) {
            stopRunWith("Shared memory segment " + name + " holds no vector " + *intsName, false);
        }
    }
}

void ParallelShare::CreateFemMatrixShare() {
    auto& names = sharedMemoryNames();
    createSegment(names.fmmMem(), "FemMatrix", names.doubleShare(), nullptr);
}

void ParallelShare::AttachFemMatrixShare() {
    auto& names = sharedMemoryNames();
    attachSegment(names.fmmMem(), names.doubleShare(), nullptr);
}

void ParallelShare::CreateSurfMatrixShare() {
    if (worldRank == rootRank && segmentName.empty()) {
        createFailure_ = "A ninth surface share has no shared-memory names (the table holds eight)";
        *logStream << createFailure_ << std::endl;
        return;
    }
    createSegment(segmentName, "SurfMatrix", shareName, &intShareName);
}

void ParallelShare::AttachSurfMatrixShare() {
    attachSegment(segmentName, shareName, &intShareName);
}

void ParallelShare::RemoveFemShare() {
    if (worldRank == rootRank && sharedActive && createdSegment) {
        createdSegment->destroy<shm::DoubleVector>(sharedMemoryNames().doubleShare().c_str());
        sharedValues = nullptr;
    }
}

void ParallelShare::growExchangeVector(std::size_t need, const char* what) {
    int ok = 1;
    if (isHostRoot()) {
        try {
            sharedValues->resize(need, 0.0);
        } catch (const bip::bad_alloc&) {
            ok = 0;
        }
    }
    if (hostComm != MPI_COMM_NULL) {
        MPI_Allreduce(MPI_IN_PLACE, &ok, 1, MPI_INT, MPI_MIN, hostComm);
    }
    if (ok == 0) {
        std::ostringstream msg;
        msg << "Shared memory segment " << segmentName << " is full: no room for " << need
            << " " << what;
        stopRunWith(msg.str(), true);
    }
}

} // namespace kirvo
