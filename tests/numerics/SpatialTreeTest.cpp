#include "numerics/SpatialTree.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <set>

#include "TetBlock.h"
#include "numerics/TreeState.h"
#include "tests/harness/TestSupport.h"

using namespace kirvo;

namespace {

// Brute force: the first element, in index order, whose planes hold the point.
int bruteForce(double x, double y, double z) {
    for (int e = 0; e < static_cast<int>(elementFacePlanes.size()); ++e) {
        if (in_element_planes(x, y, z, e)) {
            return e;
        }
    }
    return -1;
}

void walk(const BaseTree& node, const std::function<void(const BaseTree&)>& visit) {
    visit(node);
    for (const auto& child : node.children) {
        if (child) {
            walk(*child, visit);
        }
    }
}

class TreeTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        treeMaxDepth = 6;
        elementTree.reset();
    }
    void TearDown() override {
        test::clearTree();
    }
    // Makes the root of the kind under test and fills and refines it, keeping the build data.
    void build() {
        if (GetParam()) {
            elementTree = std::make_unique<KdTree>();
        } else {
            elementTree = std::make_unique<OctTree>();
        }
        elementTree->fill_root();
        elementTree->refine();
    }
    bool kd() const { return GetParam(); }
};

std::string kindName(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "KdTree" : "OctTree";
}

} // namespace

TEST_P(TreeTest, FindsEveryCentroidAndMatchesBruteForce) {
    test::ScopedLogCapture log;
    const auto block = test::makeTetBlock(6, 0.1, 11);
    for (int t = 0; t < static_cast<int>(block.tets.size()); ++t) {
        ASSERT_GT(test::sixVolume(block, t), 0.0);
    }
    test::loadTreeInputs(block);
    build();

    for (int e = 0; e < static_cast<int>(block.tets.size()); ++e) {
        double c[3] = {0, 0, 0};
        for (int v : block.tets[static_cast<std::size_t>(e)]) {
            for (int a = 0; a < 3; ++a) {
                c[a] += block.nodes[static_cast<std::size_t>(v)][static_cast<std::size_t>(a)] / 4;
            }
        }
        EXPECT_EQ(find_element(elementTree.get(), c[0], c[1], c[2]), e);
    }

    std::mt19937_64 gen(3);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    int found = 0;
    for (int s = 0; s < 3000; ++s) {
        const double x = u(gen), y = u(gen), z = u(gen);
        const int r = find_element(elementTree.get(), x, y, z);
        EXPECT_EQ(r, bruteForce(x, y, z)) << x << " " << y << " " << z;
        found += r >= 0;
    }
    EXPECT_EQ(found, 3000); // the block fills its box

    // Outside the box nothing is searched; on its surface the point is found.
    EXPECT_EQ(find_element(elementTree.get(), 1.0 + 1e-12, 0.5, 0.5), -1);
    EXPECT_EQ(find_element(elementTree.get(), 0.5, -1e-12, 0.5), -1);
    EXPECT_EQ(find_element(elementTree.get(), 0.5, 0.5, 7.0), -1);
    EXPECT_GE(find_element(elementTree.get(), 0.0, 0.5, 0.5), 0);
    EXPECT_GE(find_element(elementTree.get(), 1.0, 1.0, 1.0), 0);
    EXPECT_EQ(find_element(nullptr, 0.5, 0.5, 0.5), -1);
    EXPECT_EQ(log.text().find("COULD NOT"), std::string::npos);
    EXPECT_EQ(log.text().find("ERROR"), std::string::npos);
}

