#include "pic/femPIC.h"

#include <mpi.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <bit>
#include <chrono>
#include <utility>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <ostream>

#include "model/femRezedi.h"
#include "numerics/SpatialTree.h"
#include "numerics/TreeState.h"
#include "pic/PicState.h"
#include "pic/PicSupport.h"
#include "run/RunStops.h"
#include "run/ProgressMeter.h"

namespace kirvo {

using picdetail::femBarrier;

namespace {
constexpr std::uint64_t noCell = std::numeric_limits<std::uint64_t>::max();

int treeSearch(const femPIC::Vec3& p) { return find_element(elementTree.get(), p[0], p[1], p[2]); }
} // namespace

void femPIC::SetGridBox() {
    const auto& nodes = rezedi->nodes;
    Vec3 lo{};
    Vec3 hi{};
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        for (std::size_t a = 0; a < 3; ++a) {
            const double x = nodes[n][a];
            lo[a] = n == 0 ? x : std::min(lo[a], x);
            hi[a] = n == 0 ? x : std::max(hi[a], x);
        }
    }
    for (std::size_t a = 0; a < 3; ++a) {
        const double L = hi[a] - lo[a];
        const double newMin = lo[a] - 0.05 * L;
        // The upper margin is taken from the widened extent: 5.25 % of L.
        gridBoxMin[a] = newMin;
        gridBoxMax[a] = hi[a] + 0.05 * (hi[a] - newMin);
        cellSize[a] = (gridBoxMax[a] - gridBoxMin[a]) / gridCounts[a];
    }
}

std::uint64_t femPIC::GridCellIndex(Vec3 p) const {
    for (std::size_t a = 0; a < 3; ++a) {
        if (!(gridBoxMin[a] < p[a] && p[a] < gridBoxMax[a])) {
            return noCell;
        }
    }
    std::uint64_t idx[3];
    for (std::size_t a = 0; a < 3; ++a) {
        const double f = std::floor((p[a] - gridBoxMin[a]) / cellSize[a]);
        // Rounding can put a point just below the upper wall into cell n; keep it in n - 1.
        const auto last = static_cast<std::uint64_t>(gridCounts[a] - 1);
        idx[a] = f < 0.0 ? 0 : std::min(static_cast<std::uint64_t>(f), last);
    }
    const auto nx = static_cast<std::uint64_t>(gridCounts[0]);
    const auto ny = static_cast<std::uint64_t>(gridCounts[1]);
    return (idx[2] * ny + idx[1]) * nx + idx[0];
}

void femPIC::BuildGridMap() {
    const SetupPhase phase("particle grid");
    femBarrier();
    // The tables of an earlier build go first, with their blocks.
    for (auto* t : {&planeStart_, &edgeCellBits_, &edgeCellRank_, &edgeCellStart_}) {
        t->clear();
    }
    planes_.clear();
    across_.clear();
    edgeCellList_.clear();
    gridInteriorElements.clear();
    tetWalk_.clear();
    edgeCellsBuilt = false;
    edgeBlock_.release();
    gridBlock_.release();
    if (!gridTablesEachProcess && BuildHostLocateTables()) {
        FillGridMap();
        femBarrier();
        MarkHostInteriorElements();
        femBarrier();
        return;
    }
    BuildLocateTables();
    FillGridMap();
    femBarrier();
    MarkGridInteriorElements();
    BuildTetWalkRecords();
    femBarrier();
}

int femPIC::WalkExitFace(int e, const Vec3& p, bool packed) const {
    if (packed) {
        return TetExitFace(tetWalk_[static_cast<std::size_t>(e)], p);
    }
    double worst = 0.0;
    int exit = 4;
    const auto& planes = elementFacePlanes[static_cast<std::size_t>(e)];
    for (std::size_t j = 0; j < planes.size() && j < 4; ++j) {
        const auto& f = planes[j];
        const double d = (p[0] - f[3]) * f[0] + (p[1] - f[4]) * f[1] + (p[2] - f[5]) * f[2];
        if (d > worst) {
            worst = d;
            exit = static_cast<int>(j);
        }
    }
    return exit;
}

