/*
 * Checks what constructing a femRezedi does: the defaults it sets in itself and in program-wide
 * variables, the switches and fluid component count it scans from rezedi.call, and the errors it
 * records for an absent file or a bad count. The constructor reads the file from the working
 * directory, so a test writes it first and builds the model afterwards; readCall() is a separate,
 * later step that fills the tables. The ownership test relies on the replaced global new and
 * delete below, comparing the live count before and after a model's lifetime.
 */
#include "model/femRezedi.h"
#include "mesh/HexQuadrature.h"
#include "mesh/QuadFaceQuadrature.h"
#include "mesh/TetQuadrature.h"
#include "mesh/TriFaceQuadrature.h"
#include "mesh/WedgeQuadrature.h"
#include "model/ModelState.h"
#include "radiation/G4Control.h"
#include "run/RunState.h"
#include "tests/harness/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <type_traits>

// Every allocation of this test program through the global operator new is counted, so that
// a test can see whether destroying an object gives back all it allocated.
namespace {
// Net number of live blocks, raised in operator new and lowered in countedFree. The value itself
// means little, since the test framework allocates too; compare two readings. It is
// constant-initialised, so allocations made by static constructors before main already find it
// ready, and it is atomic because allocations may come from several threads.
std::atomic<long long> liveAllocations{0};
} // namespace

// The library's default new[] and nothrow new forward to this function, so arrays and containers
// with the standard allocator are counted as well.
void* operator new(std::size_t size) {
    // malloc(0) may return null, which would look like exhausted memory here, while operator new
    // must return a non-null pointer for size 0. One byte is requested instead.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    // Counted after the null check, so a failed request that throws leaves the count unchanged.
    ++liveAllocations;
    return p;
}
// Both deletes go through one plain function: GCC otherwise matches the pointer of operator
// new against free() or against the other delete and warns.
[[gnu::noinline]] static void countedFree(void* p) noexcept {
    // Deleting a null pointer is legal and matches no allocation; counting it would push the
    // balance below the true number.
    if (p != nullptr) {
        --liveAllocations;
        std::free(p);
    }
}
void operator delete(void* p) noexcept { countedFree(p); }
// Compilers may call this sized form when they know the object's size. The size is not needed by
// free, but the block must be counted down here exactly as in the plain form.
void operator delete(void* p, std::size_t) noexcept { countedFree(p); }

using namespace kirvo;

