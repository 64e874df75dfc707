// find_element (the cell index, with the tie rule by binary search) against the climb through
// the leaf and ancestor lists, which stays the reference: the same element, or the same -1,
// for every point, on tetrahedron, wedge and hexahedron meshes with moved nodes (warped faces)
// and a hole, at random points, at face centres, edge midpoints and nodes (points held by
// several elements), on the tree's splitting planes, and outside the mesh inside its box.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "TetBlock.h"
#include "numerics/SpatialTree.h"
#include "numerics/TreeState.h"
#include "tests/harness/TestSupport.h"

using namespace kirvo;

namespace {

using P3 = std::array<double, 3>;

struct Mesh {
    std::vector<P3> nodes;
    std::vector<std::vector<int>> elements;
    // Per element kind, the faces as corner positions; the plane goes through the first three.
    std::vector<std::vector<std::vector<int>>> faces;
    std::vector<std::vector<int>> edges; // corner pairs, per element
};

const std::vector<std::vector<int>> tetFaces = {{1, 2, 3}, {0, 3, 2}, {0, 1, 3}, {0, 2, 1}};
const std::vector<std::vector<int>> wedgeFaces = {
    {0, 2, 1}, {3, 4, 5}, {0, 1, 4, 3}, {1, 2, 5, 4}, {2, 0, 3, 5}};
const std::vector<std::vector<int>> hexFaces = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                                {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};

// n^3 cells over [0, 1]^3, interior nodes moved by up to jitter cell widths, cut into
// tetrahedra (six per cell), wedges (two per cell) or left as hexahedra; the cells whose centre
// lies within 0.2 of (0.45, 0.5, 0.55) are left out.
Mesh makeMesh(int corners, int n, double jitter, std::uint64_t seed) {
    Mesh m;
    const double h = 1.0 / n;
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(-jitter * h, jitter * h);
    const auto id = [n](int i, int j, int k) { return (k * (n + 1) + j) * (n + 1) + i; };
    for (int k = 0; k <= n; ++k) {
        for (int j = 0; j <= n; ++j) {
            for (int i = 0; i <= n; ++i) {
                P3 p = {i * h, j * h, k * h};
                if (i > 0 && i < n && j > 0 && j < n && k > 0 && k < n) {
                    for (double& c : p) {
                        c += u(gen);
                    }
                }
                m.nodes.push_back(p);
            }
        }
    }
    for (int k = 0; k < n; ++k) {
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                const double cx = (i + 0.5) * h - 0.45, cy = (j + 0.5) * h - 0.5,
                             cz = (k + 0.5) * h - 0.55;
                if (cx * cx + cy * cy + cz * cz < 0.04) {
                    continue;
                }
                const int c[8] = {id(i, j, k),         id(i + 1, j, k),     id(i + 1, j + 1, k),
                                  id(i, j + 1, k),     id(i, j, k + 1),     id(i + 1, j, k + 1),
                                  id(i + 1, j + 1, k + 1), id(i, j + 1, k + 1)};
                if (corners == 8) {
                    m.elements.push_back({c, c + 8});
                } else if (corners == 6) {
                    m.elements.push_back({c[0], c[1], c[2], c[4], c[5], c[6]});
                    m.elements.push_back({c[0], c[2], c[3], c[4], c[6], c[7]});
                } else {
                    // Six around the diagonal c0 - c6, conforming across cells.
                    const int path[6][2] = {{1, 2}, {2, 3}, {3, 7}, {7, 4}, {4, 5}, {5, 1}};
                    for (const auto& q : path) {
                        m.elements.push_back({c[0], c[q[0]], c[q[1]], c[6]});
                    }
                }
            }
        }
    }
    return m;
}

const std::vector<std::vector<int>>& facesOf(std::size_t corners) {
    return corners == 8 ? hexFaces : corners == 6 ? wedgeFaces : tetFaces;
}

P3 centroid(const Mesh& m, const std::vector<int>& element, const std::vector<int>& which) {
    P3 c{0, 0, 0};
    for (int w : which) {
        for (std::size_t a = 0; a < 3; ++a) {
            c[a] += m.nodes[static_cast<std::size_t>(element[static_cast<std::size_t>(w)])][a] /
                    static_cast<double>(which.size());
        }
    }
    return c;
}

