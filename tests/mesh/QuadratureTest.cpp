// The element tables on elements whose integrals can be checked by hand.
#include <cmath>
#include <gtest/gtest.h>

#include "mesh/HexQuadrature.h"
#include "mesh/TetQuadrature.h"
#include "mesh/TriFaceQuadrature.h"
#include "mesh/WedgeQuadrature.h"
#include "tests/harness/TestSupport.h"

using namespace kirvo;

namespace {

using Nodes = std::vector<std::vector<double>>;
using Elements = std::vector<std::vector<int>>;

// The bottom square goes round in order and the top one repeats it, so node n + 4 lies straight
// above node n. Several tests rely on this.
const Nodes cubeNodes = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                         {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
// The same pattern for the prism: node n + 3 lies above node n.
const Nodes prismNodes = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};

// Number of coordinates in which two cube corners differ: 0 same, 1 edge, 2 face, 3 opposite.
int cornerDistance(int i, int j) {
    // Each comparison adds 0 or 1. Corners 0 and 6 differ in x, y and z, which gives 3.
    int d = 0;
    for (int c = 0; c < 3; ++c) {
        d += cubeNodes[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)] !=
             cubeNodes[static_cast<std::size_t>(j)][static_cast<std::size_t>(c)];
    }
    return d;
}

} // namespace

TEST(HexQuadrature, ShapeFunctionsAndDerivatives) {
    // Each N_n is 1 at its own corner and 0 at the others; outside 1..8 it is 0.
    for (int i = 1; i <= 8; ++i) {
        for (int n = 0; n < 8; ++n) {
            const auto& c = cubeNodes[static_cast<std::size_t>(n)];
            // The shape function number counts from 1 and the corner from 0, hence n + 1. The map
            // 2c - 1 takes the cube's coordinates 0 and 1 to the reference coordinates -1 and 1.
            EXPECT_EQ(HexShapeFunction(i, 2 * c[0] - 1, 2 * c[1] - 1, 2 * c[2] - 1),
                      i == n + 1 ? 1.0 : 0.0);
        }
    }
    // Numbers out of range give 0 and no error: a ninth shape function, a fourth direction and a
    // shape function 0.
    EXPECT_EQ(HexShapeFunction(9, 0, 0, 0), 0.0);
    EXPECT_EQ(HexShapeDerivative(1, 4, 0, 0, 0), 0.0);
    EXPECT_EQ(HexShapeDerivative(0, 1, 0, 0, 0), 0.0);
    // The second argument is the direction, counted from 1. Here the value is -(0.6)(1.6)/8 =
    // -0.12, independent of the first coordinate.
    EXPECT_DOUBLE_EQ(HexShapeDerivative(1, 1, 0.2, 0.4, -0.6), -(1 - 0.4) * (1 + 0.6) / 8);
    EXPECT_DOUBLE_EQ(HexShapeDerivative(1, 3, 0.2, 0.4, -0.6), -(1 - 0.2) * (1 - 0.4) / 8);
    // Derivatives against central differences, and the derivatives of the sum vanish.
    const double h = 1e-6, p[3] = {0.3, -0.45, 0.7};
    for (int d = 1; d <= 3; ++d) {
        double sum = 0.0;
        for (int i = 1; i <= 8; ++i) {
            double a[3] = {p[0], p[1], p[2]}, b[3] = {p[0], p[1], p[2]};
            a[d - 1] += h;
            b[d - 1] -= h;
            // Each shape function is linear in every single coordinate, so the central difference
            // has no truncation error. What remains is rounding, about 1e-16 / 1e-6, which the
            // tolerance of 1e-9 covers.
            const double numeric =
                (HexShapeFunction(i, a[0], a[1], a[2]) - HexShapeFunction(i, b[0], b[1], b[2])) /
                (2 * h);
            EXPECT_NEAR(HexShapeDerivative(i, d, p[0], p[1], p[2]), numeric, 1e-9);
            sum += HexShapeDerivative(i, d, p[0], p[1], p[2]);
        }
        // The eight functions add up to 1 everywhere, so their derivatives cancel in each
        // direction.
        EXPECT_NEAR(sum, 0.0, 1e-16);
    }
}

