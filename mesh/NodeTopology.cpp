// Node topology and element tables of the mesh as read.
#include <algorithm>
#include <array>
#include <memory>
#include <ostream>
#include <vector>

#include "mesh/ElementCounts.h"
#include "mesh/HexQuadrature.h"
#include "mesh/MeshSupport.h"
#include "mesh/TetQuadrature.h"
#include "mesh/TriFaceQuadrature.h"
#include "mesh/WedgeQuadrature.h"
#include "model/femRezedi.h"
#include "numerics/VectorOps.h"
#include "run/RunState.h"

namespace kirvo {
namespace {

// The node count of an element list (its length less the volume number).
std::size_t nodesOf(const std::vector<int>& list) {
    return list.empty() ? 0 : list.size() - 1;
}

} // namespace

void femRezedi::NodeNeighbors() {
    // Element lists by type, each with the element's position in its type's table.
    for (std::size_t e = 0; e < elements.size(); ++e) {
        const auto& list = elements[e];
        const std::size_t n = nodesOf(list);
        const int index = static_cast<int>(e);
        if (n == static_cast<std::size_t>(HexNodeCount)) {
            hexIndex[index] = static_cast<int>(hexElements.size());
            hexElements.push_back(list);
        } else if (n == static_cast<std::size_t>(WedgeNodeCount)) {
            wedgeIndex[index] = static_cast<int>(wedgeElements.size());
            wedgeElements.push_back(list);
        } else if (n == static_cast<std::size_t>(TetNodeCount)) {
            tetIndex[index] = static_cast<int>(tetElements.size());
            tetElements.push_back(list);
        } else {
            *logStream << "problem in element (code 51d)" << std::endl;
        }
    }
    hexTable = std::make_unique<HexQuadrature>(nodes, hexElements);
    wedgeTable = std::make_unique<WedgeQuadrature>(nodes, wedgeElements);
    tetTable = std::make_unique<TetQuadrature>(nodes, tetElements);

    for (std::size_t f = 0; f < boundaryFaces.size(); ++f) {
        const auto& face = boundaryFaces[f];
        const std::size_t n = nodesOf(face);
        if (n == static_cast<std::size_t>(QuadNodeCount)) {
            continue;
        }
        if (n == static_cast<std::size_t>(TriangleNodeCount)) {
            triFaceIndex[static_cast<int>(f)] = static_cast<int>(triFaces.size());
            triFaces.push_back(face);
        } else {
            *logStream << "problem in element (code 52d)" << std::endl;
        }
    }
    triFaceTable = std::make_unique<TriFaceQuadrature>(nodes, triFaces);

    meshdetail::buildVolumes(*this);
    meshdetail::buildNeighbourTables(*this);
}

namespace meshdetail {

void buildVolumes(femRezedi& m) {
    m.elementVolumes.clear();
    m.elementVolumes.reserve(m.elements.size());
    for (std::size_t e = 0; e < m.elements.size(); ++e) {
        m.elementVolumes.push_back(m.ElementVolume(static_cast<int>(e)));
    }
    // The control volume of a node: the integral of its own shape function over each of its
    // elements, summed. The shape functions of an element add up to 1, so the node volumes
    // add up to the mesh volume.
    const std::size_t nodeTotal = m.nodes.size();
    m.nodeVolumes.assign(nodeTotal, 0.0);
    for (std::size_t node = 0; node < nodeTotal; ++node) {
        const auto pairs = m.nodeElements.find(static_cast<int>(node));
        if (pairs == m.nodeElements.end()) {
            continue;
        }
        double volume = 0.0;
        for (const auto& [e, position] : pairs->second) {
            volume += m.ElementShapeIntegral(e, position);
        }
        m.nodeVolumes[node] = volume;
    }
}

void buildNeighbourTables(femRezedi& m) {
    const std::size_t nodeTotal = m.nodes.size();
    m.nodeNeighbours.assign(nodeTotal, {});
    m.nodeNeighbourElements.assign(nodeTotal, {});
    for (std::size_t node = 0; node < nodeTotal; ++node) {
        const auto pairs = m.nodeElements.find(static_cast<int>(node));
        if (pairs == m.nodeElements.end()) {
            continue;
        }
        auto& neighbours = m.nodeNeighbours[node];
        auto& neighbourElements = m.nodeNeighbourElements[node];
        for (const auto& pair : pairs->second) {
            const int e = pair.first;
            const auto& list = m.elements[static_cast<std::size_t>(e)];
            const std::size_t n = nodesOf(list);
            neighbours.insert(neighbours.end(), list.begin(),
                              list.begin() + static_cast<std::ptrdiff_t>(n));
            neighbourElements.insert(neighbourElements.end(), n, e);
        }
    }

    m.nodeSpacing.assign(nodeTotal, 0.0);
    for (std::size_t node = 0; node < nodeTotal; ++node) {
        double spacing = 1e20;
        const Vec& here = m.nodes[node];
        for (int other : m.nodeNeighbours[node]) {
            if (other != static_cast<int>(node)) {
                spacing =
                    std::min(spacing, VecDistance(here, m.nodes[static_cast<std::size_t>(other)]));
            }
        }
        m.nodeSpacing[node] = spacing;
    }

    // The elements of a node's neighbour list are those of its node-to-element pairs.
    m.maxElementNeighbours = 0;
    m.elementNeighbours.assign(m.elements.size(), {});
    std::vector<int> shared;
    for (std::size_t e = 0; e < m.elements.size(); ++e) {
        const auto& list = m.elements[e];
        const std::size_t n = nodesOf(list);
        shared.clear();
        for (std::size_t i = 0; i < n; ++i) {
            const auto pairs = m.nodeElements.find(list[i]);
            if (pairs == m.nodeElements.end()) {
                continue;
            }
            for (const auto& pair : pairs->second) {
                if (pair.first != static_cast<int>(e)) {
                    shared.push_back(pair.first);
                }
            }
        }
        std::sort(shared.begin(), shared.end());
        shared.erase(std::unique(shared.begin(), shared.end()), shared.end());
        auto& set = m.elementNeighbours[e];
        set.reserve(shared.size());
        set.insert(shared.begin(), shared.end());
        m.maxElementNeighbours = std::max(m.maxElementNeighbours, static_cast<int>(set.size()) + 1);
    }

    if (!picOn) {
        return;
    }
    // Records of the neighbours that share a face (three or more nodes), in ascending
    // neighbour order so that every process builds the same records.
    m.elementFaceNeighbours.assign(m.elements.size(), {});
    for (std::size_t e = 0; e < m.elements.size(); ++e) {
        const auto& list = m.elements[e];
        const std::size_t n = nodesOf(list);
        std::vector<int> neighbours(m.elementNeighbours[e].begin(), m.elementNeighbours[e].end());
        std::sort(neighbours.begin(), neighbours.end());
        for (int x : neighbours) {
            const auto& other = m.elements[static_cast<std::size_t>(x)];
            const std::size_t otherCount = nodesOf(other);
            // The first four shared nodes, and how many there are.
            std::array<int, 4> first{};
            std::size_t collected = 0;
            for (std::size_t i = 0; i < n; ++i) {
                for (std::size_t j = 0; j < otherCount; ++j) {
                    if (other[j] == list[i]) {
                        if (collected < first.size()) {
                            first[collected] = list[i];
                        }
                        ++collected;
                    }
                }
            }
            if (collected == 3) {
                m.elementFaceNeighbours[e].push_back({x, first[0], first[1], first[2]});
            } else if (collected >= 4) {
                m.elementFaceNeighbours[e].push_back({x, first[0], first[1], first[2], first[3]});
            }
        }
    }
}

} // namespace meshdetail

double femRezedi::NodeVolume(int node) const {
    return nodeVolumes[static_cast<std::size_t>(node)];
}

} // namespace kirvo
