// The grid's tables as every process builds its own copy of them: the plane tables, the
// interior marks with the cell lists about the boundary, and the tetrahedra's walk records. The
// work is shared out over the processes and joined by reductions; each process then holds all of
// it. Used where no host block can be had, and as the check of the host's one copy.
#include "pic/femPIC.h"

#include <mpi.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "model/femRezedi.h"
#include "numerics/TreeState.h"
#include "pic/PicState.h"
#include "pic/PicSupport.h"
#include "run/RunState.h"

namespace kirvo {

void femPIC::BuildLocateTables() {
    const std::size_t count = std::min(rezedi->elements.size(), elementFacePlanes.size());
    std::vector<std::uint64_t> planeStart(1, 0);
    planeStart.reserve(count + 1);
    std::vector<double> planes;
    std::size_t planeCount = 0;
    for (std::size_t e = 0; e < count; ++e) {
        planeCount += elementFacePlanes[e].size();
    }
    planes.reserve(6 * planeCount);
    for (std::size_t e = 0; e < count; ++e) {
        for (const FacePlane& f : elementFacePlanes[e]) {
            planes.insert(planes.end(), f.begin(), f.end());
        }
        planeStart.push_back(static_cast<std::uint64_t>(planes.size() / 6));
    }
    planeStart_.adopt(std::move(planeStart));
    planes_.adopt(std::move(planes));
    // The neighbours across the planes: each process finds them for its share of the elements,
    // and the shares are joined (-1, no neighbour, is below every element number).
    across_.assign(planes_.size() / 6, -1);
    const auto P = static_cast<std::size_t>(picdetail::femSize());
    const auto me = static_cast<std::size_t>(hostRankIndex());
    for (std::size_t e = me; e < count; e += P) {
        const double scale = ElementScale(e);
        std::size_t j = static_cast<std::size_t>(planeStart_[e]);
        for (const FacePlane& f : elementFacePlanes[e]) {
            across_[j++] = PlaneNeighbour(e, f, scale);
        }
    }
    if (P > 1) {
        constexpr std::size_t chunk = std::size_t{1} << 28;
        for (std::size_t at = 0; at < across_.size(); at += chunk) {
            MPI_Allreduce(MPI_IN_PLACE, across_.data() + at,
                          static_cast<int>(std::min(chunk, across_.size() - at)), MPI_INT32_T,
                          MPI_MAX, femComm);
        }
    }
}

double femPIC::ElementScale(std::size_t e) const {
    const auto& el = rezedi->elements[e];
    const auto& nodes = rezedi->nodes;
    double scale = 0.0;
    for (std::size_t k = 0; k + 1 < el.size(); ++k) {
        for (std::size_t a = 0; a < 3; ++a) {
            scale = std::max(scale, std::abs(nodes[static_cast<std::size_t>(el[k])][a] -
                                             nodes[static_cast<std::size_t>(el[0])][a]));
        }
    }
    return scale;
}

int femPIC::PlaneNeighbour(std::size_t e, const FacePlane& f, double scale) const {
    // The neighbour across the plane is the one whose shared nodes lie on it.
    const auto& records = rezedi->elementFaceNeighbours;
    const auto& nodes = rezedi->nodes;
    const double len = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    if (e >= records.size() || !(len > 0.0)) {
        return -1;
    }
    for (const auto& r : records[e]) {
        bool onPlane = true;
        for (std::size_t k = 1; k < r.size() && onPlane; ++k) {
            const auto& q = nodes[static_cast<std::size_t>(r[k])];
            const double d = ((q[0] - f[3]) * f[0] + (q[1] - f[4]) * f[1] + (q[2] - f[5]) * f[2]) / len;
            onPlane = std::abs(d) <= 1e-9 * scale;
        }
        if (onPlane) {
            return r[0];
        }
    }
    return -1;
}

void femPIC::BuildTetWalkRecords() {
    tetWalk_.clear();
    const std::size_t count = rezedi->elements.size();
    if (gridPlaneStride != 4 || planeStart_.size() != count + 1 ||
        gridInteriorElements.size() != count || across_.size() != 4 * count) {
        return;
    }
    static_assert(sizeof(TetWalkRecord) == 192);
    tetWalk_.assign(count);
    for (std::size_t e = 0; e < count; ++e) {
        TetWalkRecord& r = tetWalk_[e];
        if (!FillTetWalkRecord(planes_.data() + 24 * e, across_.data() + 4 * e, r)) {
            // Planes through three or more points: the tables walk instead.
            tetWalk_.clear();
            return;
        }
        r.interior = gridInteriorElements[e];
    }
}

bool femPIC::FillTetWalkRecord(const double* planes, const std::int32_t* across, TetWalkRecord& r) {
    std::size_t points = 0;
    for (std::size_t f = 0; f < 4; ++f) {
        const double* plane = planes + 6 * f;
        for (std::size_t a = 0; a < 3; ++a) {
            r.normal[f][a] = plane[a];
        }
        std::size_t k = 0;
        // The same bits (a -0 is not taken for a 0): the walk's numbers are the tables'.
        while (k < points && std::memcmp(plane + 3, r.point[k], 3 * sizeof(double)) != 0) {
            ++k;
        }
        if (k == points) {
            if (points == 2) {
                return false;
            }
            std::copy(plane + 3, plane + 6, r.point[k]);
            ++points;
        }
        r.pointOf[f] = static_cast<std::uint8_t>(k);
        r.across[f] = across[f];
    }
    r.interior = 0;
    return true;
}

void femPIC::ElementCellSpan(std::size_t i, std::int64_t* from, std::int64_t* to) const {
    const auto& nodes = rezedi->nodes;
    const auto& el = rezedi->elements[i];
    Vec3 lo{1e300, 1e300, 1e300};
    Vec3 hi{-1e300, -1e300, -1e300};
    for (std::size_t k = 0; k + 1 < el.size(); ++k) {
        const auto& q = nodes[static_cast<std::size_t>(el[k])];
        for (std::size_t a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], q[a]);
            hi[a] = std::max(hi[a], q[a]);
        }
    }
    for (std::size_t a = 0; a < 3; ++a) {
        const double low = (lo[a] - gridBoxMin[a]) / cellSize[a] - 1e-6;
        const double high = (hi[a] - gridBoxMin[a]) / cellSize[a] + 1e-6;
        from[a] = static_cast<std::int64_t>(std::floor(low));
        to[a] = static_cast<std::int64_t>(std::floor(high)) + 1;
    }
}

