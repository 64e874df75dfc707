#include "numerics/SharedTable.h"

#include "numerics/CommHelpers.h"
#include "run/RunState.h"

#include <boost/interprocess/exceptions.hpp>

#include <cstdint>
#include <new>
#include <ostream>

namespace kirvo {

TablePlace TablePlace::Over(MPI_Comm comm, shm::Segment* segment) {
    TablePlace place;
    if (comm == MPI_COMM_NULL) {
        return place;
    }
    place.comm = comm;
    MPI_Comm_size(comm, &place.size);
    MPI_Comm_rank(comm, &place.rank);
    // Every process must agree on whether the tables are shared.
    int mapped = segment != nullptr ? 1 : 0;
    std::vector<int> all(static_cast<std::size_t>(place.size));
    MPI_Allgather(&mapped, 1, MPI_INT, all.data(), 1, MPI_INT, comm);
    place.segment = std::find(all.begin(), all.end(), 0) == all.end() ? segment : nullptr;
    return place;
}

std::pair<std::size_t, std::size_t> TablePlace::partOf(int who, std::size_t count) const {
    const auto n = static_cast<std::size_t>(split() ? size : 1);
    const auto r = static_cast<std::size_t>(split() ? who : 0);
    const std::size_t base = count / n;
    const std::size_t extra = count % n;
    const std::size_t first = r * base + std::min(r, extra);
    return {first, first + base + (r < extra ? 1 : 0)};
}

void TablePlace::barrier() const {
    if (split()) {
        detail::barrierOn(comm);
    }
}

namespace {

template <class T> void gatherAll(const TablePlace& place, std::vector<T>& values, MPI_Datatype type) {
    if (!place.split()) {
        return;
    }
    std::vector<int> counts(static_cast<std::size_t>(place.size));
    std::vector<int> starts(static_cast<std::size_t>(place.size));
    for (int r = 0; r < place.size; ++r) {
        const auto [lo, hi] = place.partOf(r, values.size());
        counts[static_cast<std::size_t>(r)] = static_cast<int>(hi - lo);
        starts[static_cast<std::size_t>(r)] = static_cast<int>(lo);
    }
    MPI_Allgatherv(MPI_IN_PLACE, 0, type, values.data(), counts.data(), starts.data(), type,
                   place.comm);
}

} // namespace

void TablePlace::gatherParts(std::vector<double>& values) const {
    gatherAll(*this, values, MPI_DOUBLE);
}

void TablePlace::gatherParts(std::vector<int>& values) const {
    gatherAll(*this, values, MPI_INT);
}

long long TablePlace::sumCounts(long long mine) const {
    if (!split()) {
        return mine;
    }
    std::vector<long long> all(static_cast<std::size_t>(size));
    MPI_Allgather(&mine, 1, MPI_LONG_LONG, all.data(), 1, MPI_LONG_LONG, comm);
    long long total = 0;
    for (long long c : all) {
        total += c;
    }
    return total;
}

namespace detail {

void* takeSharedBlock(const TablePlace& place, std::size_t bytes) {
    // The handle is the block's offset in the segment, the same for every process mapping it.
    long long handle = -1;
    if (place.rank == 0) {
        void* block = nullptr;
        try {
            block = place.segment->allocate(bytes, std::nothrow);
        } catch (const boost::interprocess::interprocess_exception&) {
            block = nullptr;
        }
        if (block != nullptr) {
            handle = static_cast<long long>(place.segment->get_handle_from_address(block));
        } else {
            *logStream << "No room for a table of " << bytes << " bytes in the shared segment; "
                       << "every process keeps its own copy" << std::endl;
        }
    }
    MPI_Bcast(&handle, 1, MPI_LONG_LONG, 0, place.comm);
    if (handle < 0) {
        return nullptr;
    }
    return place.segment->get_address_from_handle(
        static_cast<shm::Segment::handle_t>(handle));
}

void giveSharedBlock(shm::Segment* segment, void* block) {
    if (segment != nullptr && block != nullptr) {
        segment->deallocate(block);
    }
}

} // namespace detail

} // namespace kirvo
