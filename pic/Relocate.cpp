// The position stage of a particle sub-step: the move along the Taylor path of the push, the
// search for each moved particle's element, and the geometric helpers that other stages use.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>

#include "mesh/ElementCounts.h"
#include "mesh/HexQuadrature.h"
#include "mesh/WedgeQuadrature.h"
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "numerics/SpatialTree.h"
#include "numerics/TreeState.h"
#include "pic/MotionKernels.h"
#include "pic/PushKernels.h"
#include "pic/PicRandom.h"
#include "pic/PicState.h"
#include "pic/PicSupport.h"
#include "pic/femPIC.h"
#include "run/RunState.h"

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#endif

namespace kirvo {

using picdetail::femBarrier;
using namespace motion;

namespace {

std::size_t idx(std::uint64_t s) { return static_cast<std::size_t>(s); }

int treeFind(const Vec3& x) { return find_element(elementTree.get(), x[0], x[1], x[2]); }

bool treeIn(const Vec3& x, int e) {
    return e >= 0 && BaseTree::in_element(elementTree.get(), x[0], x[1], x[2], e);
}

// The position before the move is written and not read again in the sub-step's passes: a
// store that bypasses the cache neither fetches the old line first nor pushes the walk's
// element records out of the shared cache. (fenceStreamedStores makes the stores visible to
// the other processes before the barrier that follows the pass.)
inline void streamStore(double* at, double v) {
#if defined(__x86_64__) && defined(__SSE2__)
    long long bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    _mm_stream_si64(reinterpret_cast<long long*>(at), bits);
#else
    *at = v;
#endif
}

inline void fenceStreamedStores() {
#if defined(__x86_64__) && defined(__SSE2__)
    _mm_sfence();
#endif
}

} // namespace

void femPIC::AdvancePositions() {
    femBarrier();
    MotionSweep(true, false);
}

void femPIC::MoveAndLocate() {
    femBarrier();
    if (gridOff) {
        MotionSweep(true, false);
        femBarrier();
        LocateParticles();
        return;
    }
    // Two passes over the slots rather than one visit that moves and locates: the move streams
    // a dozen arrays and the walk reads element records at random, and each runs faster
    // without the other's lines in the cache (both passes give the one visit's bits).
    MotionSweep(true, false);
    MotionSweep(false, true);
    femBarrier();
}

void femPIC::MotionSweep(bool move, bool locate) {
    auto& st = store;
    if (rangeEnd <= rangeBegin) {
        return;
    }
    if (locate && elementChanged.size() < rangeEnd) {
        elementChanged.resize(static_cast<std::size_t>(rangeEnd), -1);
    }
    const double c2 = lightSpeed * lightSpeed;
    // The store's arrays as plain pointers, read once for the whole pass.
    const int* onoff = &(*st.onoff)[0];
    const int* kenv = &(*st.kenv)[0];
    const double* betaFactor = &(*st.beta)[0];
    const double* mass = &(*st.mass)[0];
    const double *xv = &(*st.xvel)[0], *yv = &(*st.yvel)[0], *zv = &(*st.zvel)[0];
    double* pos[3] = {&(*st.xpos)[0], &(*st.ypos)[0], &(*st.zpos)[0]};
    double* before[3] = {&(*st.x1pos)[0], &(*st.y1pos)[0], &(*st.z1pos)[0]};
    double* located[3] = {&(*st.x2pos)[0], &(*st.y2pos)[0], &(*st.z2pos)[0]};
    const double* force[9] = {&(*st.xforce1)[0], &(*st.yforce1)[0], &(*st.zforce1)[0],
                              &(*st.xforce2)[0], &(*st.yforce2)[0], &(*st.zforce2)[0],
                              &(*st.xforce3)[0], &(*st.yforce3)[0], &(*st.zforce3)[0]};
    int* elemnow = &(*st.elemnow)[0];
    int* elemwas = &(*st.elemwas)[0];
    int* elem2was = &(*st.elem2was)[0];
    std::int8_t* changed = elementChanged.data();
    const std::vector<char> active(activeEnvironments.begin(), activeEnvironments.end());
    const double* steps = picEnvironmentTimeSteps.data();
    // The walk starts at the slot's element, which slot order visits at random: its planes
    // are asked for a chunk ahead (below), so that their fetch overlaps the work in between.
    const std::size_t stride = locate ? gridPlaneStride : 0;
    const std::int32_t* acrossData = across_.data();
    const std::uint8_t* interior = gridInteriorElements.data();
    const bool packed = locate && walkRecordCount() > 0;
    const auto prefetchPlanes = [&](int e) {
        if (stride == 0 || e < 0) {
            return;
        }
        if (packed) {
            // A chunk ahead of the walks (below), which ask for it again a few points ahead.
            prefetchTetWalk(e);
            return;
        }
        const double* f = planes_.data() + 6 * stride * static_cast<std::size_t>(e);
        for (std::size_t o = 0; o < 6 * stride; o += 8) {
            __builtin_prefetch(f + o);
        }
        __builtin_prefetch(f + 6 * stride - 1);
        __builtin_prefetch(acrossData + stride * static_cast<std::size_t>(e));
        __builtin_prefetch(interior + e);
    };
    if (locate) {
        changedSlots.clear();
    }
    // LocateNear's answers for a chunk, its common case walked here: a walk that ends inside
    // an interior element within LocateNear's eight steps has that element for its answer, so
    // only the other points go to LocateNear, which finds the same walk. The records are asked
    // for a few points ahead of their first step, and a walk that goes on asks for the next
    // record and waits for it only in the second stage, after every point's first step.
    const bool walkChunk = packed && !gridOff && store.kelemMap != nullptr &&
                           planeStart_.size() == rezedi->elements.size() + 1 &&
                           walkRecordCount() == rezedi->elements.size();
    const int* cellMap = walkChunk ? st.kelemMap->data() : nullptr;
    const std::size_t mapSize = walkChunk ? st.kelemMap->size() : 0;
    const auto WalkChunk = [&](const Vec3* x, const int* hint, std::size_t n, int* out) {
        constexpr std::size_t lead = 6;
        constexpr int steps = 8;
        int cur[motionChunk];
        int taken[motionChunk];
        std::size_t rest[motionChunk];
        std::size_t walking = 0;
        // A walk that ends in an element near the grid's outside cells has LocateNear's answer
        // from the point's cell alone when the cell's centre is in the mesh (the element
        // itself): the cell is asked for when the walk ends and read after every walk, so that
        // the common case needs no second walk in LocateNear.
        std::uint64_t cells[motionChunk];
        std::size_t nearEdge[motionChunk];
        std::size_t edges = 0;
        const auto endsNearEdge = [&](std::size_t j) {
            cells[j] = GridCellIndex(x[j]);
            if (cells[j] < cellCount && cells[j] < mapSize) {
                __builtin_prefetch(cellMap + cells[j]);
                nearEdge[edges++] = j;
            }
        };
        for (std::size_t j = 0; j < std::min(lead, n); ++j) {
            if (hint[j] >= 0) {
                prefetchTetWalk(hint[j]);
            }
        }
        for (std::size_t j = 0; j < n; ++j) {
            if (j + lead < n && hint[j + lead] >= 0) {
                prefetchTetWalk(hint[j + lead]);
            }
            cur[j] = hint[j];
            taken[j] = 0;
            out[j] = -2;
            if (cur[j] < 0) {
                continue;
            }
            const TetWalkRecord& r = tetWalk_[static_cast<std::size_t>(cur[j])];
            const int exit = TetExitFace(r, x[j]);
            taken[j] = 1;
            if (exit == 4) {
                if (r.interior != 0) {
                    out[j] = cur[j];
                } else {
                    endsNearEdge(j);
                }
                continue;
            }
            cur[j] = r.across[exit];
            if (cur[j] >= 0) {
                prefetchTetWalk(cur[j]);
                rest[walking++] = j;
            }
        }
        for (std::size_t k = 0; k < walking; ++k) {
            const std::size_t j = rest[k];
            for (; taken[j] < steps && cur[j] >= 0; ++taken[j]) {
                const TetWalkRecord& r = tetWalk_[static_cast<std::size_t>(cur[j])];
                const int exit = TetExitFace(r, x[j]);
                if (exit == 4) {
                    if (r.interior != 0) {
                        out[j] = cur[j];
                    } else {
                        endsNearEdge(j);
                    }
                    break;
                }
                cur[j] = r.across[exit];
            }
        }
        for (std::size_t k = 0; k < edges; ++k) {
            const std::size_t j = nearEdge[k];
            if (cellMap[cells[j]] != -1) {
                out[j] = cur[j];
            }
        }
        // The rest (no start element, out of the mesh, too long a walk, a point in a cell whose
        // centre is outside the mesh or outside the grid): LocateNear's own answer.
        Vec3 px[motionChunk];
        int ph[motionChunk];
        int pe[motionChunk];
        std::size_t at[motionChunk];
        std::size_t m = 0;
        for (std::size_t j = 0; j < n; ++j) {
            if (out[j] == -2) {
                px[m] = x[j];
                ph[m] = hint[j];
                at[m++] = j;
            }
        }
        if (m > 0) {
            LocateNear(px, ph, m, pe, true);
            for (std::size_t k = 0; k < m; ++k) {
                out[at[k]] = pe[k];
            }
        }
    };
    // Each process touches only its own slots, so a slot can be moved and located in one visit
    // of its chunk: the position before the move is kept, the slot moves, then its element is
    // found.
    static_assert(motionChunk == motion::motionChunkSize);
    double cm[motionChunk], cdt[motionChunk], cbeta[motionChunk];
    double cv[3][motionChunk], cF[9][motionChunk], cx[3][motionChunk];
    // Two chunks in flight: the next chunk's slots are known while this one is worked, and
    // its start elements' planes are asked for then, a whole chunk ahead of their walks.
    std::size_t lists[2][motionChunk];
    std::uint64_t next = st.nextOwned(rangeBegin);
    std::size_t ahead = NextMovers(next, onoff, kenv, active, nullptr, lists[0], motionChunk);
    for (std::size_t j = 0; j < ahead; ++j) {
        prefetchPlanes(elemnow[lists[0][j]]);
    }
    for (int b = 0; ahead > 0; b ^= 1) {
        const std::size_t* list = lists[b];
        const std::size_t n = ahead;
        const std::size_t* following = lists[b ^ 1];
        ahead = next < rangeEnd
                    ? NextMovers(next, onoff, kenv, active, nullptr, lists[b ^ 1], motionChunk)
                    : 0;
        for (std::size_t j = 0; j < ahead; ++j) {
            prefetchPlanes(elemnow[following[j]]);
        }
        if (move && slpic) {
            for (std::size_t j = 0; j < n; ++j) {
                const std::size_t i = list[j];
                for (std::size_t a = 0; a < 3; ++a) {
                    before[a][i] = pos[a][i];
                }
                const Vec3 u = driftOn ? LabVelocity(i) : Vec3{xv[i], yv[i], zv[i]};
                const double dt = steps[static_cast<std::size_t>(kenv[i])];
                const double beta = betaFactor[i];
                for (std::size_t a = 0; a < 3; ++a) {
                    pos[a][i] += beta * u[a] * dt;
                }
            }
        } else if (move && driftOn) {
            for (std::size_t j = 0; j < n; ++j) {
                const std::size_t i = list[j];
                for (std::size_t a = 0; a < 3; ++a) {
                    before[a][i] = pos[a][i];
                }
                const Vec3 u = LabVelocity(i);
                const double dt = steps[static_cast<std::size_t>(kenv[i])];
                const double beta = betaFactor[i];
                // The force terms are momentum derivatives; the path needs them as
                // accelerations.
                const double v2 = xv[i] * xv[i] + yv[i] * yv[i] + zv[i] * zv[i];
                const double gm = mass[i] / std::sqrt(1.0 - v2 / c2);
                const double inv = gm > 0.0 ? 1.0 / gm : 0.0;
                for (std::size_t a = 0; a < 3; ++a) {
                    const double F1 = force[a][i], F2 = force[3 + a][i], F3 = force[6 + a][i];
                    pos[a][i] += beta * (dt * u[a] + inv * (dt * dt * F1 / 2.0 + dt * dt * dt * F2 / 6.0 +
                                                            dt * dt * dt * dt * F3 / 24.0));
                }
            }
        } else if (move) {
            // Without drift the path's velocity is the slot's own: the chunk's arithmetic runs
            // on copies held one array per quantity.
            for (std::size_t j = 0; j < n; ++j) {
                const std::size_t i = list[j];
                cm[j] = mass[i];
                cdt[j] = steps[static_cast<std::size_t>(kenv[i])];
                cbeta[j] = betaFactor[i];
                cv[0][j] = xv[i];
                cv[1][j] = yv[i];
                cv[2][j] = zv[i];
                for (std::size_t a = 0; a < 9; ++a) {
                    cF[a][j] = force[a][i];
                }
                for (std::size_t a = 0; a < 3; ++a) {
                    cx[a][j] = pos[a][i];
                }
            }
            for (std::size_t a = 0; a < 3; ++a) {
                for (std::size_t j = 0; j < n; ++j) {
                    streamStore(before[a] + list[j], cx[a][j]);
                }
            }
            motion::TaylorPosition(n, cm, cdt, cbeta, cv[0], cv[1], cv[2], c2, cF, cx);
            for (std::size_t j = 0; j < n; ++j) {
                const std::size_t i = list[j];
                for (std::size_t a = 0; a < 3; ++a) {
                    pos[a][i] = cx[a][j];
                }
            }
        }
        if (!locate) {
            continue;
        }
        Vec3 x[motionChunk];
        int hint[motionChunk];
        int e[motionChunk];
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t i = list[j];
            x[j] = {pos[0][i], pos[1][i], pos[2][i]};
            hint[j] = elemnow[i];
        }
        if (walkChunk) {
            WalkChunk(x, hint, n, e);
        } else {
            LocateNear(x, hint, n, e, true);
        }
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t i = list[j];
            const int was = hint[j];
            elemwas[i] = was;
            // (A cell whose centre is outside the mesh still holds mesh points near a wall:
            // LocateNear's resolve asks its element list, or the particle is lost without
            // crossing a face.)
            elemnow[i] = e[j];
            changed[i] = e[j] == was ? -1 : 1;
            if (e[j] != was) {
                changedSlots.push_back(static_cast<std::uint64_t>(i));
            }
            for (std::size_t a = 0; a < 3; ++a) {
                located[a][i] = x[j][a];
            }
            elem2was[i] = e[j];
        }
    }
    fenceStreamedStores();
}

