#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "run/RunState.h"
#include "tests/model/EvalsFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace kirvo;

namespace {

// A definition that covers its mesh: boundaries 1 and 2, one body with source 1 and
// material 1, one fluid component with its body, initial values and material row.
class BasicChecks : public test::ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        femRezedi& d = m();
        d.maxBoundaryIndex = 1;
        d.maxVolumeIndex = 0;
        d.boundaryKinds = {{{"Regular", 0.0}}, {{"Null", 0.0}}};
        d.boundaryTables.resize(2);
        d.sourceKinds = {{{"Regular", 0.0}}};
        d.sourceTables.resize(1);
        d.sourceNodes.resize(1);
        d.materials = {{8.85e-12, 0, 1e7, 0, 1, 1.26e-6}};
        d.volumeDefinitions = {{1, 1}};
        d.fluidBodies = {{{1, 1, 1, 1, 1, -1}}};
        for (auto& values : d.fluidInitialValues) {
            values = {300.0};
        }
        d.fluidMaterials = {{{1e-5, 1e-6}}};
    }
};

struct FailCase {
    const char* name;
    std::function<void(femRezedi&)> change;
    std::string message; // the whole log the checks write
};

TEST_F(BasicChecks, PassAndLeaveTheNoSourceEntry) {
    EXPECT_TRUE(m().BasicChecks());
    EXPECT_EQ(log.text(), "");
    ASSERT_EQ(m().sourceKinds.size(), 2u);
    EXPECT_EQ(m().sourceKinds.back(), (femRezedi::KindMap{{"NoSource", 0.0}}));
    EXPECT_EQ(m().sourceTables.size(), 2u);
    EXPECT_EQ(m().sourceNodes.size(), 2u);
}

