// Every process reads the surface input itself and builds the same objects in the same order
// (the constructor holds world barriers): the tables and the verdict of the checks agree on
// every process.
#include "run/RunState.h"
#include "surface/SurfaceInput.h"
#include "surface/SurfaceState.h"
#include "tests/harness/TestSupport.h"

#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <sstream>

using namespace kirvo;

namespace {

// A strip of 2 n triangles on two chassis, with a Kapton and an aluminium material.
void writeDeck(const test::ScopedWorkDir& dir, int n, bool shortMaterials) {
    std::ostringstream nodes;
    nodes << "Nodes\nheader\n";
    for (int i = 0; i <= n; ++i) {
        nodes << 2 * i + 1 << " " << 0.1 * i << " 0 0 0 N\n"
              << 2 * i + 2 << " " << 0.1 * i << " 0.1 0 0 N\n";
    }
    std::ostringstream mesh;
    std::ostringstream chassis;
    std::ostringstream materials;
    mesh << "Mesh\nh\nh\n";
    for (int i = 0; i < n; ++i) {
        const int a = 2 * i + 1;
        mesh << "E 303 1 1 0 " << 2 * i << " " << a << " " << a + 2 << " " << a + 3 << "\n";
        mesh << "E 303 1 1 0 " << 2 * i + 1 << " " << a << " " << a + 3 << " " << a + 1 << "\n";
        chassis << "E " << (i < n / 2 ? 1 : 2) << "\nE " << (i < n / 2 ? 1 : 2) << "\n";
        materials << (i % 3 == 0 ? "Aluminium 2 -1\n" : "Kapton\n");
        if (!(shortMaterials && i == n - 1)) {
            materials << "Kapton 1 -1\n";
        }
    }
    dir.write("nodes.dat", nodes.str());
    dir.write("mesh.dat", mesh.str());
    dir.write("elements_chassis.dat", chassis.str());
    dir.write("elements_materials.dat", materials.str());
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
}

// A fingerprint of the program-wide tables and one chassis object.
std::array<double, 6> fingerprint(const SurfaceInput& in, const mesh_initialize& chassis) {
    double coordinates = 0.0;
    for (const auto& p : surfaceNodes) {
        coordinates += p[0] + 3.0 * p[1];
    }
    double nodeNumbers = 0.0;
    for (std::size_t e = 0; e < surfaceElements.size(); ++e) {
        nodeNumbers += static_cast<double>(e + 1) * surfaceElements[e][1];
    }
    return {coordinates,
            nodeNumbers,
            static_cast<double>(in.wholeVehicle->dielectricCount),
            static_cast<double>(surfaceBoundaryElements[1].size()),
            static_cast<double>(chassis.elements.size()),
            static_cast<double>(chassisCount)};
}

} // namespace

TEST(SurfaceInputMpi, EveryProcessHoldsTheSameTablesAndVerdict) {
    for (const bool shortMaterials : {false, true}) {
        resetSurfaceState();
        test::ScopedWorkDir dir;
        test::ScopedLogCapture log;
        writeDeck(dir, 12, shortMaterials);
        const auto input = ReadSurfaceInput();
        const mesh_initialize second(2);
        auto mine = fingerprint(*input, second);
        auto root = mine;
        MPI_Bcast(root.data(), static_cast<int>(root.size()), MPI_DOUBLE, 0, MPI_COMM_WORLD);
        EXPECT_EQ(mine, root);
        int verdict = input->ok ? 1 : 0;
        int rootVerdict = verdict;
        MPI_Bcast(&rootVerdict, 1, MPI_INT, 0, MPI_COMM_WORLD);
        EXPECT_EQ(verdict, rootVerdict);
        EXPECT_EQ(input->ok, !shortMaterials);
        EXPECT_EQ(surfaceElements.size(), 24u);
        EXPECT_EQ(second.elements.size(), 12u);
        EXPECT_EQ(input->chassisElementIndex[12], 0);
        EXPECT_EQ(input->wholeVehicle->dielectricCount, shortMaterials ? 19 : 20);
        MPI_Barrier(MPI_COMM_WORLD);
    }
    resetSurfaceState();
}