void femPIC::LocateParticles() {
    auto& st = store;
    if (elementChanged.size() < rangeEnd) {
        elementChanged.resize(static_cast<std::size_t>(rangeEnd), -1);
    }
    if (!gridOff) {
        MotionSweep(false, true);
        femBarrier();
        return;
    }
    // Grid off: the old element, its outer faces, its neighbours, then the tree.
    changedSlots.clear();
    for (std::uint64_t s = st.nextOwned(rangeBegin); s < rangeEnd;
         s = st.nextOwned(s + 1)) {
        if (!IsActive(s)) {
            continue;
        }
        const std::size_t i = idx(s);
        const Vec3 x{(*st.xpos)[i], (*st.ypos)[i], (*st.zpos)[i]};
        const int was = (*st.elemnow)[i];
        (*st.elemwas)[i] = was;
        if (was < 0) {
            // No element to start from: the tree alone.
            (*st.elemnow)[i] = treeFind(x);
            elementChanged[i] = (*st.elemnow)[i] == was ? -1 : 1;
        } else if (treeIn(x, was)) {
            elementChanged[i] = -1;
        } else {
            if (!ExitThroughBoundaryFace(s) && !RelocateByNeighbours(s)) {
                (*st.elemnow)[i] = treeFind(x);
            }
            elementChanged[i] = 1;
        }
        if (elementChanged[i] == 1) {
            changedSlots.push_back(s);
        }
        // The located position, kept in the same pass over the slot.
        (*st.x2pos)[i] = (*st.xpos)[i];
        (*st.y2pos)[i] = (*st.ypos)[i];
        (*st.z2pos)[i] = (*st.zpos)[i];
        (*st.elem2was)[i] = (*st.elemnow)[i];
    }
    femBarrier();
}