void femPIC::ElementCellRange(std::size_t i, std::int64_t* from, std::int64_t* to) const {
    ElementCellSpan(i, from, to);
    for (std::size_t a = 0; a < 3; ++a) {
        from[a] = std::max<std::int64_t>(0, from[a]);
        to[a] = std::min<std::int64_t>(static_cast<std::int64_t>(gridCounts[a]), to[a]);
    }
}

bool femPIC::ElementCellsMapped(std::size_t i, const ParticleStore::IntArray& map) const {
    std::int64_t from[3];
    std::int64_t to[3];
    ElementCellSpan(i, from, to);
    const auto nx = static_cast<std::int64_t>(gridCounts[0]);
    const auto ny = static_cast<std::int64_t>(gridCounts[1]);
    for (std::size_t a = 0; a < 3; ++a) {
        if (from[a] < 0 || to[a] > static_cast<std::int64_t>(gridCounts[a])) {
            return false;
        }
    }
    for (std::int64_t iz = from[2]; iz < to[2]; ++iz) {
        for (std::int64_t iy = from[1]; iy < to[1]; ++iy) {
            const std::size_t row = static_cast<std::size_t>((iz * ny + iy) * nx);
            for (std::int64_t ix = from[0]; ix < to[0]; ++ix) {
                if (map[row + static_cast<std::size_t>(ix)] == -1) {
                    return false;
                }
            }
        }
    }
    return true;
}

void femPIC::MarkElementCells(std::size_t i, std::uint64_t* bits) const {
    ForElementCells(i, [bits](std::uint64_t c) {
        bits[static_cast<std::size_t>(c >> 6)] |= std::uint64_t{1} << (c & 63);
    });
}

