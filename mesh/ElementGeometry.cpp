// Element faces, centroids, projected areas and the tetrahedron volume of the model.
#include <array>
#include <cmath>
#include <ostream>

#include "mesh/MeshSupport.h"
#include "model/femRezedi.h"
#include "numerics/VectorOps.h"
#include "run/RunState.h"

namespace kirvo {

namespace {

using Triangles = std::vector<std::array<int, 3>>;

// Surface triangles as local positions; each is oriented so that (P1 - P0) x (P2 - P0) points
// into a positively numbered element.
const Triangles tetFaces = {{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {0, 2, 3}};
// Each quadrilateral side is split into two triangles: 2 + 3 * 2 = 8 for the wedge and 6 * 2 = 12
// for the hexahedron.
const Triangles wedgeFaces = {{0, 1, 2}, {3, 5, 4}, {1, 4, 2}, {4, 5, 2},
                              {3, 4, 0}, {1, 0, 4}, {0, 2, 3}, {5, 3, 2}};
const Triangles hexFaces = {{0, 1, 2}, {0, 2, 3}, {4, 6, 5}, {4, 7, 6}, {1, 5, 2}, {2, 5, 6},
                            {0, 3, 4}, {3, 7, 4}, {0, 4, 1}, {1, 4, 5}, {3, 2, 7}, {2, 6, 7}};

// The triangles over which the projected area is summed.
const Triangles tetAreaFaces = {{0, 1, 2}, {0, 1, 3}, {1, 2, 3}, {0, 2, 3}};
// Orientation does not matter here, as the areas are summed without sign. The choice of diagonals
// does: for a wedge padded to eight entries, positions 5, 6 and 7 are one node, so {4, 5, 7}, {5,
// 6, 7}, {2, 5, 6} and {2, 7, 6} drop out, and the eight triangles left cover the wedge's surface
// exactly once.
const Triangles hexAreaFaces = {{0, 1, 2}, {0, 3, 2}, {4, 5, 7}, {5, 6, 7}, {1, 2, 5}, {2, 5, 6},
                                {0, 3, 4}, {4, 3, 7}, {0, 1, 4}, {1, 4, 5}, {3, 2, 7}, {2, 7, 6}};

} // namespace

// One sixth of the absolute triple product of the edges that meet at d. The absolute value makes
// the result independent of the node order, so an inverted element cannot be detected from it. The
// arguments are node indices, not local positions.
double femRezedi::TetVolume(int a, int b, int c, int d) const {
    const Vec& pa = nodes[static_cast<std::size_t>(a)];
    const Vec& pb = nodes[static_cast<std::size_t>(b)];
    const Vec& pc = nodes[static_cast<std::size_t>(c)];
    const Vec& pd = nodes[static_cast<std::size_t>(d)];
    return std::fabs(VecDot(VecSub(pa, pd), VecCross(VecSub(pb, pd), VecSub(pc, pd)))) / 6;
}

std::vector<std::vector<int>> femRezedi::ElementFaces(std::vector<int> nodeList) const {
    const Triangles* table = nullptr;
    // The list must come without the trailing volume number. A tetrahedron's full element list has
    // five entries and would end in the error branch.
    switch (nodeList.size()) {
    case 4:
        table = &tetFaces;
        break;
    case 6:
        table = &wedgeFaces;
        break;
    case 8:
        table = &hexFaces;
        break;
    default:
        *logStream << "error in ElementArea: code 91p" << std::endl;
        return {};
    }
    std::vector<std::vector<int>> faces;
    faces.reserve(table->size());
    for (const auto& t : *table) {
        // Keeping the table's order carries the inward orientation over to the node indices,
        // provided the element is positively numbered.
        faces.push_back({nodeList[static_cast<std::size_t>(t[0])],
                         nodeList[static_cast<std::size_t>(t[1])],
                         nodeList[static_cast<std::size_t>(t[2])]});
    }
    return faces;
}

// The plain mean of the corner nodes, which for a distorted wedge or hexahedron can differ from
// the centre of its volume. An element number out of range throws from at() instead of being
// logged.
std::vector<double> femRezedi::ElementCentroid(int e) const {
    std::vector<double> centroid{0.0, 0.0, 0.0};
    const std::vector<int>& el = elements.at(static_cast<std::size_t>(e));
    const int n = static_cast<int>(el.size()) - 1;
    for (int m = 0; m < n; ++m) {
        const Vec& p = nodes[static_cast<std::size_t>(el[static_cast<std::size_t>(m)])];
        for (std::size_t c = 0; c < 3; ++c) {
            centroid[c] += p[c] / n;
        }
    }
    return centroid;
}

// Adds up the surface triangles' areas projected along the axis, without sign, so front and back
// both count: a unit cube gives 2 for each axis, not 1.
double femRezedi::ElementArea(int axis, std::vector<int> nodeList) const {
    // A bare six-node wedge is padded the way callers pass it.
    if (nodeList.size() == 6) {
        nodeList.push_back(nodeList[5]);
        nodeList.push_back(nodeList[5]);
    }
    const Triangles* table = nullptr;
    const bool eightEntries = nodeList.size() == 8;
    if (nodeList.size() == 4) {
        table = &tetAreaFaces;
    } else if (eightEntries) {
        table = &hexAreaFaces;
    } else {
        *logStream << "error in ElementArea: code 91p" << std::endl;
        // An unsupported size yields 1, not 0, so the result alone does not reveal the error.
        return 1.0;
    }
    // Axes count from 1. Any value other than 2 or 3 means the x axis.
    Vec direction{1.0, 0.0, 0.0};
    if (axis == 2) {
        direction = {0.0, 1.0, 0.0};
    } else if (axis == 3) {
        direction = {0.0, 0.0, 1.0};
    }
    double sum = 0.0;
    for (const auto& t : *table) {
        const int n0 = nodeList[static_cast<std::size_t>(t[0])];
        const int n1 = nodeList[static_cast<std::size_t>(t[1])];
        const int n2 = nodeList[static_cast<std::size_t>(t[2])];
        // A repeated node is the collapsed top face of a wedge.
        if (eightEntries && (n0 == n1 || n0 == n2 || n1 == n2)) {
            continue;
        }
        const Vec& p0 = nodes[static_cast<std::size_t>(n0)];
        const Vec& p1 = nodes[static_cast<std::size_t>(n1)];
        const Vec& p2 = nodes[static_cast<std::size_t>(n2)];
        // The factors are in the opposite order to the inward convention above; the absolute value
        // taken below makes the sign irrelevant.
        const Vec normal = VecCross(VecSub(p2, p0), VecSub(p1, p0));
        const double lengthSquared = VecNormSquared(normal);
        // A triangle of zero area has no normal and adds nothing.
        if (lengthSquared == 0.0) {
            continue;
        }
        const Vec unit = VecScale(normal, 1.0 / std::sqrt(lengthSquared));
        sum += TriangleArea(p0, p1, p2) * std::fabs(VecDot(unit, direction));
    }
    return sum;
}

namespace meshdetail {

// Gives the three results of ElementArea in a single walk over the surface, with the normal and
// area of each triangle computed once. The two share the triangle tables but not the loop, so a
// change to the skipping rules or the arithmetic has to be made in both to keep the results equal.
std::array<double, 3> elementAreas(const femRezedi& m, const std::vector<int>& nodeList) {
    const std::size_t count = nodeList.size();
    if (count != 4 && count != 6 && count != 8) {
        // Unsupported sizes are passed on, so they get ElementArea's log line and its value of 1
        // for each axis.
        return {m.ElementArea(1, nodeList), m.ElementArea(2, nodeList),
                m.ElementArea(3, nodeList)};
    }
    // The padded wedge, as ElementArea takes it.
    std::array<int, 8> ids{};
    // count is at most 8 after the check above, so the fixed array cannot overflow. For a
    // tetrahedron the last four entries stay 0 and are not read, as its table stops at position 3.
    for (std::size_t i = 0; i < count; ++i) {
        ids[i] = nodeList[i];
    }
    if (count == 6) {
        ids[6] = nodeList[5];
        ids[7] = nodeList[5];
    }
    const bool eightEntries = count != 4;
    const Triangles& table = eightEntries ? hexAreaFaces : tetAreaFaces;
    // Row 0 is the x axis, so sums[0] corresponds to ElementArea(1, ...), one less than the axis
    // number used there.
    constexpr double directions[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
    std::array<double, 3> sums{0.0, 0.0, 0.0};
    for (const auto& t : table) {
        const int n0 = ids[static_cast<std::size_t>(t[0])];
        const int n1 = ids[static_cast<std::size_t>(t[1])];
        const int n2 = ids[static_cast<std::size_t>(t[2])];
        // The repeated-node test applies to eight entries alone; a tetrahedron with a repeated
        // node is caught by the zero length further down.
        if (eightEntries && (n0 == n1 || n0 == n2 || n1 == n2)) {
            continue;
        }
        const Vec& p0 = m.nodes[static_cast<std::size_t>(n0)];
        const Vec& p1 = m.nodes[static_cast<std::size_t>(n1)];
        const Vec& p2 = m.nodes[static_cast<std::size_t>(n2)];
        // The operations of VecSub, VecCross, VecNormSquared, VecScale and VecDot, in order.
        const double a[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        const double b[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const double normal[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                  a[0] * b[1] - a[1] * b[0]};
        double lengthSquared = 0.0;
        for (double x : normal) {
            lengthSquared += x * x;
        }
        // The exact comparison with zero protects the division that follows; very thin triangles
        // still count as long as their squared length does not vanish.
        if (lengthSquared == 0.0) {
            continue;
        }
        const double inverse = 1.0 / std::sqrt(lengthSquared);
        const double unit[3] = {inverse * normal[0], inverse * normal[1], inverse * normal[2]};
        const double area = TriangleArea(p0, p1, p2);
        for (std::size_t axis = 0; axis < 3; ++axis) {
            double dot = 0.0;
            for (std::size_t c = 0; c < 3; ++c) {
                dot += unit[c] * directions[axis][c];
            }
            // Each direction has a single 1, so dot is simply the matching component of the unit
            // normal. A triangle of area 0.5 that lies in the x-y plane adds 0.5 to sums[2] and
            // nothing to the other two.
            sums[axis] += area * std::fabs(dot);
        }
    }
    return sums;
}

} // namespace meshdetail

} // namespace kirvo
