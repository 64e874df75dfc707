// Boundary matching, node topology, node maps and volume boundaries on small meshes whose
// answers are known by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "MeshReadSupport.h"
#include "mesh/BoundaryMatching.h"
#include "model/ModelState.h"
#include "run/RunState.h"
#include "tests/harness/SwitchReset.h"
#include "tests/harness/TestSupport.h"

using namespace kirvo;

namespace {

// Each test gets its own working directory and log capture, because writeMesh uses fixed relative
// file names and many tests assert on the exact captured text. The directory is constructed before
// the capture and destroyed after it.
class MeshTopology : public test::SwitchResetTest {
protected:
    test::ScopedWorkDir dir;
    test::ScopedLogCapture log;
};

// The reference tetrahedron (nodes 1 to 4) and a fifth node at (1, 1, 1).
const std::string refPts = "1 -1 0 0 0\n2 -1 1 0 0\n3 -1 0 1 0\n4 -1 0 0 1\n5 -1 1 1 1\n";

// Writes the three mesh inputs into the current directory, so a ScopedWorkDir must be alive. The
// rows count from 1 while the model counts from 0: "2 3 504 5 3 2 4" is element index 1, of volume
// 3, on node indices 4, 2, 1, 3. In a boundary row the second number is the boundary number and
// the nodes follow the 303.
void writeMesh(const std::string& pts, const std::string& elmt, const std::string& bnd) {
    test::writeText("rezedi.pts", pts);
    test::writeText("rezedi.elmt", elmt);
    test::writeText("rezedi.bnd", bnd);
}

// Compares component by component within a tolerance.
void expectVector(const std::vector<double>& v, const std::vector<double>& expected,
                  double tolerance = 1e-15) {
    // The loop indexes both vectors with one counter, so a size mismatch has to stop here. In a
    // void helper ASSERT_EQ leaves only the helper; the calling test carries on with its next
    // check.
    ASSERT_EQ(v.size(), expected.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        EXPECT_NEAR(v[i], expected[i], tolerance) << "component " << i;
    }
}

// An unordered_set has no defined iteration order, so its content is sorted before it is compared
// with a literal vector.
std::vector<int> sorted(const std::unordered_set<int>& s) {
    std::vector<int> v(s.begin(), s.end());
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

// ---- Boundary matching ----------------------------------------------------------------------

TEST_F(MeshTopology, FaceOnATetrahedronGetsItAndTheNormalIntoIt) {
    // The six rows are all the orderings of nodes 1, 2, 3, three of each winding. If the normal
    // followed the winding, half of them would come out as -z.
    writeMesh(refPts, "1 1 504 1 2 3 4\n",
              "1 1 0 0 303 1 2 3\n2 1 0 0 303 1 3 2\n3 1 0 0 303 2 1 3\n4 1 0 0 303 2 3 1\n"
              "5 1 0 0 303 3 1 2\n6 1 0 0 303 3 2 1\n");
    auto m = test::readMesh(false);
    ASSERT_EQ(m->boundaryFaces.size(), 6u);
    for (std::size_t f = 0; f < 6; ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(m->faceElement[f], 0);
        // The normal points towards the rest of the element: node 4 lies at z = 1 above the face
        // in the plane z = 0, so it is +z for every ordering.
        expectVector(m->faceNormals[f], {0, 0, 1});
        EXPECT_NEAR(m->faceAreas[f], 0.5, 1e-15);
    }
    EXPECT_EQ(log.text().find("problem in boundary"), std::string::npos);
}

TEST_F(MeshTopology, SplitQuadrilateralsTakeTheNormalOfTheHexahedronFace) {
    // One hexahedron has six quadrilateral faces, each written as two triangles, which gives the
    // 12 boundary faces. The length of 2 in x keeps the cell from being a cube.
    test::SlabSpec s;
    s.nx = s.ny = s.nz = 1;
    s.lx = 2;
    test::hexSlab(s).write(".");
    auto m = test::readMesh(false);
    ASSERT_EQ(m->boundaryFaces.size(), 12u);
    // Triangles f and f + 1 are the two halves of one quadrilateral, hence the step of 2.
    for (std::size_t f = 0; f < 12; f += 2) {
        SCOPED_TRACE(f);
        EXPECT_EQ(m->faceElement[f], 0);
        // The comparison is exact, without a tolerance: the normal has to come from the common
        // hexahedron face and not from each triangle separately.
        EXPECT_EQ(m->faceElement[f + 1], 0);
        // Both triangles of one quadrilateral get the very same normal.
        EXPECT_EQ(m->faceNormals[f], m->faceNormals[f + 1]);
    }
    // Both normals point into the slab, upwards from the bottom and downwards from the top.
    expectVector(m->faceNormals[0], {0, 0, 1});  // bottom plate
    expectVector(m->faceNormals[2], {0, 0, -1}); // top plate
}

TEST_F(MeshTopology, InnerFaceGoesToTheFirstElementOfItsFirstNode) {
    // Two tetrahedra on either side of the triangle of nodes 2, 3, 4.
    writeMesh(refPts, "1 1 504 1 2 3 4\n2 1 504 5 3 2 4\n", "1 1 0 0 303 2 3 4\n");
    auto m = test::readMesh(false);
    ASSERT_EQ(m->faceElement.size(), 1u);
    // Both elements own this triangle. The face's first node is index 1, and the first element
    // holding that node is element 0, so element 1 is not chosen.
    EXPECT_EQ(m->faceElement[0], 0);
    const double r = 1 / std::sqrt(3.0);
    // Nodes 2, 3, 4 span the plane x + y + z = 1. Element 0 has its remaining node at the origin,
    // so the unit normal into it is -(1, 1, 1) / sqrt(3). Element 1 would have given the opposite
    // sign.
    expectVector(m->faceNormals[0], {-r, -r, -r});
}

TEST_F(MeshTopology, FaceOffTheVolumeMeshIsMarkedAndReported) {
    // The second face uses node 5, which no element contains, so there is no element it could
    // belong to.
    writeMesh(refPts, "1 1 504 1 2 3 4\n", "1 1 0 0 303 1 2 3\n2 1 0 0 303 5 1 2\n");
    auto m = test::readMesh(false);
    ASSERT_EQ(m->faceElement.size(), 2u);
    EXPECT_EQ(m->faceElement[0], 0);
    // Element 0 is a real element: the face without one is told apart by -1.
    EXPECT_EQ(m->faceElement[1], -1);
    // Without an element there is no inward direction, so the normal stays an empty vector. Code
    // that reads faceNormals has to check for this before indexing it.
    EXPECT_TRUE(m->faceNormals[1].empty());
    // The area needs only the three nodes and is set all the same. The edges (1, 1, 1) and (1, 0,
    // 0) from node 1 have the cross product (0, 1, -1), of length sqrt(2), and half of that is the
    // area.
    EXPECT_NEAR(m->faceAreas[1], std::sqrt(2.0) / 2, 1e-15);
    EXPECT_NE(log.text().find("problem in boundary (code 230325a)\n"), std::string::npos);
    // An unmatched face is logged but does not count as a failed read.
    EXPECT_FALSE(m->errorFlag);
    // Matching it again finds nothing and leaves it as it was.
    EXPECT_FALSE(MatchBoundaryFace(*m, 1));
    EXPECT_EQ(m->faceElement[1], -1);
}

TEST_F(MeshTopology, NoFacesGiveEmptyFaceVectors) {
    // An empty boundary file is valid input: the face vectors have size 0 and nothing is logged
    // about it.
    writeMesh(refPts, "1 1 504 1 2 3 4\n", "");
    auto m = test::readMesh(false);
    EXPECT_TRUE(m->faceElement.empty());
    EXPECT_TRUE(m->faceNormals.empty());
    EXPECT_TRUE(m->faceAreas.empty());
    EXPECT_EQ(log.text(), "");
}

// ---- Node topology ------------------------------------------------------------------------

TEST_F(MeshTopology, OneTetrahedron) {
    writeMesh(refPts, "1 1 504 1 2 3 4\n", "1 1 0 0 303 1 2 3\n");
    auto m = test::readMesh();
    EXPECT_TRUE(m->hexElements.empty());
    EXPECT_TRUE(m->wedgeElements.empty());
    ASSERT_EQ(m->tetElements.size(), 1u);
    // The per-type list holds a copy of the element row, including its trailing entry that is not
    // a node.
    EXPECT_EQ(m->tetElements[0], m->elements[0]);
    // The index maps lead from the position in the whole mesh to the position in the per-type
    // list. With a single element both are 0.
    EXPECT_EQ(m->tetIndex, (std::unordered_map<int, int>{{0, 0}}));
    EXPECT_EQ(m->triFaces, m->boundaryFaces);
    EXPECT_EQ(m->triFaceIndex, (std::unordered_map<int, int>{{0, 0}}));
    ASSERT_NE(m->tetTable, nullptr);
    ASSERT_NE(m->triFaceTable, nullptr);
    EXPECT_NEAR(m->GetVolume(0), 1.0 / 6, 1e-16);
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        // Each node takes an equal share of its element's volume: (1/6) / 4 = 1/24.
        EXPECT_NEAR(m->NodeVolume(n), 1.0 / 24, 1e-16);
        // A node's neighbour list contains the node itself and follows the element's own node
        // order, so all four nodes have the same list here.
        EXPECT_EQ(m->nodeNeighbours[static_cast<std::size_t>(n)], (std::vector<int>{0, 1, 2, 3}));
        // This list runs parallel to nodeNeighbours: entry k names the element through which
        // neighbour k was found.
        EXPECT_EQ(m->nodeNeighbourElements[static_cast<std::size_t>(n)],
                  (std::vector<int>{0, 0, 0, 0}));
        // Every node has an edge of length 1.
        EXPECT_DOUBLE_EQ(m->nodeSpacing[static_cast<std::size_t>(n)], 1.0);
    }
    // The fifth node belongs to no element.
    EXPECT_EQ(m->NodeVolume(4), 0.0);
    // Nodes outside every element still have an entry in the per-node vectors, so these can be
    // indexed with any node number.
    EXPECT_TRUE(m->nodeNeighbours[4].empty());
    // With no edge to measure, the spacing is the huge value 1e20 and not 0, so it cannot win when
    // a smallest spacing is sought.
    EXPECT_EQ(m->nodeSpacing[4], 1e20);
    ASSERT_EQ(m->elementNeighbours.size(), 1u);
    EXPECT_TRUE(m->elementNeighbours[0].empty());
    // The maximum is one more than the longest neighbour list: 1 for an empty list here, 2 for one
    // neighbour and 4 for three in the tests below.
    EXPECT_EQ(m->maxElementNeighbours, 1);
    EXPECT_TRUE(m->elementFaceNeighbours.empty()); // picOn is off
}

TEST_F(MeshTopology, FaceNeighbourRecordsStandInTheElementsOwnOrder) {
    // The switch has to be on before the mesh is read, because the face records are built only
    // with picOn. The test body does not turn it off again, while OneTetrahedron relies on it
    // being off.
    picOn = true;
    writeMesh(refPts, "1 1 504 1 2 3 4\n2 1 504 5 3 2 4\n", "");
    auto m = test::readMesh();
    EXPECT_EQ(m->elementNeighbours[0], (std::vector<int>{1}));
    EXPECT_EQ(m->elementNeighbours[1], (std::vector<int>{0}));
    EXPECT_EQ(m->maxElementNeighbours, 2);
    ASSERT_EQ(m->elementFaceNeighbours.size(), 2u);
    // A record is the neighbour's index followed by the shared nodes. Element 0 is (0, 1, 2, 3)
    // and lists them as 1, 2, 3; element 1 is (4, 2, 1, 3) and lists the same nodes as 2, 1, 3.
    EXPECT_EQ(m->elementFaceNeighbours[0], (std::vector<std::vector<int>>{{1, 1, 2, 3}}));
    EXPECT_EQ(m->elementFaceNeighbours[1], (std::vector<std::vector<int>>{{0, 2, 1, 3}}));
    // Node 1 is in both elements: its lists run element after element.
    EXPECT_EQ(m->nodeNeighbours[1], (std::vector<int>{0, 1, 2, 3, 4, 2, 1, 3}));
    EXPECT_EQ(m->nodeNeighbourElements[1], (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1}));
}

