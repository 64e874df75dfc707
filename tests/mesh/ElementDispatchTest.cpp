// Element integrals through the model: dispatch, volumes and face mass, and the identities
// every element integral must satisfy on randomly mapped elements.
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <random>

#include "ModelFixture.h"

using namespace kirvo;

namespace {

// Nodes 0 to 3 go round the bottom face and node i + 4 lies directly above node i. The expected
// values below rely on this order: nodes 0 and 6 are opposite corners, for example.
const std::vector<std::vector<double>> unitCube = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                                   {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
// The same layering as the cube: node i + 3 lies above node i, so swapping the two triangles turns
// the element inside out.
const std::vector<std::vector<double>> unitPrism = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0},
                                                    {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
const std::vector<std::vector<double>> unitTet = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// Pairs a reference shape with a node permutation, which the identity test uses twice: as the node
// list of the second element and as the map from its local numbers back to those of the first.
struct ElementType {
    const char* name;
    const std::vector<std::vector<double>>* reference;
    // The same element with its node order reversed in orientation.
    std::vector<int> inverted;
};

// The tetrahedron swaps local nodes 1 and 2; the wedge and hexahedron exchange bottom and top
// layers. Each permutation is its own inverse, so the same list maps local numbers in either
// direction.
const ElementType types[] = {
    {"tetrahedron", &unitTet, {0, 2, 1, 3}},
    {"wedge", &unitPrism, {3, 4, 5, 0, 1, 2}},
    {"hexahedron", &unitCube, {4, 5, 6, 7, 0, 1, 2, 3}},
};

// The reference element under x = A xi + b with det A > 0, plus an optional random move of
// every node (which keeps the element valid for small moves but makes it non-affine).
std::vector<std::vector<double>> mapped(const std::vector<std::vector<double>>& ref,
                                        std::mt19937_64& gen, double wobble) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    double A[3][3];
    double det = 0.0;
    // The matrix is redrawn until its determinant is at least 0.5. The shift of the diagonal makes
    // rejection rare, but only this test rules out a negative determinant, which would reverse the
    // orientation the callers count on.
    do {
        for (auto& row : A) {
            for (double& a : row) {
                a = u(gen);
            }
        }
        for (int c = 0; c < 3; ++c) {
            A[c][c] += 2.0; // well away from singular
        }
        det = A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) -
              A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
              A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
    } while (det < 0.5);
    // The shift of up to 10 along each axis shows up any integral that depends on position instead
    // of on shape.
    const double b[3] = {u(gen) * 10, u(gen) * 10, u(gen) * 10};
    std::vector<std::vector<double>> out;
    for (const auto& p : ref) {
        std::vector<double> x(3);
        for (int r = 0; r < 3; ++r) {
            // The last term draws a number even when wobble is 0, so affine and wobbled elements
            // make the same number of draws per node.
            x[static_cast<std::size_t>(r)] =
                b[r] + A[r][0] * p[0] + A[r][1] * p[1] + A[r][2] * p[2] + wobble * u(gen);
        }
        out.push_back(x);
    }
    return out;
}

// A model holding one element on the given nodes in the given local order.
std::unique_ptr<femRezedi> oneElement(const std::vector<std::vector<double>>& nodes,
                                      std::vector<int> order) {
    // The node list is taken by value because the body number 0 is appended to it as the last
    // entry, which is not a node. Nodes and elements must both be in place before buildTables: an
    // element added later gets no table position.
    auto m = test::makeModel();
    m->nodes = nodes;
    order.push_back(0);
    m->elements = {order};
    test::buildTables(*m);
    return m;
}

std::vector<int> identity(std::size_t n) {
    std::vector<int> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = static_cast<int>(i);
    }
    return v;
}

} // namespace