bool femPIC::ExitThroughBoundaryFace(std::uint64_t s) {
    auto& st = store;
    const std::size_t i = idx(s);
    const int e = (*st.elemnow)[i];
    if (e < 0 || static_cast<std::size_t>(e) >= elementBoundaryFaces.size() ||
        elementBoundaryFaces[static_cast<std::size_t>(e)].empty()) {
        return false;
    }
    const Vec3 A{(*st.x1pos)[i], (*st.y1pos)[i], (*st.z1pos)[i]};
    const Vec3 B{(*st.xpos)[i], (*st.ypos)[i], (*st.zpos)[i]};
    const auto& faces = elementFaceLists[static_cast<std::size_t>(e)];
    for (const std::int32_t f : elementBoundaryFaces[static_cast<std::size_t>(e)]) {
        const auto& face = faces[static_cast<std::size_t>(f)];
        Vec3 T[3];
        for (std::size_t k = 0; k < 3; ++k) {
            const auto& p = rezedi->nodes[static_cast<std::size_t>(face[k])];
            T[k] = {p[0], p[1], p[2]};
        }
        Vec3 out{};
        if (SegmentCrossesTriangle(A, B, T[0], T[1], T[2], out)) {
            (*st.elemnow)[i] = -1;
            return true;
        }
    }
    return false;
}

