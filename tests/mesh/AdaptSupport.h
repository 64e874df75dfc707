#pragma once
// Checks shared by the adaptive meshing tests: element orientation, the mesh volume, and the
// model's tables as bytes for comparisons between processes and runs.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model/femRezedi.h"
#include "numerics/VectorOps.h"
#include "tests/mesh/TableBytes.h"

namespace kirvo::test {

inline double tripleProduct(const Vec& o, const Vec& a, const Vec& b, const Vec& c) {
    return VecDot(VecCross(VecSub(a, o), VecSub(b, o)), VecSub(c, o));
}

// The smallest corner Jacobian of the element (six times the signed volume for a
// tetrahedron): positive when the element is numbered in the positive sense and not inverted.
inline double smallestCornerJacobian(const femRezedi& m, int e) {
    const auto& list = m.elements[static_cast<std::size_t>(e)];
    auto x = [&](int i) -> const Vec& {
        return m.nodes[static_cast<std::size_t>(list[static_cast<std::size_t>(i)])];
    };
    double smallest = 1e300;
    if (list.size() == 5) {
        return tripleProduct(x(0), x(1), x(2), x(3));
    }
    if (list.size() == 7) {
        for (int i = 0; i < 3; ++i) {
            const int n1 = (i + 1) % 3, n2 = (i + 2) % 3;
            smallest = std::min(smallest, tripleProduct(x(i), x(n1), x(n2), x(i + 3)));
            const Vec up = VecSub(x(i + 3), x(i));
            smallest = std::min(
                smallest,
                VecDot(VecCross(VecSub(x(n1 + 3), x(i + 3)), VecSub(x(n2 + 3), x(i + 3))), up));
        }
        return smallest;
    }
    if (list.size() == 9) {
        for (int i = 0; i < 4; ++i) {
            const int next = (i + 1) % 4, prev = (i + 3) % 4;
            smallest = std::min(smallest, tripleProduct(x(i), x(next), x(prev), x(i + 4)));
            const Vec up = VecSub(x(i + 4), x(i));
            smallest = std::min(
                smallest,
                VecDot(VecCross(VecSub(x(next + 4), x(i + 4)), VecSub(x(prev + 4), x(i + 4))), up));
        }
        return smallest;
    }
    return -1.0;
}

// The mesh volume as the sum of the node control volumes: every element's exact integral of
// |det J|, for trilinear hexahedra too.
inline double meshVolume(const femRezedi& m) {
    double sum = 0.0;
    for (double v : m.nodeVolumes) {
        sum += v;
    }
    return sum;
}

// The volume of the element from its node coordinates alone: the integral of det J with
// rules exact for tetrahedra, wedges and trilinear hexahedra (the wedge table of the model
// carries its weights to 9 digits).
inline double exactElementVolume(const femRezedi& m, int e) {
    const auto& list = m.elements[static_cast<std::size_t>(e)];
    auto x = [&](int i) -> const Vec& {
        return m.nodes[static_cast<std::size_t>(list[static_cast<std::size_t>(i)])];
    };
    const double g = 1.0 / std::sqrt(3.0);
    if (list.size() == 5) {
        return std::fabs(tripleProduct(x(0), x(1), x(2), x(3))) / 6.0;
    }
    if (list.size() == 7) {
        const double points[3][2] = {{1.0 / 6, 1.0 / 6}, {2.0 / 3, 1.0 / 6}, {1.0 / 6, 2.0 / 3}};
        double sum = 0.0;
        for (const auto& p : points) {
            for (double c : {-g, g}) {
                const double lo = (1 - c) / 2, hi = (1 + c) / 2;
                const double shape[3] = {1 - p[0] - p[1], p[0], p[1]};
                Vec da(3), db(3), dc(3);
                for (std::size_t k = 0; k < 3; ++k) {
                    da[k] = lo * (x(1)[k] - x(0)[k]) + hi * (x(4)[k] - x(3)[k]);
                    db[k] = lo * (x(2)[k] - x(0)[k]) + hi * (x(5)[k] - x(3)[k]);
                    dc[k] = 0.0;
                    for (int i = 0; i < 3; ++i) {
                        dc[k] += shape[i] * (x(i + 3)[k] - x(i)[k]) / 2;
                    }
                }
                sum += std::fabs(VecDot(VecCross(da, db), dc)) / 6.0;
            }
        }
        return sum;
    }
    if (list.size() == 9) {
        const int corner[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                  {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
        double sum = 0.0;
        for (double xi : {-g, g}) {
            for (double eta : {-g, g}) {
                for (double zeta : {-g, g}) {
                    Vec d[3] = {Vec(3, 0.0), Vec(3, 0.0), Vec(3, 0.0)};
                    for (int i = 0; i < 8; ++i) {
                        const double a = 1 + corner[i][0] * xi, b = 1 + corner[i][1] * eta,
                                     c = 1 + corner[i][2] * zeta;
                        const double grad[3] = {corner[i][0] * b * c / 8, corner[i][1] * a * c / 8,
                                                corner[i][2] * a * b / 8};
                        for (int r = 0; r < 3; ++r) {
                            for (std::size_t k = 0; k < 3; ++k) {
                                d[r][k] += grad[r] * x(i)[k];
                            }
                        }
                    }
                    sum += std::fabs(VecDot(VecCross(d[0], d[1]), d[2]));
                }
            }
        }
        return sum;
    }
    return 0.0;
}

inline double exactMeshVolume(const femRezedi& m) {
    double sum = 0.0;
    for (int e = 0; e < static_cast<int>(m.elements.size()); ++e) {
        sum += exactElementVolume(m, e);
    }
    return sum;
}

// The element and topology tables that must come out the same however the mesh was built.
inline TableBytes topologyBytes(const femRezedi& m) {
    TableBytes t;
    t.add("elements", m.elements);
    t.add("hexElements", m.hexElements);
    t.add("wedgeElements", m.wedgeElements);
    t.add("tetElements", m.tetElements);
    t.add("hexIndex", m.hexIndex);
    t.add("wedgeIndex", m.wedgeIndex);
    t.add("tetIndex", m.tetIndex);
    t.add("faceElement", m.faceElement);
    t.add("nodeNeighbours", m.nodeNeighbours);
    t.add("nodeNeighbourElements", m.nodeNeighbourElements);
    t.add("elementNeighbours", m.elementNeighbours);
    t.add("maxElementNeighbours", std::vector<int>{m.maxElementNeighbours});
    t.add("volumeNodes", m.volumeNodes);
    t.add("nodeMaterialNumbers", m.nodeMaterialNumbers);
    t.add("nodeSourceNumbers", m.nodeSourceNumbers);
    return t;
}

// Everything, node coordinates and derived doubles included.
inline TableBytes allBytes(const femRezedi& m) {
    TableBytes t = topologyBytes(m);
    t.add("nodes", m.nodes);
    t.add("faceNormals", m.faceNormals);
    t.add("elementVolumes", m.elementVolumes);
    t.add("nodeVolumes", m.nodeVolumes);
    t.add("nodeSpacing", m.nodeSpacing);
    t.add("elementAreaX", m.elementAreaX);
    t.add("elementAreaY", m.elementAreaY);
    t.add("elementAreaZ", m.elementAreaZ);
    t.add("nodeAreaX", m.nodeAreaX);
    t.add("nodeAreaZ", m.nodeAreaZ);
    t.add("faceLayerElements", m.faceLayerElements);
    t.add("layerNodesKept", m.layerNodesKept);
    t.add("adaptLength", std::vector<double>{m.adaptLength});
    return t;
}

} // namespace kirvo::test
