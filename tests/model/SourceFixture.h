#pragma once
// A femRezedi model filled in memory for the source, accumulation and set-up tests: a mesh
// with its node-to-element map and node sets, source entries, and stand-ins for the surface
// model and the radiation results.
#include "model/CouplingViews.h"
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "run/RunState.h"
#include "tests/fixtures/MeshFixtures.h"
#include "tests/fixtures/SurfaceLinkFake.h"
#include "tests/harness/TestSupport.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace kirvo::test {

// The model of the whole mesh, built where no rezedi.call exists; its constructor's message
// about the missing file is kept out of the test's log.
inline std::unique_ptr<femRezedi> quietModel() {
    ScopedWorkDir dir;
    ScopedLogCapture quiet;
    auto m = std::make_unique<femRezedi>(-1);
    m->errorFlag = false;
    return m;
}

struct Element {
    std::vector<int> nodes;
    int volume;  // 0-based volume index
    double size; // stored volume, m^3
};

// Stores the mesh and the maps the evaluators read: node-to-element pairs, node source and
// material numbers (from the volume definitions, which must be set first), smallest spacing
// and control volumes.
inline void setMesh(femRezedi& m, const std::vector<std::vector<double>>& nodes,
                    const std::vector<Element>& elements) {
    m.nodes = nodes;
    m.nodeCount = static_cast<int>(nodes.size());
    m.elements.clear();
    m.elementVolumes.clear();
    m.nodeElements.clear();
    m.nodeSourceNumbers.assign(nodes.size(), {});
    m.nodeMaterialNumbers.assign(nodes.size(), {});
    m.nodeVolumes.assign(nodes.size(), 0.0);
    m.nodeSpacing.assign(nodes.size(), 1e20);
    for (std::size_t e = 0; e < elements.size(); ++e) {
        std::vector<int> list = elements[e].nodes;
        list.push_back(elements[e].volume);
        m.elements.push_back(list);
        m.elementVolumes.push_back(elements[e].size);
        const auto& def = m.volumeDefinitions.at(static_cast<std::size_t>(elements[e].volume));
        for (std::size_t p = 0; p < elements[e].nodes.size(); ++p) {
            const int n = elements[e].nodes[p];
            m.nodeElements[n].push_back({static_cast<int>(e), static_cast<int>(p)});
            m.nodeVolumes[static_cast<std::size_t>(n)] +=
                elements[e].size / static_cast<double>(elements[e].nodes.size());
            for (std::size_t k = 0; k < def.size(); ++k) {
                (k == 1 ? m.nodeMaterialNumbers : m.nodeSourceNumbers)[static_cast<std::size_t>(n)]
                    .insert(def[k]);
            }
            for (int other : elements[e].nodes) {
                if (other != n) {
                    const auto& a = nodes[static_cast<std::size_t>(n)];
                    const auto& b = nodes[static_cast<std::size_t>(other)];
                    const double d = std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
                    auto& s = m.nodeSpacing[static_cast<std::size_t>(n)];
                    s = std::min(s, d);
                }
            }
        }
    }
    m.elementCount = static_cast<int>(elements.size());
}

// Two tetrahedra sharing the face (1, 2, 3): element 0 in volume 0, element 1 in volume
// `secondVolume`; stored volumes 0.5 and 0.25.
inline void twoTets(femRezedi& m, int secondVolume = 0) {
    setMesh(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}},
            {{{0, 1, 2, 3}, 0, 0.5}, {{1, 2, 3, 4}, secondVolume, 0.25}});
}

// The tetrahedra of a slab of nx x ny x nz cells, all in volume 0, with their true volumes.
inline void tetSlabMesh(femRezedi& m, int nx, int ny, int nz) {
    SlabSpec shape;
    shape.nx = nx;
    shape.ny = ny;
    shape.nz = nz;
    const MeshFiles files = tetSlab(shape);
    std::vector<std::vector<double>> nodes;
    for (const auto& p : files.nodes) {
        nodes.push_back({p[0], p[1], p[2]});
    }
    std::vector<Element> elements;
    for (const auto& e : files.elements) {
        const auto& n = e.nodes;
        const double v = std::abs(signedTetVolume(files.nodes[static_cast<std::size_t>(n[0])],
                                                  files.nodes[static_cast<std::size_t>(n[1])],
                                                  files.nodes[static_cast<std::size_t>(n[2])],
                                                  files.nodes[static_cast<std::size_t>(n[3])]));
        elements.push_back({n, 0, v});
    }
    setMesh(m, nodes, elements);
}

// Appends a source entry; returns its 1-based source number.
inline int addSource(femRezedi& m, femRezedi::KindMap kinds, TimeTable table = {},
                     std::vector<int> nodes = {}) {
    m.sourceKinds.push_back(std::move(kinds));
    m.sourceTables.push_back(std::move(table));
    m.sourceNodes.emplace_back(nodes.begin(), nodes.end());
    return static_cast<int>(m.sourceKinds.size());
}

// The entry holding only "NoSource" that the basic checks append after reading.
inline int addNoSource(femRezedi& m) {
    return addSource(m, {{"NoSource", 0.0}});
}

inline TimeTable constantTable(double value) {
    TimeTable t;
    t.add(0.0, value);
    t.add(1.0, value);
    return t;
}

// Radiation results: a fixed deposited charge rate per element.
class FixedRadiation : public RadiationDeposition {
public:
    std::vector<double> deposited;
    double DepositedRezedi(int e) const override {
        return e >= 0 && static_cast<std::size_t>(e) < deposited.size()
                   ? deposited[static_cast<std::size_t>(e)]
                   : 0.0;
    }
    double DoseRate(int) const override { return 0.0; }
};

// A species of the surface model with its density (m^-3), temperature (eV), species code and
// the two zeta values that mark a Gaussian or power-law species.
inline EnvironmentSpecies plasmaSpecies(double density, double temperature, int code,
                                        double zetaGauss = 0.0, double zetaPowerLaw = 0.0) {
    EnvironmentSpecies s;
    s.density = density;
    s.temperature = temperature;
    s.species = code;
    s.zetaGauss = zetaGauss;
    s.zetaPowerLaw = zetaPowerLaw;
    return s;
}

// A whole-vehicle surface model that answers from its tables and records what it is given.
using TableSurface = FakeSurfaceLink;

// Puts the program-wide switches the evaluators read back to their load values.
inline void resetSwitches() {
    resetModelSwitches();
    picOn = false;
    fluidOn = false;
    surfaceChargingOn = false;
}

} // namespace kirvo::test