// The tree inputs as the builder makes them: node points, and per face the plane through its
// first three corners, q at the middle one, the normal turned away from the element's centre.
void loadInputs(const Mesh& m, const TreeBox& box) {
    meshBox = box;
    treeBox = box;
    treeLeafSize = 1;
    elementNodePoints.assign(m.elements.size(), {});
    elementFacePlanes.assign(m.elements.size(), {});
    for (std::size_t e = 0; e < m.elements.size(); ++e) {
        const auto& el = m.elements[e];
        for (int v : el) {
            elementNodePoints[e].push_back(m.nodes[static_cast<std::size_t>(v)]);
        }
        std::vector<int> all(el.size());
        for (std::size_t k = 0; k < el.size(); ++k) {
            all[k] = static_cast<int>(k);
        }
        const P3 c = centroid(m, el, all);
        for (const auto& f : facesOf(el.size())) {
            const P3& A = m.nodes[static_cast<std::size_t>(el[static_cast<std::size_t>(f[0])])];
            const P3& B = m.nodes[static_cast<std::size_t>(el[static_cast<std::size_t>(f[1])])];
            const P3& C = m.nodes[static_cast<std::size_t>(el[static_cast<std::size_t>(f[2])])];
            Vec n = CrossComponents(A[0] - B[0], A[1] - B[1], A[2] - B[2], C[0] - B[0],
                                    C[1] - B[1], C[2] - B[2]);
            if (n[0] * (c[0] - B[0]) + n[1] * (c[1] - B[1]) + n[2] * (c[2] - B[2]) > 0) {
                n = VecScale(n, -1.0);
            }
            elementFacePlanes[e].push_back({n[0], n[1], n[2], B[0], B[1], B[2]});
        }
    }
}

// Random points over a box a little wider than the mesh, the nodes, every face centre and
// edge midpoint, and random points snapped to the planes x, y or z = 1/2 and 1/4.
std::vector<P3> probePoints(const Mesh& m, int randomCount, std::uint64_t seed) {
    std::vector<P3> points = m.nodes;
    for (const auto& el : m.elements) {
        for (const auto& f : facesOf(el.size())) {
            points.push_back(centroid(m, el, f));
            for (std::size_t k = 0; k < f.size(); ++k) {
                points.push_back(centroid(m, el, {f[k], f[(k + 1) % f.size()]}));
            }
        }
    }
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(-0.08, 1.08);
    for (int s = 0; s < randomCount; ++s) {
        P3 p = {u(gen), u(gen), u(gen)};
        points.push_back(p);
        p[static_cast<std::size_t>(s % 3)] = s % 2 ? 0.5 : 0.25;
        points.push_back(p);
    }
    return points;
}

struct Tally {
    long points = 0, outsideBox = 0, holes = 0, ties = 0;
};

// Every point: find_element against the climb; counts what kind of point each was.
Tally compareWithClimb(const std::vector<P3>& points, const std::string& what) {
    Tally t;
    for (const auto& p : points) {
        const int climb = find_element_by_climbing(elementTree.get(), p[0], p[1], p[2]);
        EXPECT_EQ(find_element(elementTree.get(), p[0], p[1], p[2]), climb)
            << what << " at " << p[0] << " " << p[1] << " " << p[2];
        ++t.points;
        if (!in_mesh_box(p[0], p[1], p[2])) {
            ++t.outsideBox;
            continue;
        }
        t.holes += climb < 0;
        int holders = 0;
        for (std::size_t e = 0; e < elementFacePlanes.size(); ++e) {
            holders += in_element_planes(p[0], p[1], p[2], static_cast<int>(e));
        }
        t.ties += holders > 1;
    }
    return t;
}

struct Shape {
    int corners;
    int cells;
    double jitter;
};

void PrintTo(const Shape& s, std::ostream* os) {
    *os << s.corners << " corners, " << s.cells << "^3 cells, jitter " << s.jitter;
}

class PointLocation : public ::testing::TestWithParam<Shape> {
protected:
    void TearDown() override {
        test::clearTree();
    }
};

std::string shapeName(const ::testing::TestParamInfo<Shape>& info) {
    return info.param.corners == 8 ? "Hexahedra" : info.param.corners == 6 ? "Wedges" : "Tetrahedra";
}

} // namespace

