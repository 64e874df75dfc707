// Element faces, centroids and projected areas.
#include <array>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <set>

#include "ModelFixture.h"
#include "mesh/MeshSupport.h"
#include "numerics/VectorOps.h"

using namespace kirvo;

namespace {

struct Reference {
    const char* name;
    std::vector<std::vector<double>> nodes;
    std::size_t faceCount;
};

const Reference references[] = {
    {"tetrahedron", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 4},
    {"wedge", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, 8},
    {"hexahedron",
     {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
     12},
};

std::vector<int> firstNodes(std::size_t n, int offset = 0) {
    std::vector<int> v;
    for (std::size_t i = 0; i < n; ++i) {
        v.push_back(static_cast<int>(i) + offset);
    }
    return v;
}

} // namespace

TEST(ElementGeometry, FacesCloseTheSurfaceAndPointInwards) {
    for (const Reference& ref : references) {
        SCOPED_TRACE(ref.name);
        auto m = test::makeModel();
        // Shift the node numbers so that the faces are seen to use global indices.
        m->nodes = {{9, 9, 9}, {9, 9, 9}};
        m->nodes.insert(m->nodes.end(), ref.nodes.begin(), ref.nodes.end());
        const auto list = firstNodes(ref.nodes.size(), 2);
        const auto faces = m->ElementFaces(list);
        ASSERT_EQ(faces.size(), ref.faceCount);
        EXPECT_EQ(faces[0], (std::vector<int>{2, 3, 4}));
        Vec centroid = {0, 0, 0};
        for (const auto& p : ref.nodes) {
            centroid = VecAdd(centroid, VecScale(p, 1.0 / static_cast<double>(ref.nodes.size())));
        }
        // Each triangle's normal points into the element, and the area vectors of a closed
        // surface sum to zero.
        Vec total = {0, 0, 0};
        double area = 0.0;
        std::map<std::pair<int, int>, int> edges;
        for (const auto& f : faces) {
            ASSERT_EQ(f.size(), 3u);
            const Vec& p0 = m->nodes[static_cast<std::size_t>(f[0])];
            const Vec& p1 = m->nodes[static_cast<std::size_t>(f[1])];
            const Vec& p2 = m->nodes[static_cast<std::size_t>(f[2])];
            const Vec n = VecCross(VecSub(p1, p0), VecSub(p2, p0));
            EXPECT_GT(VecDot(n, VecSub(centroid, p0)), 0.0) << f[0] << " " << f[1] << " " << f[2];
            total = VecAdd(total, n);
            area += TriangleArea(p0, p1, p2);
            // Each directed edge of a closed, consistently oriented surface appears once.
            for (int s = 0; s < 3; ++s) {
                ++edges[{f[static_cast<std::size_t>(s)], f[static_cast<std::size_t>((s + 1) % 3)]}];
            }
        }
        EXPECT_NEAR(VecNormSquared(total), 0.0, 1e-28);
        for (const auto& [edge, count] : edges) {
            EXPECT_EQ(count, 1) << edge.first << "-" << edge.second;
            EXPECT_EQ(edges.count({edge.second, edge.first}), 1u);
        }
        const double areas[] = {1.5 + std::sqrt(3.0) / 2, 3 + std::sqrt(2.0), 6.0};
        EXPECT_NEAR(area, areas[&ref - references], 1e-14);
    }
}

TEST(ElementGeometry, ProjectedAreas) {
    auto m = test::makeModel();
    m->nodes = references[2].nodes;
    const auto cube = firstNodes(8);
    for (int axis = 1; axis <= 3; ++axis) {
        EXPECT_NEAR(m->ElementArea(axis, cube), 2.0, 1e-15) << axis;
    }
    m->nodes = references[0].nodes;
    const auto tet = firstNodes(4);
    for (int axis = 1; axis <= 3; ++axis) {
        EXPECT_NEAR(m->ElementArea(axis, tet), 1.0, 1e-15) << axis;
    }
    // Any axis other than 2 or 3 is x.
    EXPECT_EQ(m->ElementArea(0, tet), m->ElementArea(1, tet));

    m->nodes = references[1].nodes;
    const std::vector<int> wedge = {0, 1, 2, 3, 4, 5, 5, 5};
    EXPECT_NEAR(m->ElementArea(3, wedge), 1.0, 1e-15);
    EXPECT_NEAR(m->ElementArea(1, wedge), 2.0, 1e-15);
    EXPECT_NEAR(m->ElementArea(2, wedge), 2.0, 1e-15);
    // A bare six-node list is taken as the padded wedge.
    for (int axis = 1; axis <= 3; ++axis) {
        EXPECT_EQ(m->ElementArea(axis, firstNodes(6)), m->ElementArea(axis, wedge));
    }

    // A tetrahedron rotated off the axes: twice its shadow, which is a triangle for z.
    m->nodes = {{0, 0, 0}, {2, 0, 0.3}, {0, 3, -0.4}, {0.5, 0.5, 1}};
    EXPECT_NEAR(m->ElementArea(3, tet), 2 * 3.0, 1e-14);
}

// The reader's one-pass areas must carry the bits of the three single-axis calls, on shapes
// off the axes, with collapsed and zero-area triangles, for every list length it is given.
TEST(ElementGeometry, AllAxesAtOnceMatchSingleAxisBits) {
    auto m = test::makeModel();
    m->nodes = {{0, 0, 0},         {1.1, 0.05, -0.02}, {1.03, 0.97, 0.1}, {-0.04, 1.2, 0.01},
                {0.02, -0.1, 0.9}, {1.3, 0.1, 1.05},   {0.9, 1.1, 1.2},   {0.1, 0.8, 1.3},
                {1e-9, 3e-9, 2e-9}};
    const std::vector<std::vector<int>> lists = {
        {0, 1, 2, 3, 4, 5, 6, 7},    // distorted hexahedron
        {0, 1, 2, 3, 4, 5, 5, 5},    // padded wedge
        {0, 1, 3, 4, 5, 7},          // bare wedge
        {0, 2, 5, 7},                // tetrahedron
        {0, 1, 2, 3, 0, 1, 2, 3},    // flat hexahedron: collapsed triangles
        {0, 8, 0, 8},                // tetrahedron of zero volume
        {0, 1, 2, 3, 4, 5, 6, 7, 0}, // no tabled length: reported, three times
    };
    test::ScopedLogCapture log;
    for (const auto& list : lists) {
        const std::array<double, 3> all = meshdetail::elementAreas(*m, list);
        for (int axis = 1; axis <= 3; ++axis) {
            const double one = m->ElementArea(axis, list);
            EXPECT_EQ(std::memcmp(&all[static_cast<std::size_t>(axis - 1)], &one, sizeof one), 0)
                << list.size() << " nodes, axis " << axis << ": " << all[axis - 1] << " vs "
                << one;
        }
    }
    std::string expected;
    for (int i = 0; i < 6; ++i) {
        expected += "error in ElementArea: code 91p\n";
    }
    EXPECT_EQ(log.text(), expected);
}

TEST(ElementGeometry, UnknownLengthsAreReported) {
    test::ScopedLogCapture log;
    auto m = test::makeModel();
    m->nodes = references[2].nodes;
    EXPECT_EQ(m->ElementArea(1, firstNodes(5)), 1.0);
    EXPECT_TRUE(m->ElementFaces(firstNodes(5)).empty());
    EXPECT_EQ(log.text(), "error in ElementArea: code 91p\nerror in ElementArea: code 91p\n");
}

TEST(ElementGeometry, Centroids) {
    auto m = test::makeModel();
    m->nodes = references[2].nodes;
    m->elements = {{0, 1, 2, 3, 4, 5, 6, 7, 0}, {0, 1, 3, 4, 2}, {3}};
    EXPECT_EQ(m->ElementCentroid(0), (std::vector<double>{0.5, 0.5, 0.5}));
    EXPECT_EQ(m->ElementCentroid(1), (std::vector<double>{0.25, 0.25, 0.25}));
    EXPECT_EQ(m->ElementCentroid(2), (std::vector<double>{0, 0, 0}));
}
