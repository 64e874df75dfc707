// Boundary faces tied to the volume elements they bound, with the normals into them.
#include "mesh/BoundaryMatching.h"

#include <array>
#include <cmath>
#include <ostream>

#include "mesh/ElementCounts.h"
#include "model/femRezedi.h"
#include "numerics/VectorOps.h"
#include "run/RunState.h"

namespace kirvo {
namespace {

// One face of an element type: its local nodes (the fourth -1 for a triangle) and the local
// triple (Q0, Q1, Q2) whose (Q1 - Q0) x (Q2 - Q0) points into a positively numbered element.
struct ElementFace {
    std::array<int, 4> nodes;
    std::array<int, 3> triple;
};

// Check of one row on a unit cube with nodes 0 to 3 at the bottom and 4 to 7 above them: face {0,
// 1, 2, 3} has the triple (1, 2, 0), so (0, 1, 0) x (-1, 0, 0) = (0, 0, 1), which points up into
// the cube. Swapping two entries of a triple would turn the stored normal outwards.
const std::array<ElementFace, 6> hexFaces = {{{{0, 1, 2, 3}, {1, 2, 0}},
                                              {{1, 2, 6, 5}, {1, 5, 2}},
                                              {{0, 3, 7, 4}, {3, 7, 0}},
                                              {{3, 2, 6, 7}, {2, 6, 3}},
                                              {{0, 1, 5, 4}, {0, 4, 1}},
                                              {{4, 5, 6, 7}, {6, 5, 7}}}};
const std::array<ElementFace, 5> wedgeFaces = {{{{0, 1, 2, -1}, {1, 2, 0}},
                                                {{3, 4, 5, -1}, {5, 4, 3}},
                                                {{1, 2, 5, 4}, {4, 5, 1}},
                                                {{0, 2, 5, 3}, {2, 5, 0}},
                                                {{0, 1, 4, 3}, {3, 4, 0}}}};
const std::array<ElementFace, 4> tetFaces = {{{{0, 1, 3, -1}, {1, 0, 3}},
                                              {{1, 2, 3, -1}, {1, 3, 2}},
                                              {{0, 1, 2, -1}, {0, 1, 2}},
                                              {{0, 2, 3, -1}, {0, 2, 3}}}};

// nodeCount stops the search before the last entry of the list, which is the volume number and
// could equal a node index by chance.
bool holds(const std::vector<int>& list, std::size_t nodeCount, int node) {
    for (std::size_t i = 0; i < nodeCount; ++i) {
        if (list[i] == node) {
            return true;
        }
    }
    return false;
}

// Translates the face's local positions through the element list into node indices. The test p >=
// 0 must come first, because the -1 of a triangle would turn into a huge index after the cast.
bool faceHolds(const ElementFace& face, const std::vector<int>& list, int node) {
    for (int p : face.nodes) {
        if (p >= 0 && list[static_cast<std::size_t>(p)] == node) {
            return true;
        }
    }
    return false;
}

// Tries the faces in table order and takes the first that holds the boundary face's first three
// nodes. Three nodes are enough for a quadrilateral as well, since no two faces of an element
// share more than two. The results are written by index, so faceNormals and faceElement must
// already reach f.
template <std::size_t N>
bool matchFace(femRezedi& m, int f, int e, const std::array<ElementFace, N>& faces) {
    const auto& list = m.elements[static_cast<std::size_t>(e)];
    const auto& face = m.boundaryFaces[static_cast<std::size_t>(f)];
    for (const auto& candidate : faces) {
        if (!faceHolds(candidate, list, face[0]) || !faceHolds(candidate, list, face[1]) ||
            !faceHolds(candidate, list, face[2])) {
            continue;
        }
        auto at = [&](int q) {
            return m.nodes[static_cast<std::size_t>(list[static_cast<std::size_t>(q)])];
        };
        const Vec q0 = at(candidate.triple[0]);
        // The normal comes from the element's own node order, not from the boundary face's, so it
        // points into a positively numbered element whichever way round the boundary face is
        // listed.
        const Vec normal =
            VecCross(VecSub(at(candidate.triple[1]), q0), VecSub(at(candidate.triple[2]), q0));
        const double lengthSquared = VecNormSquared(normal);
        // A face of collinear nodes has no direction; it keeps the zero vector, not NaNs.
        m.faceNormals[static_cast<std::size_t>(f)] =
            lengthSquared > 0 ? VecScale(normal, 1.0 / std::sqrt(lengthSquared)) : Vec(3, 0.0);
        m.faceElement[static_cast<std::size_t>(f)] = e;
        return true;
    }
    return false;
}

} // namespace

// The first element that matches wins. For a face between two elements the result therefore
// depends on the order of the node's entry in nodeElements, and the normal points into the element
// found.
bool MatchBoundaryFace(femRezedi& m, int f) {
    const auto& face = m.boundaryFaces[static_cast<std::size_t>(f)];
    // Three nodes plus the trailing boundary number make four entries; with fewer, face[2] might
    // be that number or not exist.
    if (face.size() < static_cast<std::size_t>(TriangleNodeCount + 1)) {
        return false;
    }
    // An element that has this face must contain its first node, so the elements of that one node
    // are all that need searching.
    const auto candidates = m.nodeElements.find(face[0]);
    if (candidates == m.nodeElements.end()) {
        return false;
    }
    for (const auto& [e, position] : candidates->second) {
        (void)position;
        const auto& list = m.elements[static_cast<std::size_t>(e)];
        // For an empty list this wraps to a huge value, which equals none of the three node counts
        // and is skipped below.
        const std::size_t n = list.size() - 1;
        if (n != static_cast<std::size_t>(HexNodeCount) &&
            n != static_cast<std::size_t>(WedgeNodeCount) &&
            n != static_cast<std::size_t>(TetNodeCount)) {
            continue;
        }
        // A cheap rejection before the face tables are walked. It is necessary but not sufficient:
        // nodes 0, 1 and 6 of a hexahedron all belong to it, yet no face holds the three.
        if (!holds(list, n, face[0]) || !holds(list, n, face[1]) || !holds(list, n, face[2])) {
            continue;
        }
        const bool found =
            n == static_cast<std::size_t>(HexNodeCount)     ? matchFace(m, f, e, hexFaces)
            : n == static_cast<std::size_t>(WedgeNodeCount) ? matchFace(m, f, e, wedgeFaces)
                                                            : matchFace(m, f, e, tetFaces);
        if (found) {
            return true;
        }
    }
    return false;
}

// Fills three lists that run parallel to boundaryFaces. resize leaves existing entries alone, so
// the -1 reaches just the new ones, while the areas are appended: faceAreas has to be empty on
// entry for index f to mean the same face in all three.
void femRezedi::LinkBoundaryFaces() {
    const std::size_t count = boundaryFaces.size();
    faceNormals.resize(count);
    // -1, not 0: element 0 is a real element, and a face without one must be told apart.
    faceElement.resize(count, -1);
    for (std::size_t f = 0; f < count; ++f) {
        // A face without an element is logged and the loop goes on. Its area is still appended,
        // which keeps the later entries aligned with their faces.
        if (!MatchBoundaryFace(*this, static_cast<int>(f))) {
            *logStream << "problem in boundary (code 230325a)" << std::endl;
        }
        const auto& face = boundaryFaces[f];
        faceAreas.push_back(TriangleArea(nodes[static_cast<std::size_t>(face[0])],
                                         nodes[static_cast<std::size_t>(face[1])],
                                         nodes[static_cast<std::size_t>(face[2])]));
    }
}

} // namespace kirvo
