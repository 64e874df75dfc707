// Readers of rezedi.pts, rezedi.elmt and rezedi.bnd: formats, malformed input, the sizing of
// other models' arrays and the kept copy of the first mesh.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "MeshReadSupport.h"
#include "model/ModelState.h"
#include "run/RunState.h"
#include "tests/harness/TestSupport.h"

using namespace kirvo;

namespace {

// Fixture of the reader tests. The tests switch global settings on and off and write files under
// fixed relative names, so each test gets a reset of the switches and its own work directory. The
// captured log is part of what is checked, since the readers report bad input there as well as
// through errorFlag.
class MeshRead : public ::testing::Test {
protected:
    // The switches (adaptMesh, minVolume, lorenzGauge) live outside the model and the tests do not
    // set them back themselves. The reset before a test guards it from what ran earlier, the one
    // after it keeps its settings from leaking into later suites.
    void SetUp() override { resetModelSwitches(); }
    void TearDown() override { resetModelSwitches(); }
    // The readers find their files by bare name, so this must be in place before any test body
    // writes a file.
    test::ScopedWorkDir dir;
    test::ScopedLogCapture log;
};

// The unit corner tetrahedron, volume 1/6. File node numbers start at 1 while the model counts
// from 0, so node 4 at z = 1 is nodes[3].
const std::string tetPts =
    "1 -1 0.0 0.0 0.0\n2 -1 1.0 0.0 0.0\n3 -1 0.0 1.0 0.0\n4 -1 0.0 0.0 1.0\n";
// Fields: element number, volume number, type code, then the node numbers. Type 504 takes four
// nodes.
const std::string tetElmt = "1 1 504 1 2 3 4\n";
// Fields: face number, boundary number, two more integers, type code, nodes. The face 1 2 3 is the
// base z = 0 of the tetrahedron, so it belongs to a real element.
const std::string tetBnd = "1 1 0 0 303 1 2 3\n";

// Counts the places where piece occurs, overlapping ones too, because the search resumes one
// character after the last hit: "aa" is found twice in "aaa".
std::size_t count(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        ++n;
    }
    return n;
}

} // namespace

