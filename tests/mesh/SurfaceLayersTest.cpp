// Surface-charging layers on a coated plate: the wedge stacks through each coating's
// thickness, their materials, the heights reported, and the mesh outside the layers as read.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "MeshReadSupport.h"
#include "model/ModelState.h"
#include "run/RunState.h"
#include "tests/fixtures/MeshFixtures.h"
#include "tests/fixtures/SurfaceLinkFake.h"
#include "tests/harness/SwitchReset.h"
#include "tests/harness/TestSupport.h"

using namespace kirvo;

namespace {

class SurfaceLayers : public test::SwitchResetTest {
protected:
    test::ScopedWorkDir dir;
    test::ScopedLogCapture log;
};

constexpr double plateThickness = 0.1;

// A 1 m x 1 m plate 0.1 m thick of 2 x 2 hexahedra; its top (boundary 2, normal +z) charges.
std::unique_ptr<femRezedi> readPlate() {
    test::SlabSpec s;
    s.lz = plateThickness;
    s.nx = s.ny = 2;
    s.nz = 1;
    s.sideBoundary = 0;
    test::hexSlab(s).write(".");
    return test::readMesh(true, [](femRezedi& m) {
        m.volumeDefinitions = {{1, 1}, {1, 1}};
        m.sourceKinds.resize(1);
        m.boundaryKinds = {{{"Regular", 0.0}}, {{"Surf_I_Rezedi", 0.0}}};
    });
}

std::vector<int> topFaces(const femRezedi& m) {
    std::vector<int> faces;
    for (int f = 0; f < static_cast<int>(m.boundaryFaces.size()); ++f) {
        if (m.boundaryFaces[static_cast<std::size_t>(f)].back() == 1) {
            faces.push_back(f);
        }
    }
    return faces;
}

double faceCentroidX(const femRezedi& m, int f) {
    double x = 0.0;
    for (int p = 0; p < 3; ++p) {
        x += m.nodes[static_cast<std::size_t>(m.boundaryFaces[static_cast<std::size_t>(f)]
                                                 [static_cast<std::size_t>(p)])][0] / 3.0;
    }
    return x;
}

SurfaceMaterial coating(double thickness, double dielectric, double conductivity) {
    SurfaceMaterial c;
    c.thickness = thickness;
    c.dielectricConstant = dielectric;
    c.bulkConductivity = conductivity;
    return c;
}

} // namespace

