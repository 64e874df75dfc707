// "Normal" velocity walls: the wall face, element and normal of every wall node, found once,
// and the tangential wall velocity of every sub-step.
#include "fluid/FluidKernels.h"
#include "fluid/femFluid.h"

#include "mesh/ElementCounts.h"
#include "model/femRezedi.h"
#include "run/RunState.h"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace kirvo {
namespace {

// A local face of an element kind and the corner h with neighbours i, j of its normal.
struct LocalFace {
    // Positions within the element's own node list, counted from 0, not mesh node numbers.
    std::vector<int> nodes;
    // The normal is (xi - xh) x (xj - xh). For the first hex face, with corner 1 at (1,0,0),
    // corner 2 at (1,1,0) and corner 0 at the origin, the edges are (0,1,0) and (-1,0,0), which
    // gives (0,0,1).
    int h, i, j;
};

// The tables are built on first use and live to the end of the program, so the reference stays
// valid. Their normals do not share one sense: in a straight wedge both triangles give the same
// direction, so one points inwards and the other outwards. Code that reads wallNormal must not
// depend on its sign.
const std::vector<LocalFace>& localFaces(int nodeCount) {
    static const std::vector<LocalFace> hex = {{{0, 1, 2, 3}, 1, 2, 0}, {{1, 2, 6, 5}, 1, 5, 2},
                                               {{0, 3, 7, 4}, 3, 7, 0}, {{2, 3, 7, 6}, 2, 6, 3},
                                               {{0, 1, 5, 4}, 0, 4, 1}, {{4, 5, 6, 7}, 6, 5, 7}};
    static const std::vector<LocalFace> wedge = {{{0, 1, 2}, 0, 1, 2},
                                                 {{3, 4, 5}, 3, 4, 5},
                                                 {{1, 2, 5, 4}, 4, 5, 1},
                                                 {{0, 2, 5, 3}, 2, 5, 0},
                                                 {{0, 1, 4, 3}, 3, 4, 0}};
    static const std::vector<LocalFace> tet = {
        {{0, 1, 2}, 0, 1, 2}, {{0, 1, 3}, 0, 1, 3}, {{0, 2, 3}, 0, 2, 3}, {{1, 2, 3}, 1, 2, 3}};
    static const std::vector<LocalFace> none;
    if (nodeCount == HexNodeCount) {
        return hex;
    }
    if (nodeCount == WedgeNodeCount) {
        return wedge;
    }
    if (nodeCount == TetNodeCount) {
        return tet;
    }
    return none;
}

// Searches only the first count entries, because the element list ends with one entry that is not
// a node. The result -1 means the node is not a corner.
int localPosition(const std::vector<int>& element, int count, int node) {
    for (int k = 0; k < count; ++k) {
        if (element[static_cast<std::size_t>(k)] == node) {
            return k;
        }
    }
    return -1;
}

// The boundary number of the velocity line at position `entry` of the component's X lines.
int entryBoundary(const femRezedi& m, int c, int entry) {
    if (c < 0 || static_cast<std::size_t>(c) >= m.velocityBoundaryIndexX.size()) {
        return -1;
    }
    int found = -1;
    for (const auto& [boundary, position] : m.velocityBoundaryIndexX[static_cast<std::size_t>(c)]) {
        // Stored positions count from 1 and entry from 0, so position 3 matches entry 2. If
        // several boundaries share the line, the lowest number wins, whatever order they are
        // visited in.
        if (position - 1 == entry && (found < 0 || boundary < found)) {
            found = boundary;
        }
    }
    return found;
}

} // namespace

// Has to run before WallVelocity, which takes its nodes and geometry from the tables filled here.
// A node joins wallNodes only if its face was found; otherwise velocityAxisSolve does not treat it
// as a wall.
void femFluid::SetupWallFaces() {
    const std::size_t n = rezedi.nodes.size();
    const auto components = static_cast<std::size_t>(componentCount);
    wallNodes.assign(components, {});
    wallNormal.assign(components, std::vector<std::vector<double>>(n));
    wallElementNodes.assign(components, std::vector<std::vector<int>>(n));
    for (int c = 0; c < componentCount; ++c) {
        for (std::size_t node = 0; node < n; ++node) {
            const int ni = static_cast<int>(node);
            if (rezedi.VelocityBoundaryNormal(ni, c) && BoundaryMetrics(c, ni)) {
                wallNodes[static_cast<std::size_t>(c)].insert(ni);
            }
        }
    }
}

