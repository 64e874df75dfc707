// Which triangles share an edge, the surface conductance across each shared edge, and the
// conduction matrix between dielectric elements.
#include "run/RunState.h"
#include "surface/SurfaceGeometry.h"
#include "surface/SurfacePotentials.h"
#include "surface/SurfaceState.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <span>

namespace kirvo {

namespace {

// Cantor pairing of (min, max): the same key for either orientation of an edge.
std::uint64_t edgeKey(std::int32_t p, std::int32_t q) {
    const auto a = static_cast<std::uint64_t>(static_cast<std::uint32_t>(std::max(p, q)));
    const auto b = static_cast<std::uint64_t>(static_cast<std::uint32_t>(std::min(p, q)));
    return a + (a + b) * (a + b + 1) / 2;
}

std::array<std::array<std::int32_t, 2>, 3> edgesOf(const std::array<std::int32_t, 3>& e) {
    return {{{e[0], e[1]}, {e[1], e[2]}, {e[0], e[2]}}};
}

} // namespace

void SurfacePotentials::MatchNeighbors() {
    const bool sparse = sharedMatrixMode();
    *logStream << "Matching element neighbors..." << std::endl;
    if (!sparse) {
        *logStream << std::endl;
    }
    const int h = static_cast<int>(elements.size());
    // Three edges an element, and in a closed mesh three neighbours.
    edgeElements.reserve(3 * static_cast<std::size_t>(h));
    for (int e = 0; e < h; ++e) {
        for (const auto& edge : edgesOf(elements[static_cast<std::size_t>(e)])) {
            edgeElements.Add(edgeKey(edge[0], edge[1]), e);
        }
    }
    edgeElements.Finish();
    for (int i = 0; i < h; ++i) {
        NeighbourConductances& conductances = solverRecord(i).neighbourConductance;
        conductances.reserve(std::max<std::size_t>(conductances.size(), 3));
    }
    for (int i = 0; i < h; ++i) {
        for (const auto& edge : edgesOf(elements[static_cast<std::size_t>(i)])) {
            const std::span<const std::int32_t> list = edgeElements.at(edgeKey(edge[0], edge[1]));
            if (list.size() != 2) {
                const auto& p = nodes.at(static_cast<std::size_t>(edge[0] - 1));
                const auto& q = nodes.at(static_cast<std::size_t>(edge[1] - 1));
                *logStream << "Poorly Connected Element: " << i << "\n"
                           << "Number of connections: " << list.size() << "\n"
                           << p[0] << " " << p[1] << " " << p[2] << " " << q[0] << " " << q[1]
                           << " " << q[2] << std::endl;
            }
            for (int k : list) {
                if (k != i && !MatchPair(i, k)) {
                    *logStream << "issue in matching: code 309" << std::endl;
                }
            }
        }
    }
    for (int i = 0; i < h; ++i) {
        solverRecord(i).neighbourConductance.shrink_to_fit();
    }
    if (worldRank == rootRank) {
        const int n = dielectricElementCount;
        const auto add = [&](int r, int c, double g) {
            if (sparse) {
                conductionMatrix.Set(r, c, conductionMatrix.Get(r, c, 0) - g);
            } else {
                conductionDense(static_cast<std::size_t>(r), static_cast<std::size_t>(c)) -= g;
            }
        };
        for (int i = 0; i < h; ++i) {
            for (const auto& [k, g] : solverRecord(i).neighbourConductance) {
                if (i < n) {
                    add(i, k < n ? k : n, g);
                } else if (k < n) {
                    add(n, k, g);
                }
            }
        }
    }
    if (sparse) {
        *logStream << "Finished matching element neighbors..." << "\n" << std::endl;
    }
}

bool SurfacePotentials::MatchPair(int a, int k) {
    const auto& ea = elements.at(static_cast<std::size_t>(a));
    const auto& ek = elements.at(static_cast<std::size_t>(k));
    const auto kEdges = edgesOf(ek);
    for (const auto& edge : edgesOf(ea)) {
        bool shared = false;
        for (const auto& other : kEdges) {
            shared = shared || (edge[0] == other[0] && edge[1] == other[1]) ||
                     (edge[0] == other[1] && edge[1] == other[0]);
        }
        if (!shared) {
            continue;
        }
        const auto& p = nodes.at(static_cast<std::size_t>(edge[0] - 1));
        const auto& q = nodes.at(static_cast<std::size_t>(edge[1] - 1));
        const double length = std::sqrt((p[0] - q[0]) * (p[0] - q[0]) +
                                        (p[1] - q[1]) * (p[1] - q[1]) +
                                        (p[2] - q[2]) * (p[2] - q[2]));
        const Point3 mid{(p[0] + q[0]) / 2.0, (p[1] + q[1]) / 2.0, (p[2] + q[2]) / 2.0};
        const Point3 ca = surface::centroid(surface::vertices(nodes, ea));
        const Point3 ck = surface::centroid(surface::vertices(nodes, ek));
        const auto distance = [&](const Point3& c) {
            return std::sqrt((c[0] - mid[0]) * (c[0] - mid[0]) + (c[1] - mid[1]) * (c[1] - mid[1]) +
                             (c[2] - mid[2]) * (c[2] - mid[2]));
        };
        const double rhoA = std::max(elementMaterials.at(static_cast<std::size_t>(a))->surfaceResistivity, 0.0);
        const double rhoK = std::max(elementMaterials.at(static_cast<std::size_t>(k))->surfaceResistivity, 0.0);
        const double resistance = (rhoK * distance(ck) + rhoA * distance(ca)) / length;
        const int n = dielectricElementCount;
        double g = 0.0;
        if (resistance != 0.0 && a < n && k < n) {
            g = 1.0 / resistance;
        }
        solverRecord(a).neighbourConductance[k] = g;
        return true;
    }
    return false;
}

bool SurfacePotentials::NeighborWithinOrder(int a, int b) const {
    const int order = surfaceMatrixOrder();
    if (order < 1 || order > 3) {
        return false;
    }
    if (a == b) {
        return true;
    }
    if (order == 1) {
        return false;
    }
    const auto& map = solverRecord(a).neighbourConductance;
    if (map.count(b) != 0) {
        return true;
    }
    if (order == 3) {
        for (const auto& entry : map) {
            if (solverRecord(entry.first).neighbourConductance.count(b) != 0) {
                return true;
            }
        }
    }
    return false;
}

} // namespace kirvo
