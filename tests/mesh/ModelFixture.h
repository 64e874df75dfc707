#pragma once
// A femRezedi model filled directly in memory with its per-type lists, index maps, tables
// and element volumes, for the element tests.
#include <memory>
#include <type_traits>
#include <vector>

#include "mesh/ElementCounts.h"
#include "mesh/HexQuadrature.h"
#include "mesh/QuadFaceQuadrature.h"
#include "mesh/TetQuadrature.h"
#include "mesh/TriFaceQuadrature.h"
#include "mesh/WedgeQuadrature.h"
#include "model/femRezedi.h"
#include "tests/harness/TestSupport.h"

namespace kirvo::test {

// The model of the whole mesh, built in an empty working directory; what its constructor
// logs about the missing control file is kept out of the test's log.
template <class Model = femRezedi> std::unique_ptr<Model> makeModel() {
    ScopedWorkDir dir;
    ScopedLogCapture quiet;
    if constexpr (std::is_constructible_v<Model, int>) {
        return std::make_unique<Model>(-1);
    } else {
        return std::make_unique<Model>();
    }
}

// Splits the elements and faces by type and builds their tables and the element volumes.
inline void buildTables(femRezedi& m) {
    for (int e = 0; e < static_cast<int>(m.elements.size()); ++e) {
        const auto& el = m.elements[static_cast<std::size_t>(e)];
        const int n = static_cast<int>(el.size()) - 1;
        if (n == HexNodeCount) {
            m.hexIndex[e] = static_cast<int>(m.hexElements.size());
            m.hexElements.push_back(el);
        } else if (n == WedgeNodeCount) {
            m.wedgeIndex[e] = static_cast<int>(m.wedgeElements.size());
            m.wedgeElements.push_back(el);
        } else if (n == TetNodeCount) {
            m.tetIndex[e] = static_cast<int>(m.tetElements.size());
            m.tetElements.push_back(el);
        }
    }
    m.hexTable = std::make_unique<HexQuadrature>(m.nodes, m.hexElements);
    m.wedgeTable = std::make_unique<WedgeQuadrature>(m.nodes, m.wedgeElements);
    m.tetTable = std::make_unique<TetQuadrature>(m.nodes, m.tetElements);
    for (int f = 0; f < static_cast<int>(m.boundaryFaces.size()); ++f) {
        if (m.boundaryFaces[static_cast<std::size_t>(f)].size() == TriangleNodeCount + 1) {
            m.triFaceIndex[f] = static_cast<int>(m.triFaces.size());
            m.triFaces.push_back(m.boundaryFaces[static_cast<std::size_t>(f)]);
        }
    }
    m.triFaceTable = std::make_unique<TriFaceQuadrature>(m.nodes, m.triFaces);
    m.elementVolumes.clear();
    for (int e = 0; e < static_cast<int>(m.elements.size()); ++e) {
        m.elementVolumes.push_back(m.ElementVolume(e));
    }
}

} // namespace kirvo::test
