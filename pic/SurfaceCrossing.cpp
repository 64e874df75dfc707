// The end-of-step surface crossing: the moves the boundary pass kept are booked onto FEM
// boundary faces, surface-charging faces and (with "PIC_Flux") every crossed element face, and
// the particles that ended outside the mesh or in an absorbing volume leave the process's set.
//
// The tallies book from copies that the boundary pass took when it acted on a move, never
// from the slots: later sub-steps move other environments and renormalisation rewrites slots,
// and a second classification would draw again and deposit the absorbed charge twice.
#include <algorithm>
#include <ostream>
#include <set>

#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "numerics/VectorOps.h"
#include "pic/MotionKernels.h"
#include "pic/PicState.h"
#include "pic/femPIC.h"
#include "run/RunState.h"

namespace kirvo {

using motion::SegmentCrossesTriangle;

namespace {

struct EndedSlot {
    std::uint64_t slot;
    int environment;
    int element;
};

// Slots that ended a sub-step of this step outside the mesh or absorbed (any sub-step).
std::vector<EndedSlot>& endedSlots() {
    static std::vector<EndedSlot> ended;
    return ended;
}

femPIC::Vec3 nodeAt(const femRezedi& m, int n) {
    const auto& x = m.nodes[static_cast<std::size_t>(n)];
    return {x[0], x[1], x[2]};
}

bool crossesTriangle(const femRezedi& m, const femPIC::Vec3& A, const femPIC::Vec3& B, int a, int b,
                     int c) {
    femPIC::Vec3 out{};
    return SegmentCrossesTriangle(A, B, nodeAt(m, a), nodeAt(m, b), nodeAt(m, c), out);
}

double faceTriangleArea(const femRezedi& m, const std::vector<int>& face) {
    const auto area = TriangleArea(m.nodes[static_cast<std::size_t>(face[0])],
                                   m.nodes[static_cast<std::size_t>(face[1])],
                                   m.nodes[static_cast<std::size_t>(face[2])]);
    return area;
}

double stepOf(int k) {
    return k >= 0 && static_cast<std::size_t>(k) < picEnvironmentTimeSteps.size()
               ? picEnvironmentTimeSteps[static_cast<std::size_t>(k)]
               : 0.0;
}

void addRows(std::vector<std::vector<std::vector<double>>>& rows, int k, int v, int j, double q) {
    const auto vu = static_cast<std::size_t>(v);
    const auto ju = static_cast<std::size_t>(j);
    rows[0][vu][ju] += q;
    rows[static_cast<std::size_t>(k) + 1][vu][ju] += q;
}

} // namespace

femPIC::CrossingRecord femPIC::SlotCrossing(std::uint64_t s) const {
    const auto i = static_cast<std::size_t>(s);
    const auto& st = store;
    CrossingRecord r;
    r.slot = s;
    r.from = {(*st.x1pos)[i], (*st.y1pos)[i], (*st.z1pos)[i]};
    r.to = {(*st.x2pos)[i], (*st.y2pos)[i], (*st.z2pos)[i]};
    r.elementBefore = (*st.elemwas)[i];
    r.elementAfter = (*st.elem2was)[i];
    r.elementEnd = (*st.elemnow)[i];
    r.environment = (*st.kenv)[i];
    r.weight = (*st.densFrac)[i];
    r.rezedi = (*st.rezedi)[i];
    r.mass = (*st.mass)[i];
    r.speedSquared = (*st.xvel)[i] * (*st.xvel)[i] + (*st.yvel)[i] * (*st.yvel)[i] +
                     (*st.zvel)[i] * (*st.zvel)[i];
    return r;
}

void femPIC::BeginCrossingRecords() {
    stepCrossings.resize(environments.size());
    for (std::size_t k = 0; k < stepCrossings.size(); ++k) {
        if (k < activeEnvironments.size() && activeEnvironments[k]) {
            stepCrossings[k].clear();
        }
    }
}

void femPIC::NoteCrossing(std::uint64_t s, int eventClass) {
    const auto i = static_cast<std::size_t>(s);
    const int k = (*store.kenv)[i];
    const int end = (*store.elemnow)[i];
    const bool ended = end == -1 || AbsorbingVolume(end, k);
    const bool faceMove = picFlux && eventClass != 1 && (*store.elemwas)[i] != (*store.elem2was)[i];
    if ((!ended && !faceMove) || k < 0) {
        return;
    }
    if (stepCrossings.size() < environments.size()) {
        stepCrossings.resize(environments.size());
    }
    CrossingRecord r = SlotCrossing(s);
    r.eventClass = eventClass;
    stepCrossings[static_cast<std::size_t>(k)].push_back(r);
    if (ended) {
        endedSlots().push_back({s, k, end});
    }
}

void femPIC::SurfaceCrossing() {
    std::vector<const CrossingRecord*> records;
    for (const auto& list : stepCrossings) {
        for (const CrossingRecord& r : list) {
            records.push_back(&r);
        }
    }
    std::stable_sort(
        records.begin(), records.end(),
        [](const CrossingRecord* a, const CrossingRecord* b) { return a->slot < b->slot; });
    for (const CrossingRecord* r : records) {
        const int k = r->environment;
        const double dt = stepOf(k);
        if (r->elementEnd == -1 || AbsorbingVolume(r->elementEnd, k)) {
            TallyBoundaryFaceFlux(*r, dt);
            if (r->elementEnd == -1) {
                TallySurfaceElementFlux(*r, dt);
            }
        }
        if (r->eventClass != 1 && picFlux) {
            TallyFaceFlux(*r, dt);
        }
    }
    // A slot leaves the set for good unless something has since made it another particle:
    // switched on again somewhere else, or given to another environment.
    for (const EndedSlot& e : endedSlots()) {
        const auto i = static_cast<std::size_t>(e.slot);
        const bool unchanged = (*store.onoff)[i] == 0 || ((*store.kenv)[i] == e.environment &&
                                                          (*store.elemnow)[i] == e.element);
        if (unchanged) {
            rankParticles.erase(e.slot);
        }
    }
    endedSlots().clear();
    for (auto& list : stepCrossings) {
        list.clear();
    }
}

std::vector<int> femPIC::CrossedElements(const CrossingRecord& r) {
    const int w = r.elementBefore;
    std::set<std::int32_t> walked;
    if (!twoElectronVoltPass) {
        ElementWalk(r.from, r.to, w, -1, -1, walked);
    }
    std::vector<int> candidates{w};
    for (const int v : walked) {
        if (v != -1 && v != w) {
            candidates.push_back(v);
        }
    }
    return candidates;
}


bool femPIC::TallyBoundaryFaceFlux(const CrossingRecord& r, double dt) {
    if (!tallyPass || !picFemFlux || !FluxOutputStep() || dt <= 0.0) {
        return false;
    }
    const int w = r.elementBefore;
    if (w == -1) {
        return false;
    }
    const std::vector<int> candidates = CrossedElements(r);
    const auto& areas = BoundaryFaceAreas();
    const auto& m = *rezedi;
    const auto& owned = BoundaryFacesOfElements();
    for (const int v : candidates) {
        const auto it = owned.find(v);
        if (it == owned.end()) {
            continue;
        }
        // Every boundary face of the element: the mesh keeps a quadrilateral as two
        // triangles, and an element at an edge of the box owns faces on two sides.
        for (const int fi : it->second) {
            const auto f = static_cast<std::size_t>(fi);
            const auto& face = m.boundaryFaces[f];
            bool crossed = false;
            if (face.size() == 5) {
                crossed = crossesTriangle(m, r.from, r.to, face[0], face[1], face[2]) ||
                          crossesTriangle(m, r.from, r.to, face[0], face[2], face[3]);
            } else if (face.size() == 4) {
                crossed = crossesTriangle(m, r.from, r.to, face[0], face[1], face[2]);
            }
            if (!crossed || areas[f] <= 0.0) {
                continue;
            }
            boundaryFaceParticles[f].push_back(r.slot);
            if (f < boundaryFaceCopies.size()) {
                boundaryFaceCopies[f].push_back(
                    {r.environment, {r.rezedi, r.mass, r.speedSquared, r.weight, dt, true}});
            }
            const double q = r.weight / (areas[f] * dt);
            boundaryFaceFlux[0][f] += q;
            boundaryFaceFlux[static_cast<std::size_t>(r.environment) + 1][f] += q;
            return true;
        }
    }
    return false;
}

const std::unordered_map<int, std::vector<int>>& femPIC::BoundaryFacesOfElements() {
    if (boundaryFacesBuilt_) {
        return boundaryFacesOf_;
    }
    boundaryFacesOf_.clear();
    for (std::size_t n = 0; n < boundaryElements.size() && n < boundaryFaceIndices.size(); ++n) {
        for (std::size_t j = 0; j < boundaryElements[n].size() && j < boundaryFaceIndices[n].size();
             ++j) {
            boundaryFacesOf_[boundaryElements[n][j]].push_back(boundaryFaceIndices[n][j]);
        }
    }
    for (auto& entry : boundaryFacesOf_) {
        std::sort(entry.second.begin(), entry.second.end());
    }
    boundaryFacesBuilt_ = true;
    return boundaryFacesOf_;
}

bool femPIC::TallySurfaceElementFlux(const CrossingRecord& r, double dt) {
    if (!tallyPass || !surfaceChargingOn || dt <= 0.0) {
        return false;
    }
    const int w = r.elementBefore;
    if (w == -1) {
        *logStream << "Error code: 519_22_A"
                   << "\n";
        return false;
    }
    const std::vector<int> candidates = CrossedElements(r);
    const auto& m = *rezedi;
    for (const int v : candidates) {
        const auto matched = surfaceMatchedFaces.find(v);
        if (matched == surfaceMatchedFaces.end()) {
            continue;
        }
        const auto& faces = elementFaceLists[static_cast<std::size_t>(v)];
        for (std::size_t j = 0; j < faces.size(); ++j) {
            if (matched->second.count(static_cast<int>(j)) == 0) {
                continue;
            }
            const auto& face = faces[j];
            if (!crossesTriangle(m, r.from, r.to, face[0], face[1], face[2])) {
                continue;
            }
            const double A = faceTriangleArea(m, face);
            if (A <= 0.0) {
                continue;
            }
            faceParticleLists[static_cast<std::size_t>(v)][j].push_back(r.slot);
            if (static_cast<std::size_t>(v) < faceParticleCopies.size() &&
                j < faceParticleCopies[static_cast<std::size_t>(v)].size()) {
                faceParticleCopies[static_cast<std::size_t>(v)][j].push_back(
                    {r.rezedi, r.mass, r.speedSquared, r.weight, dt, true});
            }
            addRows(faceRezediFlux, r.environment, v, static_cast<int>(j), r.rezedi / (A * dt));
            return true;
        }
    }
    return false;
}

void femPIC::TallyFaceFlux(const CrossingRecord& r, double dt) {
    const int o = r.elementBefore;
    const int u = r.elementAfter;
    if (o == u || !tallyPass || dt <= 0.0) {
        return;
    }
    if (o == -1) {
        *logStream << "Error code: 519_22_C"
                   << "\n";
        return;
    }
    const auto& m = *rezedi;
    const auto book = [&](int v, std::size_t j, double share) {
        const auto& face = elementFaceLists[static_cast<std::size_t>(v)][j];
        const double A = faceTriangleArea(m, face);
        if (A > 0.0) {
            addRows(faceRezediFlux, r.environment, v, static_cast<int>(j),
                    r.rezedi / (share * A * dt));
        }
    };
    bool neighbours = false;
    if (u != -1 && static_cast<std::size_t>(u) < m.elementFaceNeighbours.size()) {
        for (const auto& rec : m.elementFaceNeighbours[static_cast<std::size_t>(u)]) {
            if (!rec.empty() && rec[0] == o) {
                neighbours = true;
                break;
            }
        }
    }
    const auto& faces = elementFaceLists[static_cast<std::size_t>(o)];
    if (neighbours) {
        std::vector<std::size_t> M;
        const auto& across = picFaceNeighbours[static_cast<std::size_t>(o)];
        for (std::size_t j = 0; j < across.size(); ++j) {
            if (!across[j].empty() && across[j][0] == u) {
                M.push_back(j);
            }
        }
        if (M.size() == 1) {
            book(o, M[0], 1.0);
            return;
        }
        for (std::size_t j = 0; j < faces.size(); ++j) {
            if (!M.empty() && std::find(M.begin(), M.end(), j) == M.end()) {
                continue;
            }
            const auto& face = faces[j];
            if (crossesTriangle(m, r.from, r.to, face[0], face[1], face[2])) {
                book(o, j, 1.0);
                return;
            }
        }
        return;
    }
    std::set<std::int32_t> candidates{u, o};
    ElementWalk(r.from, r.to, o, u, -1, candidates);
    for (const int v : candidates) {
        if (v == -1) {
            continue;
        }
        const auto& vf = elementFaceLists[static_cast<std::size_t>(v)];
        for (std::size_t j = 0; j < vf.size(); ++j) {
            if (crossesTriangle(m, r.from, r.to, vf[j][0], vf[j][1], vf[j][2])) {
                book(v, j, 2.0);
            }
        }
    }
}

} // namespace kirvo
