// Per-node material, source and boundary maps, and node means of element values.
#include <algorithm>
#include <ostream>
#include <vector>

#include "mesh/MeshSupport.h"
#include "model/femRezedi.h"
#include "run/RunState.h"

namespace kirvo {
namespace {

const std::vector<std::pair<int, int>>* pairsOf(const femRezedi& m, int node) {
    const auto it = m.nodeElements.find(node);
    return it == m.nodeElements.end() || it->second.empty() ? nullptr : &it->second;
}

// Node entry of a boundary-kind map: the kind's entry position (from 1) of the boundary
// number b (from 1), stored from 0.
void mapKind(const std::unordered_map<int, int>& boundaryEntries, int b, int node,
             std::unordered_map<int, int>& nodeEntries) {
    const auto it = boundaryEntries.find(b);
    if (it != boundaryEntries.end()) {
        nodeEntries[node] = it->second - 1;
    }
}

} // namespace

namespace meshdetail {

double nodeMean(const femRezedi& m, int node, const std::vector<double>& values) {
    const auto* pairs = pairsOf(m, node);
    if (pairs == nullptr) {
        return 0.0;
    }
    const double k = static_cast<double>(pairs->size());
    double sum = 0.0;
    for (const auto& pair : *pairs) {
        sum += values[static_cast<std::size_t>(pair.first)] / k;
    }
    return sum;
}

void addNodeMaterials(femRezedi& m, int node) {
    const auto* pairs = pairsOf(m, node);
    if (pairs == nullptr) {
        return;
    }
    auto& materials = m.nodeMaterialNumbers[static_cast<std::size_t>(node)];
    auto& sources = m.nodeSourceNumbers[static_cast<std::size_t>(node)];
    for (const auto& pair : *pairs) {
        const int v = m.elements[static_cast<std::size_t>(pair.first)].back();
        // A volume without a "Body" line adds nothing; the basic checks fail on it.
        if (v < 0 || static_cast<std::size_t>(v) >= m.volumeDefinitions.size()) {
            *logStream << "Error in Volume "
                       << "Numbers (code 6a)" << std::endl;
            continue;
        }
        const auto& row = m.volumeDefinitions[static_cast<std::size_t>(v)];
        if (row.size() > 1) {
            materials.insert(row[1]);
        }
        if (!row.empty()) {
            sources.insert(row[0]);
        }
        for (std::size_t i = 2; i < row.size(); ++i) {
            sources.insert(row[i]);
        }
    }
    // Most nodes lie in one body: their sets hold one number, for which the default bucket
    // array (13 buckets) is most of the memory of two sets per node. A set of one member
    // yields it alike with fewer; sets of more keep theirs, and with it their order.
    for (auto* set : {&materials, &sources}) {
        if (set->size() == 1) {
            set->rehash(0);
        }
    }
}

void addNodeSourceMarks(femRezedi& m, int node) {
    const auto& set = m.nodeSourceNumbers[static_cast<std::size_t>(node)];
    // In ascending order: of several wave sources the node keeps the highest-numbered one,
    // whatever the order of the set.
    std::vector<int> sources(set.begin(), set.end());
    std::sort(sources.begin(), sources.end());
    for (int s : sources) {
        // A number naming no source entry is reported by the basic checks.
        if (s < 1 || static_cast<std::size_t>(s) > m.sourceKinds.size()) {
            continue;
        }
        const auto& kinds = m.sourceKinds[static_cast<std::size_t>(s - 1)];
        if (m.emWave && kinds.count("EMWAVE") != 0) {
            m.emWaveNodes[node] = s - 1;
        }
        if (kinds.count("Fluid_Null") != 0) {
            m.fluidNullNodes.insert(node);
        }
    }
}

} // namespace meshdetail

void femRezedi::NodeMatForce() {
    const std::size_t count = nodes.size();
    nodeMaterialNumbers.assign(count, {});
    nodeSourceNumbers.assign(count, {});
    for (std::size_t node = 0; node < count; ++node) {
        meshdetail::addNodeMaterials(*this, static_cast<int>(node));
    }
}

void femRezedi::NodeCst() {
    for (std::size_t node = 0; node < nodeSourceNumbers.size(); ++node) {
        meshdetail::addNodeSourceMarks(*this, static_cast<int>(node));
    }

    const std::size_t components =
        fluidComponents > 0 ? static_cast<std::size_t>(fluidComponents) : 0;
    for (auto* nodeMaps : {&velocityNodeIndexX, &velocityNodeIndexY, &velocityNodeIndexZ}) {
        if (nodeMaps->size() < components) {
            nodeMaps->resize(components);
        }
    }
    for (int node : boundaryNodes) {
        const auto faces = nodeBoundaryFaces.find(node);
        if (faces == nodeBoundaryFaces.end()) {
            continue;
        }
        // Faces in the order read: a later face's boundary replaces an earlier one.
        for (const auto& pair : faces->second) {
            const int f = pair.first;
            if (f < 0 || static_cast<std::size_t>(f) >= boundaryFaces.size()) {
                *logStream << "Error in Boundary "
                           << "Numbers (code 8b)" << std::endl;
                continue;
            }
            const int a = boundaryFaces[static_cast<std::size_t>(f)].back();
            const int b = a + 1;
            mapKind(vectorBoundaryIndexX, b, node, vectorNodeIndexX);
            mapKind(vectorBoundaryIndexY, b, node, vectorNodeIndexY);
            mapKind(vectorBoundaryIndexZ, b, node, vectorNodeIndexZ);
            for (std::size_t c = 0; c < components; ++c) {
                if (c < velocityBoundaryIndexX.size()) {
                    mapKind(velocityBoundaryIndexX[c], b, node, velocityNodeIndexX[c]);
                }
                if (c < velocityBoundaryIndexY.size()) {
                    mapKind(velocityBoundaryIndexY[c], b, node, velocityNodeIndexY[c]);
                }
                if (c < velocityBoundaryIndexZ.size()) {
                    mapKind(velocityBoundaryIndexZ[c], b, node, velocityNodeIndexZ[c]);
                }
            }
            if (sycBoundaries.count(a) != 0) {
                sycNodes[node] = a;
            }
            if (fieldImportBoundaries.count(a) != 0) {
                fieldImportNodes[node] = a;
            }
            if (powerBoundaries.count(a) != 0) {
                powerNodes[node] = a;
            }
            nodeBoundary[node] = a;
        }
    }
    // A node on a valued face and a Null face keeps the value, whatever the file order.
    SettleNodeBoundaries();
}

void femRezedi::NodeAreas() {
    const std::size_t count = nodes.size();
    nodeAreaX.reserve(nodeAreaX.size() + count);
    nodeAreaY.reserve(nodeAreaY.size() + count);
    nodeAreaZ.reserve(nodeAreaZ.size() + count);
    for (std::size_t node = 0; node < count; ++node) {
        const int n = static_cast<int>(node);
        nodeAreaX.push_back(meshdetail::nodeMean(*this, n, elementAreaX));
        nodeAreaY.push_back(meshdetail::nodeMean(*this, n, elementAreaY));
        nodeAreaZ.push_back(meshdetail::nodeMean(*this, n, elementAreaZ));
    }
}

double femRezedi::NodePICRezedi(int node) const {
    return meshdetail::nodeMean(*this, node, picRezedi);
}

double femRezedi::NodePICDensity(int node, int row, int mode) const {
    const auto& values = picDensity[static_cast<std::size_t>(row)];
    if (mode == 1) {
        return meshdetail::nodeMean(*this, node, values);
    }
    const auto* pairs = pairsOf(*this, node);
    if (pairs == nullptr) {
        return 0.0;
    }
    double largest = values[static_cast<std::size_t>(pairs->front().first)];
    for (const auto& pair : *pairs) {
        largest = std::max(largest, values[static_cast<std::size_t>(pair.first)]);
    }
    return largest;
}

} // namespace kirvo
