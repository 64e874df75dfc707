// The whole mesh set-up on the generated meshes, checked against exact geometry: volumes,
// closed surfaces, normals, node volumes and the node maps.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "MeshReadSupport.h"
#include "model/ModelState.h"
#include "run/RunState.h"
#include "tests/harness/TestSupport.h"

using namespace kirvo;

namespace {

constexpr double pi = 3.14159265358979323846;

class MeshFixtureChecks : public ::testing::Test {
protected:
    void SetUp() override { resetModelSwitches(); }
    void TearDown() override { resetModelSwitches(); }
    test::ScopedWorkDir dir;
    test::ScopedLogCapture log;
};

struct Geometry {
    double volume = 0;            // sum of element volumes
    double shapeVolume = 0;       // sum of every element's shape-function integrals
    double nodeVolume = 0;        // sum of node volumes
    std::array<double, 3> flux{}; // sum of face area times normal
    double moment = 0;            // sum of area times normal . face centroid
    double area = 0;              // sum of face areas
};

Geometry measure(const femRezedi& m) {
    Geometry g;
    for (std::size_t e = 0; e < m.elements.size(); ++e) {
        g.volume += m.elementVolumes[e];
        for (std::size_t j = 0; j + 1 < m.elements[e].size(); ++j) {
            g.shapeVolume += m.ElementShapeIntegral(static_cast<int>(e), static_cast<int>(j));
        }
    }
    for (double v : m.nodeVolumes) {
        g.nodeVolume += v;
    }
    for (std::size_t f = 0; f < m.boundaryFaces.size(); ++f) {
        const auto c = test::centroidOf(m, m.boundaryFaces[f], 3);
        const auto& n = m.faceNormals[f];
        if (n.size() != 3) {
            continue;
        }
        for (std::size_t k = 0; k < 3; ++k) {
            g.flux[k] += m.faceAreas[f] * n[k];
            g.moment += m.faceAreas[f] * n[k] * c[k];
        }
        g.area += m.faceAreas[f];
    }
    return g;
}

// Every face has its element and a unit normal that points from the face into the element.
void expectFacesMatched(const femRezedi& m) {
    ASSERT_EQ(m.faceElement.size(), m.boundaryFaces.size());
    for (std::size_t f = 0; f < m.boundaryFaces.size(); ++f) {
        const int e = m.faceElement[f];
        ASSERT_GE(e, 0) << "face " << f;
        const auto& n = m.faceNormals[f];
        ASSERT_EQ(n.size(), 3u);
        EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0, 1e-14);
        const auto& list = m.elements[static_cast<std::size_t>(e)];
        const auto ce = test::centroidOf(m, list, list.size() - 1);
        const auto cf = test::centroidOf(m, m.boundaryFaces[f], 3);
        double into = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            into += n[k] * (ce[k] - cf[k]);
        }
        EXPECT_GT(into, 0) << "face " << f;
    }
}

struct SlabCase {
    const char* name;
    std::function<test::MeshFiles(const test::SlabSpec&)> make;
    bool sameDiagonals;     // neighbouring elements split shared quadrilaterals alike
    double volumeTolerance; // relative
};

} // namespace