// The fixed seed repeats the same elements on every run with a given standard library. Each wobble
// value draws a fresh map, so the wobbled element is not the affine one with its nodes moved.
TEST(ElementDispatch, RandomlyMappedElementsSatisfyTheIntegralIdentities) {
    std::mt19937_64 gen(2024);
    for (const ElementType& type : types) {
        for (int trial = 0; trial < 5; ++trial) {
            for (double wobble : {0.0, 0.05}) {
                SCOPED_TRACE(std::string(type.name) + " trial " + std::to_string(trial) +
                             " wobble " + std::to_string(wobble));
                const auto nodes = mapped(*type.reference, gen, wobble);
                const int n = static_cast<int>(nodes.size());
                auto up = oneElement(nodes, identity(nodes.size()));
                auto down = oneElement(nodes, type.inverted);
                const femRezedi& m = *up;
                const double volume = m.ElementVolume(0);
                // ASSERT ends the test on a degenerate element, for which the absolute tolerances
                // below would mean little.
                ASSERT_GT(volume, 0.1);
                EXPECT_EQ(m.GetVolume(0), volume);

                // Shape functions sum to one at every point, so their integrals, and the mass
                // entries over all pairs i, j, must each add up to the volume.
                double massSum = 0.0, shapeSum = 0.0;
                for (int i = 0; i < n; ++i) {
                    shapeSum += m.ElementShapeIntegral(0, i);
                    for (int j = 0; j < n; ++j) {
                        massSum += m.ElementMass(i, j, 0);
                        EXPECT_NEAR(m.ElementMass(i, j, 0), m.ElementMass(j, i, 0), 1e-14);
                    }
                    for (int k = 0; k < 3; ++k) {
                        // Gradients of a constant vanish; those of x_m are reproduced exactly.
                        double gradientOfOne = 0.0;
                        for (int j = 0; j < n; ++j) {
                            // The entry is the integral of N_i times the derivative of N_j along
                            // axis k. Summed over j, it differentiates the constant one.
                            gradientOfOne += m.ElementGradient(i, j, k, 0);
                        }
                        EXPECT_NEAR(gradientOfOne, 0.0, 1e-13);
                        for (int c = 0; c < 3; ++c) {
                            double gradientOfX = 0.0;
                            for (int j = 0; j < n; ++j) {
                                // Weighting by the nodes' coordinate c differentiates x_c itself,
                                // which gives 1 for k == c and 0 otherwise. What remains is the
                                // integral of N_i alone, or nothing.
                                gradientOfX +=
                                    m.ElementGradient(i, j, k, 0) *
                                    nodes[static_cast<std::size_t>(j)][static_cast<std::size_t>(c)];
                            }
                            EXPECT_NEAR(gradientOfX, k == c ? m.ElementShapeIntegral(0, i) : 0.0,
                                        1e-12);
                        }
                        for (int l = 0; l < 3; ++l) {
                            double row = 0.0;
                            for (int j = 0; j < n; ++j) {
                                // Both factors are derivatives, of N_i along k and of N_j along l.
                                // Swapping the nodes therefore needs the axes swapped as well, and
                                // the sum over j vanishes as it does for the gradient.
                                row += m.ElementStiffness(i, j, k, l, 0);
                                EXPECT_NEAR(m.ElementStiffness(i, j, k, l, 0),
                                            m.ElementStiffness(j, i, l, k, 0), 1e-13);
                            }
                            EXPECT_NEAR(row, 0.0, 1e-13);
                        }
                    }
                }
                const femRezedi& d = *down;
                if (wobble == 0.0) {
                    // Exact for affine elements (a wobbled hexahedron has curved faces, which
                    // its five-tetrahedron volume does not follow).
                    EXPECT_NEAR(shapeSum, volume, 1e-13 * volume);
                    EXPECT_NEAR(massSum, volume, 1e-13 * volume);
                    EXPECT_NEAR(d.ElementVolume(0), volume, 1e-13 * volume);
                }

                // The inverted element: only the gradient changes sign.
                for (int i = 0; i < n; ++i) {
                    // Local node i of the inverted element is local node ui of the upright one,
                    // whose order is the identity. For the wedge, i = 0 gives ui = 3.
                    const int ui = type.inverted[static_cast<std::size_t>(i)];
                    EXPECT_NEAR(d.ElementShapeIntegral(0, i), m.ElementShapeIntegral(0, ui), 1e-14);
                    for (int j = 0; j < n; ++j) {
                        const int uj = type.inverted[static_cast<std::size_t>(j)];
                        EXPECT_NEAR(d.ElementMass(i, j, 0), m.ElementMass(ui, uj, 0), 1e-14);
                        for (int k = 0; k < 3; ++k) {
                            // With a single derivative the sign of the orientation stays in the
                            // result; the stiffness, with two, keeps its sign.
                            EXPECT_NEAR(d.ElementGradient(i, j, k, 0),
                                        -m.ElementGradient(ui, uj, k, 0), 1e-13);
                            for (int l = 0; l < 3; ++l) {
                                EXPECT_NEAR(d.ElementStiffness(i, j, k, l, 0),
                                            m.ElementStiffness(ui, uj, k, l, 0), 1e-13);
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST(ElementDispatch, MixedMeshReachesEachTable) {
    test::ScopedLogCapture log;
    auto m = test::makeModel();
    m->nodes = unitCube;
    // The loop runs over unitCube and not over m->nodes, because push_back may reallocate the
    // vector being walked. The copies become nodes 8 to 15, two units along x.
    for (const auto& p : unitCube) {
        m->nodes.push_back({p[0] + 2, p[1], p[2]});
    }
    // Element 0 a tetrahedron, 1 a prism, 2 a cube, 3 a five-node element of no type.
    m->elements = {{0, 1, 3, 4, 0},
                   {0, 1, 3, 4, 5, 7, 1},
                   {8, 9, 10, 11, 12, 13, 14, 15, 2},
                   {0, 1, 2, 3, 4, 0}};
    test::buildTables(*m);
    // Positions are counted per type, so the first element of each type sits at 0 in its own table
    // whatever its element number.
    EXPECT_EQ(m->tetIndex.at(0), 0);
    EXPECT_EQ(m->wedgeIndex.at(1), 0);
    EXPECT_EQ(m->hexIndex.at(2), 0);
    EXPECT_DOUBLE_EQ(m->ElementVolume(0), 1.0 / 6);
    // The excess of 1e-9 over one half is part of the expected value, as the tolerance of 1e-15
    // shows. The other wedge values below are compared with exact fractions and so need looser
    // tolerances.
    EXPECT_NEAR(m->ElementVolume(1), 0.500000001, 1e-15);
    EXPECT_DOUBLE_EQ(m->ElementVolume(2), 1.0);
    // Element numbers come last in ElementMass, ElementGradient and ElementStiffness but first in
    // ElementShapeIntegral. The tetrahedron's diagonal mass is V / 10 = 1/60, the wedge's is 1/12
    // for the triangle times 1/3 for the height, and opposite cube corners give (1/6)^3 = 1/216.
    EXPECT_DOUBLE_EQ(m->ElementMass(0, 0, 0), 1.0 / 60);
    EXPECT_NEAR(m->ElementMass(0, 0, 1), 1.0 / 36, 1e-8);
    EXPECT_NEAR(m->ElementMass(0, 6, 2), 1.0 / 216, 1e-16);
    EXPECT_DOUBLE_EQ(m->ElementShapeIntegral(0, 3), 1.0 / 24);
    EXPECT_NEAR(m->ElementShapeIntegral(1, 3), 1.0 / 12, 1e-9);
    EXPECT_DOUBLE_EQ(m->ElementShapeIntegral(2, 7), 0.125);
    EXPECT_DOUBLE_EQ(m->ElementGradient(2, 1, 0, 0), 1.0 / 24);
    // Along x the integral of N_0 times its derivative is -1/2, and y and z contribute 1/3 each:
    // -1/18. The stiffness below has 1 along x instead, hence 1/9.
    EXPECT_NEAR(m->ElementGradient(0, 0, 0, 2), -1.0 / 18, 1e-16);
    EXPECT_NEAR(m->ElementStiffness(0, 0, 0, 0, 2), 1.0 / 9, 1e-16);
    EXPECT_EQ(log.text(), "");

    // The five-node element: messages and zeros; its volume is 0 without a message.
    EXPECT_EQ(m->ElementMass(0, 0, 3), 0.0);
    EXPECT_EQ(m->ElementGradient(0, 0, 0, 3), 0.0);
    EXPECT_EQ(m->ElementStiffness(0, 0, 0, 0, 3), 0.0);
    EXPECT_EQ(m->ElementShapeIntegral(3, 0), 0.0);
    EXPECT_EQ(m->ElementVolume(3), 0.0);
    // Messages are compared in call order, so reordering the calls above changes the expected
    // text.
    EXPECT_EQ(log.text(), "volume element not recognized (code 18l)\n"
                          "volume element not recognized (code 18j)\n"
                          "volume element not recognized (code 18j)\n"
                          "problem in element (code 51e)\n");
    log.clear();
    // Valid elements are 0 to 3, so -1 and 4 test both ends. GetVolume(2) is valid and adds no
    // message, which leaves three.
    EXPECT_EQ(m->GetVolume(-1), 0.0);
    EXPECT_EQ(m->GetVolume(4), 0.0);
    EXPECT_EQ(m->ElementVolume(4), 0.0);
    EXPECT_DOUBLE_EQ(m->GetVolume(2), 1.0);
    EXPECT_EQ(log.text(), "index error in volume call\nindex error in volume call\n"
                          "index error in volume call\n");
}

TEST(ElementDispatch, ElementsOutsideTheTablesAreNotTakenAsOthers) {
    // An element appended after the tables were built has no position: it must not be served
    // from another element's entries.
    test::ScopedLogCapture log;
    auto m = test::makeModel();
    m->nodes = unitTet;
    m->elements = {{0, 1, 2, 3, 0}};
    test::buildTables(*m);
    m->elements.push_back({0, 2, 1, 3, 0});
    // Element 0 would give 1/24 here and 1/60 for the mass below, so a zero shows that its entries
    // were not used. Index 7 is past the end of the element list altogether.
    EXPECT_EQ(m->ElementGradient(0, 1, 0, 1), 0.0);
    EXPECT_EQ(m->ElementMass(0, 0, 7), 0.0);
    EXPECT_EQ(log.text(), "volume element not recognized (code 18j)\n"
                          "volume element not recognized (code 18l)\n");
}

TEST(ElementDispatch, VolumeFloorsAndOrientation) {
    test::ScopedLogCapture log;
    auto m = test::makeModel();
    m->nodes = unitCube;
    m->nodes.push_back({0.3, 0.3, 0.0}); // node 8: coplanar with 0, 1, 2
    m->elements = {{0, 1, 2, 3, 4, 5, 6, 7, 0},
                   {4, 5, 6, 7, 0, 1, 2, 3, 0},
                   {0, 1, 2, 3, 0, 1, 2, 3, 0}, // all eight nodes in one plane
                   {0, 1, 2, 8, 0},
                   {0, 1, 3, 4, 0}};
    test::buildTables(*m);
    EXPECT_DOUBLE_EQ(m->ElementVolume(0), 1.0);
    EXPECT_DOUBLE_EQ(m->ElementVolume(1), 1.0);
    // A flat hexahedron returns the floor 1e-20, while the flat tetrahedron below returns exactly
    // 0.
    EXPECT_EQ(m->ElementVolume(2), 1e-20);
    EXPECT_EQ(m->ElementVolume(3), 0.0);
    // The capture starts before buildTables, so messages from the set-up count too. Two elements
    // are degenerate, yet one message is expected, and its number is 0, not 2 or 3.
    EXPECT_EQ(log.text(), "Ill-defined element 0\n");
    // The five tetrahedra of the cube.
    EXPECT_DOUBLE_EQ(m->TetVolume(0, 4, 5, 7), 1.0 / 6);
    // This is the central tetrahedron. The four corner ones have 1/6 each, so the cube adds up to
    // 4/6 + 1/3 = 1.
    EXPECT_DOUBLE_EQ(m->TetVolume(0, 2, 5, 7), 1.0 / 3);
    EXPECT_DOUBLE_EQ(m->TetVolume(2, 5, 6, 7), 1.0 / 6);
    // TetVolume does not depend on the node order.
    std::vector<int> v = {0, 1, 3, 4};
    // The list must start sorted for next_permutation to visit all 24 orders. Half of them are
    // odd, so a signed volume would fail.
    do {
        EXPECT_DOUBLE_EQ(m->TetVolume(v[0], v[1], v[2], v[3]), 1.0 / 6);
    } while (std::next_permutation(v.begin(), v.end()));
}

TEST(ElementDispatch, FaceMass) {
    auto m = test::makeModel();
    m->nodes = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {2, 3, 0}, {0, 3, 0}};
    // Face 0 a triangle; faces 1 and 2 a quadrilateral A B C D stored as (A, B, C), (C, D, A);
    // face 3 a list of the wrong length.
    m->boundaryFaces = {{0, 1, 2, 0}, {0, 3, 4, 1}, {4, 5, 0, 1}, {0, 1, 2, 3, 1}};
    test::buildTables(*m);
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // A triangle's mass matrix is area / 6 on the diagonal and area / 12 elsewhere. With
            // area 0.5 that is 1/12 and 1/24, and the nine entries sum to the area.
            EXPECT_DOUBLE_EQ(m->FaceMass(i, j, 0), i == j ? 1.0 / 12 : 1.0 / 24);
            sum += m->FaceMass(i, j, 0);
        }
    }
    EXPECT_DOUBLE_EQ(sum, 0.5);
    // Each half of the 2 by 3 quadrilateral is integrated as its own triangle of area 3, not with
    // the whole area of 6.
    EXPECT_DOUBLE_EQ(m->FaceMass(1, 1, 1), 3.0 / 6);
    EXPECT_DOUBLE_EQ(m->FaceMass(0, 2, 2), 3.0 / 12);
    EXPECT_EQ(m->FaceMass(0, 0, 3), 0.0);
    // Face 4 is one past the end of the list and gives 0, like the list of the wrong length.
    EXPECT_EQ(m->FaceMass(0, 0, 4), 0.0);
}