// The element, volume, face and boundary numbers all differ from 1 here, so that a value taken
// from the wrong field, or not shifted to start at 0, shows up in the tables.
TEST_F(MeshRead, LinesAreStoredAsTheFormatsSay) {
    test::writeText("rezedi.pts", "1 -1 0.0 0.0 0.0\n2 -1 1 0 0\n3 -1 0 1 0\n4 -1 0 0 +1.5e0\n");
    test::writeText("rezedi.elmt", "7 2 504 1 2 3 4\n");
    test::writeText("rezedi.bnd", "3 5 7 0 303 1 2 3\n");
    auto m = test::readMesh(false);
    EXPECT_FALSE(m->errorFlag) << log.text();
    ASSERT_EQ(m->nodeCount, 4);
    EXPECT_EQ(m->nodes[0], (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(m->nodes[3], (std::vector<double>{0, 0, 1.5}));
    // Keys and values both start at 0: the file's nodes 1 to 4 are found as 0 to 3.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m->nodeIndex.at(i), i);
        EXPECT_EQ(m->nodeFileIndex.at(i), i);
    }
    ASSERT_EQ(m->elements.size(), 1u);
    // An element row holds its nodes and, as last entry, the volume index: volume 2 is stored as
    // 1. The element number 7 is not part of the row; the element's index is its place in the
    // table.
    EXPECT_EQ(m->elements[0], (std::vector<int>{0, 1, 2, 3, 1}));
    EXPECT_EQ(m->elementCount, 1);
    EXPECT_EQ(m->maxVolumeIndex, 1);
    EXPECT_EQ(m->volumeNodes, (std::unordered_set<int>{0, 1, 2, 3}));
    // Each pair is an element index and the node's position in that element's row: node 2 stands
    // at position 2 of element 0.
    EXPECT_EQ(m->nodeElements.at(2), (std::vector<std::pair<int, int>>{{0, 2}}));
    ASSERT_EQ(m->boundaryFaces.size(), 1u);
    // Same layout as an element row: three nodes, then boundary 5 stored as index 4. The third
    // field, 7, does not enter the row.
    EXPECT_EQ(m->boundaryFaces[0], (std::vector<int>{0, 1, 2, 4}));
    EXPECT_EQ(m->maxBoundaryIndex, 4);
    EXPECT_EQ(m->boundaryNodes, (std::unordered_set<int>{0, 1, 2}));
    // Pairs of face index and position in the face, as for the elements above.
    EXPECT_EQ(m->nodeBoundaryFaces.at(1), (std::vector<std::pair<int, int>>{{0, 1}}));
    // Projected areas: along z the base and the slanted face, 0.5 each; along x the face
    // x = 0 and the slanted face, 0.75 each with the fourth node at z = 1.5.
    EXPECT_NEAR(m->elementAreaZ[0], 1.0, 1e-15);
    EXPECT_NEAR(m->elementAreaX[0], 1.5, 1e-15);
    EXPECT_FALSE(m->readOrigNodes);
    EXPECT_FALSE(m->readOrigElements);
}

// The hexahedral part covers the splitting of a four-node face, the wedge part the projected areas
// of a six-node element.
TEST_F(MeshRead, QuadrilateralBecomesTwoTrianglesAndWedgeAreasRepeatItsSixthNode) {
    // One cell whose top and sides have boundary 0 and so bring no faces: the two triangles found
    // below can only come from the bottom quadrilateral.
    test::SlabSpec s;
    s.nx = s.ny = s.nz = 1;
    s.bottomBoundary = 2;
    s.topBoundary = 0;
    s.sideBoundary = 0;
    test::hexSlab(s).write(".");
    auto m = test::readMesh(false);
    ASSERT_FALSE(m->errorFlag) << log.text();
    // The bottom quadrilateral A B C D of boundary 2.
    ASSERT_EQ(m->boundaryFaces.size(), 2u);
    // With A B C D = 0 1 3 2 the triangles are A B C and C D A. They share the diagonal A C, run
    // round in the same sense, and both carry the boundary index 1 of boundary 2.
    EXPECT_EQ(m->boundaryFaces[0], (std::vector<int>{0, 1, 3, 1}));
    EXPECT_EQ(m->boundaryFaces[1], (std::vector<int>{3, 2, 0, 1}));
    EXPECT_EQ(m->boundaryNodes, (std::unordered_set<int>{0, 1, 2, 3}));
    // Node 0 is corner A, which both triangles use: position 0 in the first and position 2 in the
    // second.
    EXPECT_EQ(m->nodeBoundaryFaces.at(0), (std::vector<std::pair<int, int>>{{0, 0}, {1, 2}}));
    EXPECT_EQ(m->maxBoundaryIndex, 1);

    // A second directory keeps the wedge files apart from the hexahedral ones; the model read
    // before is already in memory.
    test::ScopedWorkDir wedgeDir;
    test::wedgeSlab(s).write(".");
    auto w = test::readMesh(false);
    ASSERT_FALSE(w->errorFlag) << log.text();
    ASSERT_EQ(w->elements.size(), 2u);
    // Works on a copy of the row to rebuild the eight-node list: the volume index is taken off the
    // end, then the sixth node is added twice, so a b c d e f v becomes a b c d e f f f.
    auto list = w->elements[0];
    ASSERT_EQ(list.size(), 7u);
    list.pop_back();
    list.push_back(list[5]);
    list.push_back(list[5]);
    // Compared exactly, without tolerance: the stored area has to come from the same calculation
    // on the same list. Directions 1, 2 and 3 are x, y and z.
    EXPECT_EQ(w->elementAreaX[0], w->ElementArea(1, list));
    EXPECT_EQ(w->elementAreaY[0], w->ElementArea(2, list));
    EXPECT_EQ(w->elementAreaZ[0], w->ElementArea(3, list));
    // Half a unit cube cut along its vertical diagonal: its two triangles seen along z.
    EXPECT_NEAR(w->elementAreaZ[0], 1.0, 1e-14);
}

TEST_F(MeshRead, NearZeroTetrahedraAreDroppedOnlyWhenAsked) {
    // Element 2 is flat; element lines of face codes are no elements and are not counted.
    const std::string pts = tetPts + "5 -1 1 1 0\n";
    // The 404 line takes no element number, so the flat tetrahedron, third line and numbered 3 in
    // the file, is the second element; that is the 2 in the log message below. Its nodes 1, 2, 3
    // and 5 all have z = 0, hence volume 0.
    const std::string elmt = "1 1 404 1 2 3 4\n2 1 504 1 2 3 4\n3 3 504 1 2 3 5\n";
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "MinVol on" : "MinVol off");
        test::ScopedWorkDir here;
        test::writeText("rezedi.pts", pts);
        test::writeText("rezedi.elmt", elmt);
        // An empty boundary file is valid input and leaves errorFlag unset; a missing one is an
        // error, as the malformed cases show.
        test::writeText("rezedi.bnd", "");
        minVolume = on;
        // The log spans both passes, so it is emptied to judge each pass by its own messages.
        log.clear();
        auto m = test::readMesh(false);
        EXPECT_FALSE(m->errorFlag);
        // Volume 3 gives index 2 in both passes: the highest volume index counts the volume of a
        // dropped element too.
        EXPECT_EQ(m->maxVolumeIndex, 2);
        if (on) {
            ASSERT_EQ(m->elements.size(), 1u);
            EXPECT_NE(log.text().find("Near zero volume element 2 0\n"), std::string::npos)
                << log.text();
            EXPECT_NE(log.text().find("Element 2 will not be included in the simulation\n"),
                      std::string::npos);
            // Node 5 of the file is used by the flat element alone. Once that is dropped the node
            // has no entry at all, rather than an empty list, so code that looks it up must allow
            // for a missing key.
            EXPECT_TRUE(m->nodeElements.find(4) == m->nodeElements.end());
        } else {
            EXPECT_EQ(m->elements.size(), 2u);
            EXPECT_EQ(log.text().find("Near zero"), std::string::npos);
        }
    }
}