// The cell index answers where a leaf list misses; its answer must be the climb's on a graded
// block with a hole (points in the box and in no element), at random points, at the mesh
// nodes and at face centres (points held by several elements).
TEST_P(TreeTest, CellIndexGivesTheClimbsAnswer) {
    test::ScopedLogCapture log;
    auto block = test::makeTetBlock(10, 0.1, 17);
    // Graded towards x = 0 and z = 1: cells from 1e-3 to 0.27 of the box.
    for (auto& n : block.nodes) {
        n[0] = n[0] * n[0] * n[0];
        n[2] = 1.0 - (1.0 - n[2]) * (1.0 - n[2]);
    }
    // A hole around the middle.
    std::vector<std::array<int, 4>> kept;
    for (const auto& t : block.tets) {
        double c[3] = {0, 0, 0};
        for (int v : t) {
            for (int a = 0; a < 3; ++a) {
                c[a] += block.nodes[static_cast<std::size_t>(v)][static_cast<std::size_t>(a)] / 4;
            }
        }
        const double r2 = (c[0] - 0.3) * (c[0] - 0.3) + (c[1] - 0.5) * (c[1] - 0.5) +
                          (c[2] - 0.6) * (c[2] - 0.6);
        if (r2 > 0.04) {
            kept.push_back(t);
        }
    }
    block.tets = kept;
    test::loadTreeInputs(block);
    build();
    ASSERT_NE(elementTree->cellIndex, nullptr);

    std::vector<std::array<double, 3>> points = block.nodes;
    for (const auto& t : block.tets) {
        for (int m = 0; m < 4; ++m) {
            std::array<double, 3> c{0, 0, 0};
            for (int v = 0; v < 4; ++v) {
                if (v != m) {
                    for (std::size_t a = 0; a < 3; ++a) {
                        c[a] += block.nodes[static_cast<std::size_t>(t[static_cast<std::size_t>(v)])][a] / 3;
                    }
                }
            }
            points.push_back(c);
        }
    }
    std::mt19937_64 gen(5);
    std::uniform_real_distribution<double> u(-0.05, 1.05);
    for (int s = 0; s < 4000; ++s) {
        points.push_back({u(gen), u(gen), u(gen)});
    }
    int leafMisses = 0, holes = 0;
    for (const auto& p : points) {
        const int climb = find_element_by_climbing(elementTree.get(), p[0], p[1], p[2]);
        ASSERT_EQ(find_element(elementTree.get(), p[0], p[1], p[2]), climb)
            << p[0] << " " << p[1] << " " << p[2];
        if (in_mesh_box(p[0], p[1], p[2])) {
            leafMisses += descend_to_leaf(elementTree.get(), p[0], p[1], p[2])->search_leaf(p[0], p[1], p[2]) < 0;
            holes += climb < 0;
        }
    }
    // Both paths of the index were taken: misses it settled, and points of the hole.
    EXPECT_GT(leafMisses, 100);
    EXPECT_GT(holes, 10);
}

TEST_P(TreeTest, NodesListExactlyTheElementsWithANodeInTheirBox) {
    const auto block = test::makeTetBlock(4, 0.12, 5);
    test::loadTreeInputs(block);
    build();
    int nodes = 0;
    int maxDepth = 0;
    walk(*elementTree, [&](const BaseTree& node) {
        ++nodes;
        maxDepth = std::max(maxDepth, node.depth);
        std::set<int> want;
        for (std::size_t e = 0; e < elementNodePoints.size(); ++e) {
            for (const auto& p : elementNodePoints[e]) {
                if (node.box[0] <= p[0] && p[0] <= node.box[1] && node.box[2] <= p[1] &&
                    p[1] <= node.box[3] && node.box[4] <= p[2] && p[2] <= node.box[5]) {
                    want.insert(static_cast<int>(e));
                }
            }
        }
        const std::set<int> got(node.elementIds.begin(), node.elementIds.end());
        EXPECT_EQ(got.size(), node.elementIds.size()) << "duplicates at depth " << node.depth;
        EXPECT_EQ(got, want) << "depth " << node.depth;
        // A node is split unless it is small enough or deep enough; then it has no children.
        const bool small = node.elementIds.size() <= treeLeafSize ||
                           static_cast<unsigned>(node.depth) >= treeMaxDepth;
        EXPECT_EQ(node.leaf, small);
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            if (node.children[i]) {
                EXPECT_EQ(node.children[i]->parent, &node);
                EXPECT_EQ(node.children[i]->depth, node.depth + 1);
                EXPECT_EQ(node.children[i]->box, node.divide(static_cast<int>(i + 1)));
            }
        }
        if (kd()) {
            EXPECT_EQ(node.axis, (node.depth - 1) % 3 + 1);
        }
    });
    EXPECT_EQ(maxDepth, 6);
    EXPECT_EQ(nodes, kd() ? kdTreeNodesMade : octreeNodesMade);
    elementTree.reset();
    EXPECT_EQ(kdTreeNodesMade, 0);
    EXPECT_EQ(octreeNodesMade, 0);
}