void femPIC::MarkGridInteriorElements() {
    // Every process reads the whole map, so it must be complete (after FillGridMap's barrier).
    const std::size_t count = rezedi->elements.size();
    gridInteriorElements.assign(count, 0);
    edgeCellBits_.clear();
    edgeCellRank_.clear();
    edgeCellStart_.clear();
    edgeCellList_.clear();
    edgeCellsBuilt = false;
    gridPlaneStride = 0;
    if (planeStart_.size() == count + 1 && count > 0) {
        const std::uint64_t k = planeStart_[1] - planeStart_[0];
        bool uniform = planeStart_[0] == 0 && k > 0;
        for (std::size_t e = 0; uniform && e <= count; ++e) {
            uniform = planeStart_[e] == k * e;
        }
        gridPlaneStride = uniform ? static_cast<std::size_t>(k) : 0;
    }
    if (gridOff || store.kelemMap == nullptr || store.kelemMap->size() < cellCount) {
        return;
    }
    const auto& map = *store.kelemMap;
    // Cells about the boundary: every cell that an element not marked interior reaches (its
    // span, clipped). Each lists every element reaching it, so a point of such a cell that
    // lies in no listed element lies in no element at all.
    // One bit per cell for the cells about the boundary, and per 64-bit word the number of such
    // cells before it: a cell's place among them is then one word read and one popcount.
    std::vector<std::uint64_t> edgeBits(static_cast<std::size_t>((cellCount + 63) / 64), 0);
    // Sweep 1: the interior mark of each element, and the cells of those not interior. Each
    // process takes the elements FillGridMap gave it; the marks and the cells are then joined.
    const auto P = static_cast<std::size_t>(picdetail::femSize());
    const auto me = static_cast<std::size_t>(hostRankIndex());
    for (std::size_t i = me; i < count; i += P) {
        const bool inside = ElementCellsMapped(i, map);
        gridInteriorElements[i] = inside ? 1 : 0;
        if (inside) {
            continue;
        }
        MarkElementCells(i, edgeBits.data());
    }
    if (P > 1) {
        constexpr std::size_t chunk = std::size_t{1} << 28;
        for (std::size_t at = 0; at < edgeBits.size(); at += chunk) {
            MPI_Allreduce(MPI_IN_PLACE, edgeBits.data() + at,
                          static_cast<int>(std::min(chunk, edgeBits.size() - at)), MPI_UINT64_T,
                          MPI_BOR, femComm);
        }
        for (std::size_t at = 0; at < count; at += chunk) {
            MPI_Allreduce(MPI_IN_PLACE, gridInteriorElements.data() + at,
                          static_cast<int>(std::min(chunk, count - at)), MPI_UNSIGNED_CHAR,
                          MPI_MAX, femComm);
        }
    }
    std::vector<std::uint64_t> before(edgeBits.size() + 1, 0);
    for (std::size_t w = 0; w < edgeBits.size(); ++w) {
        before[w + 1] = before[w] + static_cast<std::uint64_t>(std::popcount(edgeBits[w]));
    }
    // Sweep 2: how many elements reach each such cell, each process over its share of the
    // elements, joined; it also marks the elements that reach one. Sweep 3: the lists, each in
    // element order, over the marked elements only (those about the boundary).
    std::vector<std::uint64_t> start(static_cast<std::size_t>(before.back()) + 1, 0);
    std::vector<std::uint8_t> reaches(count, 0);
    const auto forEdgeCells = [&](std::size_t i, auto&& visit) {
        ForElementMarkedCells(i, edgeBits.data(), before.data(), visit);
    };
    for (std::size_t i = me; i < count; i += P) {
        forEdgeCells(i, [&](std::size_t k) {
            ++start[k + 1];
            reaches[i] = 1;
        });
    }
    if (P > 1) {
        constexpr std::size_t chunk = std::size_t{1} << 28;
        for (std::size_t at = 1; at < start.size(); at += chunk) {
            MPI_Allreduce(MPI_IN_PLACE, start.data() + at,
                          static_cast<int>(std::min(chunk, start.size() - at)), MPI_UINT64_T,
                          MPI_SUM, femComm);
        }
        for (std::size_t at = 0; at < count; at += chunk) {
            MPI_Allreduce(MPI_IN_PLACE, reaches.data() + at,
                          static_cast<int>(std::min(chunk, count - at)), MPI_UNSIGNED_CHAR,
                          MPI_MAX, femComm);
        }
    }
    for (std::size_t k = 1; k < start.size(); ++k) {
        start[k] += start[k - 1];
    }
    std::vector<std::int32_t> list(static_cast<std::size_t>(start.back()));
    for (std::size_t i = 0; i < count; ++i) {
        if (reaches[i] != 0) {
            forEdgeCells(i, [&](std::size_t k) {
                list[static_cast<std::size_t>(start[k]++)] = static_cast<std::int32_t>(i);
            });
        }
    }
    // Each start was moved on to the next list's: shift back by one.
    for (std::size_t k = start.size() - 1; k > 0; --k) {
        start[k] = start[k - 1];
    }
    start[0] = 0;
    edgeCellBits_.adopt(std::move(edgeBits));
    edgeCellRank_.adopt(std::move(before));
    edgeCellStart_.adopt(std::move(start));
    edgeCellList_.adopt(std::move(list));
    edgeCellsBuilt = planeStart_.size() == count + 1;
}


femPIC::GridTablesCopy femPIC::CopyGridTables() const {
    GridTablesCopy c;
    c.planeStart.assign(planeStart_.begin(), planeStart_.end());
    c.planes.assign(planes_.begin(), planes_.end());
    c.across.assign(across_.begin(), across_.end());
    c.interior.assign(gridInteriorElements.begin(), gridInteriorElements.end());
    const auto* r = reinterpret_cast<const unsigned char*>(tetWalk_.data());
    c.records.assign(r, r + tetWalk_.size() * sizeof(TetWalkRecord));
    c.edgeBits.assign(edgeCellBits_.begin(), edgeCellBits_.end());
    c.edgeRank.assign(edgeCellRank_.begin(), edgeCellRank_.end());
    c.edgeStart.assign(edgeCellStart_.begin(), edgeCellStart_.end());
    c.edgeList.assign(edgeCellList_.begin(), edgeCellList_.end());
    if (store.kelemMap != nullptr) {
        c.map.assign(store.kelemMap->begin(), store.kelemMap->end());
    }
    c.stride = gridPlaneStride;
    c.edgeCellsBuilt = edgeCellsBuilt;
    return c;
}

} // namespace kirvo
