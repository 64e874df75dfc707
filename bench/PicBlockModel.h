// The tetrahedral block as the particle model's mesh, shared by the particle benchmarks.
#pragma once

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "TetBlock.h"
#include "model/femRezedi.h"
#include "numerics/SpatialTree.h"
#include "numerics/TreeState.h"

namespace kirvo::bench {

// Nodes, elements and volumes of the block, the face-neighbour records the mesh topology
// builds with the particle model on, one volume open to one environment, and the element tree.
// Returns the elements of each face (sorted node numbers).
inline std::map<std::array<int, 3>, std::vector<int>> loadPicBlock(femRezedi& m, const test::TetBlock& block) {
    for (const auto& p : block.nodes) {
        m.nodes.push_back({p[0], p[1], p[2]});
    }
    for (std::size_t t = 0; t < block.tets.size(); ++t) {
        const auto& q = block.tets[t];
        m.elements.push_back({q[0], q[1], q[2], q[3], 0});
        m.elementVolumes.push_back(test::sixVolume(block, static_cast<int>(t)) / 6.0);
    }
    std::map<std::array<int, 3>, std::vector<int>> faces;
    for (std::size_t t = 0; t < block.tets.size(); ++t) {
        const auto& q = block.tets[t];
        for (int skip = 0; skip < 4; ++skip) {
            std::array<int, 3> key{};
            int k = 0;
            for (int j = 0; j < 4; ++j) {
                if (j != skip) {
                    key[static_cast<std::size_t>(k++)] = q[static_cast<std::size_t>(j)];
                }
            }
            std::sort(key.begin(), key.end());
            faces[key].push_back(static_cast<int>(t));
        }
    }
    std::vector<std::vector<std::vector<int>>> records(block.tets.size());
    for (const auto& [key, owners] : faces) {
        if (owners.size() == 2) {
            records[static_cast<std::size_t>(owners[0])].push_back(
                {owners[1], key[0], key[1], key[2]});
            records[static_cast<std::size_t>(owners[1])].push_back(
                {owners[0], key[0], key[1], key[2]});
        }
    }
    m.elementFaceNeighbours.assign(records);
    m.picBodyEnvironments = {{1}};
    m.picBodyValues = {{0.0}};
    test::loadTreeInputs(block);
    treeMaxDepth = 8;
    build_element_tree(false);
    return faces;
}

} // namespace kirvo::bench