bool femPIC::inElement(const Vec3& p, int e) const {
    if (e < 0 || static_cast<std::size_t>(e) + 1 >= planeStart_.size()) {
        return false;
    }
    if (!tetWalk_.empty()) {
        // The records hold the planes' numbers, tested in the same order.
        return TetExitFace(tetWalk_[static_cast<std::size_t>(e)], p) == 4;
    }
    const double* f = planes_.data() + 6 * static_cast<std::size_t>(planeStart_[static_cast<std::size_t>(e)]);
    const double* end = planes_.data() + 6 * static_cast<std::size_t>(planeStart_[static_cast<std::size_t>(e) + 1]);
    for (; f != end; f += 6) {
        if ((p[0] - f[3]) * f[0] + (p[1] - f[4]) * f[1] + (p[2] - f[5]) * f[2] > 0) {
            return false;
        }
    }
    return true;
}

void femPIC::FillGridMap() {
    std::ostream& log = *logStream;
    int P = 1;
    int me = 0;
    MPI_Comm_size(femComm, &P);
    MPI_Comm_rank(femComm, &me);
    const std::size_t count = rezedi->elements.size();
    // Each process takes a contiguous part of the elements, so it reads only its part of the
    // plane tables; the root's progress through its part is the map's.
    const std::size_t lo = count * static_cast<std::size_t>(me) / static_cast<std::size_t>(P);
    const std::size_t hi = count * static_cast<std::size_t>(me + 1) / static_cast<std::size_t>(P);
    const std::size_t part = hi - lo;
    const std::size_t step = part > 50 ? part / 50 : 0;
    auto& map = *store.kelemMap;
    const auto nx = static_cast<std::int64_t>(gridCounts[0]);
    const auto ny = static_cast<std::int64_t>(gridCounts[1]);
    const auto nz = static_cast<std::int64_t>(gridCounts[2]);
    // The tree's plane test, on the contiguous copy of its planes when that is built.
    const bool contiguous = planeStart_.size() == count + 1;
    for (std::size_t i = lo; i < hi; ++i) {
        // An interrupt ends the map here; run control stops the run at its next check, so
        // the unfinished map is never used.
        if (interruptSignal() != 0) {
            break;
        }
        if (step > 0 && (i - lo) % step == 0) {
            log << "Grid/Element Correspondence" << " Approximate: " << std::fixed
                << std::setprecision(0) << 100.0 * static_cast<double>(i - lo) / part << "%"
                << std::defaultfloat << std::setprecision(6) << "\n";
        }
        const auto& el = rezedi->elements[i];
        Vec3 lo{1e300, 1e300, 1e300};
        Vec3 hi{-1e300, -1e300, -1e300};
        for (std::size_t k = 0; k + 1 < el.size(); ++k) {
            const auto& p = rezedi->nodes[static_cast<std::size_t>(el[k])];
            for (std::size_t a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], p[a]);
                hi[a] = std::max(hi[a], p[a]);
            }
        }
        std::int64_t from[3];
        std::int64_t to[3];
        const std::int64_t n[3] = {nx, ny, nz};
        for (std::size_t a = 0; a < 3; ++a) {
            from[a] = std::max<std::int64_t>(
                0, static_cast<std::int64_t>(std::floor((lo[a] - gridBoxMin[a]) / cellSize[a])));
            to[a] = std::min<std::int64_t>(
                n[a], static_cast<std::int64_t>(std::ceil((hi[a] - gridBoxMin[a]) / cellSize[a])));
        }
        for (std::int64_t ix = from[0]; ix < to[0]; ++ix) {
            for (std::int64_t iy = from[1]; iy < to[1]; ++iy) {
                for (std::int64_t iz = from[2]; iz < to[2]; ++iz) {
                    const double x = gridBoxMin[0] + (static_cast<double>(ix) + 0.5) * cellSize[0];
                    const double y = gridBoxMin[1] + (static_cast<double>(iy) + 0.5) * cellSize[1];
                    const double z = gridBoxMin[2] + (static_cast<double>(iz) + 0.5) * cellSize[2];
                    if (contiguous ? inElement({x, y, z}, static_cast<int>(i))
                                   : BaseTree::in_element(elementTree.get(), x, y, z,
                                                          static_cast<int>(i))) {
                        const auto c = static_cast<std::size_t>((iz * ny + iy) * nx + ix);
                        // A centre on a face shared by two elements goes to the higher one,
                        // as one process filling the map in element order leaves it, whichever
                        // process writes first.
                        if (P == 1) {
                            map[c] = static_cast<int>(i);
                            continue;
                        }
                        std::atomic_ref<int> cell(map[c]);
                        int held = cell.load(std::memory_order_relaxed);
                        while (held < static_cast<int>(i) &&
                               !cell.compare_exchange_weak(held, static_cast<int>(i),
                                                           std::memory_order_relaxed)) {
                        }
                    }
                }
            }
        }
    }
    log.flush();
}


