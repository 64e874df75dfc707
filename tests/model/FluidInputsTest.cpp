#include "model/femRezedi.h"
#include "run/RunState.h"
#include "tests/model/EvalsFixture.h"

#include <gtest/gtest.h>

#include <ios>
#include <string>
#include <vector>

using namespace kirvo;

namespace {

// Three tetrahedra: element 0 in body 1, element 1 in body 2, element 2 in body 1, sharing
// node 0; node 9 is in no element.
class FluidInputs : public test::ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        femRezedi& d = m();
        d.elements = {{0, 1, 2, 3, 0}, {0, 4, 5, 6, 1}, {0, 7, 8, 3, 0}};
        d.nodeElements[0] = {{0, 0}, {1, 0}, {2, 0}};
        d.nodeElements[4] = {{1, 1}};
        d.fluidInitialValues[0] = {300.0, 400.0};
        d.fluidInitialValues[1] = {1e18, 2e18};
        d.fluidInitialValues[2] = {1.0, 2.0};
        d.fluidInitialValues[3] = {3.0, 4.0};
        d.fluidInitialValues[4] = {5.0, 6.0};
        // Component 0: body 1 from the first values, body 2 from the second with source 2.
        d.fluidBodies = {{{1, 1, 1, 1, 1, -1}, {2, 2, 2, 2, 2, 2}}};
        TimeTable heat;
        heat.add(0.0, 0.0);
        heat.add(2.0, 8.0);
        d.sourceKinds = {{{"Regular", 1.0}},
                         {{"Heat", 5.0}, {"HFile", 0.0}, {"YVFile", 0}},
                         {{"NoSource", 0.0}}};
        d.sourceTables = {TimeTable{}, heat, TimeTable{}};
    }
};

TEST_F(FluidInputs, HeatAndVelocitySources) {
    // Body 1 names no heat source: the last entry, which gives nothing.
    EXPECT_EQ(m().HeatSource(0, 0, 1.0), 0.0);
    EXPECT_EQ(m().VelocitySource(0, 1, 0, 1.0), 0.0);
    // "Heat" before "HFile".
    EXPECT_EQ(m().HeatSource(1, 0, 1.0), 5.0);
    m().sourceKinds[1].erase("Heat");
    EXPECT_DOUBLE_EQ(m().HeatSource(1, 0, 1.0), 4.0);
    EXPECT_DOUBLE_EQ(m().VelocitySource(1, 2, 0, 0.5), 2.0);
    EXPECT_EQ(m().VelocitySource(1, 1, 0, 0.5), 0.0);
    m().sourceKinds[1]["YVel"] = -3.0;
    EXPECT_EQ(m().VelocitySource(1, 2, 0, 0.5), -3.0);
    EXPECT_EQ(m().VelocitySource(1, 0, 0, 0.5), 0.0);
    EXPECT_EQ(m().VelocitySource(1, 4, 0, 0.5), 0.0);
    EXPECT_EQ(m().HeatSource(1, 3, 0.5), 0.0); // no such component: the last entry
}

TEST_F(FluidInputs, InitialValuesOfElementsAndNodes) {
    EXPECT_EQ(m().FluidInitTemperature(4, 1, 0), 400.0);
    EXPECT_EQ(m().FluidInitDensity(4, 1, 0), 2e18);
    EXPECT_EQ(m().FluidInitDensity(-7, 0, 0), 1e18); // the node is not used
    EXPECT_EQ(m().FluidInitVx(1, 0), 2.0);
    EXPECT_EQ(m().FluidInitVy(1, 0), 4.0);
    EXPECT_EQ(m().FluidInitVz(0, 0), 5.0);
    // Node 0: two elements at 300 and one at 400.
    EXPECT_DOUBLE_EQ(m().FluidInitTemperature(0, -1, 0), (300.0 + 400.0 + 300.0) / 3.0);
    EXPECT_EQ(m().FluidInitTemperature(9, -1, 0), 0.0);
    // A node shared by two volumes of 300 and 400, one element each.
    m().nodeElements[0] = {{0, 0}, {1, 0}};
    EXPECT_DOUBLE_EQ(m().FluidInitTemperature(0, -1, 0), 350.0);
    // Positions outside the lists give 0 rather than a read past them.
    m().fluidBodies[0][1] = {0, 3, 2, 2, 2, 2};
    EXPECT_EQ(m().FluidInitTemperature(4, 1, 0), 0.0);
    EXPECT_EQ(m().FluidInitDensity(4, 1, 0), 0.0);
    EXPECT_EQ(m().FluidInitVx(5, 0), 0.0);
}

TEST_F(FluidInputs, NodeMeansOfParticleMoments) {
    const double q = 1.602e-19;
    m().picEnergy = {{q, q, q}, {0.0, 3 * q, 0.0}};
    m().picMomentumX = {{1.0, 2.0, 6.0}};
    m().picMomentumY = {{-3.0, 0.0, 0.0}};
    m().picMomentumZ = {{0.0, 0.0, 9.0}};
    EXPECT_NEAR(m().NodePICTemperature(0, 0), 1.0, 1e-4);
    EXPECT_DOUBLE_EQ(m().NodePICTemperature(0, 0), q * 6.242e18);
    EXPECT_DOUBLE_EQ(m().NodePICTemperature(0, 1), q * 6.242e18);
    EXPECT_DOUBLE_EQ(m().NodePICTemperature(4, 1), 3 * q * 6.242e18);
    EXPECT_DOUBLE_EQ(m().NodePICMomentumX(0, 0), 3.0);
    EXPECT_DOUBLE_EQ(m().NodePICMomentumY(0, 0), -1.0);
    EXPECT_DOUBLE_EQ(m().NodePICMomentumZ(0, 0), 3.0);
    EXPECT_EQ(m().NodePICMomentumX(9, 0), 0.0);
    EXPECT_EQ(m().NodePICMomentumX(0, 2), 0.0); // no such row
}

TEST_F(FluidInputs, VolumeReportSumsBodies) {
    femRezedi& d = m();
    // A unit cube as one hexahedron in body 1 and a tetrahedron of volume 8/6 in body 3;
    // body 2 has no element.
    d.nodes = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1},
               {1, 1, 1}, {0, 1, 1}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}};
    d.elements = {{0, 1, 2, 3, 4, 5, 6, 7, 0}, {0, 8, 9, 10, 2}};
    d.volumeDefinitions = {{1, 1}, {1, 1}, {1, 1}};
    d.VolumeInformation();
    EXPECT_EQ(log.text(), "\n*************************************\n"
                          "System Volume Information\n"
                          "Total\tB1\tB2\tB3\n"
                          "2.33333\t1.0000e+00\t0.0000e+00\t1.3333e+00\n"
                          "*************************************\n\n");
    // The log stays in the scientific format the report left.
    EXPECT_TRUE((logStream->flags() & std::ios::scientific) != 0);
    EXPECT_EQ(logStream->precision(), 4);
}

} // namespace