TEST_F(MeshRead, CurrentVolumesCollectTheirNodesByAxis) {
    test::writeText("rezedi.pts", tetPts + "5 -1 1 1 1\n");
    test::writeText("rezedi.elmt", "1 1 504 1 2 3 4\n2 2 504 2 3 4 5\n");
    test::writeText("rezedi.bnd", "");
    // The key is the volume number as the file has it, 2, and the value the axis from 1 to 3; axis
    // 3 fills set 2. It is set in the prepare step because that runs before the readers, which
    // collect the nodes while reading.
    auto m = test::readMesh(false, [](femRezedi& model) { model.volumeCurrentAxes[2] = 3; });
    ASSERT_EQ(m->currentNodeSets.size(), 3u);
    EXPECT_TRUE(m->currentNodeSets[0].empty());
    EXPECT_TRUE(m->currentNodeSets[1].empty());
    EXPECT_EQ(m->currentNodeSets[2], (std::unordered_set<int>{1, 2, 3, 4}));
}

// Every malformed input is reported with its file, line and value, and sets errorFlag; what
// can be read is kept, nothing is stored in place of what cannot.
TEST_F(MeshRead, MalformedFilesAreReportedAndFlagged) {
    // One set of input files with the outcome expected of it. The messages are pieces that must
    // occur in the log, not the whole log; the three sizes count the rows kept after bad lines
    // were left out.
    struct Case {
        const char* name;
        std::optional<std::string> pts, elmt, bnd; // nullopt: the file is missing
        std::vector<std::string> messages;
        bool flag;
        std::size_t nodes, elements, faces;
    };
    const std::vector<Case> cases = {
        {"valid", tetPts, tetElmt, tetBnd, {}, false, 4, 1, 1},
        {"missing rezedi.pts",
         std::nullopt,
         tetElmt,
         tetBnd,
         {"Error opening rezedi.pts -1\n",
          "Problem in rezedi.elmt line 1 (code 12c): node number 1 is not a node (there are none)"},
         true,
         0,
         0,
         0},
        {"missing rezedi.elmt",
         tetPts,
         std::nullopt,
         tetBnd,
         {"Error opening rezedi.elmt -1\n", "problem in boundary (code 230325a)\n"},
         true,
         4,
         0,
         1},
        {"missing rezedi.bnd",
         tetPts,
         tetElmt,
         std::nullopt,
         {"Error opening rezedi.bnd -1\n"},
         true,
         4,
         1,
         0},
        {"blank lines are skipped",
         "\n" + std::string("1 -1 0 0 0\n  \t\n2 -1 1 0 0\n\n3 -1 0 1 0\n4 -1 0 0 1\n\n"),
         "\n1 1 504 1 2 3 4\n\n",
         "\n\n1 1 0 0 303 1 2 3\n",
         {},
         false,
         4,
         1,
         1},
        {"windows line ends",
         "1 -1 0 0 0\r\n2 -1 1 0 0\r\n3 -1 0 1 0\r\n4 -1 0 0 1\r\n",
         "1 1 504 1 2 3 4\r\n",
         "1 1 0 0 303 1 2 3\r\n",
         {},
         false,
         4,
         1,
         1},
        {"short node line",
         "1 -1 0 0 0\n2 -1 1 0\n3 -1 0 1 0\n4 -1 0 0 1\n",
         "1 1 504 1 2 3\n",
         "",
         {"Problem in rezedi.pts line 2 (code 12b): 4 fields, a node needs 5: '2 -1 1 0'",
          "Problem in rezedi.elmt line 1 (code 12b): 3 node numbers, type 504 needs 4"},
         true,
         3,
         0,
         0},
        {"coordinate that is not a number",
         "1 -1 0 0 0\n2 -1 1 0 0.5x\n3 -1 0 1 0\n4 -1 nan 0 1\n",
         "",
         "",
         {"Problem in rezedi.pts line 2 (code 12a): field 5 '0.5x' is not a finite number",
          "Problem in rezedi.pts line 4 (code 12a): field 3 'nan' is not a finite number"},
         true,
         2,
         0,
         0},
        {"node number that is not an integer",
         "1.0 -1 0 0 0\n",
         "",
         "",
         {"Problem in rezedi.pts line 1 (code 12a): field 1 '1.0' is not an integer"},
         true,
         0,
         0,
         0},
        {"unknown node numbers in an element",
         tetPts,
         "1 1 504 0 2 3 4\n2 1 504 1 2 3 5\n3 1 504 -1 2 3 4\n4 1 504 1 2 3 4\n",
         tetBnd,
         {"Problem in rezedi.elmt line 1 (code 12c): node number 0 is not a node (1 to 4)",
          "Problem in rezedi.elmt line 2 (code 12c): node number 5 is not a node (1 to 4)",
          "Problem in rezedi.elmt line 3 (code 12c): node number -1 is not a node (1 to 4)"},
         true,
         4,
         1,
         1},
        {"element field that is not a number",
         tetPts,
         "1 1 504 1 2 x 4\n",
         "",
         {"Problem in rezedi.elmt line 1 (code 12a): field 6 'x' is not an integer"},
         true,
         4,
         0,
         0},
        {"bad element type codes",
         tetPts,
         "1 1 5040 1 2 3 4\n2 1 tet 1 2 3 4\n3 1 605 1 2 3 4 1\n4 1\n",
         "",
         {"Problem in rezedi.elmt line 1 (code 12d): type code '5040' is not 504, 706 or 808",
          "Problem in rezedi.elmt line 2 (code 12d): type code 'tet' is not 504, 706 or 808",
          "Problem in rezedi.elmt line 3 (code 12d): type code '605' is not 504, 706 or 808",
          "Problem in rezedi.elmt line 4 (code 12b): 2 fields, an element needs its number, "
          "volume and type code: '4 1'"},
         true,
         4,
         0,
         0},
        {"volume and boundary numbers below 1",
         tetPts,
         "1 0 504 1 2 3 4\n",
         "1 0 0 0 303 1 2 3\n",
         {"Problem in rezedi.elmt line 1 (code 12e): volume number 0 is below 1",
          "Problem in rezedi.bnd line 1 (code 12e): boundary number 0 is below 1"},
         true,
         4,
         0,
         0},
        {"unknown node number in a face",
         tetPts,
         tetElmt,
         "1 1 0 0 303 1 2 9\n2 1 0 0 303 1 2 4\n",
         {"Problem in boundary mesh (code 5b)\nProblem in rezedi.bnd line 1 (code 12c): node "
          "number 9 is not a node (1 to 4)"},
         true,
         4,
         1,
         1},
        {"bad and short face lines",
         tetPts,
         tetElmt,
         "1 1 0 0 302 1 2 3\n2 1 0 0 404 1 2 3\n3 1 0 0\n4 1 a 0 303 1 2 3\n",
         {"Problem in rezedi.bnd line 1 (code 12d): type code '302' is not 303 or 404",
          "Problem in rezedi.bnd line 2 (code 12b): 3 node numbers, type 404 needs 4",
          "Problem in rezedi.bnd line 3 (code 12b): 4 fields",
          "Problem in rezedi.bnd line 4 (code 12a): field 3 'a' is not an integer"},
         true,
         4,
         1,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory per case: a file left by the case before would turn a "missing" case
        // into a valid one.
        test::ScopedWorkDir here;
        // No value writes no file, while an empty text writes an empty file; the readers treat the
        // two differently.
        if (c.pts) {
            test::writeText("rezedi.pts", *c.pts);
        }
        if (c.elmt) {
            test::writeText("rezedi.elmt", *c.elmt);
        }
        if (c.bnd) {
            test::writeText("rezedi.bnd", *c.bnd);
        }
        // Without this, messages of an earlier case could satisfy this one, or break the check
        // that a valid case logs no problem.
        log.clear();
        auto m = test::readMesh(false);
        EXPECT_EQ(m->errorFlag, c.flag) << log.text();
        for (const auto& message : c.messages) {
            EXPECT_NE(log.text().find(message), std::string::npos)
                << "missing: " << message << "\nlog:\n"
                << log.text();
        }
        if (c.messages.empty()) {
            EXPECT_EQ(log.text().find("Problem"), std::string::npos) << log.text();
        }
        EXPECT_EQ(m->nodes.size(), c.nodes);
        EXPECT_EQ(m->elements.size(), c.elements);
        EXPECT_EQ(m->boundaryFaces.size(), c.faces);
        // Whatever was kept is a valid mesh.
        for (const auto& list : m->elements) {
            // Stops one short of the end because the last entry is the volume index, not a node.
            // Writing it as i + 1 < size also avoids the unsigned wrap of size - 1 on an empty
            // row.
            for (std::size_t i = 0; i + 1 < list.size(); ++i) {
                EXPECT_TRUE(list[i] >= 0 && list[i] < m->nodeCount);
            }
        }
        // These tables run parallel to boundaryFaces, so a refused face must leave no entry in
        // them, and a kept face has one even when there is no element file to match it with.
        EXPECT_EQ(m->faceElement.size(), m->boundaryFaces.size());
        EXPECT_EQ(m->faceAreas.size(), m->boundaryFaces.size());
    }
}

TEST_F(MeshRead, BlankLinesShiftNoNodeIndex) {
    test::writeText("rezedi.pts", "1 -1 0 0 0\n\n2 -1 1 0 0\n   \n3 -1 0 1 0\n4 -1 0 0 1\n");
    test::writeText("rezedi.elmt", tetElmt);
    test::writeText("rezedi.bnd", tetBnd);
    auto m = test::readMesh(false);
    ASSERT_EQ(m->nodeCount, 4);
    EXPECT_EQ(m->nodes[1], (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(m->nodes[3], (std::vector<double>{0, 0, 1}));
    EXPECT_DOUBLE_EQ(m->TetVolume(0, 1, 2, 3), 1.0 / 6);
}

TEST_F(MeshRead, OtherModelsArraysAreSizedAsTheSwitchesSay) {
    test::writeText("rezedi.pts", tetPts + "5 -1 1 1 1\n");
    test::writeText("rezedi.elmt", "1 1 504 1 2 3 4\n2 1 504 2 3 4 5\n");
    test::writeText("rezedi.bnd", "");
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "switches on" : "switches off");
        // This switch is global, the others below belong to the model and are set in the prepare
        // step, before the readers size the arrays.
        lorenzGauge = on;
        auto m = test::readMesh(false, [on](femRezedi& model) {
            model.picBarometric = on;
            model.rfNonlinear = on;
            model.picAverageSource = on;
            model.picSource = on;
            model.particlePIC = on;
            model.sourceTables.resize(2);
            // An entry that exists keeps its value.
            model.debyeNodeTerm = {7.0};
        });
        // Five nodes and two elements in the files. With the switches off, the optional arrays
        // stay empty instead of being filled with zeros.
        const std::size_t nodes = on ? 5 : 0;
        const std::size_t elements = on ? 2 : 0;
        for (const auto& level : m->barometricHistory) {
            EXPECT_EQ(level.size(), nodes);
        }
        EXPECT_EQ(m->barometricCoefficient.size(), nodes);
        EXPECT_EQ(m->barometricCoefficientPrev.size(), nodes);
        for (const auto& level : m->nonlinearHistory) {
            EXPECT_EQ(level.size(), nodes);
        }
        EXPECT_EQ(m->nonlinearCoefficient.size(), nodes);
        EXPECT_EQ(m->picAverageDensity.size(), nodes);
        EXPECT_EQ(m->picAverageRezedi.size(), nodes);
        EXPECT_EQ(m->picRezedi.size(), elements);
        EXPECT_EQ(m->elementSourceRezedi.size(), elements);
        EXPECT_EQ(m->elementVolumeRezedi.size(), elements);
        // Always sized.
        ASSERT_EQ(m->nodeBasedRezedi.size(), 2u);
        EXPECT_EQ(m->nodeBasedRezedi[1], std::vector<double>(5, 0.0));
        ASSERT_EQ(m->nodeBasedIncrement.size(), 4u);
        EXPECT_EQ(m->nodeBasedIncrement[3], std::vector<double>(5, 0.0));
        ASSERT_EQ(m->nodeBasedDecay.size(), 2u);
        // There is one entry per source table, but no node values in it yet.
        EXPECT_TRUE(m->nodeBasedDecay[0].empty());
        // The array is extended, not assigned afresh: the 7.0 set beforehand survives and only the
        // four new entries get 1e-6.
        EXPECT_EQ(m->debyeNodeTerm, (std::vector<double>{7.0, 1e-6, 1e-6, 1e-6, 1e-6}));
        // The topology steps are not run here, so the spacing has its size but still holds zeros.
        EXPECT_EQ(m->nodeSpacing, std::vector<double>(5, 0.0));
        EXPECT_EQ(m->debyeElementTerm, (std::vector<double>{1e-6, 1e-6}));
    }
    // Missing files: the arrays are there, with no entries.
    test::ScopedWorkDir empty;
    // All three mesh files are missing, yet the sizing still runs: the outer size follows the one
    // source table, the inner sizes the node count of 0.
    auto m = test::readMesh(false, [](femRezedi& model) {
        model.picBarometric = true;
        model.sourceTables.resize(1);
    });
    EXPECT_TRUE(m->errorFlag);
    EXPECT_TRUE(m->barometricCoefficient.empty());
    ASSERT_EQ(m->nodeBasedRezedi.size(), 1u);
    EXPECT_TRUE(m->nodeBasedRezedi[0].empty());
    EXPECT_TRUE(m->debyeElementTerm.empty());
}

// The first run with adaptive meshing keeps a verbatim copy of the mesh; every later run reads
// the copy, whatever the live files hold then, and writes none.
TEST_F(MeshRead, AdaptiveRunsKeepAndThenReadTheFirstMesh) {
    test::SlabSpec s;
    const std::string pts = "\n" + test::hexSlab(s).ptsText(); // the blank line is kept too
    // Kept as text, so that the copy can be compared with it byte for byte rather than through the
    // parsed tables.
    const std::string elmt = test::hexSlab(s).elmtText();
    test::writeText("rezedi.pts", pts);
    test::writeText("rezedi.elmt", elmt);
    test::writeText("rezedi.bnd", test::hexSlab(s).bndText());

    // Read with adaptive meshing off: it shows that no copy is made then, and gives the tables
    // that the first adaptive run must match.
    auto plain = test::readMesh(false);
    EXPECT_FALSE(std::filesystem::exists("rezedi_orig.pts"));
    EXPECT_FALSE(std::filesystem::exists("rezedi_orig.elmt"));

    adaptMesh = true;
    auto first = test::readMesh(false);
    EXPECT_FALSE(first->errorFlag) << log.text();
    // The flags tell which file was read. The copies did not exist when this run started, so it
    // read the live files and wrote the copies.
    EXPECT_FALSE(first->readOrigNodes);
    EXPECT_FALSE(first->readOrigElements);
    EXPECT_EQ(test::readFile("rezedi_orig.pts"), pts);
    EXPECT_EQ(test::readFile("rezedi_orig.elmt"), elmt);
    EXPECT_FALSE(std::filesystem::exists("rezedi_orig.pts.tmp"));
    EXPECT_FALSE(std::filesystem::exists("rezedi_orig.elmt.tmp"));
    EXPECT_EQ(first->nodes, plain->nodes);
    EXPECT_EQ(first->elements, plain->elements);

    // The live files change (as adaptive meshing rewrites them); the next run still starts
    // from the copy and leaves it as it was.
    s.lz = 3;
    // Both live files now differ from the copies, the nodes in height and the elements in number,
    // so the comparisons below would show a run that took either of them.
    test::writeText("rezedi.pts", test::hexSlab(s).ptsText());
    test::writeText("rezedi.elmt", "1 1 504 1 2 3 4\n");
    auto second = test::readMesh(false);
    EXPECT_TRUE(second->readOrigNodes);
    EXPECT_TRUE(second->readOrigElements);
    EXPECT_EQ(second->nodes, first->nodes);
    EXPECT_EQ(second->elements, first->elements);
    EXPECT_EQ(test::readFile("rezedi_orig.pts"), pts);
    EXPECT_EQ(test::readFile("rezedi_orig.elmt"), elmt);

    // Removing the copies returns to the live files.
    std::filesystem::remove("rezedi_orig.pts");
    std::filesystem::remove("rezedi_orig.elmt");
    // With the switch still on, this run would keep the changed files as its new first mesh.
    adaptMesh = false;
    auto third = test::readMesh(false);
    EXPECT_FALSE(third->readOrigNodes);
    // The single tetrahedron written above, which shows that the live element file was read this
    // time.
    EXPECT_EQ(third->elements.size(), 1u);
}

TEST_F(MeshRead, NoCopyIsKeptOfAFileWithErrors) {
    adaptMesh = true;
    test::writeText("rezedi.pts", "1 -1 0 0 0\n2 -1 1 0 zero\n3 -1 0 1 0\n4 -1 0 0 1\n");
    test::writeText("rezedi.elmt", tetElmt);
    test::writeText("rezedi.bnd", tetBnd);
    auto m = test::readMesh(false);
    EXPECT_TRUE(m->errorFlag);
    // A copy of the broken file would be read in preference to the corrected one.
    EXPECT_FALSE(std::filesystem::exists("rezedi_orig.pts"));
    EXPECT_FALSE(std::filesystem::exists("rezedi_orig.pts.tmp"));
    EXPECT_NE(log.text().find("rezedi_orig.pts not written: rezedi.pts has errors"),
              std::string::npos);
    // Its element file (which failed on the missing node) is not kept either.
    EXPECT_FALSE(std::filesystem::exists("rezedi_orig.elmt"));
    // One message for the coordinate 'zero' and one for the element's unknown node. The face uses
    // the numbers 1 to 3, which are in range, and adds none. The open-ended search text matches
    // every letter after code 12.
    EXPECT_EQ(count(log.text(), "(code 12"), 2u) << log.text();
}
