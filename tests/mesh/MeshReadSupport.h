#pragma once
// Models read from mesh files in the working directory, and the checks the mesh tests share.
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/femRezedi.h"
#include "tests/fixtures/MeshFixtures.h"

namespace kirvo::test {

using Prepare = std::function<void(femRezedi&)>;

// A model of the mesh files in the working directory (an empty rezedi.call is written when
// there is none): the three readers, then prepare (to set what rezedi.call would), then,
// when asked, the node topology and node maps in the order of the mesh set-up.
inline std::unique_ptr<femRezedi> readMesh(bool topology = true, const Prepare& prepare = {}) {
    if (!std::filesystem::exists("rezedi.call")) {
        std::ofstream("rezedi.call").flush();
    }
    auto m = std::make_unique<femRezedi>(-1);
    if (prepare) {
        prepare(*m);
    }
    m->fillNodes();
    m->fillElements();
    m->fillBoundary();
    if (topology) {
        m->NodeNeighbors();
        m->NodeMatForce();
        m->NodeCst();
        m->NodeAreas();
    }
    return m;
}

inline void writeText(const std::string& name, const std::string& text) {
    std::ofstream out(name, std::ios::binary);
    out << text;
}

// One "Body" row (source 1, material v) per body number of the mesh.
inline std::vector<std::vector<int>> bodyRows(int bodies) {
    std::vector<std::vector<int>> rows;
    for (int v = 1; v <= bodies; ++v) {
        rows.push_back({1, v});
    }
    return rows;
}

inline std::array<double, 3> centroidOf(const femRezedi& m, const std::vector<int>& list,
                                        std::size_t count) {
    std::array<double, 3> c{0, 0, 0};
    for (std::size_t i = 0; i < count; ++i) {
        for (int k = 0; k < 3; ++k) {
            c[static_cast<std::size_t>(k)] +=
                m.nodes[static_cast<std::size_t>(list[i])][static_cast<std::size_t>(k)] /
                static_cast<double>(count);
        }
    }
    return c;
}

} // namespace kirvo::test
