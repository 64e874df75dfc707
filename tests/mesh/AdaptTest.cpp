// Adaptive meshing on one process: the layer profile, the wall limits, the extrusion on a
// single tetrahedron, the deformation of a slab, the checks that stop a run, the file formats
// of the rewrite, and the rebuild operations on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "AdaptSupport.h"
#include "MeshReadSupport.h"
#include "ModelFixture.h"
#include "mesh/AdaptiveMesh.h"
#include "model/ModelState.h"
#include "numerics/NumericsState.h"
#include "run/RunState.h"
#include "tests/harness/SwitchReset.h"
#include "tests/harness/TestSupport.h"

using namespace kirvo;

namespace {

class Adapt : public test::SwitchResetTest {
protected:
    void TearDown() override {
        SwitchResetTest::TearDown();
        adaptMesh = false;
    }
    test::ScopedWorkDir dir;
    test::ScopedLogCapture log;
};

std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) {
        ++n;
    }
    return n;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::unique_ptr<femRezedi> readWith(const std::vector<int>& boundaries, int layers = 4,
                                    double length = 0.1, double limit = 0.0) {
    return test::readMesh(true, [&](femRezedi& m) {
        m.volumeDefinitions = {{1, 1}};
        m.sourceKinds.resize(1);
        m.adaptBoundaries.insert(boundaries.begin(), boundaries.end());
        m.adaptLayers = layers;
        m.adaptLength = length;
        m.adaptLimit = limit;
    });
}

// The reference tetrahedron; its bottom (boundary 1) and its three sides (boundary 2), each
// side written so that its nodes on the bottom stand at other positions of the face.
const std::string tetPts = "1 -1 0 0 0\n2 -1 1 0 0\n3 -1 0 1 0\n4 -1 0 0 1\n";
const std::string tetElmt = "1 1 504 1 2 3 4\n";
const std::vector<std::vector<int>> tetFaces = {{0, 1, 2}, {0, 3, 1}, {3, 1, 2}, {0, 2, 3}};

std::string tetBoundary(bool reversed, const std::vector<int>& boundaryOfFace) {
    std::string text;
    for (std::size_t f = 0; f < tetFaces.size(); ++f) {
        std::vector<int> n = tetFaces[f];
        if (reversed) {
            std::reverse(n.begin(), n.end());
        }
        text += std::to_string(f + 1) + " " + std::to_string(boundaryOfFace[f]) + " 0 0 303 " +
                std::to_string(n[0] + 1) + " " + std::to_string(n[1] + 1) + " " +
                std::to_string(n[2] + 1) + "\n";
    }
    return text;
}

// Layer k of every node at (k + 1) / 10 of its mean normal.
std::vector<std::vector<double>> evenOffsets(const femRezedi& m, int layers) {
    std::vector<std::vector<double>> o(static_cast<std::size_t>(layers));
    for (int k = 0; k < layers; ++k) {
        o[static_cast<std::size_t>(k)].assign(m.nodes.size(), 0.1 * (k + 1));
    }
    return o;
}

} // namespace

// ---- Layer profile and wall limits ------------------------------------------------------------

TEST_F(Adapt, LayerOffsetsFollowTheProfile) {
    struct Case {
        double thickness;
        int layers;
        double firstLayer;
        std::vector<double> expected;
    };
    const std::vector<Case> cases = {
        // (0.5 k + 1)^2 k / ((0.5 n + 1)^2 n)
        {1.0, 4, 0.0, {2.25 / 36, 8.0 / 36, 18.75 / 36, 1.0}},
        // n a0 >= T: evenly spaced
        {1.0, 4, 0.3, {0.25, 0.5, 0.75, 1.0}},
        {2.0, 4, 0.5, {0.5, 1.0, 1.5, 2.0}},
        // k a0 + g_k (T - n a0) / n, scaled to end at T
        {1.0, 4, 0.1, {0.4375 / 5.8, 1.4 / 5.8, 3.1125 / 5.8, 1.0}},
        {3e-4, 1, 0.0, {3e-4}},
        // No thickness: all layers on the surface, no NaN.
        {0.0, 3, 0.0, {0.0, 0.0, 0.0}},
    };
    for (const auto& c : cases) {
        const auto o = adapt::LayerOffsets(c.thickness, c.layers, c.firstLayer);
        ASSERT_EQ(o.size(), c.expected.size());
        for (std::size_t k = 0; k < o.size(); ++k) {
            EXPECT_NEAR(o[k], c.expected[k], 1e-15)
                << "T " << c.thickness << " a0 " << c.firstLayer << " layer " << k;
        }
    }
}

