// A slab between two plates whose side faces are Null and listed after the plates in
// rezedi.bnd: the plates' edge nodes must keep the plates' potentials.
#include "model/femRezedi.h"
#include "tests/fixtures/MeshFixtures.h"
#include "tests/harness/TestSupport.h"

#include <gtest/gtest.h>

using namespace kirvo;

TEST(PlateEdges, DirichletPlateWinsOverLaterNullSide) {
    test::ScopedWorkDir dir;
    test::SlabSpec s;
    s.nx = s.ny = s.nz = 3;
    test::hexSlab(s).write(dir.path());
    // Boundaries 1 and 2 are the plates at z = 0 and z = 1, and boundary 3 is the sides.
    dir.write("rezedi.call", "Intervals = 1\nSizes = 1e-9\nOutput = 1\nBody 1 = 1 1\n"
                             "Boundary 1 = 0.0\nBoundary 2 = 100.0\nBoundary 3 = Null\n"
                             "Material 1 = 2.0 1e-10 0 0 1.0 1.0\n");
    test::ScopedLogCapture log;
    femRezedi m(-1);
    // The control file is read before the mesh, and NodeNeighbors runs once nodes, elements and
    // faces are in place.
    m.readCall();
    m.fillNodes();
    m.fillElements();
    m.fillBoundary();
    m.NodeNeighbors();
    m.NodeMatForce();
    m.NodeCst();
    ASSERT_FALSE(m.errorFlag) << log.text();
    int edgeNodes = 0;
    for (int n = 0; n < m.nodeCount; ++n) {
        const auto& p = m.nodes[static_cast<std::size_t>(n)];
        const bool side = p[0] == 0 || p[0] == 1 || p[1] == 0 || p[1] == 1;
        if (p[2] == 0 || p[2] == 1) {
            EXPECT_DOUBLE_EQ(m.BoundaryValue(n, 0.0), p[2] == 0 ? 0.0 : 100.0) << n;
            EXPECT_FALSE(m.NullBoundaryNode(n)) << n;
            edgeNodes += side ? 1 : 0;
        } else if (side) {
            // Side nodes between the plates touch no plate and must stay Null.
            EXPECT_TRUE(m.NullBoundaryNode(n)) << n;
        }
    }
    // Three cells give 4 x 4 nodes per plate; without the 2 x 2 inner ones, 12 lie on its rim.
    EXPECT_EQ(edgeNodes, 2 * 12);
    // The conflict is settled in the plate's favour but still logged.
    EXPECT_NE(log.text().find("keep the value of boundary 2"), std::string::npos) << log.text();
}