bool femPIC::RelocateByNeighbours(std::uint64_t s) {
    auto& st = store;
    const std::size_t i = idx(s);
    const int a = (*st.elemnow)[i];
    if (a < 0 || static_cast<std::size_t>(a) >= rezedi->elementFaceNeighbours.size()) {
        return false;
    }
    const Vec3 x{(*st.xpos)[i], (*st.ypos)[i], (*st.zpos)[i]};
    const auto& records = rezedi->elementFaceNeighbours;
    std::vector<int> tested;
    for (const auto& r : records[static_cast<std::size_t>(a)]) {
        tested.push_back(r[0]);
        if (treeIn(x, r[0])) {
            (*st.elemnow)[i] = r[0];
            return true;
        }
    }
    if (records[static_cast<std::size_t>(a)].empty()) {
        return false;
    }
    for (const auto& rc : records[static_cast<std::size_t>(a)]) {
        for (const auto& rd : records[static_cast<std::size_t>(rc[0])]) {
            const int d = rd[0];
            if (std::find(tested.begin(), tested.end(), d) != tested.end()) {
                continue;
            }
            tested.push_back(d);
            if (treeIn(x, d)) {
                (*st.elemnow)[i] = d;
                return true;
            }
        }
    }
    return false;
}

void femPIC::ElementWalk(Vec3 P, Vec3 Q, int a, int b, int c, std::set<std::int32_t>& S,
                         int depth) const {
    // Each level halves the segment: 64 levels resolve any segment far below 1e-10 m.
    if (depth >= 64) {
        return;
    }
    const Vec3 M{(P[0] + Q[0]) / 2.0, (P[1] + Q[1]) / 2.0, (P[2] + Q[2]) / 2.0};
    int d = LocateElement(M);
    // The grid reports points of a cell whose centre is outside the mesh as outside; the
    // relocation asks the cell's element list then, and so must the walk, or a crossing next to
    // a boundary misses the elements the move passed through and the flux tallies lose it.
    if (d == -1 && !gridOff) {
        d = LocateInOutsideCell(M);
    }
    const auto dist = [](const Vec3& u, const Vec3& v) {
        return std::sqrt((u[0] - v[0]) * (u[0] - v[0]) + (u[1] - v[1]) * (u[1] - v[1]) +
                         (u[2] - v[2]) * (u[2] - v[2]));
    };
    if (d != a) {
        S.insert(d);
        if (!(d == c && dist(P, M) < 1e-10)) {
            ElementWalk(P, M, a, d, d, S, depth + 1);
        }
    }
    if (d != b) {
        S.insert(d);
        if (!(d == c && dist(M, Q) < 1e-10)) {
            ElementWalk(M, Q, d, b, d, S, depth + 1);
        }
    }
}

