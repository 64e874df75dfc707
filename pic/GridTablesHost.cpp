// The grid's tables built once per host: the processes of femComm map one host block, each
// builds its contiguous part of the elements' plane tables, neighbours, walk records and
// interior marks into it, and each writes its part of every cell list about the boundary. So
// no process copies what another built, and each zeroes only its share of the pages. The
// tables are those the per-process build (GridTablesEach.cpp) makes, to the bit.
#include "pic/femPIC.h"

#include <mpi.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "model/femRezedi.h"
#include "numerics/TreeState.h"
#include "pic/PicState.h"
#include "pic/PicSupport.h"
#include "run/RunState.h"
#include "run/SharedMemoryNames.h"

namespace kirvo {

namespace {

struct Split {
    int size = 1;
    int rank = 0;
    // This process's contiguous part [first, second) of count, the lower ranks first.
    std::pair<std::size_t, std::size_t> part(std::size_t count) const {
        const auto n = static_cast<std::size_t>(size);
        const auto r = static_cast<std::size_t>(rank);
        return {count * r / n, count * (r + 1) / n};
    }
};

Split femSplit() {
    Split s;
    MPI_Comm_size(femComm, &s.size);
    MPI_Comm_rank(femComm, &s.rank);
    return s;
}

// The parts written before it are seen by every process after it.
void joinParts() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    MPI_Barrier(femComm);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

bool everywhere(bool ok) {
    int mine = ok ? 1 : 0;
    int all = 0;
    MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_MIN, femComm);
    return all == 1;
}

template <class T> void reduceChunked(T* data, std::size_t n, MPI_Datatype type, MPI_Op op) {
    constexpr std::size_t chunk = std::size_t{1} << 28;
    for (std::size_t at = 0; at < n; at += chunk) {
        MPI_Allreduce(MPI_IN_PLACE, data + at, static_cast<int>(std::min(chunk, n - at)), type, op,
                      femComm);
    }
}

// Consecutive tables in one block, each on a cache line of its own.
struct Layout {
    std::size_t bytes = 0;
    template <class T> std::size_t add(std::size_t count) {
        const std::size_t at = bytes;
        bytes = HostBlock::aligned(bytes + count * sizeof(T));
        return at;
    }
};

} // namespace