// A face counts for the node when its boundary number is the boundary of the node's X velocity
// entry.
bool femFluid::BoundaryMetrics(int c, int node) {
    // Stays -1 when the component has no X list or the node has no entry in it.
    int entry = -1;
    if (static_cast<std::size_t>(c) < rezedi.velocityNodeIndexX.size()) {
        const auto& index = rezedi.velocityNodeIndexX[static_cast<std::size_t>(c)];
        const auto it = index.find(node);
        entry = it == index.end() ? -1 : it->second;
    }
    const auto faces = rezedi.nodeBoundaryFaces.find(node);
    if (faces == rezedi.nodeBoundaryFaces.end() || faces->second.empty()) {
        *logStream << "problem in boundary (code 22123a)" << std::endl;
        return false;
    }
    const int boundary = entryBoundary(rezedi, c, entry);
    for (const auto& pair : faces->second) {
        const auto& face = rezedi.boundaryFaces[static_cast<std::size_t>(pair.first)];
        // The last item of a face is its boundary number counted from 0, while entryBoundary
        // counts from 1: a face ending in 2 belongs to boundary 3.
        if (face.empty() || face.back() + 1 != boundary) {
            continue;
        }
        // The number of corners, without the trailing boundary number.
        const std::size_t k = face.size() - 1;
        int p = 0, q = 0, r = 0;
        if (k == static_cast<std::size_t>(TriangleNodeCount)) {
            p = face[0], q = face[1], r = face[2];
        } else if (k == static_cast<std::size_t>(QuadNodeCount)) {
            // Three corners are enough to tell the faces of an element apart. Corner 0 and its two
            // neighbours are taken; their order does not matter, because FindWallFace only tests
            // membership.
            p = face[0], q = face[1], r = face[3];
        } else {
            continue;
        }
        // A face without a matching element is no failure yet; the next face of the node is tried.
        if (FindWallFace(c, node, p, q, r)) {
            return true;
        }
    }
    *logStream << "problem in boundary (code 22123b)" << std::endl;
    if (verbose > 0) {
        for (const auto& pair : faces->second) {
            const auto& face = rezedi.boundaryFaces[static_cast<std::size_t>(pair.first)];
            *logStream << "Boundary Metrics: " << pair.first << " " << face.back() << " " << entry
                       << " " << face[0] << " " << face[1] << " " << face[2] << std::endl;
        }
    }
    return false;
}