int femPIC::LocateElement(Vec3 p, bool* settled) const {
    if (settled != nullptr) {
        *settled = false;
    }
    if (gridOff) {
        // LocateInOutsideCell asks the same tree (no edge lists without the grid).
        if (settled != nullptr) {
            *settled = !edgeCellsBuilt;
        }
        return treeSearch(p);
    }
    const std::uint64_t c = GridCellIndex(p);
    if (c == noCell) {
        return -1;
    }
    if (c >= cellCount || store.kelemMap == nullptr || c >= store.kelemMap->size()) {
        std::ostream& log = *logStream;
        log << "Code 071422A - Poor Test Value: " << c << "\n"
            << p[0] << " " << p[1] << " " << p[2] << "\n"
            << gridBoxMin[0] << " " << gridBoxMin[1] << " " << gridBoxMin[2] << "\n"
            << gridBoxMax[0] << " " << gridBoxMax[1] << " " << gridBoxMax[2] << "\n";
        return -1;
    }
    const int e = (*store.kelemMap)[static_cast<std::size_t>(c)];
    if (e == -1) {
        // The cell's centre lies outside the mesh: no tree search.
        return -1;
    }
    if (planeStart_.size() != static_cast<std::size_t>(rezedi->elements.size()) + 1) {
        // No contiguous tables (the tree was built after the grid): the tree's own test.
        if (BaseTree::in_element(elementTree.get(), p[0], p[1], p[2], e)) {
            return e;
        }
        return treeSearch(p);
    }
    if (inElement(p, e)) {
        return e;
    }
    // The cell straddles a face of e: walk across the face whose plane the point is
    // furthest outside of, a few steps at most. The walk ends in an element holding the point,
    // which is what the tree search finds (the answers differ only for a point on a face shared
    // by two elements); a walk that leaves the mesh or does not settle goes to the tree.
    int cur = e;
    for (int step = 0; step < 8; ++step) {
        if (!tetWalk_.empty()) {
            const TetWalkRecord& r = tetWalk_[static_cast<std::size_t>(cur)];
            const int exit = TetExitFace(r, p);
            if (exit == 4) {
                return cur;
            }
            cur = r.across[exit];
            if (cur < 0) {
                break;
            }
            continue;
        }
        const std::size_t from = static_cast<std::size_t>(planeStart_[static_cast<std::size_t>(cur)]);
        const std::size_t to = static_cast<std::size_t>(planeStart_[static_cast<std::size_t>(cur) + 1]);
        const std::size_t exit = ExitPlane(p, from, to);
        if (exit == to) {
            return cur;
        }
        cur = across_[exit];
        if (cur < 0) {
            break;
        }
    }
    // Mostly a point just outside the mesh in a cell that straddles its boundary.
    bool listed = false;
    const int found = LocateInEdgeCell(p, c, listed);
    // Either way LocateInOutsideCell's answer would be this one: the same list, or (no list)
    // -1 where the tree finds nothing.
    if (settled != nullptr) {
        *settled = true;
    }
    return listed ? found : treeSearch(p);
}