TEST_P(TreeTest, DepthLimitTwoSplitsTheRootOnce) {
    const auto block = test::makeTetBlock(3, 0.0, 1);
    test::loadTreeInputs(block);
    treeMaxDepth = 2;
    build();
    EXPECT_FALSE(elementTree->leaf);
    int children = 0;
    for (const auto& child : elementTree->children) {
        ASSERT_TRUE(child);
        ++children;
        EXPECT_TRUE(child->leaf);
        EXPECT_GT(child->elementIds.size(), 1u);
        for (const auto& grandchild : child->children) {
            EXPECT_FALSE(grandchild);
        }
    }
    EXPECT_EQ(children, kd() ? 2 : 8);
    // Queries still work through the climb.
    EXPECT_EQ(find_element(elementTree.get(), 0.05, 0.5, 0.95), bruteForce(0.05, 0.5, 0.95));
}

TEST_P(TreeTest, BuildReportsAndReleasesItsData) {
    test::ScopedLogCapture log;
    const auto block = test::makeTetBlock(5, 0.1, 2);
    test::loadTreeInputs(block);
    build_element_tree(kd());
    const std::string text = log.text();
    EXPECT_NE(text.find("Main Branch Size: " + std::to_string(4 * block.tets.size()) + "\n"),
              std::string::npos)
        << text;
    const std::string made = kd() ? "kd_make " + std::to_string(kdTreeNodesMade) + "\n"
                                  : "oct_make " + std::to_string(octreeNodesMade) + "\n";
    EXPECT_NE(text.find(made), std::string::npos) << text;
    EXPECT_NE(text.find("Final Tolerance Check (Target is 100%):\nReference Time with n^2 "
                        "search: "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n100%\n"), std::string::npos) << text;
    EXPECT_TRUE(elementNodePoints.empty());
    EXPECT_TRUE(elementPointRecords.empty());
    EXPECT_EQ(elementFacePlanes.size(), block.tets.size());
    // The queries need only the planes.
    EXPECT_EQ(find_element(elementTree.get(), 0.3, 0.6, 0.2), bruteForce(0.3, 0.6, 0.2));

    log.clear();
    const double t = tree_search_check(false);
    EXPECT_GE(t, 0.0);
    EXPECT_EQ(log.text().rfind("Min Size 1 Search Time: ", 0), 0u) << log.text();
}

TEST_P(TreeTest, SelfCheckSamplesInsideTheBox) {
    // A tree that has lost its element lists answers -1 everywhere; the check must see that,
    // which it can only do when its sample points fall inside the mesh.
    test::ScopedLogCapture log;
    const auto block = test::makeTetBlock(3, 0.0, 1, 1000.0);
    test::loadTreeInputs(block);
    build();
    EXPECT_EQ(tree_search_check(true), 0.0);
    walk(*elementTree,
         [](const BaseTree& node) { const_cast<BaseTree&>(node).elementIds.clear(); });
    elementTree->cellIndex.reset(); // lost with the lists
    EXPECT_EQ(tree_search_check(true), 1.0);
    EXPECT_NE(log.text().find("\n0%\n"), std::string::npos) << log.text();
}

INSTANTIATE_TEST_SUITE_P(BothKinds, TreeTest, ::testing::Values(false, true), kindName);

// A large element crossing a child box that holds none of its nodes is found by the climb.
TEST(SpatialTree, ClimbFindsAnElementWithoutNodesInTheLeaf) {
    meshBox = {0, 1, 0, 1, 0, 1};
    treeBox = meshBox;
    treeMaxDepth = 6;
    treeLeafSize = 1;
    elementNodePoints = {{{0, 0, 0}, {1, 0.2, 0}, {0.2, 1, 0}, {0, 0, 1}},
                         {{0.9, 0.9, 0.05}, {0.95, 0.9, 0.05}, {0.9, 0.95, 0.05}, {0.9, 0.9, 0.1}}};
    // Planes from the nodes: for each face, the normal turned away from the fourth node.
    elementFacePlanes.assign(2, {});
    for (std::size_t e = 0; e < 2; ++e) {
        const auto& p = elementNodePoints[e];
        for (int m = 0; m < 4; ++m) {
            std::array<double, 3> f[3];
            int s = 0;
            for (int v = 0; v < 4; ++v) {
                if (v != m) {
                    f[s++] = p[static_cast<std::size_t>(v)];
                }
            }
            Vec n = CrossComponents(f[1][0] - f[0][0], f[1][1] - f[0][1], f[1][2] - f[0][2],
                                    f[2][0] - f[0][0], f[2][1] - f[0][1], f[2][2] - f[0][2]);
            const auto& o = p[static_cast<std::size_t>(m)];
            if (n[0] * (o[0] - f[0][0]) + n[1] * (o[1] - f[0][1]) + n[2] * (o[2] - f[0][2]) > 0) {
                n = VecScale(n, -1.0);
            }
            elementFacePlanes[e].push_back({n[0], n[1], n[2], f[0][0], f[0][1], f[0][2]});
        }
    }
    elementTree = std::make_unique<OctTree>();
    elementTree->fill_root();
    elementTree->refine();
    // Octant 4 (x and y upper, z lower) holds only the small element's nodes.
    const BaseTree* octant4 = elementTree->children[3].get();
    ASSERT_NE(octant4, nullptr);
    EXPECT_EQ(octant4->elementIds, std::vector<int>{1});
    EXPECT_EQ(descend_to_leaf(elementTree.get(), 0.55, 0.55, 0.05), octant4);
    EXPECT_TRUE(in_element_planes(0.55, 0.55, 0.05, 0));
    EXPECT_EQ(find_element(elementTree.get(), 0.55, 0.55, 0.05), 0);
    EXPECT_EQ(find_element(elementTree.get(), 0.91, 0.91, 0.06), 1);
    // In the box but in neither element.
    EXPECT_EQ(find_element(elementTree.get(), 0.9, 0.9, 0.9), -1);
    // in_element_planes: a point on a face is inside; an unknown element holds nothing.
    EXPECT_TRUE(in_element_planes(0.5, 0.5, 0.0, 0));
    EXPECT_FALSE(in_element_planes(0.5, 0.5, 0.0, 2));
    EXPECT_EQ(BaseTree::in_element(elementTree.get(), 0.55, 0.55, 0.05, 0), true);
    test::clearTree();
}

TEST(SpatialTree, ChildSelectionAndBoxes) {
    test::ScopedLogCapture log;
    OctTree oct;
    oct.box = {0, 2, 0, 4, 0, 8};
    oct.compute_centre();
    // A coordinate on a centre plane goes to the lower half.
    EXPECT_EQ(oct.which_oct_node(1, 1, 1), 1);
    EXPECT_EQ(oct.which_oct_node(1, 3, 1), 3);
    EXPECT_EQ(oct.which_oct_node(1, 1, 5), 5);
    EXPECT_EQ(oct.which_oct_node(1, 3, 5), 7);
    EXPECT_EQ(oct.which_oct_node(1.5, 2, 4), 2);
    EXPECT_EQ(oct.which_oct_node(2, 4, 8), 8);
    EXPECT_EQ(oct.which_oct_node(0, 0, 0), 1);
    const TreeBox octants[8] = {{0, 1, 0, 2, 0, 4}, {1, 2, 0, 2, 0, 4}, {0, 1, 2, 4, 0, 4},
                                {1, 2, 2, 4, 0, 4}, {0, 1, 0, 2, 4, 8}, {1, 2, 0, 2, 4, 8},
                                {0, 1, 2, 4, 4, 8}, {1, 2, 2, 4, 4, 8}};
    for (int i = 1; i <= 8; ++i) {
        EXPECT_EQ(oct.divide_oct_wise(i), octants[i - 1]) << i;
    }
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(oct.divide_oct_wise(9), octants[0]);
    EXPECT_EQ(log.text(), "i has wrong value in divide_oct_wise, using i = 0\n");
    log.clear();
    EXPECT_EQ(oct.which_oct_node(2.5, 1, 1), 1);
    EXPECT_EQ(log.text(), "COULD NOT FIND PROPER MAPPING TO SUBOCTANT, RETURNING SUBOCTANT1\n"
                          "2.5 1 1\n");
    log.clear();

    KdTree kdRoot;
    kdRoot.box = {0, 2, 0, 4, 0, 8};
    kdRoot.compute_centre();
    EXPECT_EQ(kdRoot.axis, 1);
    EXPECT_EQ(kdRoot.which_kdtree_node(1, 3, 7), 1);
    EXPECT_EQ(kdRoot.which_kdtree_node(1.01, 0, 0), 2);
    EXPECT_EQ(kdRoot.divide_kdtree_wise(1), (TreeBox{0, 1, 0, 4, 0, 8}));
    EXPECT_EQ(kdRoot.divide_kdtree_wise(2), (TreeBox{1, 2, 0, 4, 0, 8}));
    KdTree second(kdRoot.divide_kdtree_wise(2), {0}, &kdRoot);
    KdTree third(second.divide_kdtree_wise(1), {0}, &second);
    KdTree fourth(third.divide_kdtree_wise(2), {0}, &third);
    EXPECT_EQ(second.axis, 2);
    EXPECT_EQ(third.axis, 3);
    EXPECT_EQ(fourth.axis, 1);
    EXPECT_EQ(fourth.depth, 4);
    EXPECT_EQ(second.divide_kdtree_wise(1), (TreeBox{1, 2, 0, 2, 0, 8}));
    EXPECT_EQ(third.divide_kdtree_wise(2), (TreeBox{1, 2, 0, 2, 4, 8}));
    EXPECT_EQ(third.which_kdtree_node(0, 0, 4), 1);
    EXPECT_EQ(log.text(), "");

    EXPECT_EQ(kdRoot.divide_kdtree_wise(3), (TreeBox{0, 1, 0, 4, 0, 8}));
    EXPECT_EQ(kdRoot.which_kdtree_node(3, 0, 0), 1);
    kdRoot.axis = 4;
    EXPECT_EQ(kdRoot.divide_kdtree_wise(2), (TreeBox{0, 1, 0, 4, 0, 8}));
    EXPECT_EQ(kdRoot.which_kdtree_node(1, 1, 1), 1);
    KdTree badParentChild(kdRoot.box, {0}, &kdRoot);
    EXPECT_EQ(badParentChild.axis, 1);
    KdTree orphan(kdRoot.box, {0}, nullptr);
    EXPECT_EQ(orphan.axis, 1);
    EXPECT_EQ(log.text(), "wrong selection in divide_kdtree_wise, using axis=1, i=1\n"
                          "could not find child node in which_kdtree_node\n"
                          "axis has wrong value in divide_kdtree_wise, using axis=1, i=1\n"
                          "COULD NOT FIND PROPER MAPPING TO SUB-KDTREE\n"
                          "Problem in rotating axis in kdTree\n"
                          "Rotated axis without assigning in kdTree\n");
}

TEST(SpatialTree, LiveNodeCounts) {
    const long oct0 = octreeNodesMade, kd0 = kdTreeNodesMade;
    {
        OctTree a;
        KdTree b;
        KdTree c(b.box, {}, &b);
        EXPECT_EQ(octreeNodesMade, oct0 + 1);
        EXPECT_EQ(kdTreeNodesMade, kd0 + 2);
    }
    EXPECT_EQ(octreeNodesMade, oct0);
    EXPECT_EQ(kdTreeNodesMade, kd0);
}

TEST(SpatialTree, CrossComponents) {
    const Vec n = CrossComponents(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(n, (Vec{2 * 6 - 3 * 5, 3 * 4 - 1 * 6, 1 * 5 - 2 * 4}));
    EXPECT_EQ(n, VecCross({1, 2, 3}, {4, 5, 6}));
}