TEST(HexQuadrature, UnitCube) {
    const Elements hexes = {{0, 1, 2, 3, 4, 5, 6, 7, 0}};
    HexQuadrature table(cubeNodes, hexes);
    // The abscissae of the two-point Gauss rule, used in each of the three directions for eight
    // points in all.
    EXPECT_EQ(table.points[0], -1.0 / std::sqrt(3.0));
    EXPECT_EQ(table.points[1], 1.0 / std::sqrt(3.0));
    for (int g = 0; g < 8; ++g) {
        // The reference cube has edge 2 and the real one edge 1, so the determinant is (1/2)^3.
        EXPECT_DOUBLE_EQ(table.determinants[0][g], 0.125);
        EXPECT_NEAR(table.ShapeIntegralEntry(0, g), 0.125, 1e-16);
    }
    // Indexed by cornerDistance. Along one axis the product of two linear functions integrates to
    // 1/3 for the same end and 1/6 for different ends; every differing coordinate thus halves
    // 1/27.
    const double expected[4] = {1.0 / 27, 1.0 / 54, 1.0 / 108, 1.0 / 216};
    double sum = 0.0;
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            EXPECT_NEAR(table.Mass(0, i, j), expected[cornerDistance(i, j)], 1e-16) << i << j;
            sum += table.Mass(0, i, j);
        }
    }
    // The shape functions sum to 1, so all mass entries together give the volume.
    EXPECT_NEAR(sum, 1.0, 1e-15);
    // In x the squared derivative integrates to 1, in y and z the squared functions to 1/3 each.
    EXPECT_NEAR(table.Stiffness(0, 0, 0, 0, 0), 1.0 / 9, 1e-16);
    // The integral of N_0 times its x derivative: -1/2 from x and 1/3 each from y and z.
    EXPECT_NEAR(table.Gradient(0, 0, 0, 0), -1.0 / 18, 1e-16);
    // Point order: the third reference coordinate varies fastest.
    EXPECT_EQ(table.shapeValues[1][4],
              HexShapeFunction(5, table.points[0], table.points[0], table.points[1]));
    // The Jacobian of the unit cube is diag(1/2); its adjugate diag(1/4).
    EXPECT_DOUBLE_EQ(table.JacobianEntry(1, 1, 0.3, -0.2, 0.9, 0), 0.5);
    EXPECT_NEAR(table.JacobianEntry(1, 2, 0.3, -0.2, 0.9, 0), 0.0, 1e-16);
    EXPECT_DOUBLE_EQ(table.JacobianDeterminant(0.3, -0.2, 0.9, 0), 0.125);
    // Row and column count from 1 and the element from 0. The diagonal cofactor is (1/2)(1/2).
    EXPECT_DOUBLE_EQ(table.Cofactor(2, 2, 0.3, -0.2, 0.9, 0), 0.25);
    EXPECT_NEAR(table.Cofactor(2, 3, 0.3, -0.2, 0.9, 0), 0.0, 1e-16);
}

TEST(HexQuadrature, InvertedCubeFlipsOnlyTheGradient) {
    // The second hexahedron lists the top square first. It fills the same space but is mirrored in
    // local coordinates, so its determinant is negative.
    const Elements hexes = {{0, 1, 2, 3, 4, 5, 6, 7, 0}, {4, 5, 6, 7, 0, 1, 2, 3, 0}};
    HexQuadrature table(cubeNodes, hexes);
    for (int g = 0; g < 8; ++g) {
        EXPECT_DOUBLE_EQ(table.determinants[1][g], -0.125);
    }
    // Local node n of the inverted cube sits where local node (n + 4) mod 8 of the upright one
    // does, so each integral compares with the upright one at those positions.
    const auto up = [](int n) { return (n + 4) % 8; };
    for (int i = 0; i < 8; ++i) {
        // The integrals use the size of the determinant and stay positive for an inverted element.
        EXPECT_DOUBLE_EQ(table.ShapeIntegralEntry(1, i), table.ShapeIntegralEntry(0, up(i)));
        for (int j = 0; j < 8; ++j) {
            EXPECT_NEAR(table.Mass(1, i, j), table.Mass(0, up(i), up(j)), 1e-16);
            for (int k = 0; k < 3; ++k) {
                // Only this table takes over the sign of the determinant; the space is the same,
                // so up to the node order nothing else may differ.
                EXPECT_NEAR(table.Gradient(1, i, j, k), -table.Gradient(0, up(i), up(j), k), 1e-16);
                for (int l = 0; l < 3; ++l) {
                    // The stiffness holds two derivatives, and their two sign changes cancel.
                    EXPECT_NEAR(table.Stiffness(1, i, j, k, l),
                                table.Stiffness(0, up(i), up(j), k, l), 1e-16);
                }
            }
        }
    }
}