TEST_F(Adapt, WallLimitsStopAtThePlanesOfOppositeEdges) {
    auto m = test::makeModel();
    m->nodes = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m->boundaryFaces = {{0, 1, 2, 0}};
    m->faceNormals = {{0, 0, 1}};
    adapt::BoundaryNormals n;
    // Node 0 heads for the edge (1, 2) and meets its wall, x + y = 1, at t = 0.5; nodes 1 and 2
    // run parallel to theirs.
    n.sum = {{1, 1, 0}, {0, 0, 1}, {0, 0, 1}};
    n.count = {1, 1, 1};
    n.flipped = {0};
    const auto w = adapt::WallLimits(*m, n);
    EXPECT_NEAR(w[0], 0.4, 1e-15);
    EXPECT_EQ(w[1], 1e12);
    EXPECT_EQ(w[2], 1e12);
}

// ---- Extrusion ----------------------------------------------------------------------------------

// A cube of six tetrahedra, its bottom adaptive, 2 layers: 4 nodes per layer, two stacked
// wedges per bottom face, the old elements moved onto the outer layer, and 2 closing
// tetrahedra per layer on a side face with two bottom nodes, 1 on one with a single bottom
// node. The faces are written with their nodes rotated and reversed so that every
// arrangement of the bottom nodes in a face and both orientation flags occur; every element
// comes out positive.
TEST_F(Adapt, ExtrusionOfACubeBottom) {
    test::SlabSpec s;
    s.nx = s.ny = s.nz = 1;
    const test::MeshFiles cube = test::tetSlab(s);
    for (int rotation = 0; rotation < 3; ++rotation) {
        for (bool reversed : {false, true}) {
            SCOPED_TRACE("rotation " + std::to_string(rotation) + (reversed ? ", reversed" : ""));
            test::MeshFiles files = cube;
            for (auto& face : files.faces) {
                std::rotate(face.nodes.begin(), face.nodes.begin() + rotation, face.nodes.end());
                if (reversed) {
                    std::reverse(face.nodes.begin(), face.nodes.end());
                }
            }
            files.write(".");
            auto m = readWith({0}, 2);
            m->fluidStabilized = rotation == 1;
            const std::size_t oldNodes = m->nodes.size();
            const std::size_t oldElements = m->elements.size();
            const auto normals = adapt::NodeNormals(*m);
            const auto lists = adapt::ExtrudeLayers(*m, normals, evenOffsets(*m, 2));

            ASSERT_EQ(m->nodes.size(), oldNodes + 8);
            // The first wedges come first, and the changed list is every element but the
            // closing tetrahedra.
            EXPECT_EQ(lists.added.front(), static_cast<int>(oldElements));
            EXPECT_EQ(lists.changed.size(), oldElements + 4);
            EXPECT_EQ(lists.added.size(), 4u + 4 * 3 * 2);
            EXPECT_EQ(m->layerNodesKept.size(), 8u);
            EXPECT_EQ(m->layerNodes.size(), rotation == 1 ? 8u : 0u);
            std::unordered_set<int> bottomNodes;
            for (std::size_t f = 0; f < m->boundaryFaces.size(); ++f) {
                const auto& face = m->boundaryFaces[f];
                if (face.back() != 0) {
                    continue;
                }
                bottomNodes.insert(face.begin(), face.begin() + 3);
                EXPECT_EQ(normals.flipped[f], reversed ? 1 : 0);
                const auto& stack = m->faceLayerElements.at(static_cast<int>(f));
                ASSERT_EQ(stack.size(), 2u);
                const auto& w0 = m->elements[static_cast<std::size_t>(stack[0])];
                const auto& w1 = m->elements[static_cast<std::size_t>(stack[1])];
                // A flipped face is taken in mirrored order; layer 1 starts where 0 ends.
                const std::vector<int> inner = reversed
                                                   ? std::vector<int>{face[0], face[2], face[1]}
                                                   : std::vector<int>{face[0], face[1], face[2]};
                EXPECT_EQ(std::vector<int>(w0.begin(), w0.begin() + 3), inner);
                EXPECT_EQ(std::vector<int>(w1.begin(), w1.begin() + 3),
                          std::vector<int>(w0.begin() + 3, w0.begin() + 6));
                for (int i = 0; i < 3; ++i) {
                    // Layer nodes along the node's mean normal, at 0.1 and 0.2 of it.
                    const int v = w0[static_cast<std::size_t>(i)];
                    const Vec mean = adapt::MeanNormal(normals, v);
                    for (int k = 0; k < 2; ++k) {
                        const auto& w = k == 0 ? w0 : w1;
                        const Vec& x = m->nodes[static_cast<std::size_t>(w[3 + i])];
                        for (std::size_t c = 0; c < 3; ++c) {
                            EXPECT_NEAR(x[c],
                                        m->nodes[static_cast<std::size_t>(v)][c] +
                                            0.1 * (k + 1) * mean[c],
                                        1e-15);
                        }
                    }
                }
            }
            for (std::size_t e = 0; e < oldElements; ++e) {
                for (std::size_t i = 0; i + 1 < m->elements[e].size(); ++i) {
                    EXPECT_EQ(bottomNodes.count(m->elements[e][i]), 0u) << "element " << e;
                }
            }
            for (int e = 0; e < static_cast<int>(m->elements.size()); ++e) {
                EXPECT_GT(test::smallestCornerJacobian(*m, e), 0.0) << "element " << e;
            }

            // Rewritten and rebuilt: a bottom face belongs to its first wedge now, a side face
            // that touches the bottom to its first closing tetrahedron.
            ASSERT_TRUE(m->WriteLayeredMesh(lists.changed, lists.added, true));
            for (std::size_t f = 0; f < m->boundaryFaces.size(); ++f) {
                const int e = m->faceElement[f];
                ASSERT_GE(e, 0);
                const auto& face = m->boundaryFaces[f];
                const bool touches = bottomNodes.count(face[0]) + bottomNodes.count(face[1]) +
                                         bottomNodes.count(face[2]) >
                                     0;
                if (face.back() == 0) {
                    EXPECT_EQ(e, m->faceLayerElements.at(static_cast<int>(f))[0]);
                } else if (touches) {
                    EXPECT_GE(e, static_cast<int>(oldElements + 4));
                } else {
                    EXPECT_LT(e, static_cast<int>(oldElements));
                }
            }
            EXPECT_EQ(m->wedgeElements.size(), 4u);
            EXPECT_EQ(m->tetElements.size(), oldElements + 24);
            EXPECT_EQ(m->nodeAreaX.size(), oldNodes + 8);
            EXPECT_EQ(m->nodeCount, static_cast<int>(oldNodes + 8));
        }
    }
}

