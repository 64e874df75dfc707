#include "pic/femPIC.h"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <ostream>

#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "numerics/SpatialTree.h"
#include "numerics/TreeState.h"
#include "pic/PicState.h"
#include "pic/PicSupport.h"
#include "run/RunState.h"

namespace kirvo {

using picdetail::block;
using picdetail::femBarrier;

namespace {

using Faces = std::vector<std::vector<int>>;

// Local node positions of the faces.
const Faces hexLocal = {{0, 1, 2, 3}, {1, 2, 6, 5}, {0, 3, 7, 4},
                        {2, 3, 7, 6}, {0, 1, 5, 4}, {4, 5, 6, 7}};
const Faces wedgeLocal = {{0, 1, 2}, {3, 4, 5}, {1, 2, 5, 4}, {0, 2, 5, 3}, {0, 1, 4, 3}};
const Faces tetLocal = {{0, 1, 3}, {1, 2, 3}, {0, 1, 2}, {0, 2, 3}};

const Faces* localFaces(std::size_t nodes) {
    switch (nodes) {
    case 8:
        return &hexLocal;
    case 6:
        return &wedgeLocal;
    case 4:
        return &tetLocal;
    default:
        return nullptr;
    }
}

bool contains(const std::vector<int>& list, int x) {
    return std::find(list.begin(), list.end(), x) != list.end();
}

void progress(std::ostream& log, const char* title, std::size_t i, std::size_t n) {
    if (n > 50 && i % (n / 50) == 0) {
        log << title << std::fixed << std::setprecision(0) << 100.0 * static_cast<double>(i) / n
            << "%" << std::defaultfloat << std::setprecision(6) << "\n";
    }
}

// Each owner packs its elements' lists into one vector and broadcasts it; everyone unpacks
// the lists of that owner's elements in element order.
void shareOwnedLists(std::size_t count, int P,
                     const std::function<void(std::size_t, std::vector<int>&)>& pack,
                     const std::function<void(std::size_t, const int*&)>& unpack) {
    int me = 0;
    MPI_Comm_rank(femComm, &me);
    for (int r = 0; r < P; ++r) {
        std::vector<int> flat;
        if (r == me) {
            for (std::size_t i = static_cast<std::size_t>(r); i < count; i += static_cast<std::size_t>(P)) {
                pack(i, flat);
            }
        }
        long long length = static_cast<long long>(flat.size());
        MPI_Bcast(&length, 1, MPI_LONG_LONG, r, femComm);
        flat.resize(static_cast<std::size_t>(length));
        if (length > 0) {
            MPI_Bcast(flat.data(), static_cast<int>(length), MPI_INT, r, femComm);
        }
        if (r != me) {
            const int* cursor = flat.data();
            for (std::size_t i = static_cast<std::size_t>(r); i < count; i += static_cast<std::size_t>(P)) {
                unpack(i, cursor);
            }
        }
    }
}

femPIC::Vec3 triangleCentroid(const femRezedi& m, const std::vector<int>& f) {
    femPIC::Vec3 c{};
    for (std::size_t k = 0; k < 3; ++k) {
        const auto& p = m.nodes[static_cast<std::size_t>(f[k])];
        for (std::size_t a = 0; a < 3; ++a) {
            c[a] += p[a] / 3.0;
        }
    }
    return c;
}

double triangleArea(const std::vector<double>& a, const std::vector<double>& b,
                    const std::vector<double>& c) {
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double x = u[1] * v[2] - u[2] * v[1];
    const double y = u[2] * v[0] - u[0] * v[2];
    const double z = u[0] * v[1] - u[1] * v[0];
    return 0.5 * std::sqrt(x * x + y * y + z * z);
}

} // namespace

std::vector<std::vector<int>> femPIC::ElementFaceNodes(const std::vector<int>& nodeList) {
    const Faces* local = localFaces(nodeList.size());
    if (local == nullptr) {
        return {};
    }
    Faces faces;
    for (const auto& f : *local) {
        std::vector<int> face;
        for (int k : f) {
            face.push_back(nodeList[static_cast<std::size_t>(k)]);
        }
        faces.push_back(std::move(face));
    }
    return faces;
}

void femPIC::GridMeshCorrespondence() {
    std::ostream& log = *logStream;
    const std::size_t count = rezedi->elements.size();
    const std::size_t nodeCount = rezedi->nodes.size();
    const std::size_t R = environments.size() + 1;
    const int P = picdetail::femSize();
    const int me = hostRankIndex();
    // 1.
    femBarrier();
    SetGridBox();
    // 2.
    femBarrier();
    ReadScatteringRates();
    femBarrier();
    // 3.
    if (!gridOff) {
        block(log, "Determining Grid/Mesh Correspondence...");
        BuildGridMap();
        femBarrier();
        block(log, "Testing Grid/Mesh Accuracy...");
        TestGridAccuracy();
    }
    // 4.
    elementFaceLists.assign(count, {});
    faceParticleLists.assign(count, {});
    picFaceNeighbours.assign(count, {});
    faceRezediFlux.assign(R, std::vector<std::vector<double>>(count));
    femBarrier();
    const std::size_t bfaces = rezedi->boundaryFaces.size();
    boundaryFaceParticles.assign(bfaces, {});
    boundaryFaceCopies.assign(bfaces, {});
    boundaryFaceFlux.assign(R, std::vector<double>(bfaces, 0.0));
    nodeFluxRows.assign(R, std::vector<double>(nodeCount, 0.0));
    // 5.
    block(log, "Processing Geometry Information...");
    // 6. Phase 1: faces, by owner, then shared.
    for (std::size_t i = static_cast<std::size_t>(me); i < count; i += static_cast<std::size_t>(P)) {
        progress(log, "Geometry Phase 1 Approximate: ", i, count);
        const auto& el = rezedi->elements[i];
        elementFaceLists[i] = ElementFaceNodes(std::vector<int>(el.begin(), el.end() - 1));
    }
    femBarrier();
    shareOwnedLists(
        count, P,
        [](std::size_t i, std::vector<int>& flat) {
            const auto& faces = elementFaceLists[i];
            flat.push_back(static_cast<int>(faces.size()));
            for (const auto& f : faces) {
                flat.push_back(static_cast<int>(f.size()));
                flat.insert(flat.end(), f.begin(), f.end());
            }
        },
        [](std::size_t i, const int*& cur) {
            auto& faces = elementFaceLists[i];
            faces.resize(static_cast<std::size_t>(*cur++));
            for (auto& f : faces) {
                f.resize(static_cast<std::size_t>(*cur++));
                for (auto& n : f) {
                    n = *cur++;
                }
            }
        });
    // 7. Phase 2: faces whose outside lies outside the mesh.
    elementBoundaryFaces.assign(count, {});
    for (std::size_t i = static_cast<std::size_t>(me); i < count; i += static_cast<std::size_t>(P)) {
        progress(log, "Geometry Phase 2 Approximate: ", i, count);
        const Vec3& c = elementCentroids[i];
        const auto& faces = elementFaceLists[i];
        for (std::size_t f = 0; f < faces.size(); ++f) {
            const Vec3 q = triangleCentroid(*rezedi, faces[f]);
            const Vec3 p{q[0] + 0.01 * (q[0] - c[0]), q[1] + 0.01 * (q[1] - c[1]),
                         q[2] + 0.01 * (q[2] - c[2])};
            if (find_element(elementTree.get(), p[0], p[1], p[2]) == -1) {
                elementBoundaryFaces[i].push_back(static_cast<std::int32_t>(f));
            }
        }
    }
    femBarrier();
    shareOwnedLists(
        count, P,
        [this](std::size_t i, std::vector<int>& flat) {
            const auto& list = elementBoundaryFaces[i];
            flat.push_back(static_cast<int>(list.size()));
            flat.insert(flat.end(), list.begin(), list.end());
        },
        [this](std::size_t i, const int*& cur) {
            auto& list = elementBoundaryFaces[i];
            list.resize(static_cast<std::size_t>(*cur++));
            for (auto& f : list) {
                f = *cur++;
            }
        });
    // 8. Phase 3: node tables, on every process.
    nodeElementFaces.assign(nodeCount, {});
    nodeElementMap.clear();
    for (std::size_t i = 0; i < count; ++i) {
        progress(log, "Geometry Phase 3 Approximate: ", i, count);
        const auto& el = rezedi->elements[i];
        const auto& faces = elementFaceLists[i];
        for (std::size_t f = 0; f < faces.size(); ++f) {
            for (std::size_t k = 0; k + 1 < el.size(); ++k) {
                const int n = el[k];
                if (n == faces[f][0] || n == faces[f][1] || n == faces[f][2]) {
                    nodeElementFaces[static_cast<std::size_t>(n)].push_back(static_cast<std::int32_t>(i));
                    nodeElementFaces[static_cast<std::size_t>(n)].push_back(static_cast<std::int32_t>(f));
                }
            }
        }
        if (!faces.empty()) {
            for (std::size_t k = 0; k + 1 < el.size(); ++k) {
                nodeElementMap[el[k]].push_back(static_cast<std::int32_t>(i));
            }
        }
        for (std::size_t r = 0; r < R; ++r) {
            faceRezediFlux[r][i].assign(faces.size(), 0.0);
        }
        faceParticleLists[i].assign(faces.size(), {});
    }
    // 9. Phase 4: the element across each face, from the face-neighbour records.
    openBoundaryElements.clear();
    for (std::size_t i = 0; i < count; ++i) {
        progress(log, "Geometry Phase 4 Approximate: ", i, count);
        const auto& faces = elementFaceLists[i];
        picFaceNeighbours[i].assign(faces.size(), {});
        for (std::size_t f = 0; f < faces.size(); ++f) {
            const int a = faces[f][0];
            const int b = faces[f][1];
            const int c = faces[f][2];
            int across = -1;
            if (i < rezedi->elementFaceNeighbours.size()) {
                for (const auto& rec : rezedi->elementFaceNeighbours[i]) {
                    const std::vector<int> shared(rec.begin() + 1, rec.end());
                    if (contains(shared, a) && contains(shared, b) && contains(shared, c)) {
                        across = rec[0];
                        break;
                    }
                }
            }
            picFaceNeighbours[i][f].push_back(across);
            if (across == -1) {
                openBoundaryElements.insert(static_cast<std::int32_t>(i));
            }
        }
    }
    // 10.
    femBarrier();
    if (surfaceChargingOn && surfaceView != nullptr) {
        block(log, "Matching Surface Elements...");
        surfaceElementMatches.assign(static_cast<std::size_t>(surfaceView->count()), {});
        for (int s = 0; s < surfaceView->count(); ++s) {
            MatchSurfAndFem(s);
        }
    }
    // 11. Edge check.
    double V = 0.0;
    for (int e : openBoundaryElements) {
        V += rezedi->GetVolume(e);
    }
    edgeElementCount = 0;
    if (V > 0.0) {
        for (int e : openBoundaryElements) {
            edgeElementCount += static_cast<std::uint64_t>(particleCount * rezedi->GetVolume(e) / V);
        }
    }
    femBarrier();
    block(log, "Finding Opposite Edge Elements...");
    femBarrier();
    if (edgeElementCount == 0) {
        block(log, "TROUBLE FINDING EDGE ELEMENTS: CODE 614A");
    }
    // 12.
    femBarrier();
    if (worldRank == rootRank && store.insW != nullptr) {
        store.insW->assign(count, 0.0);
    }
    femBarrier();
    // 13.
    const std::size_t envs = environments.size();
    picEnvironmentTimeSteps.resize(envs, 1e-6);
    environmentMaxSpeed.resize(envs, 0.0);
    environmentSpeedSum.resize(envs, 0.0);
    environmentMinSpeed.resize(envs, 1e12);
    femBarrier();
    // 14.
    boxMinSide = std::min({gridBoxMax[0] - gridBoxMin[0], gridBoxMax[1] - gridBoxMin[1],
                           gridBoxMax[2] - gridBoxMin[2]});
    femBarrier();
    log.flush();
    // 15.
    PopulateInitialParticles();
}

bool femPIC::NodeHasElement(int node, int element) const {
    const auto it = nodeElementMap.find(node);
    return it != nodeElementMap.end() &&
           std::find(it->second.begin(), it->second.end(), element) != it->second.end();
}

int femPIC::FaceOfSurfaceElement(int element, int s) const {
    const std::vector<int> sn = surfaceView->nodes(s);
    if (element < 0 || static_cast<std::size_t>(element) >= elementFaceLists.size()) {
        return -1;
    }
    const auto& faces = elementFaceLists[static_cast<std::size_t>(element)];
    for (std::size_t f = 0; f < faces.size(); ++f) {
        if (sn.size() == 3) {
            const std::vector<int> first(faces[f].begin(), faces[f].begin() + 3);
            if (contains(first, sn[0]) && contains(first, sn[1]) && contains(first, sn[2])) {
                return static_cast<int>(f);
            }
        } else if (sn.size() == 4) {
            if (std::all_of(sn.begin(), sn.end(), [&](int n) { return contains(faces[f], n); })) {
                return static_cast<int>(f);
            }
        } else {
            return -1;
        }
    }
    return -1;
}

void femPIC::MatchSurfAndFem(int s) {
    const std::size_t count = rezedi->elements.size();
    surfaceInwardDirection.resize(count);
    surfaceLaunchPoint.resize(count);
    const std::vector<int> sn = surfaceView->nodes(s);
    if (sn.empty()) {
        return;
    }
    if (sn.size() != 3 && sn.size() != 4) {
        *logStream << "Sizing issue in MatchSurfAndFem():" << " Code 0509 Y" << std::endl;
        return;
    }
    if (static_cast<std::size_t>(s) >= surfaceElementMatches.size()) {
        surfaceElementMatches.resize(static_cast<std::size_t>(s) + 1);
    }
    const auto it = nodeElementMap.find(sn[0]);
    if (it == nodeElementMap.end()) {
        return;
    }
    const std::array<double, 3> cs = surfaceView->centroid(s);
    for (int e : it->second) {
        bool all = true;
        for (std::size_t k = 1; k < sn.size(); ++k) {
            all = all && NodeHasElement(sn[k], e);
        }
        if (!all) {
            continue;
        }
        const int f = FaceOfSurfaceElement(e, s);
        if (f == -1) {
            continue;
        }
        surfaceElementMatches[static_cast<std::size_t>(s)].push_back(e);
        surfaceElementMatches[static_cast<std::size_t>(s)].push_back(f);
        surfaceMatchedFaces[e].insert(f);
        surfaceVolumeElement[s] = e;
        openBoundaryElements.erase(e);
        surfaceBackedElements.insert(e);
        const Vec3& ce = elementCentroids[static_cast<std::size_t>(e)];
        const double d[3] = {ce[0] - cs[0], ce[1] - cs[1], ce[2] - cs[2]};
        const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        std::vector<double> dir{d[0] / len, d[1] / len, d[2] / len};
        std::vector<double> launch(3);
        for (std::size_t a = 0; a < 3; ++a) {
            launch[a] = sn.size() == 3 ? 0.95 * cs[a] + 0.05 * ce[a] : cs[a] + 1e-6 * dir[a];
        }
        surfaceInwardDirection[static_cast<std::size_t>(e)] = dir;
        surfaceLaunchPoint[static_cast<std::size_t>(e)] = launch;
    }
}

int femPIC::FindFaceElement(int a, int b, int c) const {
    const auto it = rezedi->nodeElements.find(a);
    if (it == rezedi->nodeElements.end()) {
        return -1;
    }
    for (const auto& pair : it->second) {
        const int e = pair.first;
        const auto& el = rezedi->elements[static_cast<std::size_t>(e)];
        const Faces* local = localFaces(el.size() - 1);
        if (local == nullptr) {
            continue;
        }
        // Open to particles; an element whose volume has no row counts as closed.
        const std::vector<int>* row = bodyRow(e);
        if (row == nullptr || row->empty()) {
            continue;
        }
        if (picLegacyFormat ? (row->size() == 1 && (*row)[0] == -2) : (*row)[0] == -9999) {
            continue;
        }
        for (const auto& f : *local) {
            std::vector<int> face;
            for (int k : f) {
                face.push_back(el[static_cast<std::size_t>(k)]);
            }
            if (contains(face, a) && contains(face, b) && contains(face, c)) {
                return e;
            }
        }
    }
    return -1;
}

void femPIC::BuildBoundaryElements() {
    boundaryArea = 0.0;
    const auto& faces = rezedi->boundaryFaces;
    int largest = -1;
    for (const auto& f : faces) {
        largest = std::max(largest, f.back());
    }
    if (faces.empty() || largest + 1 <= 0) {
        return;
    }
    const auto rows = static_cast<std::size_t>(largest + 1);
    boundaryElements.assign(rows, {});
    boundaryFaceIndices.assign(rows, {});
    boundaryFaceAreas.assign(rows, {});
    elementBoundaryFace.clear();
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const auto& f = faces[i];
        if (f.size() != 4 && f.size() != 5) {
            continue;
        }
        const int n = f.back();
        if (n < 0) {
            continue;
        }
        const int e = FindFaceElement(f[0], f[1], f[2]);
        if (e == -1) {
            continue;
        }
        double area = 0.0;
        if (i < rezedi->faceAreas.size()) {
            area = rezedi->faceAreas[i];
        } else {
            const auto& P = rezedi->nodes;
            auto at = [&](int k) -> const std::vector<double>& {
                return P[static_cast<std::size_t>(f[static_cast<std::size_t>(k)])];
            };
            area = triangleArea(at(0), at(1), at(2));
            if (f.size() == 5) {
                area += triangleArea(at(0), at(2), at(3));
            }
        }
        boundaryArea += area;
        boundaryElements[static_cast<std::size_t>(n)].push_back(e);
        elementBoundaryFace[e] = static_cast<int>(i);
        boundaryFaceIndices[static_cast<std::size_t>(n)].push_back(static_cast<std::int32_t>(i));
        boundaryFaceAreas[static_cast<std::size_t>(n)].push_back(area);
    }
}

} // namespace kirvo