TEST(HexQuadrature, FrustumVolumeAndRebuild) {
    // A frustum with planar faces: volume (4 + 1 + 2) / 3; the det J of this trilinear map is
    // quadratic, so the eight-point rule is exact.
    Nodes nodes = {{0, 0, 0},     {2, 0, 0},     {2, 2, 0},     {0, 2, 0},
                   {0.5, 0.5, 1}, {1.5, 0.5, 1}, {1.5, 1.5, 1}, {0.5, 1.5, 1}};
    Elements hexes = {{0, 1, 2, 3, 4, 5, 6, 7, 0}};
    HexQuadrature table(nodes, hexes);
    double volume = 0.0;
    for (int n = 0; n < 8; ++n) {
        // As the shape functions sum to 1, their integrals add up to the element's volume.
        volume += table.ShapeIntegralEntry(0, n);
    }
    EXPECT_NEAR(volume, 7.0 / 3, 1e-14);

    // Rebuild over an appended hexahedron: the old entries stay, the new one is set up.
    const auto before = table.derivativeProducts[0];
    Nodes moreNodes = nodes;
    for (const auto& c : cubeNodes) {
        // Shifted by 5 in x, the cube lies clear of the frustum.
        moreNodes.push_back({c[0] + 5, c[1], c[2]});
    }
    Elements moreHexes = hexes;
    moreHexes.push_back({8, 9, 10, 11, 12, 13, 14, 15, 1});
    // The last argument lists the element positions to compute; position 0 is not listed and has
    // to keep its entries.
    table.Rebuild(moreNodes, moreHexes, {1});
    // The table stores the address of the node vector, not a copy, so moreNodes must outlive every
    // use of the table.
    EXPECT_EQ(table.nodes, &moreNodes);
    EXPECT_EQ(table.derivativeProducts.size(), 2u);
    EXPECT_EQ(table.derivativeProducts[0], before);
    EXPECT_NEAR(table.Mass(1, 0, 6), 1.0 / 216, 1e-16);
    // Two hexahedra have positions 0 and 1, so 2 is refused with an exception.
    EXPECT_THROW(table.Rebuild(moreNodes, moreHexes, {2}), std::out_of_range);
}

// The tabled Laplace integrals are the three stiffness integrals summed, to the bit, on a
// skewed element, and follow a rebuild that moves the element's nodes.
TEST(HexQuadrature, LaplaceTableFollowsTheGeometry) {
    Nodes nodes = {{0, 0, 0},     {2, 0, 0.1},   {2.2, 2, 0},   {0, 2, 0},
                   {0.5, 0.4, 1}, {1.5, 0.5, 1}, {1.5, 1.7, 1.2}, {0.5, 1.5, 1}};
    const Elements hexes = {{0, 1, 2, 3, 4, 5, 6, 7, 0}};
    HexQuadrature table(nodes, hexes);
    // Captured by reference, so the second call below checks the rebuilt table.
    auto expectSums = [&table] {
        for (int i = 0; i < 8; ++i) {
            for (int j = 0; j < 8; ++j) {
                const double sum = table.Stiffness(0, i, j, 0, 0) + table.Stiffness(0, i, j, 1, 1) +
                                   table.Stiffness(0, i, j, 2, 2);
                // Exact equality requires adding the three terms in this order, since
                // floating-point addition is not associative.
                EXPECT_EQ(table.Laplace(0, i, j), sum) << i << " " << j;
            }
        }
    };
    expectSums();
    // Rows of the element Laplacian sum to 0 (constants are in its kernel).
    for (int i = 0; i < 8; ++i) {
        double row = 0.0;
        for (int j = 0; j < 8; ++j) {
            row += table.Laplace(0, i, j);
        }
        EXPECT_NEAR(row, 0.0, 1e-13);
    }
    const double before = table.Laplace(0, 0, 6);
    for (auto& c : nodes) {
        // The nodes are stretched in place, in the vector the table was built on. The tabled
        // values change only with the Rebuild that lists element 0.
        c[2] *= 2.0;
    }
    table.Rebuild(nodes, hexes, {0});
    // Without this check a Rebuild that did nothing would pass, because stale stiffness and stale
    // Laplace values still agree with each other.
    EXPECT_NE(table.Laplace(0, 0, 6), before);
    expectSums();
}