TEST_P(PointLocation, CellIndexGivesTheClimbsAnswerEverywhere) {
    test::ScopedLogCapture log;
    const Shape shape = GetParam();
    const Mesh mesh = makeMesh(shape.corners, shape.cells, shape.jitter, 29);
    const auto points = probePoints(mesh, 3000, 31);
    // The box reaches past the mesh on three sides, so some points in it are in no element.
    loadInputs(mesh, {0.0, 1.05, -0.05, 1.0, 0.0, 1.0});
    for (const auto& [kd, depth] : {std::pair{false, 6u}, std::pair{true, 6u}, std::pair{true, 14u}}) {
        test::buildTree(kd, depth);
        ASSERT_NE(elementTree->cellIndex, nullptr);
        EXPECT_TRUE(elementTree->listsAscending);
        EXPECT_EQ(elementTree->cellIndex->everywhereCount(), 0u);
        const std::string what = std::string(kd ? "kd-tree" : "octree") + " depth " +
                                 std::to_string(depth);
        const Tally t = compareWithClimb(points, what);
        // Each kind of point was met: outside the box, in the box in no element (the hole and
        // the margin), and on faces, edges and nodes shared by several elements.
        EXPECT_GT(t.outsideBox, 100) << what;
        EXPECT_GT(t.holes, 100) << what;
        EXPECT_GT(t.ties, 1000) << what;
        std::printf("%s: %ld points, %ld outside the box, %ld in no element, %ld held by "
                    "several\n", what.c_str(), t.points, t.outsideBox, t.holes, t.ties);
    }
    EXPECT_EQ(log.text().find("COULD NOT"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("ERROR"), std::string::npos) << log.text();
}

INSTANTIATE_TEST_SUITE_P(Meshes, PointLocation,
                         ::testing::Values(Shape{4, 6, 0.12}, Shape{6, 6, 0.12}, Shape{8, 6, 0.2}),
                         shapeName);

// Elements that hold points everywhere (no planes, or planes turned inwards so that they bound
// no finite region) are tested on every query; past a few the index is left out and the climb
// answers alone. Either way the answer is the climb's.
TEST(PointLocationEverywhere, ElementsWithoutAFiniteRegion) {
    const Mesh mesh = makeMesh(4, 4, 0.1, 3);
    const auto points = probePoints(mesh, 1500, 5);
    for (std::size_t spoiled : {3u, 40u}) {
        loadInputs(mesh, {0.0, 1.0, 0.0, 1.0, 0.0, 1.0});
        for (std::size_t k = 0; k < spoiled; ++k) {
            const std::size_t e = (k * 37) % elementFacePlanes.size();
            if (k % 2 == 0) {
                elementFacePlanes[e].clear();
            } else {
                for (FacePlane& f : elementFacePlanes[e]) {
                    f[0] = -f[0];
                    f[1] = -f[1];
                    f[2] = -f[2];
                }
            }
        }
        test::buildTree(false, 6);
        if (spoiled < 32) {
            ASSERT_NE(elementTree->cellIndex, nullptr);
            EXPECT_EQ(elementTree->cellIndex->everywhereCount(), spoiled);
        } else {
            EXPECT_EQ(elementTree->cellIndex, nullptr);
        }
        const Tally t = compareWithClimb(points, std::to_string(spoiled) + " spoiled");
        EXPECT_GT(t.ties, 1000);
    }
    test::clearTree();
}

// The cell index tests faces in float and asks the double planes only within its rounding
// bound of a face: points a little off every face, from well inside that bound to well
// outside it, must get the double test's answer. The mesh lies far from the origin, where a
// float coordinate alone would be off by more than the bound. Elements with more faces than a
// record holds (here a ninth plane that cuts one in two) and with a degenerate plane are
// decided by the double test alone.
TEST(PointLocationNearFaces, TheFloatTestDecidesOnlyWhereTheDoubleTestAgrees) {
    Mesh mesh = makeMesh(4, 5, 0.12, 17);
    const P3 offset{1200.0, -2500.0, 700.0};
    for (P3& p : mesh.nodes) {
        for (std::size_t a = 0; a < 3; ++a) {
            p[a] += offset[a];
        }
    }
    loadInputs(mesh, {offset[0], offset[0] + 1, offset[1], offset[1] + 1, offset[2], offset[2] + 1});
    std::vector<P3> points;
    const double steps[] = {1e-10, 1e-9, 1e-8, 1e-7, 4e-7, 1e-6, 4e-6, 1e-5, 4e-5};
    for (const auto& el : mesh.elements) {
        const auto& faces = facesOf(el.size());
        for (std::size_t f = 0; f < faces.size(); ++f) {
            const P3 c = centroid(mesh, el, faces[f]);
            // The face's unit normal, from its own three corners.
            const P3& A = mesh.nodes[static_cast<std::size_t>(el[static_cast<std::size_t>(faces[f][0])])];
            const P3& B = mesh.nodes[static_cast<std::size_t>(el[static_cast<std::size_t>(faces[f][1])])];
            const P3& C = mesh.nodes[static_cast<std::size_t>(el[static_cast<std::size_t>(faces[f][2])])];
            const Vec n = CrossComponents(A[0] - B[0], A[1] - B[1], A[2] - B[2], C[0] - B[0],
                                          C[1] - B[1], C[2] - B[2]);
            const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (double step : steps) {
                for (double s : {step, -step}) {
                    points.push_back({c[0] + s * n[0] / length, c[1] + s * n[1] / length,
                                      c[2] + s * n[2] / length});
                }
            }
        }
    }
    // A ninth plane through the centroid of every 23rd element, facing +x, after copies of its
    // four faces; a degenerate plane (zero normal) added to every 23rd element from the 11th.
    for (std::size_t e = 0; e < mesh.elements.size(); e += 23) {
        std::vector<FacePlane>& planes = elementFacePlanes[e];
        const std::vector<FacePlane> own = planes;
        planes.insert(planes.end(), own.begin(), own.end());
        std::vector<int> all{0, 1, 2, 3};
        const P3 c = centroid(mesh, mesh.elements[e], all);
        planes.push_back({1.0, 0.0, 0.0, c[0], c[1], c[2]});
        for (double dx : {-1e-7, 1e-7, -0.01, 0.01}) {
            points.push_back({c[0] + dx, c[1], c[2]});
        }
        const std::size_t d = e + 11;
        if (d < elementFacePlanes.size()) {
            elementFacePlanes[d].push_back({0.0, 0.0, 0.0, c[0], c[1], c[2]});
        }
    }
    test::buildTree(false, 6);
    ASSERT_NE(elementTree->cellIndex, nullptr);
    const Tally t = compareWithClimb(points, "near a face");
    EXPECT_GT(t.holes, 100); // the cut halves and the points just outside the mesh
    test::clearTree();
}