bool femPIC::BuildHostLocateTables() {
    const Split split = femSplit();
    if (split.size < 2) {
        return false;
    }
    const std::size_t count = std::min(rezedi->elements.size(), elementFacePlanes.size());
    // Every process forms the starts (one pass over the counts), so each knows where its part
    // of the planes goes.
    std::vector<std::uint64_t> start(count + 1, 0);
    for (std::size_t e = 0; e < count; ++e) {
        start[e + 1] = start[e] + elementFacePlanes[e].size();
    }
    const std::size_t planeCount = static_cast<std::size_t>(start[count]);
    const std::size_t elements = rezedi->elements.size();
    std::size_t stride = 0;
    if (count > 0 && count == elements) {
        const std::uint64_t k = start[1];
        bool uniform = k > 0;
        for (std::size_t e = 0; uniform && e <= count; ++e) {
            uniform = start[e] == k * e;
        }
        stride = uniform ? static_cast<std::size_t>(k) : 0;
    }
    const bool tets = stride == 4 && count == elements && count > 0;
    Layout layout;
    const std::size_t atStart = layout.add<std::uint64_t>(count + 1);
    // A tetrahedron mesh walks and tests its records, which hold the planes' numbers: no plane
    // table beside them.
    const std::size_t atPlanes = layout.add<double>(tets ? 0 : 6 * planeCount);
    const std::size_t atAcross = layout.add<std::int32_t>(planeCount);
    const std::size_t atInterior = layout.add<std::uint8_t>(elements);
    const std::size_t atRecords = layout.add<TetWalkRecord>(tets ? count : 0);
    HostBlock block;
    if (!block.create(femComm, layout.bytes, sharedMemoryNames().picMem())) {
        return false;
    }
    char* base = block.data();
    planeStart_.view(reinterpret_cast<std::uint64_t*>(base + atStart), count + 1);
    if (tets) {
        planes_.clear();
    } else {
        planes_.view(reinterpret_cast<double*>(base + atPlanes), 6 * planeCount);
    }
    across_.view(reinterpret_cast<std::int32_t*>(base + atAcross), planeCount);
    gridInteriorElements.view(reinterpret_cast<std::uint8_t*>(base + atInterior), elements);
    if (tets) {
        tetWalk_.view(reinterpret_cast<TetWalkRecord*>(base + atRecords), count);
    } else {
        tetWalk_.clear();
    }
    gridPlaneStride = stride;
    // Named, not bound: not every compiler lets a lambda capture a structured binding.
    const std::size_t lo = split.part(count).first;
    const std::size_t hi = split.part(count).second;
    std::copy(start.begin() + static_cast<std::ptrdiff_t>(lo),
              start.begin() + static_cast<std::ptrdiff_t>(hi), planeStart_.data() + lo);
    if (hi == count) {
        planeStart_[count] = start[count];
    }
    bool recordsOk = true;
    for (std::size_t e = lo; e < hi; ++e) {
        const auto& faces = elementFacePlanes[e];
        std::size_t j = static_cast<std::size_t>(start[e]);
        const double scale = ElementScale(e);
        if (tets) {
            double planes[24];
            for (std::size_t f = 0; f < 4; ++f) {
                std::copy(faces[f].begin(), faces[f].end(), planes + 6 * f);
                across_[j + f] = PlaneNeighbour(e, faces[f], scale);
            }
            recordsOk = recordsOk && FillTetWalkRecord(planes, across_.data() + j, tetWalk_[e]);
            continue;
        }
        for (const FacePlane& f : faces) {
            std::copy(f.begin(), f.end(), planes_.data() + 6 * j);
            across_[j++] = PlaneNeighbour(e, f, scale);
        }
    }
    // Planes through three or more points anywhere: those tetrahedra need the plane tables,
    // which every process then builds for itself.
    if (!everywhere(recordsOk)) {
        planeStart_.clear();
        across_.clear();
        gridInteriorElements.clear();
        tetWalk_.clear();
        return false;
    }
    joinParts();
    gridBlock_ = std::move(block);
    return true;
}

