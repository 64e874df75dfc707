#pragma once
// A small surface deck written into a test folder: a strip of 2 n triangles in the plane z = 0
// facing +z, in an electron plasma. Each pair of triangles (one square of the strip) takes its
// boundary number, chassis and material from the lists (defaults: boundary 1, chassis 1, the
// first pair aluminium and the rest Kapton).
#include "tests/harness/TestSupport.h"

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace kirvo::test {

struct StripPairs {
    std::vector<int> boundary;  // per pair; empty: all 1
    std::vector<int> chassis;   // per pair; empty: all 1
    std::vector<int> conductor; // per pair, non-zero for aluminium; empty: the first pair only
};

inline void writeStripDeck(const ScopedWorkDir& dir, int n, const std::string& timeSteps,
                           const StripPairs& pairs = {}) {
    const auto pick = [](const std::vector<int>& list, int i, int fallback) {
        return static_cast<std::size_t>(i) < list.size() ? list[static_cast<std::size_t>(i)]
                                                         : fallback;
    };
    std::ostringstream nodes;
    nodes << "Nodes\nheader\n";
    for (int i = 0; i <= n; ++i) {
        nodes << 2 * i + 1 << " " << 0.1 * i << " 0 0 0 N\n"
              << 2 * i + 2 << " " << 0.1 * i << " 0.1 0 0 N\n";
    }
    std::ostringstream mesh;
    std::ostringstream materials;
    std::ostringstream chassis;
    mesh << "Mesh\nh\nh\n";
    for (int i = 0; i < n; ++i) {
        const int a = 2 * i + 1;
        mesh << "E 303 1 1 0 " << 2 * i << " " << a << " " << a + 2 << " " << a + 3 << "\n";
        mesh << "E 303 1 1 0 " << 2 * i + 1 << " " << a << " " << a + 3 << " " << a + 1 << "\n";
        const int c = pick(pairs.chassis, i, 1);
        chassis << "E " << c << "\nE " << c << "\n";
        const bool metal = pick(pairs.conductor, i, i == 0 ? 1 : 0) != 0;
        const int b = pick(pairs.boundary, i, 1);
        for (int k = 0; k < 2; ++k) {
            materials << (metal ? "Aluminium " : "Kapton ") << b << " -1\n";
        }
    }
    dir.write("nodes.dat", nodes.str());
    dir.write("mesh.dat", mesh.str());
    dir.write("elements_materials.dat", materials.str());
    dir.write("elements_chassis.dat", chassis.str());
    auto material = [](const char* name, double conductivity) {
        std::ostringstream s;
        s << "Material Name " << name << "\nD 3.5\nT 1e-4\nC " << conductivity
          << "\nZ 5\nDM 2.1\nEM 0.15\nB1 71.5\nQ1 0.6\nB2 312\nQ2 1.77\nYp 0.455\nEp 140\n"
             "Ph 2e-5\nR 1e16\nDen 1420\nS 0\n";
        return s.str();
    };
    dir.write("materials_defined.dat",
              "Materials 2\n" + material("Kapton", 1e-16) + material("Aluminium", 3.5e7));
    dir.write("environments.dat",
              "SEY 1\nEnv 1 0 0 0 1\nMaxwellian\nDensity 1e6\nTemperature 1e3\nSpecies 1 0 1 1\n");
    dir.write("timeSteps.dat", timeSteps);
}

} // namespace kirvo::test