namespace {

// The model owns its control object and element tables through pointers, so a copy would raise the
// question of who frees them. These checks stop the build as soon as a change makes the class
// copyable or gives it a virtual function.
static_assert(!std::is_copy_constructible_v<femRezedi>);
static_assert(!std::is_copy_assignable_v<femRezedi>);
static_assert(!std::is_polymorphic_v<femRezedi>);

// Constructing a model writes program-wide switches, so they are put back on both sides of a test.
// The directory and log are members and thus outlive TearDown; they are fresh for each test
// because the framework builds a new fixture object every time.
class FemRezedi : public ::testing::Test {
protected:
    void SetUp() override { resetModelSwitches(); }
    void TearDown() override { resetModelSwitches(); }
    test::ScopedWorkDir dir;
    test::ScopedLogCapture log;
};

// Takes a container of containers. An outer container with no entries also yields true, so where
// the number of entries matters it needs its own check, as with the three current node sets below.
template <class C> bool allEmpty(const C& containers) {
    for (const auto& c : containers) {
        if (!c.empty()) {
            return false;
        }
    }
    return true;
}

TEST_F(FemRezedi, ConstructorGivesEveryDefault) {
    // Stage and body lines are present on purpose: the stage lists and body tables must still be
    // empty below, because the constructor leaves those keys to readCall().
    dir.write("rezedi.call", "Intervals = 10\nSizes = 1e-9\nOutput = 5\nBody 1 = 1 1\n");
    // Spoils three program-wide values before construction. The checks further down expect 25, 50
    // and 1e-10, which can hold only if the constructor itself writes them, not merely because
    // SetUp did.
    picMaxIterations = 3;
    steadyIterations = 1;
    globalTolerance = 1;
    femRezedi m(-1);
    // The conditions are evaluated while this list is built, right after construction, and kept
    // with a label. A new member with a default belongs here too, with a label that identifies it
    // in a failure.
    const std::vector<std::pair<const char*, bool>> defaults = {
        {"share.tolerance", m.share.tolerance == 1e-10},
        {"share.maxIterations", m.share.maxIterations == 100},
        {"share.bicgOrder", m.share.bicgOrder == 1},
        {"share.iterative", !m.share.iterative},
        {"share.precondition", !m.share.precondition},
        {"nodeCount", m.nodeCount == 0},
        {"elementCount", m.elementCount == 0},
        {"partition", m.partition == -1},
        {"picFixedStep", !m.picFixedStep},
        {"picFixedStepLength", m.picFixedStepLength == 1e-15},
        {"presence switches",
         !m.hasNormalVelocityBoundary && !m.radiationCoupled && !m.hasSurfRezediBoundary &&
             !m.fluidSource && !m.fluidConductivity && !m.picSource && !m.picConductivity &&
             !m.particlePIC && !m.picNonlinear && !m.picBarometric && !m.emissionSurfaces &&
             !m.densitySurfaces && !m.hasEFluxBoundary && !m.rfNonlinear && !m.hasPowerBoundary},
        {"picTrackInterval, picTrackCount", m.picTrackInterval == 0 && m.picTrackCount == 0},
        {"meshMinExtent", m.meshMinExtent == 1.0},
        {"per-element and per-node arrays",
         m.nodeVolumes.empty() && m.elementSourceRezedi.empty() && m.elementVolumeRezedi.empty() &&
             m.nonlinearCoefficient.empty() && m.barometricCoefficientPrev.empty() &&
             m.barometricCoefficient.empty() && m.debyeNodeTerm.empty() &&
             m.debyeElementTerm.empty() && m.picAverageDensity.empty() &&
             m.picAverageRezedi.empty() && m.wakeDensities.empty() &&
             m.totalNonIonizingDose.empty() && m.totalIonizingDose.empty() && m.totalLet.empty() &&
             allEmpty(m.nonlinearHistory) && allEmpty(m.barometricHistory)},
        {"emission and density surfaces",
         m.thermionicSurfaces.empty() && m.fieldEmissionSurfaces.empty() &&
             m.densitySurfaceTables.empty() && m.densitySurfaceSpecies.empty()},
        {"adaptLayers", m.adaptLayers == 4},
        {"adaptLength", m.adaptLength == 1e-4},
        {"adaptLimit", m.adaptLimit == 0.0},
        {"adaptBoundaries", m.adaptBoundaries.empty()},
        {"barometricWeights", m.barometricWeights == std::array<double, 3>{0.5, 0.5, 0.0}},
        {"nonlinearWeights", m.nonlinearWeights == std::array<double, 3>{0.5, 0.5, 0.0}},
        {"picSourceWeights", m.picSourceWeights == std::array<double, 2>{1.0, 0.0}},
        {"picDvLimit", m.picDvLimit == 1e6},
        {"picAverageSource, picAverageCount", !m.picAverageSource && m.picAverageCount == 0},
        {"sheath values", m.sheathPotential == 0.0 && m.sheathFieldMagnitude == 0.0},
        {"rfNonlinearFactor, 2", m.rfNonlinearFactor == 1.0 && m.rfNonlinearFactor2 == 1.0},
        {"fixedDebye", !m.fixedDebye && m.fixedDebyeLength == 0.0},
        {"timeStep", m.timeStep == 0.0},
        {"g4control", m.g4control == nullptr},
        {"stage lists (the constructor reads none)",
         m.intervals.empty() && m.sizes.empty() && m.outputs.empty() && m.fluidIntervals.empty() &&
             m.fluidSizes.empty() && m.fluidOutputs.empty()},
        {"source and boundary tables",
         m.sourceKinds.empty() && m.sourceTables.empty() && m.boundaryKinds.empty() &&
             m.boundaryTables.empty() && m.vectorBoundaryKindsX.empty() &&
             m.vectorBoundaryKindsY.empty() && m.vectorBoundaryKindsZ.empty() &&
             m.vectorBoundaryTablesX.empty() && m.vectorBoundaryTablesY.empty() &&
             m.vectorBoundaryTablesZ.empty() && m.vectorBoundaryIndexX.empty() &&
             m.vectorBoundaryIndexY.empty() && m.vectorBoundaryIndexZ.empty() &&
             m.chemkinSurfaceKinds.empty() && m.seyBoundaryMaterials.empty() &&
             m.sycBoundaries.empty() && m.fieldImportBoundaries.empty() &&
             m.powerBoundaries.empty() && m.fieldImportFiles.empty() &&
             m.fieldImportOrientation.empty()},
        {"picBackground", allEmpty(m.picBackground)},
        {"fluid array references", m.fluidTemperatures == nullptr && m.fluidDensities == nullptr},
        {"nonlinearIterations", m.nonlinearIterations == 10},
        {"nonlinearTolerance", m.nonlinearTolerance == 1e-6},
        {"fluidFirstStep", m.fluidFirstStep},
        {"fluid component tables (sized by the reader)",
         m.fluidParticleMass.empty() && m.fluidParticleRezedi.empty() && m.fluidMaterials.empty() &&
             m.fluidBodies.empty() && allEmpty(m.fluidInitialValues) &&
             m.temperatureBoundaryKinds.empty() && m.temperatureBoundaryTables.empty() &&
             m.densityBoundaryKinds.empty() && m.densityBoundaryTables.empty() &&
             m.velocityBoundaryKindsX.empty() && m.velocityBoundaryTablesY.empty() &&
             m.velocityBoundaryIndexZ.empty() && m.velocityNodeIndexX.empty()},
        {"fluid solver values", m.fluidCycleTime == 0.0 && m.fluidMaxIterations == 0 &&
                                    !m.fluidStabilized && !m.fluidStabilizedModerate &&
                                    m.fluidModeratedStep == -1.0 && !m.convectiveBias &&
                                    !m.fluidWriteIterations && m.convectiveBiasValue == 0},
        {"layer values", m.groundVolume == 0.0 &&
                             m.layerVolumeNumbers == std::array<int, 2>{0, 0} &&
                             m.layerElements.empty() && m.layerNodeMap.empty() &&
                             m.layerConductivity.empty() && m.layerPermittivity.empty()},
        {"partialDensityNull", !m.partialDensityNull},
        {"bodies and materials", m.volumeDefinitions.empty() && m.picBodyValues.empty() &&
                                     m.picBodyEnvironments.empty() && m.picBodyModes.empty() &&
                                     m.materials.empty() && m.surfaceMaterials.empty()},
        {"node sets and maps",
         m.nodeMaterialNumbers.empty() && m.nodeSourceNumbers.empty() && m.conductorNodes.empty() &&
             m.nodeBoundary.empty() && m.sycNodes.empty() && m.fieldImportNodes.empty() &&
             m.powerNodes.empty() && m.emWaveNodes.empty() && m.fluidNullNodes.empty() &&
             m.vectorNodeIndexX.empty() && m.vectorNodeIndexY.empty() &&
             m.vectorNodeIndexZ.empty() && m.sourceNodes.empty() && m.independentElements.empty()},
        {"power and field import",
         m.powerValues.empty() && !m.fieldImportOn && m.fieldImports.empty()},
        {"EM wave", !m.emWave && m.emWaveAmplitude == 1.0 && m.emWaveFrequency == 1e9 &&
                        m.emWaveComponent == 1 && m.emWaveDirection == 1 && m.emWaveBoundary == -1},
        {"mesh lists", m.nodes.empty() && m.elements.empty() && m.boundaryFaces.empty() &&
                           m.nodeElements.empty() && m.boundaryNodes.empty()},
        {"particle and fluid moments", m.picDensity.empty() && m.picEnergy.empty() &&
                                           m.picRezedi.empty() && m.picMomentumX.empty() &&
                                           m.picMomentumY.empty() && m.picMomentumZ.empty() &&
                                           m.fluidRezediDensity.empty()},
        {"three current node sets", m.currentNodeSets.size() == 3 && allEmpty(m.currentNodeSets)},
        {"errorFlag", !m.errorFlag},
        {"analyticSources, timeDependentSources", !m.analyticSources && !m.timeDependentSources},
        {"fluid keys", !m.importFluidRates && !m.importFluidScattering && !m.jouleHeating &&
                           !m.electronFluid && m.electronFluidComponent == 0},
        {"hasSurfIRezediBoundary", !m.hasSurfIRezediBoundary},
        {"fluxEnergyBins", m.fluxEnergyBins.empty()},
        {"current axes", m.currentSourceAxes.empty() && m.volumeCurrentAxes.empty()},
        {"picFieldIterations, syscOverride", !m.picFieldIterations && !m.syscOverride},
        {"overrideTime", m.overrideTime == 1e6},
        {"picCoupleTime", m.picCoupleTime == -1.0},
        {"fluid averages", m.thermalAverage == 0.0 && m.kinematicAverage == 0.0},
        {"NodeBasedC values",
         femRezedi::nodeBasedCValue1 == 1e6 && femRezedi::nodeBasedCValue0 == 8.8541878128e-12},
        {"node-based sources", !m.nodeBasedC && !m.nodeBased && m.nodeBasedRezedi.empty() &&
                                   m.nodeBasedDecay.empty() && m.nodeBasedIncrement.empty()},
        {"conductiveSteps", m.conductiveSteps == 1},
        {"fluidComponents", m.fluidComponents == 1},
        {"picRenormalize", m.picRenormalize},
        {"maxBoundaryIndex, maxVolumeIndex", m.maxBoundaryIndex == -1 && m.maxVolumeIndex == -1},
        {"picMaxIterations", picMaxIterations == 25},
        {"steadyIterations, globalTolerance", steadyIterations == 50 && globalTolerance == 1e-10},
        {"node-count constants", TriangleNodeCount == 3 && QuadNodeCount == 4 &&
                                     TetNodeCount == 4 && PyramidNodeCount == 5 &&
                                     WedgeNodeCount == 6 && HexNodeCount == 8},
        {"scan switches", !fullWave && !fieldsOff && !picLegacyFormat &&
                              !picTemperatureReplacement && !picSoftReflect},
    };
    // EXPECT rather than ASSERT lets one run report all wrong defaults by label instead of
    // stopping at the first.
    for (const auto& [name, ok] : defaults) {
        EXPECT_TRUE(ok) << name;
    }
    // Construction must be silent for an ordinary file: neither the defaults nor the lines left
    // for later may write a message.
    EXPECT_EQ(log.text(), "");
}

TEST_F(FemRezedi, PartitionIsStored) {
    dir.write("rezedi.call", "");
    femRezedi m(2);
    // The value 2 differs from the -1 that the other tests pass, so a constructor that ignored its
    // argument would fail here.
    EXPECT_EQ(m.partition, 2);
}

// One rezedi.call text and the state expected after construction alone. The cases are filled by
// position, so the six adjacent bools must keep this order; swapping two would still compile.
struct ScanCase {
    const char* name;
    std::string text;
    bool fullWave;
    bool fieldsOff;
    bool legacy;
    bool temperature;
    bool softReflect;
    bool averageSource;
    // Stays 1 when no usable FluidComps line is found, which is the constructor's default.
    int components;
    // Texts that must occur somewhere in the log, in any order. An empty list checks nothing about
    // the log; it does not demand silence.
    std::vector<std::string> logHas;
};

// Pins down the quirks of the scan, which runs in the constructor without readCall(). FieldsOff
// clears FullWave even when it comes two lines later, yet it goes unseen when it shares the line
// with FullWave. The PIC switches, in contrast, are all picked up from a single line, and a line
// starting with # sets nothing.
TEST_F(FemRezedi, PreScanSetsTheRunSwitches) {
    // For FluidComps the last usable line wins, so 4 followed by 2 gives 2. 'FluidComps: 5' has
    // two words where the key needs three, so the earlier 3 survives. A word that is no number
    // does count as a line and gives 0.
    const std::vector<ScanCase> cases = {
        {"nothing", "Intervals = 1\n", false, false, false, false, false, false, 1, {}},
        {"FullWave = True", "FullWave = True\n", true, false, false, false, false, false, 1, {}},
        {"FullWave = False", "FullWave = False\n", false, false, false, false, false, false, 1, {}},
        {"FullWave behind a comment",
         "FullWave = True # on\n",
         false,
         false,
         false,
         false,
         false,
         false,
         1,
         {}},
        {"FieldsOff anywhere clears FullWave",
         "FullWave = True\nIntervals = 2\nFieldsOff = True\n",
         false,
         true,
         false,
         false,
         false,
         false,
         1,
         {"FEM Fields Calculation is OFF"}},
        {"FieldsOff on the FullWave line is not seen",
         "FullWave = True FieldsOff = True\n",
         true,
         false,
         false,
         false,
         false,
         false,
         1,
         {}},
        {"legacy format behind a comment",
         "#PIC_Legacy Format = True\n",
         false,
         false,
         false,
         false,
         false,
         false,
         1,
         {}},
        {"one line sets several switches",
         "PIC_Legacy Format = True PIC_Temp_Replacement = True PIC_Soft_Reflect = True "
         "PIC_Average_Source = True\n",
         false,
         false,
         true,
         true,
         true,
         true,
         1,
         {"Using PIC Legacy Format", "Using PIC Temperature Replacement",
          "PIC thermally normalized reflections", "Using PIC Average Source"}},
        {"FluidComps",
         "FluidComps = 4\n",
         false,
         false,
         false,
         false,
         false,
         false,
         4,
         {std::string(starLine) + "\n4 Fluid Components\n" + starLine + "\n\n"}},
        {"a later FluidComps wins",
         "FluidComps = 4\nFluidComps = 2\n",
         false,
         false,
         false,
         false,
         false,
         false,
         2,
         {}},
        {"FluidComps with too few words",
         "FluidComps = 3\nFluidComps: 5\n",
         false,
         false,
         false,
         false,
         false,
         false,
         3,
         {}},
        {"FluidComps not a number",
         "FluidComps = many\n",
         false,
         false,
         false,
         false,
         false,
         false,
         0,
         {"rezedi.call line 1: 'many' is not a number", "0 Fluid Components"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Switches and log outlast the loop's model, so both are cleared here; otherwise a flag or
        // message from the previous case could satisfy this one.
        resetModelSwitches();
        log.clear();
        dir.write("rezedi.call", c.text);
        // Must follow the write above, because the file is scanned during construction; rewriting
        // it later would not change these results.
        femRezedi m(-1);
        EXPECT_EQ(fullWave, c.fullWave);
        EXPECT_EQ(fieldsOff, c.fieldsOff);
        EXPECT_EQ(picLegacyFormat, c.legacy);
        EXPECT_EQ(picTemperatureReplacement, c.temperature);
        EXPECT_EQ(picSoftReflect, c.softReflect);
        EXPECT_EQ(m.picAverageSource, c.averageSource);
        EXPECT_EQ(m.fluidComponents, c.components);
        // This holds for 'many' too: the scan logs the bad word and stores 0 without raising the
        // flag, unlike a negative or too large count, which does raise it.
        EXPECT_FALSE(m.errorFlag);
        for (const auto& s : c.logHas) {
            EXPECT_NE(log.text().find(s), std::string::npos) << s << "\n" << log.text();
        }
    }
}

TEST_F(FemRezedi, NegativeFluidComponentCountIsRejected) {
    dir.write("rezedi.call", "FluidComps = 2\n\nFluidComps = -3\n");
    femRezedi m(-1);
    // The rejected -3 leaves the earlier valid count in place instead of falling back to the
    // default of 1.
    EXPECT_EQ(m.fluidComponents, 2);
    EXPECT_TRUE(m.errorFlag);
    EXPECT_NE(log.text().find("rezedi.call line 3: FluidComps '-3' is negative"), std::string::npos)
        << log.text();
    m.readCall();
    // The reader sizes the component tables from the stored count, so two entries prove that the
    // refused value did not reach the allocation.
    EXPECT_EQ(m.fluidMaterials.size(), 2u);
}

// The count sizes the per-component tables before any line is read: a count past the limit
// is refused with its line and keeps the tables small.
TEST_F(FemRezedi, FluidComponentCountAboveTheLimitIsRejected) {
    // Runs from the largest 32-bit signed integer down to 1001, the first value past the limit.
    // The earlier line with 2 makes a kept count distinguishable from the default of 1.
    for (const char* count : {"2147483647", "3333333", "1001"}) {
        SCOPED_TRACE(count);
        log.clear();
        dir.write("rezedi.call", std::string("FluidComps = 2\nFluidComps = ") + count + "\n");
        femRezedi m(-1);
        EXPECT_EQ(m.fluidComponents, 2);
        EXPECT_TRUE(m.errorFlag);
        EXPECT_NE(log.text().find(std::string("rezedi.call line 2: FluidComps '") + count +
                                  "' is above the limit of 1000 components"),
                  std::string::npos)
            << log.text();
        // The reader still runs on a model whose error flag is already set, and it must size its
        // tables by the kept count of 2.
        m.readCall();
        EXPECT_EQ(m.fluidMaterials.size(), 2u);
    }
    // The limit is inclusive: 1000 is accepted without an error. The check stops at the
    // constructor, so tables of that size are not built here.
    dir.write("rezedi.call", "FluidComps = 1000\n");
    femRezedi m(-1);
    EXPECT_EQ(m.fluidComponents, 1000);
    EXPECT_FALSE(m.errorFlag);
}

// No file is written, so the private directory holds no rezedi.call. The constructor must not
// throw: it raises the flag and leaves a model with its defaults, which the caller has to check
// through errorFlag.
TEST_F(FemRezedi, MissingCallFileIsReported) {
    femRezedi m(-1);
    EXPECT_TRUE(m.errorFlag);
    // Compares the whole log, so a second message or a repeated one fails as well.
    EXPECT_EQ(log.text(), "Error opening rezedi.call -1\n");
    EXPECT_FALSE(fullWave);
    EXPECT_EQ(m.fluidComponents, 1);
}

TEST_F(FemRezedi, OwnsItsControlObjectAndElementTables) {
    dir.write("rezedi.call", "");
    // Returns the allocations still live after a model with a control object and element
    // tables was built and destroyed.
    auto leftOver = [] {
        // Read before the model exists, so the model object itself is part of the balance along
        // with everything it owns.
        const long long before = liveAllocations.load();
        {
            // The inner block ends the model's life before the closing count is read; without it
            // the model would still be alive at the return.
            auto m = std::make_unique<femRezedi>(-1);
            m->g4control = std::make_unique<G4Control>();
            m->g4control->femNodeCount = 5;
            // Four corners of a unit tetrahedron, the smallest mesh that gives the tetrahedron
            // table a real element to work on.
            m->nodes = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
            m->tetElements = {{0, 1, 2, 3, 0}};
            m->tetTable = std::make_unique<TetQuadrature>(m->nodes, m->tetElements);
            // The element lists for this table and the three after it are not filled here; the
            // table objects are still allocated, and the model has to free them.
            m->hexTable = std::make_unique<HexQuadrature>(m->nodes, m->hexElements);
            m->wedgeTable = std::make_unique<WedgeQuadrature>(m->nodes, m->wedgeElements);
            m->triFaceTable = std::make_unique<TriFaceQuadrature>(m->nodes, m->triFaces);
            m->quadFaceTable = std::make_unique<QuadFaceQuadrature>(m->nodes, m->boundaryFaces);
            // The name is too long for the small buffer inside common std::string implementations,
            // so it takes a heap block of its own that must be released with the map entry.
            m->fieldImports[2].fileName = "a-field-import-file-name-longer-than-small-strings.dat";
            m->surfaceMaterials.resize(2);
            m->sourceTables.resize(3);
            // Puts a row into the middle table, so that an allocation nested two levels deep takes
            // part in the check.
            m->sourceTables[1].add(0, 1);
            // Guards the test itself: if the replaced operator new were not in use, the count
            // would never move and the final comparison with 0 would pass without proving
            // anything.
            EXPECT_GT(liveAllocations.load(), before + 8);
        }
        return liveAllocations.load() - before;
    };
    // The first pass may leave the program's lazily built tables behind; a second must not.
    leftOver();
    // The difference must be exactly 0: a positive value means blocks that outlived the model. The
    // log text is added to help explain a failure.
    EXPECT_EQ(leftOver(), 0) << log.text();
}

// Uses no fixture, since the record is built without a call file or a model.
TEST(G4ControlRecord, StartsEmpty) {
    G4Control g;
    EXPECT_FALSE(g.useBroadcast);
    // The one flag here that starts out true; the others are false and the counts and time are 0.
    EXPECT_TRUE(g.firstBlock);
    EXPECT_EQ(g.surfaceTime, 0.0);
    EXPECT_EQ(g.surfaceNodeCount, 0);
    EXPECT_EQ(g.femNodeCount, 0);
    EXPECT_FALSE(g.surfaceCoupled);
    EXPECT_FALSE(g.resultShareAttached);
}

} // namespace