void femPIC::MarkHostInteriorElements() {
    // Every process reads the whole map, so it must be complete (after FillGridMap's barrier).
    const std::size_t count = rezedi->elements.size();
    edgeBlock_.release();
    edgeCellBits_.clear();
    edgeCellRank_.clear();
    edgeCellStart_.clear();
    edgeCellList_.clear();
    edgeCellsBuilt = false;
    // The marks start at 0 (the block is zeroed); they stay so without a map.
    if (gridOff || store.kelemMap == nullptr || store.kelemMap->size() < cellCount) {
        return;
    }
    const Split split = femSplit();
    // Named, not bound: not every compiler lets a lambda capture a structured binding.
    const std::size_t lo = split.part(count).first;
    const std::size_t hi = split.part(count).second;
    const bool records = tetWalk_.size() == count;
    const auto& map = *store.kelemMap;
    std::vector<std::uint64_t> edgeBits(static_cast<std::size_t>((cellCount + 63) / 64), 0);
    // Sweep 1 over this process's part: the interior marks (into the host's copy) and the
    // cells about the boundary (joined).
    for (std::size_t i = lo; i < hi; ++i) {
        const bool inside = ElementCellsMapped(i, map);
        gridInteriorElements[i] = inside ? 1 : 0;
        if (records) {
            tetWalk_[i].interior = inside ? 1 : 0;
        }
        if (inside) {
            continue;
        }
        MarkElementCells(i, edgeBits.data());
    }
    reduceChunked(edgeBits.data(), edgeBits.size(), MPI_UINT64_T, MPI_BOR);
    std::vector<std::uint64_t> before(edgeBits.size() + 1, 0);
    for (std::size_t w = 0; w < edgeBits.size(); ++w) {
        before[w + 1] = before[w] + static_cast<std::uint64_t>(std::popcount(edgeBits[w]));
    }
    const auto edgeCells = static_cast<std::size_t>(before.back());
    const auto forEdgeCells = [&](std::size_t i, auto&& visit) {
        ForElementMarkedCells(i, edgeBits.data(), before.data(), visit);
    };
    // Sweep 2 over the part: how many of its elements reach each such cell. The counts of
    // the lower ranks' parts before this one's place its elements in each list (the lists run
    // in element order, and the parts are in rank order); the totals give the lists' starts.
    // Counts per cell in 32 bits (a cell's count is below the element count): half the
    // bytes to join.
    std::vector<std::uint32_t> mine(edgeCells, 0);
    std::vector<std::uint8_t> reaches(hi - lo, 0);
    for (std::size_t i = lo; i < hi; ++i) {
        forEdgeCells(i, [&](std::size_t k) {
            ++mine[k];
            reaches[i - lo] = 1;
        });
    }
    // below: the counts of the lower ranks' parts (where this process's elements start in each
    // list, counted from the list's start); mine then becomes the totals.
    std::vector<std::uint32_t> below(edgeCells, 0);
    constexpr std::size_t chunk = std::size_t{1} << 28;
    for (std::size_t at = 0; at < edgeCells; at += chunk) {
        const int m = static_cast<int>(std::min(chunk, edgeCells - at));
        MPI_Exscan(mine.data() + at, below.data() + at, m, MPI_UINT32_T, MPI_SUM, femComm);
        MPI_Allreduce(MPI_IN_PLACE, mine.data() + at, m, MPI_UINT32_T, MPI_SUM, femComm);
    }
    if (split.rank == 0) {
        // Exscan leaves the first rank's result undefined.
        std::fill(below.begin(), below.end(), 0u);
    }
    std::vector<std::uint64_t> start(edgeCells + 1, 0);
    for (std::size_t k = 0; k < edgeCells; ++k) {
        start[k + 1] = start[k] + mine[k];
    }
    std::vector<std::uint32_t>().swap(mine);
    const auto listed = static_cast<std::size_t>(start.back());
    // The cell tables: in a block of their own, each process copying its part of the bits,
    // counts and starts and writing its elements into the lists; without a block each
    // process keeps them and the lists are joined (each entry has one writer, the others 0).
    Layout layout;
    const std::size_t atBits = layout.add<std::uint64_t>(edgeBits.size());
    const std::size_t atRank = layout.add<std::uint64_t>(before.size());
    const std::size_t atStart = layout.add<std::uint64_t>(start.size());
    const std::size_t atList = layout.add<std::int32_t>(listed);
    HostBlock block;
    const bool shared = block.create(femComm, layout.bytes, sharedMemoryNames().picMem());
    if (shared) {
        char* base = block.data();
        const auto copyPart = [&](const std::vector<std::uint64_t>& from, std::size_t at) {
            const auto [a, b] = split.part(from.size());
            std::copy(from.begin() + static_cast<std::ptrdiff_t>(a),
                      from.begin() + static_cast<std::ptrdiff_t>(b),
                      reinterpret_cast<std::uint64_t*>(base + at) + a);
        };
        copyPart(edgeBits, atBits);
        copyPart(before, atRank);
        copyPart(start, atStart);
        edgeCellList_.view(reinterpret_cast<std::int32_t*>(base + atList), listed);
    } else {
        edgeCellList_.assign(listed, 0);
    }
    std::int32_t* list = edgeCellList_.data();
    for (std::size_t i = lo; i < hi; ++i) {
        if (reaches[i - lo] != 0) {
            forEdgeCells(i, [&](std::size_t k) {
                list[static_cast<std::size_t>(start[k] + below[k]++)] = static_cast<std::int32_t>(i);
            });
        }
    }
    if (shared) {
        joinParts();
        char* base = block.data();
        edgeCellBits_.view(reinterpret_cast<std::uint64_t*>(base + atBits), edgeBits.size());
        edgeCellRank_.view(reinterpret_cast<std::uint64_t*>(base + atRank), before.size());
        edgeCellStart_.view(reinterpret_cast<std::uint64_t*>(base + atStart), start.size());
        edgeBlock_ = std::move(block);
    } else {
        reduceChunked(list, listed, MPI_INT32_T, MPI_SUM);
        edgeCellBits_.adopt(std::move(edgeBits));
        edgeCellRank_.adopt(std::move(before));
        edgeCellStart_.adopt(std::move(start));
    }
    joinParts();
    edgeCellsBuilt = planeStart_.size() == count + 1;
}

} // namespace kirvo