TEST(WedgeQuadrature, UnitPrism) {
    const Elements wedges = {{0, 1, 2, 3, 4, 5, 0}};
    WedgeQuadrature table(prismNodes, wedges);
    for (int g = 0; g < 6; ++g) {
        // The reference wedge has triangle area 1/2 and length 2, thus volume 1, while the prism
        // has volume 1/2.
        EXPECT_DOUBLE_EQ(table.determinants[0][g], 0.5);
        // Compared exactly: the table holds the rounded constant and not 1/6. This is why
        // integrals over wedges are checked to about 1e-8 against exact fractions.
        EXPECT_EQ(table.weights[g], 0.166666667);
    }
    EXPECT_EQ(table.pointA[1], 0.666666667);
    EXPECT_EQ(table.pointB[2], 0.666666667);
    EXPECT_EQ(table.pointC[0], -1.0 / std::sqrt(3.0));
    // The nine-decimal weights add up to 1.000000002, not 1.
    EXPECT_NEAR(table.Volume(0), 0.500000001, 1e-15);
    double integrals = 0.0, mass = 0.0;
    for (int n = 0; n < 6; ++n) {
        EXPECT_NEAR(table.ShapeIntegralEntry(0, n), 1.0 / 12, 1e-9);
        integrals += table.ShapeIntegralEntry(0, n);
    }
    // Both sides carry the same rounded weights, so their agreement can be checked far more
    // tightly than against 1/12.
    EXPECT_NEAR(integrals, table.Volume(0), 1e-15);
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) {
            // Nodes 0 to 2 form the lower triangle and 3 to 5 the upper one; equal remainders
            // modulo 3 mean one above the other.
            const bool sameTriangle = i / 3 == j / 3;
            const bool axialEdge = i % 3 == j % 3;
            // The triangle contributes 1/12 for the same corner and 1/24 for different ones, the
            // axis 1/3 or 1/6. So 1/12 * 1/3 = 1/36, while both 1/24 * 1/3 and 1/12 * 1/6 give
            // 1/72.
            const double want = i == j                        ? 1.0 / 36
                                : (sameTriangle || axialEdge) ? 1.0 / 72
                                                              : 1.0 / 144;
            EXPECT_NEAR(table.Mass(0, i, j), want, 1e-8) << i << j;
            mass += table.Mass(0, i, j);
        }
    }
    EXPECT_NEAR(mass, table.Volume(0), 1e-15);
    // N_0 = (1 - x - y)(1 - z) and dN_0/dx = -(1 - z): the integral of their product is
    // -(1/6)(1/3).
    EXPECT_NEAR(table.Gradient(0, 0, 0, 0), -1.0 / 18, 1e-8);
    // dN_0/dz = -(1 - x - y): its square integrates to 1/12 over the prism.
    EXPECT_NEAR(table.Stiffness(0, 0, 0, 2, 2), 1.0 / 12, 1e-8);
}