double femPIC::TestGridAccuracy() {
    std::ostream& log = *logStream;
    const int P = picdetail::femSize();
    const int me = hostRankIndex();
    double agree = 0.0;
    double gridTime = 0.0;
    double fullTime = 0.0;
    constexpr int samples = 10000;
    for (int i = 0; i < samples; ++i) {
        if (i % P != me) {
            continue;
        }
        if (i % 200 == 0 && worldRank == rootRank) {
            log << "Grid/Mesh Accuracy Approximate: " << std::fixed << std::setprecision(0)
                << 100.0 * i / samples << "%" << std::defaultfloat << std::setprecision(6) << "\n";
        }
        Vec3 p{};
        for (std::size_t a = 0; a < 3; ++a) {
            p[a] = gridBoxMin[a] + (gridBoxMax[a] - gridBoxMin[a]) * (std::rand() / 32767.0);
        }
        const auto t0 = std::chrono::steady_clock::now();
        const int g = LocateElement(p);
        const auto t1 = std::chrono::steady_clock::now();
        const int f = treeSearch(p);
        const auto t2 = std::chrono::steady_clock::now();
        gridTime += std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count() * 1e-9;
        fullTime += std::chrono::duration_cast<std::chrono::nanoseconds>(t2 - t1).count() * 1e-9;
        if (g == f) {
            agree += 1.0;
        }
    }
    double total = 0.0;
    MPI_Allreduce(&agree, &total, 1, MPI_DOUBLE, MPI_SUM, femComm);
    const double percent = total / samples * 100.0;
    log << "\n" << starLine << "\n" << "Test Grid Accuracy and Speed:" << "\n"
        << "Final Tolerance Check (Target is 100%): " << std::fixed << std::setprecision(2)
        << percent << "%" << "\n"
        << "Time Comparison: (Grid and Full Search):" << "\n"
        << std::scientific << std::setprecision(4) << gridTime << " " << fullTime << "\n"
        << std::defaultfloat << std::setprecision(6) << starLine << "\n\n";
    log.flush();
    return percent;
}

} // namespace kirvo

