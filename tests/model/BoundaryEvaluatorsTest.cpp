#include "tests/fixtures/SurfaceLinkFake.h"
#include "model/femRezedi.h"
#include "run/RunState.h"
#include "tests/model/EvalsFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace kirvo;

namespace {

TimeTable ramp() {
    TimeTable t;
    t.add(0.0, 10.0);
    t.add(1.0, 20.0);
    return t;
}

// Surface charging as the evaluators see it: node potentials by identifier and the elements
// of the main conductor set.
class SurfaceStub : public test::FakeSurfaceLink {
public:
    std::map<int, double> nodePotentials;
    std::vector<int> askedNodes;
    double SurfNodePotential(int identifier) override {
        askedNodes.push_back(identifier);
        return nodePotentials[identifier];
    }
};

class Evaluators : public test::ModelTest {};

// Boundary index b of node b: one node per boundary.
void oneNodePerBoundary(femRezedi& d, const std::vector<femRezedi::KindMap>& kinds) {
    d.boundaryKinds = kinds;
    d.boundaryTables.assign(kinds.size(), ramp());
    for (int b = 0; b < static_cast<int>(kinds.size()); ++b) {
        d.nodeBoundary[b] = b;
    }
}

TEST_F(Evaluators, BoundaryValueTakesTheFirstPresentKind) {
    oneNodePerBoundary(m(), {{{"Regular", 12.5}, {"BoundFile", 0}},
                             {{"BoundFile", 0}},
                             {{"Null", 0}},
                             {{"Conductive", 0}},
                             {}});
    struct Case {
        const char* name;
        int node;
        double t;
        double expected;
    };
    const std::vector<Case> cases = {
        {"Regular before BoundFile", 0, 0.5, 12.5},
        {"table before its first time", 1, -3.0, 10.0},
        {"table inside", 1, 0.25, 12.5},
        {"table after its last time", 1, 5.0, 20.0},
        {"Null", 2, 0.5, 0.0},
        {"a kind read elsewhere", 3, 0.5, 0.0},
        {"no kind", 4, 0.5, 0.0},
        {"a node off every boundary", 99, 0.5, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(m().BoundaryValue(c.node, c.t), c.expected);
    }
    // A boundary index without an entry in rezedi.call reads as nothing.
    m().nodeBoundary[7] = 12;
    EXPECT_EQ(m().BoundaryValue(7, 0.0), 0.0);
    EXPECT_FALSE(m().NullBoundaryNode(7));
}

TEST_F(Evaluators, SurfaceChargingBoundaries) {
    oneNodePerBoundary(
        m(), {{{"Regular", 1}}, {{"Regular", 1}}, {{"SurfRezedi", 0}}, {{"Surf_I_Rezedi", 0}}});
    m().nodeBoundary = {{0, 2}, {1, 3}, {2, 3}, {3, 3}, {4, 3}};
    EXPECT_EQ(m().BoundaryValue(0, 0.0), 0.0); // surface charging not set up yet

    SurfaceStub surface;
    surface.nodePotentials[2] = -150.0;
    // Conductive elements weigh alike; an insulator (conductivity 0) outweighs them all.
    surface.elements[10] = {-100.0, true, 1e3};
    surface.elements[11] = {-200.0, true, 5.0};
    surface.elements[12] = {-40.0, false, 0.0};
    surface.elements[13] = {-60.0, false, 1e-16};
    surface.elements[14] = {-90.0, false, 3e-16};
    m().surfaceLink = &surface;
    m().independentElements[1] = {10, 11};
    m().independentElements[2] = {10, 12, 11};
    m().independentElements[3] = {};
    m().independentElements[4] = {13, 14};

    EXPECT_EQ(m().BoundaryValue(0, 0.0), -150.0);
    EXPECT_EQ(surface.askedNodes, std::vector<int>{2}); // boundary number 3 is surface node 3
    EXPECT_DOUBLE_EQ(m().BoundaryValue(1, 0.0), -150.0);
    EXPECT_DOUBLE_EQ(m().BoundaryValue(2, 0.0), -40.0);
    EXPECT_EQ(m().BoundaryValue(3, 0.0), 0.0);
    // Weights 1/sigma: (-60/1 - 90/3) / (1 + 1/3) with sigma in units of 1e-16.
    EXPECT_NEAR(m().BoundaryValue(4, 0.0), (-60.0 - 30.0) / (4.0 / 3.0), 1e-9);
    EXPECT_EQ(m().BoundaryValue(5, 0.0), 0.0);
    m().surfaceLink = nullptr;
}

TEST_F(Evaluators, UnpublishedSurfRezediBoundaryReadsZeroAndEntersNothing) {
    // Boundary index 0 is published in slot 0; index 1 (a boundary without surface elements)
    // never is, and must not take slot 0's potential.
    oneNodePerBoundary(m(), {{{"SurfRezedi", 0}}, {{"SurfRezedi", 0}}});
    test::FakeSurfaceLink surface;
    surface.publish(0, -250.0);
    m().surfaceLink = &surface;
    EXPECT_EQ(m().BoundaryValue(0, 0.0), -250.0);
    log.clear();
    EXPECT_EQ(m().BoundaryValue(1, 0.0), 0.0);
    EXPECT_NE(log.text().find("sizing issue 1\n"), std::string::npos) << log.text();
    EXPECT_EQ(m().BoundaryValue(1, 0.0), 0.0);
    EXPECT_EQ(surface.publishedSlots.size(), 1u);
    // A slot beyond the published values is refused the same way.
    surface.publishedSlots[1] = 5;
    EXPECT_EQ(m().BoundaryValue(1, 0.0), 0.0);
    m().surfaceLink = nullptr;
}

TEST_F(Evaluators, NullNodesAndCoupledSurfaceNodes) {
    oneNodePerBoundary(m(), {{{"Null", 0}}, {{"Surf_I_Rezedi", 0}}, {{"Regular", 3}}});
    EXPECT_TRUE(m().NullBoundaryNode(0));
    EXPECT_FALSE(m().NullBoundaryNode(1));
    EXPECT_FALSE(m().NullBoundaryNode(2));
    EXPECT_FALSE(m().NullBoundaryNode(42));
    femSurfaceCharging = true;
    EXPECT_TRUE(m().NullBoundaryNode(1));
    EXPECT_FALSE(m().NullBoundaryNode(2));
}

TEST_F(Evaluators, VectorBoundariesConsultOnlyTheAskedAxis) {
    m().vectorNodeIndexY = {{5, 1}};
    m().vectorBoundaryKindsY = {{{"Regular", 1.0}}, {{"BoundFile", 0}}};
    m().vectorBoundaryTablesY = {TimeTable{}, ramp()};
    m().vectorNodeIndexZ = {{5, 0}, {6, 1}};
    m().vectorBoundaryKindsZ = {{{"Null", 0}}, {{"Regular", -4.0}}};
    m().vectorBoundaryTablesZ.resize(2);

    EXPECT_DOUBLE_EQ(m().VectorBoundaryValue(5, 2, 0.5), 15.0);
    EXPECT_EQ(m().VectorBoundaryValue(5, 1, 0.5), 0.0);
    EXPECT_EQ(m().VectorBoundaryValue(5, 3, 0.5), 0.0);
    EXPECT_EQ(m().VectorBoundaryValue(6, 3, 0.5), -4.0);
    EXPECT_EQ(m().VectorBoundaryValue(5, 0, 0.5), 0.0);
    EXPECT_EQ(m().VectorBoundaryValue(5, 4, 0.5), 0.0);
    EXPECT_TRUE(m().VectorBoundaryNull(5, 3));
    EXPECT_FALSE(m().VectorBoundaryNull(5, 2));
    EXPECT_FALSE(m().VectorBoundaryNull(6, 3));
    EXPECT_FALSE(m().VectorBoundaryNull(5, 0));
}

TEST_F(Evaluators, FluidVelocityBoundaries) {
    m().velocityNodeIndexX = {{}, {{3, 0}}};
    m().velocityBoundaryKindsX = {{}, {{{"Regular", 7.0}}}};
    m().velocityBoundaryTablesX = {{}, {TimeTable{}}};
    m().velocityNodeIndexY = {{{3, 0}}, {{3, 0}, {4, 1}}};
    m().velocityBoundaryKindsY = {{{{"Null", 0}}}, {{{"BoundFile", 0}}, {{"Normal", 0}}}};
    m().velocityBoundaryTablesY = {{TimeTable{}}, {ramp(), TimeTable{}}};

    EXPECT_EQ(m().VelocityBoundaryValue(3, 0, 1, 0.0), 7.0);
    EXPECT_DOUBLE_EQ(m().VelocityBoundaryValue(3, 1, 1, 0.5), 15.0);
    EXPECT_EQ(m().VelocityBoundaryValue(3, 3, 1, 0.5), 0.0);
    EXPECT_EQ(m().VelocityBoundaryValue(3, 0, 0, 0.5), 0.0);
    EXPECT_EQ(m().VelocityBoundaryValue(3, 0, 5, 0.5), 0.0); // no such component
    EXPECT_TRUE(m().VelocityBoundaryNull(3, 1, 0));
    EXPECT_FALSE(m().VelocityBoundaryNull(3, 1, 1));
    EXPECT_FALSE(m().VelocityBoundaryNull(3, 3, 0));
    // "Normal" counts on the x axis only.
    EXPECT_FALSE(m().VelocityBoundaryNormal(4, 1));
    m().velocityNodeIndexX[1][4] = 1;
    m().velocityBoundaryKindsX[1].push_back({{"Normal", 0}});
    EXPECT_TRUE(m().VelocityBoundaryNormal(4, 1));
    EXPECT_FALSE(m().VelocityBoundaryNormal(3, 1));
}

TEST_F(Evaluators, FluidDensityAndTemperatureBoundaries) {
    m().nodeBoundary = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}};
    TimeTable unknown;
    unknown.add(0.0, -9.5e30);
    m().densityBoundaryKinds = {{{{"Null", 0.4}},
                                 {{"Regular", -1e30}},
                                 {{"Regular", 0}},
                                 {{"DFlux", 2.0}},
                                 {{"BoundFile", 0}},
                                 {},
                                 {{"EFlux", 0}}}};
    m().densityBoundaryTables = {
        {TimeTable{}, TimeTable{}, TimeTable{}, TimeTable{}, unknown, TimeTable{}, TimeTable{}}};
    m().temperatureBoundaryKinds = {{{{"BoundFile", 0}}, {{"Null", 0}}, {{"Regular", 300}}}};
    m().temperatureBoundaryTables = {{ramp(), TimeTable{}, TimeTable{}}};