// A face outside the adaptive boundaries whose three nodes all lie on them gets no element.
TEST_F(Adapt, FaceWithAllNodesOnTheLayersIsReported) {
    test::writeText("rezedi.pts", tetPts);
    test::writeText("rezedi.elmt", tetElmt);
    test::writeText("rezedi.bnd", tetBoundary(false, {1, 1, 2, 1}));
    auto m = readWith({0}, 2);
    const auto lists = adapt::ExtrudeLayers(*m, adapt::NodeNormals(*m), evenOffsets(*m, 2));
    EXPECT_EQ(countOf(log.text(), "Unexpected boundary matching: Code 080923a\n"), 2u);
    EXPECT_EQ(lists.added.size(), 6u); // 3 faces x 2 layers of wedges
}

// ---- The whole adaptation -----------------------------------------------------------------------

// Both plates of a slab adaptive: an interior node above a bottom node and below a top node is
// pushed up by L (D - d) / D and down by the same rule from the top, the two pushes added;
// boundary nodes stay. The log reports the mapping and the deformation.
TEST_F(Adapt, DeformationAddsThePushesOfBothPlates) {
    test::SlabSpec s;
    s.lx = s.ly = 2;
    s.nx = s.ny = 2;
    s.nz = 4;
    test::hexSlab(s).write(".");
    auto m = readWith({0, 1}, 2, 0.1);
    const auto before = m->nodes;
    ASSERT_TRUE(m->AdaptMesh());
    // The plates map onto each other (D = 1), the sides across the slab (D = 2).
    EXPECT_NE(log.text().find(std::string(starLine) +
                              "\nStarting Boundary Mapping for Adaptive Mesh...\n"
                              "Finished Boundary Mapping \nMaximum Adaptive Distance: 0.25\n\n"
                              "Starting Mesh Deformation...\nFinished Mesh Deformation\n" +
                              starLine + "\n\n"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(m->adaptLength, 0.1);
    for (std::size_t n = 0; n < before.size(); ++n) {
        const bool interior = m->boundaryNodes.count(static_cast<int>(n)) == 0;
        if (!interior) {
            EXPECT_EQ(m->nodes[n], before[n]) << "boundary node " << n;
            continue;
        }
        const double z = before[n][2];
        const double up = 0.1 * (1 - z); // from the bottom node at distance z
        const double down = 0.1 * z;     // from the top node at distance 1 - z
        EXPECT_EQ(m->nodes[n][0], before[n][0]);
        EXPECT_EQ(m->nodes[n][1], before[n][1]);
        EXPECT_NEAR(m->nodes[n][2], z + up - down, 1e-15) << "interior node " << n;
    }
}

// The layer length is capped at a quarter of the smallest mapping distance.
TEST_F(Adapt, LengthCapFromTheMappingDistance) {
    for (double height : {2e-4, 1.0}) {
        SCOPED_TRACE(height);
        test::ScopedWorkDir own;
        test::SlabSpec s;
        s.lx = s.ly = s.lz = height;
        s.nx = s.ny = s.nz = 4;
        s.patchBoundary = 4;
        s.patch = {1, 3, 1, 3};
        test::tetSlab(s).write(".");
        log.clear();
        auto m = readWith({3}, 4, 1e-4);
        ASSERT_TRUE(m->AdaptMesh());
        const std::string reported = height < 1 ? "5e-05" : "0.25";
        EXPECT_NE(log.text().find("Maximum Adaptive Distance: " + reported + "\n"),
                  std::string::npos);
        EXPECT_EQ(m->adaptLength, height < 1 ? 0.25 * height : 1e-4);
    }
}

// Settings that do not fit the mesh stop the adaptation before anything changes.
TEST_F(Adapt, SettingsThatDoNotFitTheMeshStop) {
    struct Case {
        const char* name;
        std::vector<int> boundaries;
        int layers;
        double length;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no boundary", {}, 4, 0.1, "the AdaptMesh line names no boundary"},
        {"boundary without faces", {0, 6}, 4, 0.1, "boundary 7 has no faces in rezedi.bnd"},
        {"no layer", {0}, 0, 0.1, "the layer count 0 is below 1"},
        {"zero length", {0}, 4, 0.0, "is not positive"},
    };
    const test::MeshFiles files = test::tetSlab({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        files.write(".");
        log.clear();
        auto m = readWith(c.boundaries, c.layers, c.length);
        const auto nodes = m->nodes;
        const auto elements = m->elements;
        EXPECT_FALSE(m->AdaptMesh());
        EXPECT_NE(log.text().find("Adaptive Meshing stopped: "), std::string::npos);
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
        EXPECT_EQ(m->nodes, nodes);
        EXPECT_EQ(m->elements, elements);
        EXPECT_EQ(test::readFile("rezedi.pts"), files.ptsText());
        EXPECT_EQ(test::readFile("rezedi.elmt"), files.elmtText());
    }
}

// ---- Rewrite formats ----------------------------------------------------------------------------

TEST_F(Adapt, RewrittenLinesHaveTheirFixedLayout) {
    test::wedgeSlab({}).write(".");
    auto m = readWith({});
    ASSERT_GE(m->nodes.size(), 7u);
    m->nodes[6] = {0.001, -2, 30};
    ASSERT_TRUE(m->WriteLayeredMesh({}, {}, false));
    const auto pts = linesOf(test::readFile("rezedi.pts"));
    ASSERT_EQ(pts.size(), m->nodes.size());
    EXPECT_EQ(pts[6], "         7 -1    1.000000e-03    -2.000000e+00    3.000000e+01");
    EXPECT_EQ(pts[0], "         1 -1    0.000000e+00    0.000000e+00    0.000000e+00");
    const auto elmt = linesOf(test::readFile("rezedi.elmt"));
    ASSERT_EQ(elmt.size(), m->elements.size());
    // The first wedge of the slab, on nodes 1 2 5 and 10 11 14 of volume 1.
    std::string expected = "  1 1 706";
    for (std::size_t i = 0; i < 6; ++i) {
        expected += " " + std::to_string(m->elements[0][i] + 1);
    }
    EXPECT_EQ(elmt[0], expected);
    EXPECT_FALSE(std::filesystem::exists("rezedi.pts.tmp"));
    EXPECT_FALSE(std::filesystem::exists("rezedi.elmt.tmp"));
}

TEST_F(Adapt, MeshIsRewrittenOnlyOverCompleteCopiesOfTheFirstMesh) {
    struct Case {
        const char* name;
        std::function<void()> damage; // done to the copies after they were written
        std::string logHas;           // empty: the rewrite goes ahead
    };
    const std::vector<Case> cases = {
        {"both copies complete", [] {}, ""},
        {"a truncated element copy",
         [] {
             const std::string text = test::readFile("rezedi_orig.elmt");
             test::writeText("rezedi_orig.elmt", text.substr(0, text.size() / 2));
         },
         "rezedi.pts and rezedi.elmt are not rewritten (Adapt): rezedi_orig.elmt does not hold "
         "rezedi.elmt as read"},
        {"no node copy", [] { std::filesystem::remove("rezedi_orig.pts"); },
         "rezedi.pts and rezedi.elmt are not rewritten (Adapt): rezedi_orig.pts cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove("rezedi_orig.pts");
        std::filesystem::remove("rezedi_orig.elmt");
        test::wedgeSlab({}).write(".");
        // The live element file ends without a line feed; its copy ends every line with one.
        std::string elmt = test::readFile("rezedi.elmt");
        elmt.pop_back();
        test::writeText("rezedi.elmt", elmt);
        const std::string pts = test::readFile("rezedi.pts");
        adaptMesh = true;
        auto m = readWith({});
        ASSERT_TRUE(std::filesystem::exists("rezedi_orig.pts"));
        ASSERT_TRUE(std::filesystem::exists("rezedi_orig.elmt"));
        EXPECT_FALSE(m->readOrigNodes);
        c.damage();
        m->nodes[0] = {-1, -1, -1};
        log.clear();
        EXPECT_EQ(m->WriteLayeredMesh({}, {}, false), c.logHas.empty());
        if (c.logHas.empty()) {
            EXPECT_NE(test::readFile("rezedi.pts"), pts);
            // The next run starts from the copies, and may rewrite again.
            auto next = readWith({});
            EXPECT_TRUE(next->readOrigNodes && next->readOrigElements);
            EXPECT_EQ(next->nodes[0], (std::vector<double>{0, 0, 0}));
            EXPECT_TRUE(next->WriteLayeredMesh({}, {}, false)) << log.text();
        } else {
            EXPECT_NE(log.text().find(c.logHas), std::string::npos) << log.text();
            EXPECT_EQ(test::readFile("rezedi.pts"), pts);
            EXPECT_EQ(test::readFile("rezedi.elmt"), elmt);
        }
        EXPECT_FALSE(std::filesystem::exists("rezedi_orig.pts.tmp"));
        EXPECT_FALSE(std::filesystem::exists("rezedi_orig.elmt.tmp"));
    }
}

// ---- Rebuild operations -------------------------------------------------------------------------

TEST_F(Adapt, ElementsReReadFromTheRewrittenFile) {
    auto m = test::makeModel();
    m->nodes = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    m->volumeCurrentAxes = {};
    m->elements = {{9, 9, 9, 9, 0}};
    m->errorFlag = false;
    test::writeText("rezedi.elmt", "  1 1 706 1 2 3 4 5 6\n\n  2 1 303 1 2 3\n");
    m->fillElementsAdapt();
    EXPECT_FALSE(m->errorFlag);
    ASSERT_EQ(m->elements.size(), 1u);
    EXPECT_EQ(m->elements[0], (std::vector<int>{0, 1, 2, 3, 4, 5, 0}));
    // The reference wedge: its shadows along x and y are unit squares, along z a half triangle.
    EXPECT_NEAR(m->elementAreaX[0], 2.0, 1e-15);
    EXPECT_NEAR(m->elementAreaY[0], 2.0, 1e-15);
    EXPECT_NEAR(m->elementAreaZ[0], 1.0, 1e-15);
    EXPECT_EQ(m->currentNodeSets.size(), 3u);
    for (const auto& set : m->currentNodeSets) {
        EXPECT_TRUE(set.empty());
    }
    EXPECT_GE(m->maxVolumeIndex, 2);
    EXPECT_EQ(m->nodeElements.at(5), (std::vector<std::pair<int, int>>{{0, 5}}));

    // A node number beyond the nodes or the smallest int (checked before it is made an
    // index), and then no file at all: each reported and flagged.
    for (const char* line : {"  1 1 504 1 2 3 9\n", "  1 1 504 1 2 3 -2147483648\n"}) {
        log.clear();
        m->errorFlag = false;
        test::writeText("rezedi.elmt", line);
        m->fillElementsAdapt();
        EXPECT_TRUE(m->errorFlag);
        EXPECT_TRUE(m->elements.empty());
        EXPECT_NE(log.text().find("Problem in rezedi.elmt line 1 (Adapt): a node number is not "
                                  "a node of the mesh"),
                  std::string::npos);
    }
    m->errorFlag = false;
    std::filesystem::remove("rezedi.elmt");
    m->fillElementsAdapt();
    EXPECT_TRUE(m->errorFlag);
    EXPECT_NE(log.text().find("Error opening rezedi.elmt (Adapt) -1\n"), std::string::npos);
    EXPECT_EQ(m->debyeElementTerm.size(), 0u);
    EXPECT_EQ(m->debyeNodeTerm.size(), 6u);
}

TEST_F(Adapt, RelinkLeavesAFaceWithoutElementAtMinusOne) {
    test::writeText("rezedi.pts", tetPts + "5 -1 1 1 1\n");
    test::writeText("rezedi.elmt", tetElmt);
    test::writeText("rezedi.bnd", "1 1 0 0 303 1 2 3\n2 1 0 0 303 2 3 5\n");
    auto m = readWith({});
    m->faceNormals[1] = {1, 0, 0};
    log.clear();
    m->RelinkBoundaryFaces();
    EXPECT_EQ(m->faceElement, (std::vector<int>{0, -1}));
    EXPECT_EQ(m->faceNormals[0], (Vec{0, 0, 1}));
    EXPECT_TRUE(m->faceNormals[1].empty());
    EXPECT_EQ(countOf(log.text(), "problem in boundary (code 230711a)\n"), 1u);
}

TEST_F(Adapt, RebuildUpdatesTheTypeListsInPlace) {
    test::SlabSpec s;
    s.nx = 2;
    s.ny = s.nz = 1;
    test::hexSlab(s).write(".");
    auto m = readWith({});
    const auto hexList = m->hexElements;
    const auto neighbours = m->nodeNeighbours.lists();
    const auto volumes = m->nodeVolumes;
    const auto areas = m->nodeAreaX;

    // Nothing changed, nothing added: every table as it was.
    m->RebuildTopology({}, {});
    EXPECT_EQ(m->hexElements, hexList);
    EXPECT_EQ(m->nodeNeighbours.lists(), neighbours);
    EXPECT_EQ(m->nodeVolumes, volumes);
    EXPECT_EQ(m->nodeAreaX, areas);

    // Two nodes and a tetrahedron on them beside hexahedron 1; hexahedron 1 listed as changed,
    // the tetrahedron twice as added.
    const std::size_t oldNodes = m->nodes.size();
    const Vec a = m->nodes[static_cast<std::size_t>(m->elements[1][1])];
    m->nodes.push_back({a[0] + 1, a[1], a[2]});
    m->nodes.push_back({a[0], a[1], a[2] - 1});
    m->elements.push_back({m->elements[1][1], m->elements[1][2], static_cast<int>(oldNodes),
                           static_cast<int>(oldNodes + 1), 0});
    m->elements.push_back({0, 1, 0}); // no element type
    m->RebuildTopology({1, 3}, {2, 2, 3});
    EXPECT_EQ(m->hexIndex.at(1), 1);
    EXPECT_EQ(m->hexElements.size(), 2u);
    EXPECT_EQ(m->tetIndex.at(2), 0);
    EXPECT_EQ(m->tetElements.size(), 1u);
    EXPECT_EQ(countOf(log.text(), "problem in element (code 061223a)\n"), 1u);
    EXPECT_NE(log.text().find("2 3 3\nproblem in element (code 061223b)\n"), std::string::npos);
    EXPECT_NEAR(m->elementVolumes[2], 1.0 / 6, 1e-15);
    ASSERT_EQ(m->nodeAreaX.size(), oldNodes + 2);
    EXPECT_TRUE(std::equal(areas.begin(), areas.end(), m->nodeAreaX.begin()));
    EXPECT_EQ(m->nodeCount, static_cast<int>(oldNodes + 2));
    // The area lists were not refilled before the rebuild: it gives the added elements theirs,
    // and a node only the tetrahedron holds takes the tetrahedron's area.
    ASSERT_EQ(m->elementAreaX.size(), m->elements.size());
    ASSERT_EQ(m->elementAreaZ.size(), m->elements.size());
    const std::vector<int> tet(m->elements[2].begin(), m->elements[2].end() - 1);
    EXPECT_DOUBLE_EQ(m->nodeAreaX[oldNodes], m->ElementArea(1, tet));
    EXPECT_DOUBLE_EQ(m->nodeAreaZ[oldNodes + 1], m->ElementArea(3, tet));
    EXPECT_NE(m->ElementArea(3, tet), 0.0);
    EXPECT_EQ(m->nodeMaterialNumbers.at(oldNodes), (std::unordered_set<int>{1}));
    EXPECT_EQ(m->nodeNeighbours.at(oldNodes).size(), 4u);
}