TEST_F(MeshTopology, HexahedraSharingAFaceGetFiveIntRecordsAndEdgeNeighboursNone) {
    picOn = true;
    test::SlabSpec s;
    s.nx = s.ny = 2;
    s.nz = 1;
    test::hexSlab(s).write(".");
    auto m = test::readMesh();
    // Cells 0 (i0 j0), 1 (i1 j0), 2 (i0 j1), 3 (i1 j1): cell 3 touches cell 0 along an edge.
    const auto row = m->elementNeighbours[0];
    // The row is compared as a set, so the order in which neighbours are found does not matter
    // here. Cell 3 belongs to it although it shares only an edge: one common node is enough for
    // elementNeighbours.
    EXPECT_EQ(sorted(std::unordered_set<int>(row.begin(), row.end())), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(m->maxElementNeighbours, 4);
    const auto& records = m->elementFaceNeighbours[0];
    // Face records are stricter than neighbour rows: only cells 1 and 2 share a whole face with
    // cell 0, so the edge neighbour 3 gets none.
    ASSERT_EQ(records.size(), 2u);
    const auto& e0 = m->elements[0];
    for (const auto& r : records) {
        // The neighbour's index and the four nodes of a quadrilateral face make five integers,
        // against four for a triangular face.
        ASSERT_EQ(r.size(), 5u);
        EXPECT_TRUE(r[0] == 1 || r[0] == 2);
        // The shared nodes in element 0's local order.
        std::vector<int> expected;
        const auto& other = m->elements[static_cast<std::size_t>(r[0])];
        for (std::size_t i = 0; i < 8; ++i) {
            // The search stops one short of the end because the last entry of an element row is
            // not a node. Including it could match a node index by accident.
            if (std::find(other.begin(), other.end() - 1, e0[i]) != other.end() - 1) {
                expected.push_back(e0[i]);
            }
        }
        EXPECT_EQ(std::vector<int>(r.begin() + 1, r.end()), expected);
    }
}

TEST_F(MeshTopology, ElementOfNoTypeIsReportedAndStaysOutOfTheTables) {
    writeMesh(refPts, "1 1 504 1 2 3 4\n", "");
    auto m = test::readMesh(false);
    // A five-node element can only come from a rebuilt mesh; it is put in by hand.
    m->elements.push_back({0, 1, 2, 3, 4, 0});
    // The node-to-element lists have to agree with the element put in by hand. Each pair is the
    // element index and the local position; nodes 0 to 4 stand at positions 0 to 4, so p serves as
    // both.
    for (int p = 0; p < 5; ++p) {
        m->nodeElements[p].emplace_back(1, p);
    }
    // Clearing here limits the counts below to what NodeNeighbors itself logs.
    log.clear();
    m->NodeNeighbors();
    EXPECT_NE(log.text().find("problem in element (code 51d)\n"), std::string::npos);
    std::size_t shapeLines = 0;
    // Each search starts one character after the last hit, so the loop counts every occurrence and
    // ends at npos.
    for (auto at = log.text().find("(code 51e)"); at != std::string::npos;
         at = log.text().find("(code 51e)", at + 1)) {
        ++shapeLines;
    }
    // Five lines for an element of five nodes.
    EXPECT_EQ(shapeLines, 5u);
    EXPECT_EQ(m->tetElements.size(), 1u);
    EXPECT_TRUE(m->hexIndex.find(1) == m->hexIndex.end());
    // An element of no known type has volume 0 and so adds nothing to sums over volumes.
    EXPECT_EQ(m->GetVolume(1), 0.0);
    // It still takes part in the connectivity: element 0 sees it as a neighbour, and node 4 gets
    // its whole node list from it.
    EXPECT_EQ(m->elementNeighbours[0], (std::vector<int>{1}));
    EXPECT_EQ(m->nodeNeighbours[4], (std::vector<int>{0, 1, 2, 3, 4}));
}

// ---- Node maps -----------------------------------------------------------------------------

TEST_F(MeshTopology, NodeMapsCollectMaterialsSourcesAndBoundaries) {
    // Node 2 (index 1) is in both elements and on faces of boundaries 2 and then 5.
    writeMesh(refPts, "1 1 504 1 2 3 4\n2 2 504 5 3 2 4\n",
              "1 2 0 0 303 1 2 3\n2 5 0 0 303 2 3 4\n3 7 0 0 303 5 3 2\n");
    // The callback fills in what the control file would supply. In a volumeDefinitions row the
    // second number is the material and the others are sources, so {4, 2, 5} gives volume 2
    // material 2 with sources 4 and 5. These numbers count from 1, while sourceKinds is indexed
    // from 0.
    auto m = test::readMesh(true, [](femRezedi& model) {
        model.volumeDefinitions = {{3, 1}, {4, 2, 5}};
        model.sourceKinds.resize(5);
        model.sourceKinds[3]["EMWAVE"] = 1;     // source 4
        model.sourceKinds[4]["Fluid_Null"] = 1; // source 5
        // The vector and velocity maps are keyed by boundary numbers counted from 1, and their
        // values count from 1 too. The three sets further down hold boundary indices counted from
        // 0, so {4} there means boundary 5.
        model.vectorBoundaryIndexX = {{5, 2}};
        model.vectorBoundaryIndexZ = {{2, 1}};
        model.fluidComponents = 2;
        model.velocityBoundaryIndexY.resize(2);
        model.velocityBoundaryIndexY[1] = {{5, 3}};
        model.sycBoundaries = {1};
        model.powerBoundaries = {4};
        model.fieldImportBoundaries = {6};
    });
    EXPECT_EQ(m->nodeMaterialNumbers[1], (std::unordered_set<int>{1, 2}));
    // Node 1 touches both volumes and collects the union of their sources; node 4 touches only
    // volume 2 and gets 4 and 5.
    EXPECT_EQ(m->nodeSourceNumbers[1], (std::unordered_set<int>{3, 4, 5}));
    EXPECT_EQ(m->nodeMaterialNumbers[0], (std::unordered_set<int>{1}));
    EXPECT_EQ(m->nodeSourceNumbers[4], (std::unordered_set<int>{4, 5}));
    // Without "EMWAVE" on, no wave nodes even though source 4 carries the kind.
    EXPECT_TRUE(m->emWaveNodes.empty());
    // Source 5 belongs to volume 2 alone, so only the nodes of the second element qualify and node
    // 0 is left out.
    EXPECT_EQ(sorted(m->fluidNullNodes), (std::vector<int>{1, 2, 3, 4}));

    // The last face of a node decides its boundary; each kind keeps its last entry.
    EXPECT_EQ(m->nodeBoundary.at(0), 1);
    // Node 1 lies on all three faces, and the last is on boundary 7, stored as index 6. Node 3
    // lies only on the face of boundary 5 and gets 4.
    EXPECT_EQ(m->nodeBoundary.at(1), 6);
    EXPECT_EQ(m->nodeBoundary.at(3), 4);
    EXPECT_EQ(m->nodeBoundary.at(4), 6);
    // Boundary 5 maps to 2, stored as 1 counted from 0. The later face of boundary 7 has no X
    // entry and therefore does not erase it, although it does take over nodeBoundary.
    EXPECT_EQ(m->vectorNodeIndexX.at(1), 1);
    EXPECT_TRUE(m->vectorNodeIndexX.find(0) == m->vectorNodeIndexX.end());
    EXPECT_EQ(m->vectorNodeIndexZ.at(1), 0); // from the first face, kept
    // There is one map per fluid component. The first component was given no velocity boundaries,
    // so its map exists but is empty.
    ASSERT_EQ(m->velocityNodeIndexY.size(), 2u);
    EXPECT_TRUE(m->velocityNodeIndexY[0].empty());
    // The outer index is the component, the key is the node: boundary 5 maps to 3, stored as 2.
    EXPECT_EQ(m->velocityNodeIndexY[1].at(3), 2);
    // These maps keep the boundary index itself, without the step down by one that the vector and
    // velocity maps make.
    EXPECT_EQ(m->sycNodes.at(0), 1);
    EXPECT_EQ(m->powerNodes.at(3), 4);
    EXPECT_EQ(m->fieldImportNodes.at(4), 6);
    EXPECT_TRUE(m->fieldImportNodes.find(0) == m->fieldImportNodes.end());

    // The second mesh uses the same file names and so gets a directory of its own.
    test::ScopedWorkDir wave;
    writeMesh(refPts, "1 1 504 1 2 3 4\n", "");
    auto w = test::readMesh(true, [](femRezedi& model) {
        model.volumeDefinitions = {{2, 1, 1}};
        model.sourceKinds.resize(2);
        model.sourceKinds[0]["EMWAVE"] = 1;
        model.sourceKinds[1]["EMWAVE"] = 1;
        model.emWave = true;
    });
    // The same source kind that was ignored above now marks the element's nodes, since emWave is
    // on. The fifth node is in no element and stays out.
    EXPECT_EQ(w->emWaveNodes.size(), 4u);
    // Both sources of the body carry the kind, but a node has a single entry.
    EXPECT_EQ(w->emWaveNodes.at(0), 1);
    EXPECT_TRUE(w->nodeBoundary.empty());
}

TEST_F(MeshTopology, VolumeWithoutABodyRowIsReported) {
    // Volume 3 has no row in volumeDefinitions, which defines volume 1 only.
    writeMesh(refPts, "1 1 504 1 2 3 4\n2 3 504 5 3 2 4\n", "");
    auto m = test::readMesh(true, [](femRezedi& model) { model.volumeDefinitions = {{1, 1}}; });
    std::size_t lines = 0;
    for (auto at = log.text().find("Error in Volume Numbers (code 6a)\n"); at != std::string::npos;
         at = log.text().find("Error in Volume Numbers (code 6a)\n", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 4u); // once per node of the element of volume 3
    // Node 1 also belongs to the first element and keeps material 1 from it. Node 4 is only in the
    // undefined volume, so its set stays empty.
    EXPECT_EQ(m->nodeMaterialNumbers[1], (std::unordered_set<int>{1}));
    EXPECT_TRUE(m->nodeMaterialNumbers[4].empty());
}

TEST_F(MeshTopology, NodeMeansOfElementValues) {
    writeMesh(refPts + "6 -1 2 2 2\n", "1 1 504 1 2 3 4\n2 1 504 5 3 2 4\n3 1 504 6 3 2 5\n", "");
    auto m = test::readMesh(false);
    // One value per element, set by hand. Node 0 is in element 0 only, node 3 in elements 0 and 1,
    // and nodes 1 and 2 in all three.
    m->elementAreaX = {1.0, 3.0, 8.0};
    m->NodeNeighbors();
    // The averages need to know which elements surround a node, so the topology is built first.
    m->NodeAreas();
    EXPECT_DOUBLE_EQ(m->nodeAreaX[0], 1.0);
    // The mean is not weighted by volume: (1 + 3) / 2 = 2. Element 1 has twice the volume of
    // element 0, so weighting would give 7/3.
    EXPECT_DOUBLE_EQ(m->nodeAreaX[3], 2.0);
    // (1 + 3 + 8) / 3 = 4.
    EXPECT_DOUBLE_EQ(m->nodeAreaX[1], 4.0);
    // The Y values were never filled in, yet the result is sized to the six nodes.
    ASSERT_EQ(m->nodeAreaY.size(), 6u);

    // The largest value stands in the middle, so taking the first or the last element by mistake
    // cannot pass for the maximum.
    m->picDensity = {{3.0, 7.0, 5.0}};
    m->picRezedi = {3.0, 7.0, 5.0};
    // Nodes 2 and 3 (indices 1, 2) are in all three elements.
    EXPECT_DOUBLE_EQ(m->NodePICDensity(1, 0, 1), 5.0);
    // The last argument selects the statistic: 1 gives the mean, (3 + 7 + 5) / 3 = 5, and 2 the
    // maximum, 7.
    EXPECT_DOUBLE_EQ(m->NodePICDensity(1, 0, 2), 7.0);
    EXPECT_DOUBLE_EQ(m->NodePICRezedi(2), 5.0);
    EXPECT_DOUBLE_EQ(m->NodePICDensity(0, 0, 2), 3.0);
    test::ScopedWorkDir lone;
    writeMesh(refPts, "1 1 504 1 2 3 4\n", "");
    auto l = test::readMesh();
    l->picDensity = {{2.0}};
    // Node 4 has no elements. Mean and maximum are then 0, where dividing by a count of zero would
    // give NaN.
    EXPECT_EQ(l->NodePICDensity(4, 0, 1), 0.0);
    EXPECT_EQ(l->NodePICDensity(4, 0, 2), 0.0);
    EXPECT_EQ(l->nodeAreaZ[4], 0.0);
}

// ---- Volume boundaries --------------------------------------------------------------------

namespace {

// The key of the earlier triangle count: a Cantor pairing of the sorted triple in wrapping
// unsigned 64-bit arithmetic.
std::uint64_t cantorKey(std::vector<int> t) {
    // Sorting makes the key independent of the order and winding in which a triangle lists its
    // nodes.
    std::sort(t.begin(), t.end());
    // The pairing is unique only while nothing overflows. The product wraps modulo 2^64 before it
    // is halved, and that is how two different triples can share a key.
    auto pair = [](std::uint64_t a, std::uint64_t b) { return (a + b) * (a + b + 1) / 2 + b; };
    return pair(pair(static_cast<std::uint64_t>(t[0]), static_cast<std::uint64_t>(t[1])),
                static_cast<std::uint64_t>(t[2]));
}

// Takes the body's position counted from 0, so body 1 is u = 0.
std::size_t bodyTriangles(const femRezedi& m, std::size_t u) {
    return m.volumeBoundaryFaces[u].size();
}

} // namespace

TEST_F(MeshTopology, SharedTriangleIsInsideOneBodyAndOnTheSurfaceOfTwo) {
    const std::string elmt1 = "1 1 504 1 2 3 4\n2 1 504 5 3 2 4\n";
    writeMesh(refPts, elmt1, "");
    auto m = test::readMesh(true, [](femRezedi& model) { model.volumeDefinitions = {{1, 1}}; });
    // The exact comparison below may see only what FindVolumeBoundary logs, so messages from
    // reading are dropped.
    log.clear();
    m->FindVolumeBoundary();
    EXPECT_EQ(log.text(), "femRezedi::FindVolumeBoundary()\n");
    ASSERT_EQ(m->volumeBoundaryFaces.size(), 1u);
    // ElementFaces of a tetrahedron: (0 1 2), (0 3 1), (1 3 2), (0 2 3); the third is shared.
    EXPECT_EQ(m->volumeBoundaryFaces[0],
              (std::vector<std::vector<int>>{
                  {0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {4, 2, 1}, {4, 3, 2}, {4, 1, 3}}));
    // The faces are grouped by element in mesh order. Each element loses its third triangle, (1,
    // 3, 2) and (2, 3, 1), the same nodes in opposite winding, so three remain for each.
    EXPECT_EQ(m->volumeBoundaryElements[0], (std::vector<int>{0, 0, 0, 1, 1, 1}));
    // The triangle on nodes 0, 1, 2: area 0.5, normal +z into the element.
    EXPECT_DOUBLE_EQ(m->volumeBoundaryAreaX[0][0], 0.0);
    EXPECT_DOUBLE_EQ(m->volumeBoundaryAreaY[0][0], 0.0);
    // The area vectors point into the body, and their length is the triangle's area.
    EXPECT_NEAR(m->volumeBoundaryAreaZ[0][0], 0.5, 1e-15);

    test::ScopedWorkDir two;
    writeMesh(refPts, "1 1 504 1 2 3 4\n2 2 504 5 3 2 4\n", "");
    auto t = test::readMesh(true, [](femRezedi& model) {
        // Three bodies are defined while only volumes 1 and 2 occur in the mesh, which leaves the
        // third without elements.
        model.volumeDefinitions = {{1, 1}, {1, 1}, {1, 1}};
    });
    t->FindVolumeBoundary();
    ASSERT_EQ(t->volumeBoundaryFaces.size(), 3u);
    // The two owners of the shared triangle are now in different bodies, so neither body may drop
    // it and both keep all four.
    EXPECT_EQ(bodyTriangles(*t, 0), 4u);
    EXPECT_EQ(bodyTriangles(*t, 1), 4u);
    // Body 3 has no elements.
    EXPECT_TRUE(t->volumeBoundaryFaces[2].empty());
    EXPECT_TRUE(t->volumeBoundaryAreaX[2].empty());
    // The shared triangle, into each body's own element: -(1,1,1) into the first, +(1,1,1)
    // into the second, area sqrt(3)/2.
    EXPECT_NEAR(t->volumeBoundaryAreaX[0][2], -0.5, 1e-15);
    // Index 2 is the shared triangle, as nothing before it was removed. Its area sqrt(3)/2 times
    // the unit component 1/sqrt(3) gives 0.5.
    EXPECT_NEAR(t->volumeBoundaryAreaX[1][2], 0.5, 1e-15);
}

TEST_F(MeshTopology, StackedHexahedraHideTheirSharedFace) {
    test::SlabSpec s;
    s.nx = s.ny = 1;
    s.nz = 2;
    test::hexSlab(s).write(".");
    auto m = test::readMesh(true, [](femRezedi& model) { model.volumeDefinitions = {{1, 1}}; });
    // The second hexahedron's nodes 0 to 3 are the first's nodes 4 to 7.
    ASSERT_EQ(std::vector<int>(m->elements[1].begin(), m->elements[1].begin() + 4),
              std::vector<int>(m->elements[0].begin() + 4, m->elements[0].end() - 1));
    m->FindVolumeBoundary();
    // Two hexahedra have 2 * 6 * 2 = 24 triangles. The shared quadrilateral counts as two
    // triangles in each of them, so four disappear.
    EXPECT_EQ(bodyTriangles(*m, 0), 20u);
    double area = 0;
    for (std::size_t i = 0; i < 20; ++i) {
        // The length of each area vector is the triangle's area, so the sum does not depend on the
        // directions.
        area += std::hypot(m->volumeBoundaryAreaX[0][i], m->volumeBoundaryAreaY[0][i],
                           m->volumeBoundaryAreaZ[0][i]);
    }
    EXPECT_NEAR(area, 2 * 1 + 4 * 1, 1e-14); // a 1 x 1 x 1 box
}

// Triangles whose pairing keys collide are still told apart: a body of two separate
// tetrahedra keeps all eight of its triangles.
TEST_F(MeshTopology, TrianglesWithCollidingPairingKeysStayApart) {
    // For b the inner pairing is about 5.8e9, and its square passes 2^64, about 1.8e19, and wraps.
    // For a it is about 3.9e9, whose square still fits, and the wrapped result lands on the same
    // key.
    const std::vector<int> a = {37899, 50442, 58575};
    const std::vector<int> b = {53864, 53865, 58993};
    ASSERT_EQ(cantorKey(a), cantorKey(b)); // the mesh is the case it claims to be
    // The largest index used is 58993, so 59000 nodes are enough. The filler nodes at (10, 10, 10)
    // belong to no element and exist only to give the chosen nodes their high indices.
    std::vector<std::array<double, 3>> x(59000, {10, 10, 10});
    x[0] = {0, 0, 1};
    x[1] = {5, 0, 1};
    x[static_cast<std::size_t>(a[0])] = {0, 0, 0};
    x[static_cast<std::size_t>(a[1])] = {1, 0, 0};
    x[static_cast<std::size_t>(a[2])] = {0, 1, 0};
    // The second tetrahedron is the first one shifted by 5 in x, so the two have no node in
    // common.
    x[static_cast<std::size_t>(b[0])] = {5, 0, 0};
    x[static_cast<std::size_t>(b[1])] = {6, 0, 0};
    x[static_cast<std::size_t>(b[2])] = {5, 1, 0};
    test::MeshFiles files;
    files.nodes = x;
    files.elements.push_back({1, 504, {a[0], a[1], a[2], 0}});
    files.elements.push_back({1, 504, {b[0], b[1], b[2], 1}});
    files.write(".");
    auto m = test::readMesh(false, [](femRezedi& model) { model.volumeDefinitions = {{1, 1}}; });
    ASSERT_FALSE(m->errorFlag);
    m->FindVolumeBoundary();
    // If the key alone identified a triangle, the two bases would look like one shared face and
    // six triangles would remain.
    ASSERT_EQ(bodyTriangles(*m, 0), 8u);
    double sumZ = 0;
    for (double v : m->volumeBoundaryAreaZ[0]) {
        sumZ += v;
    }
    // Over a closed surface the area vectors cancel. Each tetrahedron has +0.5 in z from its base
    // and -0.5 from its slanted face; losing both bases would leave -1.
    EXPECT_NEAR(sumZ, 0.0, 1e-15);
}

TEST_F(MeshTopology, ElementsWithoutABodyAreLeftOutOfTheSurfaces) {
    writeMesh(refPts, "1 1 504 1 2 3 4\n2 4 504 5 3 2 4\n", "");
    auto m = test::readMesh(true, [](femRezedi& model) { model.volumeDefinitions = {{1, 1}}; });
    m->FindVolumeBoundary();
    // The triangle shared with the skipped element still counts as surface: an element without a
    // body hides nothing.
    EXPECT_EQ(bodyTriangles(*m, 0), 4u);
    // One line gives the number of such elements, not one line for each.
    EXPECT_NE(log.text().find("1 elements have a volume number without a Body line (code 122a)"),
              std::string::npos);
}