    double value = -1.0;
    EXPECT_TRUE(m().DensityBoundaryOpen(0, 0, 0.0, &value));
    EXPECT_EQ(value, -1.0); // a whole Null hands out nothing
    m().partialDensityNull = true;
    EXPECT_TRUE(m().DensityBoundaryOpen(0, 0, 0.0, &value));
    EXPECT_EQ(value, 0.4);
    EXPECT_TRUE(m().DensityBoundaryOpen(1, 0, 0.0));
    EXPECT_FALSE(m().DensityBoundaryOpen(2, 0, 0.0));
    EXPECT_TRUE(m().DensityBoundaryOpen(3, 0, 0.0));
    EXPECT_TRUE(m().DensityBoundaryOpen(4, 0, 0.0)); // a row without value
    EXPECT_FALSE(m().DensityBoundaryOpen(5, 0, 0.0));
    EXPECT_TRUE(m().DensityBoundaryOpen(6, 0, 0.0));
    EXPECT_FALSE(m().DensityBoundaryOpen(99, 0, 0.0));
    EXPECT_FALSE(m().DensityBoundaryOpen(1, 1, 0.0));

    EXPECT_EQ(m().DensityBoundaryValue(1, 0, 0.0), -1e30);
    EXPECT_EQ(m().DensityBoundaryValue(3, 0, 0.0), 0.0);
    EXPECT_EQ(m().DensityBoundaryValue(4, 0, 0.0), -9.5e30); // passed through unchanged
    EXPECT_DOUBLE_EQ(m().TemperatureBoundaryValue(0, 0, 0.5), 15.0);
    EXPECT_EQ(m().TemperatureBoundaryValue(2, 0, 0.5), 300.0);
    EXPECT_EQ(m().TemperatureBoundaryValue(5, 0, 0.5), 0.0); // beyond the component's list
    EXPECT_TRUE(m().TemperatureBoundaryNull(1, 0));
    EXPECT_FALSE(m().TemperatureBoundaryNull(2, 0));
    EXPECT_FALSE(m().TemperatureBoundaryNull(1, 3));
}

