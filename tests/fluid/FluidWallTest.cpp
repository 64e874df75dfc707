// "Normal" velocity walls on hexahedra and wedges: the wall velocity is the tangential part of
// the wall element's mean velocity with the mean's length kept, zero for a mean straight into
// the wall; a quadrilateral face is matched through its nodes 0, 1 and 3.
#include "tests/fluid/FluidDecks.h"

#include <algorithm>
#include <cmath>

using namespace kirvo;
using test::FluidDeck;
using test::FluidRun;

namespace {

std::string wallDeck() {
    FluidDeck deck;
    deck.extra = "1 Velocity Boundary X 1 = Normal\n";
    return deck.text();
}

struct WallCase {
    const char* name;
    test::MeshFiles (*make)(const test::SlabSpec&);
    std::array<double, 3> velocity;
    std::array<double, 3> expected;
};

class FluidWalls : public ::testing::TestWithParam<WallCase> {};

TEST_P(FluidWalls, WallVelocityIsTheTangentialMeanWithItsLength) {
    const auto& param = GetParam();
    test::SlabSpec s;
    s.nx = s.ny = s.nz = 2;
    FluidRun run(param.make(s), wallDeck());
    ASSERT_TRUE(run.setupOk);
    femFluid& f = *run.fluid;
    ASSERT_FALSE(f.wallNodes[0].empty());
    for (std::size_t a = 0; a < 3; ++a) {
        f.velocity[0][a].assign(static_cast<std::size_t>(run.nodeCount()), param.velocity[a]);
    }
    f.WallVelocity();
    for (int node : f.wallNodes[0]) {
        EXPECT_NEAR(std::abs(run.x(node, 2)), 0.0, 1e-12) << "wall node off the plate " << node;
        const auto& nu = f.wallNormal[0][static_cast<std::size_t>(node)];
        ASSERT_EQ(nu.size(), 3u);
        EXPECT_NEAR(std::abs(nu[2]), 1.0, 1e-12);
        for (std::size_t a = 0; a < 3; ++a) {
            EXPECT_NEAR(f.wallVelocity[0][a][static_cast<std::size_t>(node)], param.expected[a],
                        1e-12)
                << "node " << node << " axis " << a;
        }
    }
    // Nodes off the wall carry no wall velocity.
    for (int node = 0; node < run.nodeCount(); ++node) {
        if (!f.wallNodes[0].contains(node)) {
            EXPECT_EQ(f.wallVelocity[0][0][static_cast<std::size_t>(node)], 0.0);
        }
    }
}

const double r = 3.0 / std::sqrt(5.0);
INSTANTIATE_TEST_SUITE_P(
    Meshes, FluidWalls,
    ::testing::Values(WallCase{"hex_tangential", test::hexSlab, {3, 0, 4}, {5, 0, 0}},
                      WallCase{"hex_into_wall", test::hexSlab, {0, 0, -2}, {0, 0, 0}},
                      WallCase{"hex_oblique", test::hexSlab, {1, 2, 2}, {r, 2 * r, 0}},
                      WallCase{"wedge_tangential", test::wedgeSlab, {3, 0, 4}, {5, 0, 0}},
                      WallCase{"wedge_into_wall", test::wedgeSlab, {0, 0, 2}, {0, 0, 0}},
                      WallCase{"wedge_oblique", test::wedgeSlab, {1, 2, -2}, {r, 2 * r, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// v = (x, 0, 1/2): the mean over the wall element's eight nodes is (x_c, 0, 1/2), x_c its
// centre, so the wall velocity is sqrt(x_c^2 + 1/4) along +x.
TEST(FluidWallFaces, MeanIsTakenOverTheWallElement) {
    test::SlabSpec s;
    s.nx = s.ny = s.nz = 2;
    FluidRun run(test::hexSlab(s), wallDeck());
    ASSERT_TRUE(run.setupOk);
    femFluid& f = *run.fluid;
    const auto n = static_cast<std::size_t>(run.nodeCount());
    for (std::size_t i = 0; i < n; ++i) {
        f.velocity[0][0][i] = run.x(static_cast<int>(i), 0);
        f.velocity[0][1][i] = 0.0;
        f.velocity[0][2][i] = 0.5;
    }
    f.WallVelocity();
    for (int node : f.wallNodes[0]) {
        const auto& element = f.wallElementNodes[0][static_cast<std::size_t>(node)];
        ASSERT_EQ(element.size(), 8u);
        EXPECT_NE(std::find(element.begin(), element.end(), node), element.end());
        const double xc = (run.x(element[0], 0) + run.x(element[1], 0) + run.x(element[2], 0) +
                           run.x(element[3], 0)) /
                          4.0;
        EXPECT_NEAR(f.wallVelocity[0][0][static_cast<std::size_t>(node)], std::sqrt(xc * xc + 0.25),
                    1e-12)
            << node;
        EXPECT_NEAR(f.wallVelocity[0][2][static_cast<std::size_t>(node)], 0.0, 1e-12) << node;
    }
}

// The mesh keeps its faces as triangles, so the quadrilateral is made here: its nodes 0, 1 and
// 3 are a wall triangle of the node, its node 2 lies elsewhere.
TEST(FluidWallFaces, QuadrilateralFaceIsMatchedThroughNodes013) {
    test::SlabSpec s;
    s.nx = s.ny = s.nz = 2;
    FluidRun run(test::hexSlab(s), wallDeck());
    ASSERT_TRUE(run.setupOk);
    femFluid& f = *run.fluid;
    femRezedi& m = *run.model;
    const int node = *f.wallNodes[0].begin();
    const auto& faces = m.nodeBoundaryFaces.at(node);
    std::vector<int> triangle;
    for (const auto& pair : faces) {
        const auto& face = m.boundaryFaces[static_cast<std::size_t>(pair.first)];
        if (face.back() == 0) {
            triangle.assign(face.begin(), face.begin() + 3);
            break;
        }
    }
    ASSERT_EQ(triangle.size(), 3u);
    int far = 0;
    for (int n = 0; n < run.nodeCount(); ++n) {
        if (run.x(n, 2) > 0.99) {
            far = n;
        }
    }
    const auto quadFace = [&](std::vector<int> nodes) {
        nodes.push_back(0);
        m.boundaryFaces.push_back(nodes);
        m.nodeBoundaryFaces[node] = {{static_cast<int>(m.boundaryFaces.size()) - 1, 0}};
        f.wallElementNodes[0][static_cast<std::size_t>(node)].clear();
        f.wallNormal[0][static_cast<std::size_t>(node)].clear();
        return f.BoundaryMetrics(0, node);
    };
    EXPECT_TRUE(quadFace({triangle[0], triangle[1], far, triangle[2]}));
    EXPECT_FALSE(f.wallElementNodes[0][static_cast<std::size_t>(node)].empty());
    EXPECT_NEAR(std::abs(f.wallNormal[0][static_cast<std::size_t>(node)].at(2)), 1.0, 1e-12);
    run.log.clear();
    EXPECT_FALSE(quadFace({triangle[0], far, triangle[1], triangle[2]}));
    EXPECT_NE(run.log.text().find("problem in boundary (code 22123b)"), std::string::npos);
    m.nodeBoundaryFaces.erase(node);
    EXPECT_FALSE(f.BoundaryMetrics(0, node));
    EXPECT_NE(run.log.text().find("problem in boundary (code 22123a)"), std::string::npos);
}

TEST(FluidWallFaces, WithoutNormalWallsNothingIsSetUp) {
    test::SlabSpec s;
    FluidRun run(test::hexSlab(s), FluidDeck{}.text());
    ASSERT_TRUE(run.setupOk);
    run.fluid->WallVelocity();
    EXPECT_TRUE(run.fluid->wallNodes.empty());
    EXPECT_TRUE(run.fluid->wallVelocity.empty());
}

} // namespace