// Looks among the elements around the node for the first that holds all three corners, and stores
// its nodes and the unit normal of the matching face. Both are kept per component and node, and a
// later success for the same pair replaces them.
bool femFluid::FindWallFace(int c, int node, int p, int q, int r) {
    const auto pairs = rezedi.nodeElements.find(node);
    if (pairs == rezedi.nodeElements.end() || pairs->second.empty()) {
        return false;
    }
    const auto ci = static_cast<std::size_t>(c);
    const auto ni = static_cast<std::size_t>(node);
    for (const auto& pair : pairs->second) {
        const auto& element = rezedi.elements[static_cast<std::size_t>(pair.first)];
        const int count = static_cast<int>(element.size()) - 1;
        if (count != HexNodeCount && count != WedgeNodeCount && count != TetNodeCount) {
            continue;
        }
        const int lp = localPosition(element, count, p);
        const int lq = localPosition(element, count, q);
        const int lr = localPosition(element, count, r);
        if (lp < 0 || lq < 0 || lr < 0) {
            continue;
        }
        // Copies the corners only and leaves out the trailing entry, since WallVelocityAtNode uses
        // each item as a node index.
        wallElementNodes[ci][ni].assign(element.begin(), element.begin() + count);
        for (const auto& face : localFaces(count)) {
            // Compares local positions, as the face tables do not know mesh node numbers.
            const auto holds = [&](int l) {
                return std::find(face.nodes.begin(), face.nodes.end(), l) != face.nodes.end();
            };
            if (!holds(lp) || !holds(lq) || !holds(lr)) {
                continue;
            }
            const auto& xh =
                rezedi.nodes[static_cast<std::size_t>(element[static_cast<std::size_t>(face.h)])];
            const auto& xi =
                rezedi.nodes[static_cast<std::size_t>(element[static_cast<std::size_t>(face.i)])];
            const auto& xj =
                rezedi.nodes[static_cast<std::size_t>(element[static_cast<std::size_t>(face.j)])];
            const double a[3] = {xi[0] - xh[0], xi[1] - xh[1], xi[2] - xh[2]};
            const double b[3] = {xj[0] - xh[0], xj[1] - xh[1], xj[2] - xh[2]};
            std::vector<double> nu = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                      a[0] * b[1] - a[1] * b[0]};
            const double len = std::sqrt(nu[0] * nu[0] + nu[1] * nu[1] + nu[2] * nu[2]);
            // A face without area keeps a zero normal instead of being divided by zero.
            if (len > 0.0) {
                for (double& x : nu) {
                    x /= len;
                }
            }
            wallNormal[ci][ni] = nu;
            break;
        }
        return true;
    }
    return false;
}

// Averages the velocity over all corners of the wall element, the wall node included, and passes
// the mean on with the normal. If four corners of a hex are at rest and four move at (8, 0, 2),
// the mean is (4, 0, 1). SetupWallFaces must have sized the tables, because they are indexed
// unchecked.
std::array<double, 3> femFluid::WallVelocityAtNode(int c, int node) const {
    const auto ci = static_cast<std::size_t>(c);
    const auto& nodes = wallElementNodes[ci][static_cast<std::size_t>(node)];
    std::array<double, 3> u = {0.0, 0.0, 0.0};
    if (!nodes.empty()) {
        for (int s : nodes) {
            for (std::size_t a = 0; a < 3; ++a) {
                u[a] += velocity[ci][a][static_cast<std::size_t>(s)];
            }
        }
        for (double& x : u) {
            x /= static_cast<double>(nodes.size());
        }
    }
    const auto& normal = wallNormal[ci][static_cast<std::size_t>(node)];
    // Stays zero when no normal was stored for the node.
    std::array<double, 3> nu = {0.0, 0.0, 0.0};
    if (normal.size() >= 3) {
        nu = {normal[0], normal[1], normal[2]};
    }
    return fluid::tangentialWallVelocity(u, nu);
}

// Works from the velocities as they stand before the solves of the sub-step, so the result does
// not depend on the order of the components.
void femFluid::WallVelocity() {
    if (!rezedi.hasNormalVelocityBoundary) {
        return;
    }
    const std::size_t n = rezedi.nodes.size();
    // Zeroing each time is needed for the sum below: entries of nodes that other processes work on
    // must be 0 here, or old values would be added in.
    wallVelocity.assign(static_cast<std::size_t>(componentCount),
                        {NodeVector(n, 0.0), NodeVector(n, 0.0), NodeVector(n, 0.0)});
    for (int c = 0; c < componentCount; ++c) {
        const auto ci = static_cast<std::size_t>(c);
        if (ci < wallNodes.size()) {
            for (int node : wallNodes[ci]) {
                if (!worksOnNode(node)) {
                    continue;
                }
                const auto w = WallVelocityAtNode(c, node);
                for (std::size_t a = 0; a < 3; ++a) {
                    wallVelocity[ci][a][static_cast<std::size_t>(node)] = w[a];
                }
            }
        }
        barrier();
        for (auto& axis : wallVelocity[ci]) {
            // Each process has filled in its own nodes only. Adding the vectors gives all of them
            // the full wall velocity, provided that no node is worked on by two processes.
            SumOverProcesses(axis);
        }
        barrier();
    }
    barrier();
}

} // namespace kirvo