TEST_F(Evaluators, PowerNodesAndDensitySurfaces) {
    m().powerNodes = {{8, 4}, {9, 2}};
    m().powerBoundaries = {4};
    m().powerValues = {{4, 250.0}};
    double power = 0.0;
    EXPECT_TRUE(m().PowerBoundaryNode(8, &power));
    EXPECT_EQ(power, 250.0);
    EXPECT_TRUE(m().PowerBoundaryNode(8));
    power = -1.0;
    EXPECT_FALSE(m().PowerBoundaryNode(9, &power));
    EXPECT_FALSE(m().PowerBoundaryNode(1, &power));
    EXPECT_EQ(power, -1.0);

    TimeTable constant;
    constant.add(0.0, 1e11);
    m().densitySurfaceTables[3] = {constant, ramp()};
    m().densitySurfaceSpecies[3] = {{1, 1}, {2, 0}};
    EXPECT_DOUBLE_EQ(m().DensitySurfaceValue(0.5, 3, 0), 15.0);
    EXPECT_EQ(m().DensitySurfaceValue(0.5, 3, 1), 1e11);
    EXPECT_EQ(m().DensitySurfaceValue(0.5, 3, 2), 0.0);
    EXPECT_EQ(m().DensitySurfaceValue(0.5, 4, 0), 0.0);
}