TEST_F(BasicChecks, EachFailureStopsWithItsMessage) {
    const std::string lessBoundaries =
        "There are less boundaries in rezedi.call than what is referenced in rezedi.bnd:\n";
    const std::vector<FailCase> cases = {
        {"rezedi.bnd with boundary 5, rezedi.call with four",
         [](femRezedi& d) {
             d.maxBoundaryIndex = 4;
             d.boundaryKinds.resize(4);
         },
         lessBoundaries + "5 4\n"},
        {"vector boundaries on x only, fewer than the boundaries",
         [](femRezedi& d) { d.vectorBoundaryTablesX.resize(1); },
         "There are less vector (x) boundaries in rezedi.call than what is referenced in "
         "rezedi.bnd:\n2 1\n"},
        {"vector boundaries on z only", [](femRezedi& d) { d.vectorBoundaryTablesZ.resize(1); },
         "There are less vector (z) boundaries in rezedi.call than what is referenced in "
         "rezedi.bnd:\n2 1\n"},
        {"a volume without a Body line", [](femRezedi& d) { d.maxVolumeIndex = 1; },
         "There are less volumes in rezedi.call than what is referenced in rezedi.elmt:\n2 1\n"},
        {"a source beyond the source list",
         [](femRezedi& d) {
             d.volumeDefinitions = {{3, 1}};
         },
         "There are less sources than those referenced in the volume information\n3 1\n"},
        {"a negative source",
         [](femRezedi& d) {
             d.volumeDefinitions = {{-1, 1}};
         },
         "There are less sources than those referenced in the volume information\n-1 1\n"},
        {"a further source beyond the list",
         [](femRezedi& d) {
             d.volumeDefinitions = {{1, 1, 1, 2}};
         },
         "There are less sources than those referenced in the volume information\n2 1\n"},
        {"material 0",
         [](femRezedi& d) {
             d.volumeDefinitions = {{1, 0}};
         },
         "There are less materials than those referenced in the volume information\n0 1\n"},
        {"a material beyond the rows",
         [](femRezedi& d) {
             d.volumeDefinitions = {{1, 2}};
         },
         "There are less materials than those referenced in the volume information\n2 1\n"},
        {"a reader met bad input", [](femRezedi& d) { d.errorFlag = true; },
         "The initial parsing of mesh files was unable to complete correctly.\n"
         "Required mesh files may be missing or have an unexpected naming convention.\n"},
        {"PIC_Source without the particle model", [](femRezedi& d) { d.picSource = true; },
         "PIC_Source is listed in rezedi.call, but PIC is set to FALSE in globalSim.dat\n"},
        {"Fluid_Source without the fluid model", [](femRezedi& d) { d.fluidSource = true; },
         "Fluid_Source is listed in rezedi.call, but Fluid is set to FALSE in globalSim.dat\n"},
        {"a fluid volume missing",
         [](femRezedi& d) {
             fluidOn = true;
             d.fluidBodies[0].clear();
         },
         "There are less fluid volumes in rezedi.call than what is referenced in "
         "rezedi.elmt:\n1 0\n"},
        {"initial temperature position 0",
         [](femRezedi& d) {
             fluidOn = true;
             d.fluidBodies[0][0][0] = 0;
         },
         "Not enough fluid initial conditions: temperature\n"},
        {"initial density beyond its list",
         [](femRezedi& d) {
             fluidOn = true;
             d.fluidBodies[0][0][1] = 2;
         },
         "Not enough fluid initial conditions: density\n"},
        {"initial VZ position 0",
         [](femRezedi& d) {
             fluidOn = true;
             d.fluidBodies[0][0][4] = 0;
         },
         "Not enough fluid initial conditions: VZ\n"},
        {"fluid material rows differ from the materials",
         [](femRezedi& d) {
             fluidOn = true;
             d.fluidMaterials[0].push_back({1e-5, 1e-6});
         },
         "Not enough fluid material inputs: 2 instead of 1\n"},
        {"a second fluid component without its lists",
         [](femRezedi& d) {
             fluidOn = true;
             d.fluidComponents = 2;
         },
         "There are less fluid volumes in rezedi.call than what is referenced in "
         "rezedi.elmt:\n1 0\n"},
        {"coupled fluid cycles with a bad stage list",
         [](femRezedi& d) {
             fluidCyclesCoupled = true;
             d.intervals = {10, 10};
         },
         "2 entries processed for Intervals.\n"
         "Fluid RF Modeling should have one entry for Intervals.\nProblem in Fluid RF "
         "Modeling\n"},
        {"EFlux boundary without PIC_FEM_Flux", [](femRezedi& d) { d.hasEFluxBoundary = true; },
         "Electron Flux Boundary is on  but PIC_FEM_Flux is off\n"},
        {"EFlux boundary with PIC_FEM_Flux but no particle model",
         [](femRezedi& d) {
             d.hasEFluxBoundary = true;
             picFemFlux = true;
         },
         "Electron Flux Boundary is on  but PIC is off\n"},
        {"SEY boundaries fewer than the boundaries",
         [](femRezedi& d) {
             picFemSey = true;
             d.seyBoundaryMaterials = {1};
         },
         "There are less SEY Boundaries in rezedi.call than what is referenced in "
         "rezedi.bnd:\n2 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.change(m());
        EXPECT_FALSE(m().BasicChecks());
        EXPECT_EQ(log.text(), c.message);
    }
}

TEST_F(BasicChecks, AcceptedEdges) {
    const std::vector<std::pair<const char*, std::function<void(femRezedi&)>>> cases = {
        {"source 0 names no source",
         [](femRezedi& d) {
             d.volumeDefinitions = {{0, 1, 0}};
         }},
        {"vector boundaries on every boundary",
         [](femRezedi& d) { d.vectorBoundaryTablesY.resize(2); }},
        {"more boundary lines than boundaries", [](femRezedi& d) { d.boundaryKinds.resize(3); }},
        {"a mesh without boundaries or volumes",
         [](femRezedi& d) {
             d.maxBoundaryIndex = -1;
             d.maxVolumeIndex = -1;
             d.boundaryKinds.clear();
             d.volumeDefinitions.clear();
         }},
        {"the fluid model with complete inputs", [](femRezedi&) { fluidOn = true; }},
        {"EFlux boundary with PIC_FEM_Flux and the particle model",
         [](femRezedi& d) {
             d.hasEFluxBoundary = true;
             picFemFlux = true;
             picOn = true;
         }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        TearDown();
        SetUp();
        change(m());
        EXPECT_TRUE(m().BasicChecks()) << log.text();
    }
}

TEST_F(BasicChecks, SecondaryEmissionReadsTheMaterialTable) {
    picFemSey = true;
    m().seyBoundaryMaterials = {1, -1};
    dir.write("materials_defined.dat", "Materials -1\n");
    EXPECT_FALSE(m().BasicChecks());
    EXPECT_NE(log.text().find("Problem processing materials_defined.dat\n"), std::string::npos);

    TearDown();
    SetUp();
    picFemSey = true;
    m().seyBoundaryMaterials = {1, -1};
    dir.write("materials_defined.dat", "Materials 0\n");
    EXPECT_TRUE(m().BasicChecks()) << log.text();
}

TEST_F(BasicChecks, CoupledCyclesClearStrictCycles) {
    fluidCyclesCoupled = true;
    strictCycles = true;
    m().intervals = {10};
    m().sizes = {1e-9};
    m().outputs = {1};
    m().fluidSizes = {2e-6};
    m().fluidMaxIterations = 100;
    EXPECT_TRUE(m().BasicChecks()) << log.text();
    EXPECT_FALSE(strictCycles);
}

// A deck read by the rezedi.call reader; the boundary file's largest boundary number is set as
// its reader would leave it.
class BasicChecksOfADeck : public test::ModelTest {
protected:
    femRezedi& readDeck(const std::string& boundaries, int largestBoundaryNumber) {
        dir.write("rezedi.call", "Intervals = 1\nSizes = 1e-9\nOutput = 1\n"
                                 "Source 1 = Heat 0\n"
                                 "Material 1 = 1.0 0 1e7 0 1\n"
                                 "Body 1 = 1 1\n" +
                                     boundaries);
        model = std::make_unique<femRezedi>(-1);
        model->readCall();
        model->maxBoundaryIndex = largestBoundaryNumber - 1;
        model->maxVolumeIndex = 0;
        log.clear();
        return *model;
    }
};

TEST_F(BasicChecksOfADeck, MoreBoundariesInTheMeshThanInTheDeckStop) {
    const std::string four = "Boundary 1 = 0.0\nBoundary 2 = Null\nBoundary 3 = 5.0\n"
                             "Boundary 4 = Null\n";
    femRezedi& d = readDeck(four, 5);
    ASSERT_FALSE(d.errorFlag);
    ASSERT_EQ(d.boundaryKinds.size(), 4u);
    EXPECT_FALSE(d.BasicChecks());
    EXPECT_EQ(log.text(), "There are less boundaries in rezedi.call than what is referenced in "
                          "rezedi.bnd:\n5 4\n");

    femRezedi& e = readDeck(four + "Boundary 5 = -2.5\n", 5);
    ASSERT_TRUE(e.BasicChecks()) << log.text();
    ASSERT_EQ(e.sourceKinds.size(), 2u);
    EXPECT_EQ(e.sourceKinds.back(), (femRezedi::KindMap{{"NoSource", 0.0}}));
    e.nodeBoundary = {{0, 2}, {1, 4}, {2, 1}};
    EXPECT_EQ(e.BoundaryValue(0, 0.0), 5.0);
    EXPECT_EQ(e.BoundaryValue(1, 0.0), -2.5);
    EXPECT_TRUE(e.NullBoundaryNode(2));

    // A body naming material 0 is refused before anything reads row -1.
    femRezedi& f = readDeck("Body 2 = 1 0\n" + four + "Boundary 5 = -2.5\n", 5);
    f.maxVolumeIndex = 1;
    EXPECT_FALSE(f.BasicChecks());
    EXPECT_EQ(log.text(), "There are less materials than those referenced in the volume "
                          "information\n0 1\n");
}

struct CycleCase {
    const char* name;
    std::vector<int> intervals;
    std::vector<double> sizes;
    std::vector<int> outputs;
    std::vector<double> fluidSizes;
    int maxIterations;
    bool ok;
    const char* message;
};

TEST_F(BasicChecks, FluidRFCheckCases) {
    const std::vector<CycleCase> cases = {
        {"fluid step longer than the RF cycles", {10}, {1e-9}, {1}, {1.1e-6}, 100, true, ""},
        {"fluid step equal to the RF cycles",
         {10},
         {1e-9},
         {1},
         {1e-6},
         100,
         false,
         "FluidStep is less than the RF cycle time times the Fluid_Max_Iterations.\n"},
        {"two interval entries",
         {10, 20},
         {1e-9},
         {1},
         {1},
         100,
         false,
         "2 entries processed for Intervals.\nFluid RF Modeling should have one entry for "
         "Intervals.\n"},
        {"no size entry",
         {10},
         {},
         {1},
         {1},
         100,
         false,
         "0 entries processed for Sizes.\nFluid RF Modeling should have one entry for Sizes.\n"},
        {"two output entries",
         {10},
         {1e-9},
         {1, 2},
         {1},
         100,
         false,
         "2 entries processed for Output.\nFluid RF Modeling should have one entry for "
         "Output.\n"},
        {"no fluid step",
         {10},
         {1e-9},
         {1},
         {},
         100,
         false,
         "Fluid RF Modeling needs a FluidStep entry.\n"},
        {"no iteration limit",
         {10},
         {1e-9},
         {1},
         {1},
         0,
         false,
         "Fluid RF Modeling needs a positive Fluid_Max_Iterations: 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        m().intervals = c.intervals;
        m().sizes = c.sizes;
        m().outputs = c.outputs;
        m().fluidSizes = c.fluidSizes;
        m().fluidMaxIterations = c.maxIterations;
        EXPECT_EQ(m().FluidRFCheck(), c.ok);
        EXPECT_EQ(log.text(), c.message);
    }
}

} // namespace