TEST(WedgeQuadrature, InvertedPrismFlipsOnlyTheGradient) {
    const Elements wedges = {{0, 1, 2, 3, 4, 5, 0}, {3, 4, 5, 0, 1, 2, 0}};
    WedgeQuadrature table(prismNodes, wedges);
    // The second wedge swaps its triangles, so its local node n sits where node (n + 3) mod 6 of
    // the first one does.
    const auto up = [](int n) { return (n + 3) % 6; };
    for (int g = 0; g < 6; ++g) {
        EXPECT_DOUBLE_EQ(table.determinants[1][g], -0.5);
    }
    // The volume stays positive although the determinant is negative.
    EXPECT_NEAR(table.Volume(1), table.Volume(0), 1e-16);
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(table.ShapeIntegralEntry(1, i), table.ShapeIntegralEntry(0, up(i)), 1e-16);
        for (int j = 0; j < 6; ++j) {
            EXPECT_NEAR(table.Mass(1, i, j), table.Mass(0, up(i), up(j)), 1e-16);
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(table.Gradient(1, i, j, k), -table.Gradient(0, up(i), up(j), k), 1e-16);
                for (int l = 0; l < 3; ++l) {
                    EXPECT_NEAR(table.Stiffness(1, i, j, k, l),
                                table.Stiffness(0, up(i), up(j), k, l), 1e-16);
                }
            }
        }
    }
}

TEST(WedgeQuadrature, ShapeFunctions) {
    // In the reference wedge the triangle coordinates run from 0 to 1 but the axial one from -1 to
    // 1.
    const double corners[6][3] = {{0, 0, -1}, {1, 0, -1}, {0, 1, -1},
                                  {0, 0, 1},  {1, 0, 1},  {0, 1, 1}};
    for (int i = 1; i <= 6; ++i) {
        for (int n = 0; n < 6; ++n) {
            EXPECT_EQ(WedgeShapeFunction(i, corners[n][0], corners[n][1], corners[n][2]),
                      i == n + 1 ? 1.0 : 0.0);
        }
    }
    // As with the hexahedron, numbers out of range give 0.
    EXPECT_EQ(WedgeShapeFunction(7, 0.2, 0.2, 0), 0.0);
    EXPECT_EQ(WedgeShapeDerivative(1, 0, 0.2, 0.2, 0), 0.0);
    // The point lies inside the triangle, since 0.2 + 0.3 < 1.
    const double h = 1e-6, p[3] = {0.2, 0.3, -0.4};
    for (int d = 1; d <= 3; ++d) {
        for (int i = 1; i <= 6; ++i) {
            double a[3] = {p[0], p[1], p[2]}, b[3] = {p[0], p[1], p[2]};
            a[d - 1] += h;
            b[d - 1] -= h;
            const double numeric = (WedgeShapeFunction(i, a[0], a[1], a[2]) -
                                    WedgeShapeFunction(i, b[0], b[1], b[2])) /
                                   (2 * h);
            EXPECT_NEAR(WedgeShapeDerivative(i, d, p[0], p[1], p[2]), numeric, 1e-9) << i << d;
        }
    }
}