// Two coatings, 1e-4 m (eps_r 3) on the half x < 0.5 and 3e-4 m (eps_r 4) on the rest, in two
// sub-layers: heights 5e-5, 1e-4, 2e-4, 3e-4; each face's stack ends at its own thickness. One
// top triangle carries no surface element and gets no wedges.
TEST_F(SurfaceLayers, StacksFollowEachCoatingAndLeaveTheMeshAsRead) {
    auto m = readPlate();
    const int elementsBefore = static_cast<int>(m->elements.size());
    const int nodesBefore = static_cast<int>(m->nodes.size());
    const auto nodesAsRead = m->nodes;
    double volumeAsRead = 0.0;
    for (double v : m->elementVolumes) {
        volumeAsRead += v;
    }

    SurfaceMaterial thin = coating(1e-4, 3.0, 2e-14);
    SurfaceMaterial thick = coating(3e-4, 4.0, 5e-15);
    test::FakeSurfaceLink surface;
    const std::vector<int> top = topFaces(*m);
    ASSERT_EQ(top.size(), 8u);
    const int bare = top.back();
    for (std::size_t a = 0; a + 1 < top.size(); ++a) {
        surface.faces.push_back(top[a]);
        surface.materials.push_back(faceCentroidX(*m, top[a]) < 0.5 ? &thin : &thick);
    }
    m->surfaceLink = &surface;
    groundBoundary = 0;
    vacuumBoundary = 2; // the layers are volume 4 (0-based 3)
    surfaceLayers = 2;

    ASSERT_TRUE(m->SurfaceChargingLayers()) << log.text();

    EXPECT_NE(log.text().find(std::string(starLine) +
                              "\nSurface Charging Layers\nShell Height: 3.0000e-04\n"
                              "Layers 5.0000e-05 1.0000e-04 2.0000e-04 3.0000e-04\n" +
                              starLine + "\n\n"),
              std::string::npos)
        << log.text();
    const std::vector<double> heights = {0.0, 5e-5, 1e-4, 2e-4, 3e-4};
    std::size_t wedges = 0;
    double layerVolume = 0.0;
    double coatingVolume = 0.0; // each triangle is 1/8 m^2
    for (int f : top) {
        SCOPED_TRACE(f);
        if (f == bare) {
            EXPECT_FALSE(m->faceLayerElements.contains(f));
            continue;
        }
        const bool isThin = faceCentroidX(*m, f) < 0.5;
        const auto& stack = m->faceLayerElements.at(f);
        ASSERT_EQ(stack.size(), isThin ? 2u : 4u);
        EXPECT_EQ(m->layerElements.at(f), stack);
        const auto& face = m->boundaryFaces[static_cast<std::size_t>(f)];
        for (std::size_t k = 0; k < stack.size(); ++k) {
            const int e = stack[k];
            const auto& wedge = m->elements[static_cast<std::size_t>(e)];
            ASSERT_EQ(wedge.size(), 7u);
            EXPECT_EQ(wedge.back(), 3);
            // Inner nodes at the previous height (the face itself first), outer at this one,
            // straight above the face's own nodes.
            for (int p = 0; p < 3; ++p) {
                const auto& foot = nodesAsRead[static_cast<std::size_t>(face[static_cast<std::size_t>(p)])];
                const auto& inner = m->nodes[static_cast<std::size_t>(wedge[static_cast<std::size_t>(p)])];
                const auto& outer = m->nodes[static_cast<std::size_t>(wedge[static_cast<std::size_t>(p) + 3])];
                EXPECT_NEAR(inner[2] - plateThickness, heights[k], 1e-15);
                EXPECT_NEAR(outer[2] - plateThickness, heights[k + 1], 1e-15);
                EXPECT_EQ(outer[0], foot[0]);
                EXPECT_EQ(outer[1], foot[1]);
            }
            const SurfaceMaterial& c = isThin ? thin : thick;
            EXPECT_DOUBLE_EQ(m->layerPermittivity.at(e), c.dielectricConstant * 8.854e-12);
            EXPECT_EQ(m->layerConductivity.at(e), isThin ? 2e-14 : 5e-15);
            layerVolume += m->elementVolumes[static_cast<std::size_t>(e)];
        }
        // The stack ends at the coating's thickness.
        const auto& last = m->elements[static_cast<std::size_t>(stack.back())];
        EXPECT_NEAR(m->nodes[static_cast<std::size_t>(last[3])][2] - plateThickness,
                    isThin ? 1e-4 : 3e-4, 1e-15);
        wedges += stack.size();
        coatingVolume += 0.125 * (isThin ? 1e-4 : 3e-4);
    }
    // The coatings conduct through their layers now.
    EXPECT_EQ(thin.bulkConductivity, 0.0);
    EXPECT_EQ(thick.bulkConductivity, 0.0);

    // The rewritten mesh, as read back: the old elements and nodes unchanged, the wedges after
    // them, and four heights of nodes over the nine nodes of the top.
    EXPECT_EQ(m->elements.size(), static_cast<std::size_t>(elementsBefore) + wedges);
    EXPECT_EQ(m->nodes.size(), static_cast<std::size_t>(nodesBefore) + 4 * 9);
    for (int n = 0; n < nodesBefore; ++n) {
        EXPECT_EQ(m->nodes[static_cast<std::size_t>(n)], nodesAsRead[static_cast<std::size_t>(n)]);
    }
    double volumeOutside = 0.0;
    for (int e = 0; e < elementsBefore; ++e) {
        volumeOutside += m->elementVolumes[static_cast<std::size_t>(e)];
    }
    EXPECT_NEAR(volumeOutside, volumeAsRead, 1e-9);
    EXPECT_NEAR(m->groundVolume, volumeAsRead, 1e-12);
    // The wedge table's weights carry 9 digits.
    EXPECT_NEAR(layerVolume / coatingVolume, 1.0, 1e-8);
    EXPECT_EQ(m->nodeCount, static_cast<int>(m->nodes.size()));
}

// The heights of the sub-layers: each interval below a thickness cut into equal parts; a
// coating without thickness builds nothing.
TEST_F(SurfaceLayers, SubLayerHeights) {
    struct Case {
        std::vector<double> thicknesses;
        int parts;
        std::string layers;
    };
    const std::vector<Case> cases = {
        {{2e-4}, 1, "Layers 2.0000e-04\n"},
        {{3e-4}, 3, "Layers 1.0000e-04 2.0000e-04 3.0000e-04\n"},
        {{3e-4, 1e-4}, 2, "Layers 5.0000e-05 1.0000e-04 2.0000e-04 3.0000e-04\n"},
        {{0.0, 2e-4}, 2, "Layers 1.0000e-04 2.0000e-04\n"},
        {{0.0}, 2, "Layers\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layers);
        test::ScopedWorkDir own;
        log.clear();
        auto m = readPlate();
        std::vector<SurfaceMaterial> materials;
        for (double t : c.thicknesses) {
            materials.push_back(coating(t, 2.0, 1e-15));
        }
        test::FakeSurfaceLink surface;
        const std::vector<int> top = topFaces(*m);
        for (std::size_t a = 0; a < top.size(); ++a) {
            surface.faces.push_back(top[a]);
            surface.materials.push_back(&materials[a % materials.size()]);
        }
        m->surfaceLink = &surface;
        surfaceLayers = c.parts;
        const std::size_t before = m->elements.size();
        ASSERT_TRUE(m->SurfaceChargingLayers());
        EXPECT_NE(log.text().find(c.layers), std::string::npos) << log.text();
        for (const auto& entry : m->faceLayerElements) {
            for (int e : entry.second) {
                EXPECT_GT(m->elementVolumes[static_cast<std::size_t>(e)], 0.0);
            }
        }
        if (c.layers == "Layers\n") {
            EXPECT_EQ(m->elements.size(), before);
        }
    }
}