namespace kirvo {

int femPIC::LocateElementNear(Vec3 p, int hint) const {
    // A moved particle is mostly still in its element or next to it: the walk starts there
    // instead of at the cell's element. Any element holding the point is LocateElement's
    // answer too, unless the point's cell has its centre outside the mesh (then -1): that
    // cell is read unless every cell about the element lies in the mesh.
    if (gridOff || hint < 0 || planeStart_.size() != rezedi->elements.size() + 1 ||
        store.kelemMap == nullptr) {
        return LocateElement(p);
    }
    int cur = hint;
    bool found = false;
    // The entries read after the planes are asked for first, so that the fetches overlap: the
    // neighbours across the start element's planes, and the point's cell when the start element
    // is not interior (mostly the walk ends where it starts).
    const auto h = static_cast<std::size_t>(hint);
    std::uint64_t cell = noCell;
    if (h < gridInteriorElements.size() && gridInteriorElements[h] == 0) {
        cell = GridCellIndex(p);
        if (cell < store.kelemMap->size()) {
            __builtin_prefetch(store.kelemMap->data() + cell);
        }
    }
    // Meshes of one element type have a fixed number of planes per element: no start table.
    const std::size_t stride = gridPlaneStride;
    const bool packed = tetWalk_.size() == rezedi->elements.size();
    for (int step = 0; step < 8 && !found; ++step) {
        const auto at = static_cast<std::size_t>(cur);
        if (packed) {
            const TetWalkRecord& r = tetWalk_[at];
            const int exit = TetExitFace(r, p);
            if (exit == 4) {
                found = true;
                break;
            }
            cur = r.across[exit];
            if (cur < 0) {
                break;
            }
            continue;
        }
        const std::size_t from = stride > 0 ? stride * at : static_cast<std::size_t>(planeStart_[at]);
        const std::size_t to = stride > 0 ? from + stride : static_cast<std::size_t>(planeStart_[at + 1]);
        __builtin_prefetch(across_.data() + from);
        const std::size_t exit = ExitPlane(p, from, to);
        if (exit == to) {
            found = true;
            break;
        }
        cur = across_[exit];
        if (cur < 0) {
            break;
        }
    }
    if (!found) {
        return LocateElement(p);
    }
    const auto cu = static_cast<std::size_t>(cur);
    if (cu < gridInteriorElements.size() && gridInteriorElements[cu] != 0) {
        return cur;
    }
    const std::uint64_t c = cell != noCell ? cell : GridCellIndex(p);
    if (c == noCell || c >= cellCount || c >= store.kelemMap->size()) {
        return LocateElement(p);
    }
    return (*store.kelemMap)[static_cast<std::size_t>(c)] == -1 ? -1 : cur;
}

void femPIC::LocateNear(const Vec3* points, const int* hints, std::size_t n, int* out,
                        bool resolve) const {
    // LocateElementNear for n points at once, in stages: the first step of every walk, then
    // the walks that went on (their next element's planes asked for in the first stage), then
    // the cell checks. A point's answer does not depend on the others, so the stages give
    // LocateElementNear's answers while the fetches of many points overlap.
    constexpr std::uint8_t walking = 0, found = 1, fallback = 2;
    constexpr std::size_t most = motionChunk;
    std::uint8_t state[most];
    int cur[most];
    std::uint64_t cells[most];
    const bool tables = !gridOff && planeStart_.size() == rezedi->elements.size() + 1 &&
                        store.kelemMap != nullptr;
    const std::size_t stride = gridPlaneStride;
    const auto planeRange = [&](int e, std::size_t& from, std::size_t& to) {
        const auto at = static_cast<std::size_t>(e);
        from = stride > 0 ? stride * at : static_cast<std::size_t>(planeStart_[at]);
        to = stride > 0 ? from + stride : static_cast<std::size_t>(planeStart_[at + 1]);
    };
    // One step of the walk from cur[j]: found there, on to the element across the exit
    // plane (its planes asked for), or out of the mesh.
    const bool packed = tables && tetWalk_.size() == rezedi->elements.size();
    const auto step = [&](const Vec3& x, std::size_t j) {
        if (packed) {
            const TetWalkRecord& r = tetWalk_[static_cast<std::size_t>(cur[j])];
            const int exit = TetExitFace(r, x);
            if (exit == 4) {
                state[j] = found;
                return;
            }
            cur[j] = r.across[exit];
            if (cur[j] < 0) {
                state[j] = fallback;
                return;
            }
            prefetchTetWalk(cur[j]);
            return;
        }
        std::size_t from = 0, to = 0;
        planeRange(cur[j], from, to);
        const std::size_t exit = ExitPlane(x, from, to);
        if (exit == to) {
            state[j] = found;
            return;
        }
        cur[j] = across_[exit];
        if (cur[j] < 0) {
            state[j] = fallback;
            return;
        }
        std::size_t f2 = 0, t2 = 0;
        planeRange(cur[j], f2, t2);
        for (std::size_t o = 6 * f2; o < 6 * t2; o += 8) {
            __builtin_prefetch(planes_.data() + o);
        }
        __builtin_prefetch(planes_.data() + 6 * t2 - 1);
        __builtin_prefetch(across_.data() + f2);
    };
    for (std::size_t c0 = 0; c0 < n; c0 += most) {
        const std::size_t m = std::min(most, n - c0);
        const Vec3* p = points + c0;
        const int* h = hints + c0;
        for (std::size_t j = 0; j < m; ++j) {
            cells[j] = noCell;
            cur[j] = h[j];
            state[j] = walking;
            if (!tables || h[j] < 0) {
                state[j] = fallback;
                continue;
            }
            const auto hu = static_cast<std::size_t>(h[j]);
            const bool interior = packed ? tetWalk_[hu].interior != 0
                                         : hu < gridInteriorElements.size() && gridInteriorElements[hu] != 0;
            if (!interior) {
                cells[j] = GridCellIndex(p[j]);
                if (cells[j] < store.kelemMap->size()) {
                    __builtin_prefetch(store.kelemMap->data() + cells[j]);
                }
            }
        }
        // The walks' first steps, then the rest of those that went on (at most 8 steps).
        // With the packed records, each first step asks for the record of the point 8 on.
        constexpr std::size_t lead = 8;
        if (packed) {
            for (std::size_t j = 0; j < std::min(lead, m); ++j) {
                if (state[j] == walking) {
                    prefetchTetWalk(h[j]);
                }
            }
        }
        for (std::size_t j = 0; j < m; ++j) {
            if (packed && j + lead < m && state[j + lead] == walking) {
                prefetchTetWalk(h[j + lead]);
            }
            if (state[j] == walking) {
                step(p[j], j);
            }
        }
        for (std::size_t j = 0; j < m; ++j) {
            for (int k = 1; k < 8 && state[j] == walking; ++k) {
                step(p[j], j);
            }
            if (state[j] == walking) {
                state[j] = fallback;
            }
        }
        for (std::size_t j = 0; j < m; ++j) {
            int& e = out[c0 + j];
            if (state[j] == fallback) {
                bool settled = false;
                e = LocateElement(p[j], &settled);
                if (resolve && e == -1 && !settled) {
                    e = LocateInOutsideCell(p[j]);
                }
                continue;
            }
            const auto cu = static_cast<std::size_t>(cur[j]);
            if (packed ? tetWalk_[cu].interior != 0
                       : cu < gridInteriorElements.size() && gridInteriorElements[cu] != 0) {
                e = cur[j];
                continue;
            }
            const std::uint64_t c = cells[j] != noCell ? cells[j] : GridCellIndex(p[j]);
            if (c == noCell || c >= cellCount || c >= store.kelemMap->size()) {
                bool settled = false;
                e = LocateElement(p[j], &settled);
                if (resolve && e == -1 && !settled) {
                    e = LocateInOutsideCell(p[j]);
                }
                continue;
            }
            e = (*store.kelemMap)[static_cast<std::size_t>(c)] == -1 ? -1 : cur[j];
            if (resolve && e == -1) {
                // LocateInOutsideCell's search of c's list, which cur (holding the point) ends:
                // the elements listed after it are never reached.
                if (edgeCellsBuilt) {
                    bool listed = false;
                    e = LocateInEdgeCell(p[j], c, listed, cur[j]);
                } else {
                    e = LocateInOutsideCell(p[j]);
                }
            }
        }
    }
}

int femPIC::LocateInEdgeCell(const Vec3& p, std::uint64_t c, bool& listed, int known) const {
    listed = false;
    if (!edgeCellsBuilt || c == noCell || c >= cellCount ||
        ((edgeCellBits_[static_cast<std::size_t>(c >> 6)] >> (c & 63)) & 1u) == 0) {
        return -1;
    }
    const std::size_t k = edgeCellPlace(edgeCellBits_.data(), edgeCellRank_.data(), c);
    // The listed elements' planes, asked for together before the tests: their misses then
    // overlap instead of following one another down the list.
    for (std::uint64_t j = edgeCellStart_[k]; j < edgeCellStart_[k + 1]; ++j) {
        const int e = edgeCellList_[static_cast<std::size_t>(j)];
        if (e == known) {
            break;
        }
        const auto at = static_cast<std::size_t>(e);
        if (at < tetWalk_.size()) {
            prefetchTetWalk(e);
        } else if (at + 1 < planeStart_.size()) {
            const double* f = planes_.data() + 6 * static_cast<std::size_t>(planeStart_[at]);
            const double* end = planes_.data() + 6 * static_cast<std::size_t>(planeStart_[at + 1]);
            for (; f < end; f += 8) {
                __builtin_prefetch(f);
            }
            __builtin_prefetch(end - 1);
        }
    }
    for (std::uint64_t j = edgeCellStart_[k]; j < edgeCellStart_[k + 1]; ++j) {
        listed = true;
        const int e = edgeCellList_[static_cast<std::size_t>(j)];
        if (e == known) {
            return e;
        }
        if (inElement(p, e)) {
            return edgeCellList_[static_cast<std::size_t>(j)];
        }
    }
    return -1;
}

int femPIC::LocateInOutsideCell(const Vec3& p) const {
    if (!edgeCellsBuilt) {
        return treeSearch(p);
    }
    // The grid box holds the mesh's box with a margin, and a cell that no element reaches
    // lists none: either way no element holds p.
    bool listed = false;
    return LocateInEdgeCell(p, GridCellIndex(p), listed);
}

} // namespace kirvo
