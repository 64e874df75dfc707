// Boundary layers of adaptive meshing: layer nodes along the mean normals, one wedge per
// adaptive face and layer, the old elements moved onto the outermost layer, and tetrahedra
// that close the gap along the faces adjoining the adaptive boundaries.
#include <array>
#include <ostream>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mesh/AdaptiveMesh.h"
#include "model/femRezedi.h"
#include "run/RunState.h"

namespace kirvo::adapt {

ElementLists ExtrudeLayers(femRezedi& m, const BoundaryNormals& normals,
                           const std::vector<std::vector<double>>& offsets) {
    ElementLists lists;
    const int layers = m.adaptLayers;
    if (layers < 1) {
        return lists;
    }
    auto isAdaptive = [&](const std::vector<int>& face) {
        return m.adaptBoundaries.count(face.back()) != 0;
    };
    auto volumeOf = [&](std::size_t f) {
        return m.elements[static_cast<std::size_t>(m.faceElement[f])].back();
    };

    // 1. Layer nodes, every layer's before any element.
    std::vector<std::unordered_map<int, int>> layer(static_cast<std::size_t>(layers));
    for (int k = 0; k < layers; ++k) {
        m.layerVisited.clear();
        for (const auto& face : m.boundaryFaces) {
            if (!isAdaptive(face)) {
                continue;
            }
            for (int p = 0; p < 3; ++p) {
                const int v = face[static_cast<std::size_t>(p)];
                if (!m.layerVisited.insert(v).second) {
                    continue;
                }
                const Vec mean = MeanNormal(normals, v);
                const double o = offsets[static_cast<std::size_t>(k)][static_cast<std::size_t>(v)];
                const Vec& x = m.nodes[static_cast<std::size_t>(v)];
                const int index = static_cast<int>(m.nodes.size());
                m.nodes.push_back({x[0] + o * mean[0], x[1] + o * mean[1], x[2] + o * mean[2]});
                m.layerNodes.insert(index);
                layer[static_cast<std::size_t>(k)][v] = index;
            }
        }
    }
    const auto& outermost = layer.back();
    auto at = [&](int k, int v) { return layer[static_cast<std::size_t>(k)].at(v); };

    // 2. One wedge per adaptive face and layer; a flipped face is taken in mirrored order so
    // that every wedge is positively numbered.
    std::unordered_set<int> isNew;
    auto append = [&](std::vector<int> element) {
        const int e = static_cast<int>(m.elements.size());
        m.elements.push_back(std::move(element));
        lists.added.push_back(e);
        isNew.insert(e);
        return e;
    };
    for (int k = 0; k < layers; ++k) {
        for (std::size_t f = 0; f < m.boundaryFaces.size(); ++f) {
            const auto& face = m.boundaryFaces[f];
            if (!isAdaptive(face)) {
                continue;
            }
            const int a = face[0], b = face[1], c = face[2];
            const std::array<int, 3> in =
                k == 0 ? std::array<int, 3>{a, b, c}
                       : std::array<int, 3>{at(k - 1, a), at(k - 1, b), at(k - 1, c)};
            const std::array<int, 3> out{at(k, a), at(k, b), at(k, c)};
            const int vol = volumeOf(f);
            const int e = normals.flipped[f] == 0
                              ? append({in[0], in[1], in[2], out[0], out[1], out[2], vol})
                              : append({in[0], in[2], in[1], out[0], out[2], out[1], vol});
            m.faceLayerElements[static_cast<int>(f)].push_back(e);
        }
    }

    // 3. Every old element takes the outermost layer node in place of each surface node.
    for (std::size_t e = 0; e < m.elements.size(); ++e) {
        if (isNew.count(static_cast<int>(e)) == 0) {
            auto& list = m.elements[e];
            for (std::size_t i = 0; i + 1 < list.size(); ++i) {
                const auto it = outermost.find(list[i]);
                if (it != outermost.end()) {
                    list[i] = it->second;
                }
            }
        }
        lists.changed.push_back(static_cast<int>(e));
    }

    // 4. Tetrahedra between each adjoining face and the layer nodes of its surface nodes.
    for (std::size_t f = 0; f < m.boundaryFaces.size(); ++f) {
        const auto& face = m.boundaryFaces[f];
        if (isAdaptive(face)) {
            continue;
        }
        std::vector<int> P;
        for (int p = 0; p < 3; ++p) {
            if (outermost.count(face[static_cast<std::size_t>(p)]) != 0) {
                P.push_back(p);
            }
        }
        if (P.empty()) {
            continue;
        }
        const bool flip = normals.flipped[f] != 0;
        const int vol = volumeOf(f);
        for (int k = 0; k < layers; ++k) {
            std::array<int, 3> N{face[0], face[1], face[2]};
            if (k >= 1) {
                for (int p : P) {
                    N[static_cast<std::size_t>(p)] = at(k - 1, face[static_cast<std::size_t>(p)]);
                }
            }
            auto top = [&](int p) { return at(k, face[static_cast<std::size_t>(p)]); };
            if (P.size() == 1) {
                const int t = top(P[0]);
                append(flip ? std::vector<int>{N[0], N[2], N[1], t, vol}
                            : std::vector<int>{N[0], N[1], N[2], t, vol});
            } else if (P.size() == 2 && P[0] == 0) {
                const int q = P[1];
                if (flip) {
                    append({N[0], N[2], N[1], top(0), vol});
                    append({N[2], top(q), N[1], top(0), vol});
                } else {
                    append({N[0], N[1], N[2], top(0), vol});
                    append({N[1], top(q), N[2], top(0), vol});
                }
            } else if (P.size() == 2) {
                // Positions 1 and 2: the second tetrahedron fills what the first leaves of
                // the gap, on N0, N2 and the two new nodes, oriented as the first.
                if (flip) {
                    append({N[0], N[2], N[1], top(1), vol});
                    append({top(2), N[2], N[0], top(1), vol});
                } else {
                    append({N[0], N[1], N[2], top(1), vol});
                    append({N[0], N[2], top(2), top(1), vol});
                }
            } else {
                *logStream << "Unexpected boundary matching:"
                           << " Code 080923a" << std::endl;
            }
        }
    }

    // 5.
    m.layerNodesKept = m.layerNodes;
    if (!m.fluidStabilized) {
        m.layerNodes.clear();
    }
    return lists;
}

} // namespace kirvo::adapt