femPIC::Vec3 femPIC::RandomPointInElement(int e) {
    const auto& el = rezedi->elements[static_cast<std::size_t>(e)];
    const int nodes = static_cast<int>(el.size()) - 1;
    const auto X = [&](int k) -> const std::vector<double>& {
        return rezedi->nodes[static_cast<std::size_t>(el[static_cast<std::size_t>(k)])];
    };
    const auto centroid = [&]() {
        const std::vector<double> c = rezedi->ElementCentroid(e);
        return Vec3{c[0], c[1], c[2]};
    };
    Vec3 p{};
    using picdetail::uniform;
    if (nodes == TetNodeCount) {
        double s = uniform();
        double t = uniform();
        double u = uniform();
        if (s + t > 1.0) {
            s = 1.0 - s;
            t = 1.0 - t;
        }
        if (t + u > 1.0) {
            const double tt = 1.0 - u;
            const double uu = 1.0 - s - t;
            t = tt;
            u = uu;
        } else if (s + t + u > 1.0) {
            const double ss = 1.0 - t - u;
            const double uu = s + t + u - 1.0;
            s = ss;
            u = uu;
        }
        const double w[4] = {1.0 - s - t - u, s, t, u};
        for (int k = 0; k < 4; ++k) {
            for (std::size_t a = 0; a < 3; ++a) {
                p[a] += w[k] * X(k)[a];
            }
        }
    } else if (nodes == HexNodeCount) {
        const double a = picdetail::signedUniform();
        const double b = picdetail::signedUniform();
        const double c = picdetail::signedUniform();
        for (int k = 1; k <= 8; ++k) {
            const double N = HexShapeFunction(k, a, b, c);
            for (std::size_t ax = 0; ax < 3; ++ax) {
                p[ax] += N * X(k - 1)[ax];
            }
        }
    } else if (nodes == WedgeNodeCount) {
        (void)uniform();
        // Uniform over the triangle (folded back across its long side) and the height.
        double a = uniform();
        double b = uniform();
        if (a + b > 1.0) {
            a = 1.0 - a;
            b = 1.0 - b;
        }
        const double zeta = 2.0 * uniform() - 1.0;
        for (int k = 1; k <= 6; ++k) {
            const double N = WedgeShapeFunction(k, a, b, zeta);
            for (std::size_t ax = 0; ax < 3; ++ax) {
                p[ax] += N * X(k - 1)[ax];
            }
        }
    } else {
        *logStream << "Spatial coordinate error: code 071223a" << "\n";
        return centroid();
    }
    int at = LocateElement(p);
    if (at == -1 && !gridOff) {
        // A point near a wall, in a cell whose centre is outside the mesh.
        at = LocateInOutsideCell(p);
    }
    return at == e ? p : centroid();
}

} // namespace kirvo