TEST(TetQuadrature, ReferenceTetrahedron) {
    const Nodes nodes = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // Swapping nodes 1 and 2 mirrors the second tetrahedron, which occupies the same space.
    const Elements tets = {{0, 1, 2, 3, 0}, {0, 2, 1, 3, 0}};
    TetQuadrature table(nodes, tets);
    EXPECT_EQ(table.sixVolumes[0], 1.0);
    // sixVolumes keeps the sign of the orientation, while the integrals below come out positive.
    EXPECT_EQ(table.sixVolumes[1], -1.0);
    for (int t = 0; t < 2; ++t) {
        for (int i = 0; i < 4; ++i) {
            EXPECT_DOUBLE_EQ(table.ShapeIntegral(t, i), 1.0 / 24);
            for (int j = 0; j < 4; ++j) {
                // With volume V = 1/6 the exact values are V/10 on the diagonal and V/20 off it.
                EXPECT_DOUBLE_EQ(table.Mass(t, i, j), i == j ? 1.0 / 60 : 1.0 / 120);
            }
        }
    }
    for (int i = 0; i < 4; ++i) {
        // On this element N_1 = x, so its x derivative is 1 and what remains is the integral of
        // N_i, 1/24 for every i. N_0 = 1 - x - y - z gives the opposite sign.
        EXPECT_DOUBLE_EQ(table.Gradient(0, i, 1, 0), 1.0 / 24);
        EXPECT_DOUBLE_EQ(table.Gradient(0, i, 0, 0), -1.0 / 24);
        // In the swapped tetrahedron local node 2 is the node at (1, 0, 0).
        EXPECT_DOUBLE_EQ(table.Gradient(1, i, 2, 0), -1.0 / 24);
        EXPECT_DOUBLE_EQ(table.Gradient(1, i, 0, 0), 1.0 / 24);
    }
    // The derivatives are constant, so the entry is their product times the volume.
    EXPECT_DOUBLE_EQ(table.Stiffness(0, 1, 1, 0, 0), 1.0 / 6);
    EXPECT_DOUBLE_EQ(table.Stiffness(1, 2, 2, 0, 0), 1.0 / 6);
    EXPECT_DOUBLE_EQ(table.Stiffness(0, 0, 1, 0, 0), -1.0 / 6);
    EXPECT_DOUBLE_EQ(table.Stiffness(1, 0, 2, 0, 0), -1.0 / 6);
    // Unlike the hexahedron's, this Jacobian takes no point, because it is constant over the
    // element.
    EXPECT_DOUBLE_EQ(table.JacobianEntry(2, 2, 0), 1.0);
    EXPECT_DOUBLE_EQ(table.Cofactor(1, 1, 0), 1.0);
    EXPECT_DOUBLE_EQ(table.Cofactor(1, 2, 0), 0.0);
}

TEST(TetQuadrature, CoplanarTetrahedronIsReportedAndKept) {
    test::ScopedLogCapture log;
    const Nodes nodes = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}};
    // All nodes of the second tetrahedron lie in the plane z = 0, so its volume is 0.
    const Elements tets = {{0, 1, 2, 3, 0}, {0, 1, 2, 4, 0}};
    TetQuadrature table(nodes, tets);
    // The message names the position in the list, counted from 0.
    EXPECT_EQ(log.text(), "Ill-defined element 1\n");
    EXPECT_EQ(table.sixVolumes[1], 0.0);
    EXPECT_EQ(table.Mass(1, 0, 0), 0.0);
    EXPECT_EQ(table.ShapeIntegral(1, 0), 0.0);
    // The stiffness would need a division by the zero volume; it comes out as 0, not NaN or
    // infinity.
    EXPECT_EQ(table.Stiffness(1, 0, 0, 0, 0), 0.0);

    // Rebuild re-checks the listed positions only.
    log.clear();
    Nodes moved = nodes;
    moved[4] = {1, 1, 2};
    table.Rebuild(moved, tets, {1});
    EXPECT_EQ(log.text(), "");
    // With node 4 at (1, 1, 2) the determinant of the edges (1, 0, 0), (0, 1, 0), (1, 1, 2) is 2.
    EXPECT_DOUBLE_EQ(table.sixVolumes[1], 2.0);
}

TEST(TriFaceQuadrature, AreasAndMass) {
    const Nodes nodes = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 0, 0}};
    // Nodes 0, 1 and 4 of the last face all lie on the x axis.
    const Elements faces = {{0, 1, 2, 0}, {1, 3, 2, 1}, {0, 1, 4, 0}};
    TriFaceQuadrature table(nodes, faces);
    EXPECT_DOUBLE_EQ(table.areas[0], 0.5);
    EXPECT_DOUBLE_EQ(table.areas[1], 0.5);
    EXPECT_EQ(table.areas[2], 0.0); // collinear
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // For area A = 1/2 the entries are A/6 and A/12.
            EXPECT_DOUBLE_EQ(table.MassEntry(0, i, j), i == j ? 1.0 / 12 : 1.0 / 24);
            sum += table.MassEntry(0, i, j);
        }
    }
    // All nine entries together give the face's area.
    EXPECT_DOUBLE_EQ(sum, 0.5);
}