// Slabs of every element type with two bodies, all six sides on boundaries: volumes are exact,
// the surface closes, and node volumes, maps and body surfaces follow.
TEST_F(MeshFixtureChecks, SlabsOfEveryElementType) {
    test::SlabSpec s;
    s.lx = 2.0;
    s.ly = 1.5;
    s.lz = 0.5;
    s.nx = 3;
    s.ny = 2;
    s.nz = 2;
    s.layerBodies = {1, 2};
    s.bottomBoundary = 4;
    s.topBoundary = 5;
    s.sideBoundary = 6;
    const double volume = s.lx * s.ly * s.lz;
    const double boxArea = 2 * (s.lx * s.ly + s.lx * s.lz + s.ly * s.lz);
    const std::vector<SlabCase> cases = {
        {"hexahedra", test::hexSlab, true, 1e-13},
        {"tetrahedra", test::tetSlab, true, 1e-13},
        // The six-point wedge rule carries its weights to nine digits.
        {"wedges", test::wedgeSlab, false, 1e-8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedWorkDir here;
        c.make(s).write(".");
        log.clear();
        auto m = test::readMesh(true, [](femRezedi& model) {
            model.volumeDefinitions = {{1, 7}, {2, 8}};
            model.sourceKinds.resize(2);
        });
        ASSERT_FALSE(m->errorFlag) << log.text();
        EXPECT_EQ(log.text().find("problem"), std::string::npos) << log.text();
        expectFacesMatched(*m);

        const Geometry g = measure(*m);
        const double tol = c.volumeTolerance * volume;
        EXPECT_NEAR(g.volume, volume, tol);
        EXPECT_NEAR(g.shapeVolume, volume, tol);
        EXPECT_NEAR(g.nodeVolume, g.shapeVolume, 1e-14 * volume);
        for (double component : g.flux) {
            EXPECT_NEAR(component, 0.0, 1e-14 * boxArea);
        }
        // Divergence theorem with normals into the volume: the closed surface gives -3 V.
        EXPECT_NEAR(g.moment, -3 * volume, 1e-13);
        EXPECT_NEAR(g.area, boxArea, 1e-13);

        // Boundaries: a node keeps the boundary of the last face read that holds it; the
        // plates come before the sides in the generated files.
        const double half = s.lz / 2;
        for (std::size_t n = 0; n < m->nodes.size(); ++n) {
            const auto& x = m->nodes[n];
            const bool side = x[0] == 0 || x[0] == s.lx || x[1] == 0 || x[1] == s.ly;
            const int expected = side ? 5 : x[2] == 0 ? 3 : x[2] == s.lz ? 4 : -1;
            const auto it = m->nodeBoundary.find(static_cast<int>(n));
            if (expected < 0) {
                EXPECT_TRUE(it == m->nodeBoundary.end()) << "node " << n;
            } else {
                ASSERT_TRUE(it != m->nodeBoundary.end()) << "node " << n;
                EXPECT_EQ(it->second, expected) << "node " << n;
            }
            // Materials of the bodies around the node: 7 below the middle, 8 above.
            std::unordered_set<int> materials;
            if (x[2] <= half) {
                materials.insert(7);
            }
            if (x[2] >= half) {
                materials.insert(8);
            }
            EXPECT_EQ(m->nodeMaterialNumbers[n], materials) << "node " << n;
        }

        // Each body's closed surface, with normals into the body.
        m->FindVolumeBoundary();
        for (std::size_t u = 0; u < 2; ++u) {
            SCOPED_TRACE(u);
            double fx = 0, fy = 0, fz = 0, moment = 0, area = 0;
            for (std::size_t t = 0; t < m->volumeBoundaryFaces[u].size(); ++t) {
                const auto c3 = test::centroidOf(*m, m->volumeBoundaryFaces[u][t], 3);
                const double ax = m->volumeBoundaryAreaX[u][t];
                const double ay = m->volumeBoundaryAreaY[u][t];
                const double az = m->volumeBoundaryAreaZ[u][t];
                fx += ax;
                fy += ay;
                fz += az;
                moment += ax * c3[0] + ay * c3[1] + az * c3[2];
                area += std::sqrt(ax * ax + ay * ay + az * az);
                const int e = m->volumeBoundaryElements[u][t];
                EXPECT_EQ(m->elements[static_cast<std::size_t>(e)].back(), static_cast<int>(u));
            }
            EXPECT_NEAR(fx, 0.0, 1e-13);
            EXPECT_NEAR(fy, 0.0, 1e-13);
            EXPECT_NEAR(fz, 0.0, 1e-13);
            EXPECT_NEAR(moment, -3 * volume / 2, 1e-13);
            if (c.sameDiagonals) {
                EXPECT_NEAR(area, 2 * (s.lx * s.ly + s.lx * half + s.ly * half), 1e-13);
            }
        }
    }
}

// The spherical shell: the faceted volume converges to the exact one at second order, the two
// spheres close, and node volumes add up to the volume of the shape functions.
TEST_F(MeshFixtureChecks, SphericalShell) {
    test::ShellSpec s;
    s.a = 0.1;
    s.b = 0.2;
    const double exact = 4.0 / 3.0 * pi * (s.b * s.b * s.b - s.a * s.a * s.a);
    double previousError = 0;
    for (int n : {3, 6}) {
        SCOPED_TRACE(n);
        s.n = n;
        s.nr = 2;
        test::ScopedWorkDir here;
        test::hexShell(s).write(".");
        log.clear();
        auto m = test::readMesh(true, [](femRezedi& model) {
            model.volumeDefinitions = {{1, 1}};
            model.sourceKinds.resize(1);
        });
        ASSERT_FALSE(m->errorFlag) << log.text();
        expectFacesMatched(*m);
        const Geometry g = measure(*m);
        // Cells span pi / (2 n) in angle; the flat-faced cells lose volume as the square of it,
        // 0.27 / n^2 of the exact volume (0.0295 at n = 3, 0.0075 at n = 6).
        const double error = std::fabs(g.volume - exact) / exact;
        EXPECT_LT(error, 0.3 / (n * n)) << "relative error " << error;
        EXPECT_LT(g.volume, exact);
        EXPECT_NEAR(g.nodeVolume, g.shapeVolume, 1e-14 * exact);
        EXPECT_NEAR(g.shapeVolume, g.volume, 0.3 / (n * n) * exact);
        // The normals of the boundary faces are those of the cells' faces, which are not
        // quite planar on a sphere: the sum closes only to the order of that warp.
        for (double component : g.flux) {
            EXPECT_LT(std::fabs(component), 1e-3 / (n * n) * g.area);
        }
        // The triangles of the body's surface, each with its own normal, close to round-off.
        m->FindVolumeBoundary();
        double fx = 0, fy = 0, fz = 0, surface = 0;
        for (std::size_t t = 0; t < m->volumeBoundaryAreaX[0].size(); ++t) {
            fx += m->volumeBoundaryAreaX[0][t];
            fy += m->volumeBoundaryAreaY[0][t];
            fz += m->volumeBoundaryAreaZ[0][t];
            surface += std::hypot(m->volumeBoundaryAreaX[0][t], m->volumeBoundaryAreaY[0][t],
                                  m->volumeBoundaryAreaZ[0][t]);
        }
        EXPECT_NEAR(fx, 0.0, 1e-15);
        EXPECT_NEAR(fy, 0.0, 1e-15);
        EXPECT_NEAR(fz, 0.0, 1e-15);
        EXPECT_NEAR(surface, g.area, 1e-12);
        if (previousError > 0) {
            // Halving the cell size divides the error by about four.
            EXPECT_NEAR(previousError / error, 4.0, 0.6);
        }
        previousError = error;
        // Every node lies on one of the two spheres or between them; the spheres' nodes carry
        // their boundary numbers.
        for (std::size_t i = 0; i < m->nodes.size(); ++i) {
            const auto& x = m->nodes[i];
            const double r = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
            const auto it = m->nodeBoundary.find(static_cast<int>(i));
            if (std::fabs(r - s.a) < 1e-12) {
                ASSERT_TRUE(it != m->nodeBoundary.end());
                EXPECT_EQ(it->second, 0);
            } else if (std::fabs(r - s.b) < 1e-12) {
                ASSERT_TRUE(it != m->nodeBoundary.end());
                EXPECT_EQ(it->second, 1);
            } else {
                EXPECT_TRUE(it == m->nodeBoundary.end());
            }
        }
    }
}