// ---- A node on faces of several boundaries -------------------------------------------------

class SharedNodes : public test::ModelTest {
protected:
    // Boundary 1 a plate at 5 V, 2 free, 3 a plate at -2 V, 4 free.
    void SetUp() override {
        ModelTest::SetUp();
        femRezedi& d = m();
        d.boundaryKinds = {{{"Regular", 5.0}}, {{"Null", 0}}, {{"Regular", -2.0}}, {{"Null", 0}}};
        d.boundaryTables.resize(4);
    }
    // Gives node n faces of these boundary indices in this rezedi.bnd order, as the mesh
    // topology records them, and the boundary the file order gives it.
    void faces(int node, const std::vector<int>& boundaries) {
        femRezedi& d = m();
        for (int b : boundaries) {
            const int f = static_cast<int>(d.boundaryFaces.size());
            d.boundaryFaces.push_back({node, node + 100, node + 200, b});
            d.nodeBoundaryFaces[node].push_back({f, 0});
            d.nodeBoundary[node] = b;
        }
    }
};

TEST_F(SharedNodes, FixedValueWinsOverNullAndLastFixedFaceOverFixed) {
    faces(0, {0, 1});    // plate then free: the plate's value
    faces(1, {1, 0});    // free then plate: the plate's value, as the file order gives
    faces(2, {0, 2});    // two plates: the later one
    faces(3, {2, 0, 1}); // two plates then free: the later plate
    faces(4, {1, 3});    // two free boundaries: the later one
    faces(5, {0, 1});
    faces(6, {2, 3});
    int fileOrder = -9;
    EXPECT_EQ(m().NodeBoundaryChoice(0, &fileOrder), 0);
    EXPECT_EQ(fileOrder, 1);
    EXPECT_EQ(m().NodeBoundaryChoice(99, &fileOrder), -1);
    EXPECT_EQ(fileOrder, -1);

    m().SettleNodeBoundaries();
    const std::map<int, int> expected = {{0, 0}, {1, 0}, {2, 2}, {3, 0}, {4, 3}, {5, 0}, {6, 2}};
    for (const auto& [node, boundary] : expected) {
        SCOPED_TRACE(node);
        EXPECT_EQ(m().nodeBoundary.at(node), boundary);
    }
    EXPECT_EQ(m().BoundaryValue(0, 0.0), 5.0);
    EXPECT_EQ(m().BoundaryValue(3, 0.0), 5.0);
    EXPECT_EQ(m().BoundaryValue(6, 0.0), -2.0);
    EXPECT_TRUE(m().NullBoundaryNode(4));
    // One warning per pair of boundaries, with the count of its nodes.
    EXPECT_EQ(log.text(),
              "Warning: 3 node(s) shared by boundary 1 and the Null boundary 2 keep the value of "
              "boundary 1; rezedi.bnd lists the Null face last\n"
              "Warning: 1 node(s) shared by boundary 3 and the Null boundary 4 keep the value of "
              "boundary 3; rezedi.bnd lists the Null face last\n");
}

TEST_F(SharedNodes, FileOrderWithoutNullFacesIsKeptSilently) {
    faces(0, {0, 2});
    faces(1, {2, 0});
    faces(2, {1});
    // A face beyond the face list is passed over.
    m().nodeBoundaryFaces[2].push_back({57, 0});
    m().SettleNodeBoundaries();
    EXPECT_EQ(m().nodeBoundary.at(0), 2);
    EXPECT_EQ(m().nodeBoundary.at(1), 0);
    EXPECT_EQ(m().nodeBoundary.at(2), 1);
    EXPECT_EQ(log.text(), "");
}

} // namespace
