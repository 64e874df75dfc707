// Volume and current sources and the plasma terms, as tables of cases on a two-element mesh.
#include "tests/model/SourceFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace kirvo;
using namespace kirvo::test;

namespace {

// The expected screening and sheath terms are built from this number and compared to a relative
// 1e-14, so it has to agree with the model's own constant in all its digits.
constexpr double eps0 = 8.8541878128e-12;

// An element of -1 asks for the node form, which averages the entries found at the node; an
// element number asks for the element form, which adds them. Sources of 5 and 7 give 12 in an
// element, while 2 and 4 give 3 at a node.
struct SourceCase {
    const char* name;
    std::function<void(femRezedi&)> setup; // after the base set-up, before the mesh
    int node;
    int element;
    double t;
    double expected;
};

// Material 1 vacuum-like and non-conducting, 2 at r = 1e-4 for a step of 1 s, 3 just below,
// 4 conducting; volume 0 (both elements) takes definition 1.
void baseModel(femRezedi& m) {
    // Where the leading number is 1.0, the second one is r itself at a step of 1 s. Material 1 has
    // 0 there, so its r is 0 at any step and a source A becomes A dt under the gauge.
    m.materials = {{eps0, 0, 0, 0, 0, 1},
                   {1.0, 1e-4, 0, 0, 0, 1},
                   {1.0, 0.99e-4, 0, 0, 0, 1},
                   {1.0, 1.0, 0, 0, 0, 1}};
    // The first number is a source, the second a material and those after them further sources,
    // counted from 1; a first number of 0 stands for no source. Cases that need another layout
    // replace the row before the mesh is built.
    m.volumeDefinitions = {{1, 1}};
}

// Every case gets a new model and the same order: switches, base set-up, case set-up, mesh, value.
// The switches are process-wide and the set-ups turn them on, so without the reset a case that
// sets lorenzGauge would change those after it. The last reset does the same for the tests that
// follow.
void runCases(const std::vector<SourceCase>& cases) {
    for (const auto& c : cases) {
        resetSwitches();
        auto m = quietModel();
        baseModel(*m);
        c.setup(*m);
        twoTets(*m);
        const double got = m->VolumeSource(c.node, c.element, c.t);
        // The margin is relative and keeps the floor of 1e-20 apart from 0: for an expected 1e-20
        // it is 1e-34. For an expected 0 it is about 1e-314, so in effect only 0 itself passes.
        const double tolerance = 1e-14 * std::max(std::abs(c.expected), 1e-300);
        EXPECT_NEAR(got, c.expected, tolerance) << c.name;
        // The plain value form must agree to the last bit. It runs second, so this also shows that
        // what VolumeSource records does not feed back into the next value.
        EXPECT_EQ(m->VolumeSourceValue(c.node, c.element, c.t), got) << c.name;
    }
    resetSwitches();
}

// The models hold a pointer to this object, so it has to outlive them. Two tests share it, and
// each sets the deposited rates at its start so that it can run alone or in any order.
FixedRadiation radiation;

TEST(VolumeSource, ElementModeKindsAndEntrySelection) {
    radiation.deposited = {6.0, 2.0};
    // The table rises in a straight line from 0 to 8, so a read at t = 0.5 has to interpolate to
    // 4, which is not an entry.
    const TimeTable ramp = [] {
        TimeTable t;
        t.add(0.0, 0.0);
        t.add(1.0, 8.0);
        return t;
    }();
    runCases({
        {"Analytic without the gauge",
         [](femRezedi& m) {
             addSource(m, {{"Analytic", 3.5}});
             addNoSource(m);
         },
         0, 0, 0.0, 3.5},
        {"Analytic 0 without the gauge gives 1e-20",
         [](femRezedi& m) {
             addSource(m, {{"Analytic", 0.0}});
             addNoSource(m);
         },
         0, 0, 0.0, 1e-20},
        {"Analytic 0 under the gauge gives 0",
         [](femRezedi& m) {
             // The floor of 1e-20 must not appear under the gauge. Scaled by the step of 1e-3 it
             // would come out as 1e-23, which the margin for an expected 0 still rejects.
             lorenzGauge = true;
             m.timeStep = 1e-3;
             addSource(m, {{"Analytic", 0.0}});
             addNoSource(m);
         },
         0, 0, 0.0, 0.0},
        {"non-conducting body under the gauge: A dt",
         [](femRezedi& m) {
             lorenzGauge = true;
             m.timeStep = 1e-3;
             addSource(m, {{"Analytic", 2.0}});
             addNoSource(m);
         },
         0, 0, 0.0, 2e-3},
        {"r just below 1e-4 takes the series form",
         [](femRezedi& m) {
             lorenzGauge = true;
             m.timeStep = 1.0;
             // With r = 0.99e-4 the factor is 1 - r/2 = 0.9999505 and the result 1.999901. The
             // exponential form differs by about r^2/6 = 1.6e-9, far more than the tolerance, so
             // the case does tell which branch was taken.
             m.volumeDefinitions = {{1, 3}};
             addSource(m, {{"Analytic", 2.0}});
             addNoSource(m);
         },
         0, 0, 0.0, 2.0 * (1.0 - 0.99e-4 / 2.0)},
        {"r = 1e-4 exactly takes the exponential form",
         [](femRezedi& m) {
             lorenzGauge = true;
             m.timeStep = 1.0;
             // The limit itself belongs to the exponential form. At this r the rounding of 1 -
             // exp(-r) can reach about 5e-13 of the result, more than the tolerance, so the
             // expected value has to be rounded the same way as the model's; a more exact form
             // such as expm1 could fail here.
             m.volumeDefinitions = {{1, 2}};
             addSource(m, {{"Analytic", 2.0}});
             addNoSource(m);
         },
         0, 0, 0.0, 2.0 * (1.0 - std::exp(-1e-4)) / 1e-4},
        {"definition (3, 2) reads source 3, never the material number as a source",
         [](femRezedi& m) {
             // The 2 is a material. Added as a source it would bring in the 7 and give 18 instead
             // of 11.
             m.volumeDefinitions = {{3, 2}};
             addSource(m, {{"Analytic", 5.0}});
             addSource(m, {{"Analytic", 7.0}});
             addSource(m, {{"Analytic", 11.0}});
             addNoSource(m);
         },
         0, 0, 0.0, 11.0},
        {"definition starting with 0 yields 1e-20",
         [](femRezedi& m) {
             m.volumeDefinitions = {{0, 1}};
             addSource(m, {{"Analytic", 5.0}});
             addNoSource(m);
         },
         0, 0, 0.0, 1e-20},
        {"further source numbers add",
         [](femRezedi& m) {
             m.volumeDefinitions = {{1, 1, 2}};
             addSource(m, {{"Analytic", 5.0}});
             addSource(m, {{"Analytic", 7.0}});
             addNoSource(m);
         },
         0, 0, 0.0, 12.0},
        {"RegFile reads its table at t",
         [ramp](femRezedi& m) {
             addSource(m, {{"RegFile", 0.0}}, ramp);
             addNoSource(m);
         },
         0, 0, 0.5, 4.0},
        {"Coupled takes the element's deposited charge rate",
         [](femRezedi& m) {
             m.radiationResults = &radiation;
             addSource(m, {{"Coupled", 0.0}});
             addNoSource(m);
         },
         1, 1, 0.0, 2.0},
        {"ParticlePIC under the gauge: deposited charge times dt",
         [](femRezedi& m) {
             lorenzGauge = true;
             m.timeStep = 1e-3;
             m.elementSourceRezedi = {5.0, 0.0};
             addSource(m, {{"ParticlePIC", 0.0}});
             addNoSource(m);
         },
         0, 0, 0.0, 5e-3},
        {"stored element charge counts once under the gauge, whatever the definition",
         [](femRezedi& m) {
             lorenzGauge = true;
             // The row holds three source entries, source 1 once and source 2 twice. Adding the
             // stored 0.75 for each of them would give 2.25. The step can stay unset, as a source
             // of 0 gives 0 for any step.
             m.volumeDefinitions = {{1, 1, 2, 2}};
             m.elementVolumeRezedi = {0.75, 0.0};
             addSource(m, {{"Analytic", 0.0}});
             addSource(m, {{"Analytic", 0.0}});
             addNoSource(m);
         },
         0, 0, 0.0, 0.75},
    });
}

TEST(VolumeSource, NodeBasedSources) {
    // S = 12 on nodes {1, 2, 3} (N = 3); node 1 lies in both elements (M = 2), element 0 has
    // K = 4 nodes and volume 0.5: S K / (V M N) = 16.
    auto nodeBased = [](femRezedi::KindMap kinds, int material, TimeTable table = {}) {
        // The capture is by copy because the set-up is called after this function has returned.
        // The volume names source 2 while the kinds are in source 1, so the charge can reach the
        // element only through the node set.
        return [=](femRezedi& m) {
            m.volumeDefinitions = {{2, material}};
            m.nodeBased = true;
            addSource(m, kinds, table, {1, 2, 3});
            addNoSource(m);
        };
    };
    const double q = 12.0 * 4.0 / (0.5 * 2.0 * 3.0);
    runCases({
        {"spread over nodes, elements and element nodes", nodeBased({{"NodeBased", 12.0}}, 4), 1, 0,
         0.0, q},
        {"NodeBFile takes its table", nodeBased({{"NodeBFile", 0.0}}, 4, constantTable(12.0)), 1, 0,
         0.3, q},
        {"a node outside the set gets nothing", nodeBased({{"NodeBased", 12.0}}, 4), 0, 0, 0.0,
         0.0},
        {"nothing in a non-conducting element", nodeBased({{"NodeBased", 12.0}}, 1), 1, 0, 0.0,
         0.0},
        {"NodeBasedC conducts in any element",
         [&](femRezedi& m) {
             nodeBased({{"NodeBased", 12.0}}, 1)(m);
             m.nodeBasedC = true;
         },
         1, 0, 0.0, q},
        {"under the gauge: relaxed share plus the stored node charge",
         [&](femRezedi& m) {
             // Material 2 gives r = 1e-4, so the share of 16 is relaxed to about 15.9992. The
             // stored 0.25 is added as it stands, neither divided nor relaxed, which makes about
             // 16.2492.
             nodeBased({{"NodeBased", 12.0}}, 2)(m);
             lorenzGauge = true;
             m.timeStep = 1.0;
             m.nodeBasedRezedi = {std::vector<double>(5, 0.25), std::vector<double>(5, 0.0)};
         },
         1, 0, 0.0, q * (1.0 - std::exp(-1e-4)) / 1e-4 + 0.25},
    });
}

TEST(VolumeSource, ParticleFluidAndSheathKinds) {
    // A Debye length far beyond the mesh leaves the screening factor at 1.
    auto screenedOff = [](femRezedi& m) {
        m.fixedDebye = true;
        m.fixedDebyeLength = 1e300;
    };
    // Fills every input of the sheath kinds at node 0, with one slot for each of the five nodes.
    // It also sets the step, so a case that needs another step has to set it after this call.
    auto sheath = [](femRezedi& m, const char* kind) {
        m.timeStep = 1.0;
        m.sheathPotential = 3.0;
        for (auto& level : m.nonlinearHistory) {
            level.assign(5, 0.0);
        }
        // Levels 0 and 1 count half each: 0.5 * 2 + 0.5 * 4 = 3, less 3 * 0.5 for potential times
        // coefficient, gives 1.5. The 100 in level 2 exposes any weight put on it, as even 0.01
        // would add 1.
        m.nonlinearHistory[0][0] = 2.0;
        m.nonlinearHistory[1][0] = 4.0;
        m.nonlinearHistory[2][0] = 100.0; // weight 0
        m.nonlinearCoefficient.assign(5, 0.5);
        for (auto& level : m.barometricHistory) {
            level.assign(5, 0.0);
        }
        // The same weights give 0.5 * 1 + 0.5 * 3 = 2, less 3 * 0.25, so 1.25. As the numbers
        // differ from the nonlinear ones, reading the wrong history or coefficient changes the
        // result.
        m.barometricHistory[0][0] = 1.0;
        m.barometricHistory[1][0] = 3.0;
        m.barometricCoefficient.assign(5, 0.25);
        addSource(m, {{kind, 0.0}});
        addNoSource(m);
    };
    runCases({
        {"PIC_Source: screened particle charge",
         [&](femRezedi& m) {
             screenedOff(m);
             m.picSource = true;
             m.picRezedi = {2.0, 0.0};
             addSource(m, {{"PIC_Source", 0.0}});
             addNoSource(m);
         },
         0, 0, 0.0, 2.0},
        {"PIC_Source averaged: running sum over its samples",
         [&](femRezedi& m) {
             screenedOff(m);
             m.picSource = true;
             m.picAverageSource = true;
             m.picAverageRezedi = {9.0, 0, 0, 0, 0};
             m.picAverageCount = 3;
             addSource(m, {{"PIC_Source", 0.0}});
             addNoSource(m);
         },
         0, 0, 0.0, 3.0},
        {"PIC_Source averaged without samples adds nothing",
         [&](femRezedi& m) {
             m.picSource = true;
             m.picAverageSource = true;
             // The sum holds 9 but no sample count is set, so the entry has to add 0 rather than
             // divide by a count of 0.
             m.picAverageRezedi = {9.0, 0, 0, 0, 0};
             addSource(m, {{"PIC_Source", 0.0}});
             addNoSource(m);
         },
         0, 0, 0.0, 0.0},
        {"Fluid_Source sums the components",
         [&](femRezedi& m) {
             screenedOff(m);
             m.fluidSource = true;
             m.fluidRezediDensity = {{1.0, 0, 0, 0, 0}, {2.0, 0, 0, 0, 0}};
             addSource(m, {{"Fluid_Source", 0.0}});
             addNoSource(m);
         },
         0, 0, 0.0, 3.0},
        {"PIC_Nonlinear: weighted history minus P Q",
         [&](femRezedi& m) {
             surfaceChargingOn = true;
             sheath(m, "PIC_Nonlinear");
         },
         0, 0, 0.0, 0.5 * 2.0 + 0.5 * 4.0 - 3.0 * 0.5},
        {"PIC_Nonlinear needs surface charging", [&](femRezedi& m) { sheath(m, "PIC_Nonlinear"); },
         0, 0, 0.0, 0.0},
        {"PIC_Nonlinear needs a step",
         [&](femRezedi& m) {
             surfaceChargingOn = true;
             sheath(m, "PIC_Nonlinear");
             m.timeStep = 0.0;
         },
         0, 0, 0.0, 0.0},
        {"RF_Nonlinear with a particle source: -P Q",
         [&](femRezedi& m) {
             // Only -3 * 0.5 is expected. The history that the helper also fills must stay out,
             // since with it the result would be +1.5.
             m.picSource = true;
             sheath(m, "RF_Nonlinear");
         },
         0, 0, 0.0, -1.5},
        {"RF_Nonlinear needs a particle or fluid source",
         [&](femRezedi& m) { sheath(m, "RF_Nonlinear"); }, 0, 0, 0.0, 0.0},
        {"PIC_Barometric: weighted history minus P G",
         [&](femRezedi& m) {
             surfaceChargingOn = true;
             sheath(m, "PIC_Barometric");
         },
         0, 0, 0.0, 0.5 * 1.0 + 0.5 * 3.0 - 3.0 * 0.25},
    });
}

TEST(VolumeSource, NodeModeAveragesTheNodeEntries) {
    radiation.deposited = {6.0, 2.0};
    runCases({
        {"Analytic 2 and a RegFile table at 4 give 3",
         [](femRezedi& m) {
             m.volumeDefinitions = {{1, 1, 2}};
             addSource(m, {{"Analytic", 2.0}});
             addSource(m, {{"RegFile", 0.0}}, constantTable(4.0));
             addNoSource(m);
         },
         0, -1, 0.5, 3.0},
        {"an entry with Analytic and RegFile counts once, with its Analytic value",
         [](femRezedi& m) {
             // Both kinds sit in one entry; treating them as two would average 2 and 4 to 3.
             addSource(m, {{"Analytic", 2.0}, {"RegFile", 0.0}}, constantTable(4.0));
             addNoSource(m);
         },
         0, -1, 0.5, 2.0},
        {"Coupled: the mean deposited rate of the node's elements",
         [](femRezedi& m) {
             m.radiationResults = &radiation;
             addSource(m, {{"Coupled", 0.0}});
             addNoSource(m);
         },
         1, -1, 0.0, 4.0},
        {"no entry at the node gives 0",
         [](femRezedi& m) {
             // With nothing to average, the node form returns 0 without dividing by the count. It
             // has no floor, whereas the element form gives 1e-20 for the same definition.
             m.volumeDefinitions = {{0, 1}};
             addSource(m, {{"Analytic", 2.0}});
             addNoSource(m);
         },
         0, -1, 0.0, 0.0},
    });
}

TEST(VolumeSource, OnlyTheAssemblyFormRecordsNodeBasedIncrements) {
    resetSwitches();
    auto m = quietModel();
    baseModel(*m);
    m->volumeDefinitions = {{2, 4}};
    addSource(*m, {{"NodeBased", 12.0}}, {}, {1, 2, 3});
    addNoSource(*m);
    twoTets(*m);
    lorenzGauge = true;
    m->timeStep = 1e-3;
    // The plain form has to be called first: once VolumeSource has run, the increments are no
    // longer 0 and the loop below could not tell who wrote them.
    const double value = m->VolumeSourceValue(1, 0, 0.0);
    for (const auto& row : m->nodeBasedIncrement) {
        for (double v : row) {
            EXPECT_EQ(v, 0.0);
        }
    }
    EXPECT_EQ(m->VolumeSource(1, 0, 0.0), value);
    // The loop above also passes on an empty table, so the row count is asserted before the rows
    // are indexed; an EXPECT would carry on and read past the end.
    ASSERT_GE(m->nodeBasedIncrement.size(), 2u);
    // Row 0 takes the charge and row 1 a 1.0 for the single call, both in the column of the node.
    EXPECT_EQ(m->nodeBasedIncrement[0][1], value);
    EXPECT_EQ(m->nodeBasedIncrement[1][1], 1.0);
    resetSwitches();
}

// The axis is 1, 2 or 3 for x, y or z, and an element of -1 picks the averaging node form as in
// SourceCase.
struct CurrentCase {
    const char* name;
    std::function<void(femRezedi&)> setup;
    int node;
    int element;
    int axis;
    double t;
    double expected;
};

TEST(CurrentSource, NodeAndElementModesWithTheWaveTerm) {
    const double waveT = 0.1e-9;
    // The phase is 2 pi * 1e9 * 1e-10 = 0.628, so the wave is about 2 * 0.588 = 1.176. No set-up
    // here gives a frequency, so the 1e9 has to match the one the model comes with.
    const double wave = 2.0 * std::sin(6.283185307179586 * 1e9 * waveT);
    auto xEntries = [](femRezedi& m) {
        m.volumeDefinitions = {{1, 1, 2}};
        addSource(m, {{"CurrentX", 2.0}});
        addSource(m, {{"CurrFileX", 0.0}}, constantTable(4.0));
        addNoSource(m);
    };
    // The node's index counts from 0 and the boundary number from 1, so index 1 lies on boundary
    // 2. Index 0, used in a later case, is boundary 1, where the wave must not act.
    auto waveOnNode0 = [](femRezedi& m) {
        m.emWaveBoundary = 2;
        m.emWaveComponent = 1;
        m.emWaveAmplitude = 2.0;
        m.vectorNodeIndexX[0] = 1;
    };
    const std::vector<CurrentCase> cases = {
        {"node mode: CurrentX 2 and a CurrFileX table at 4 give 3", xEntries, 0, -1, 1, waveT, 3.0},
        {"node mode with the wave term: (W + 6) / 2",
         [&](femRezedi& m) {
             // The wave joins the sum but not the count: (1.176 + 2 + 4) / 2 = 3.588. Counted as a
             // third entry it would give 2.392.
             xEntries(m);
             waveOnNode0(m);
         },
         0, -1, 1, waveT, (wave + 6.0) / 2.0},
        {"the wave acts on its component only",
         [&](femRezedi& m) {
             xEntries(m);
             waveOnNode0(m);
         },
         0, -1, 2, waveT, 0.0},
        {"the wave term alone at a node without current entries",
         [&](femRezedi& m) {
             // With no entries the wave is returned undivided, so the count of 0 must not become a
             // divisor.
             addNoSource(m);
             waveOnNode0(m);
         },
         0, -1, 1, waveT, wave},
        {"no wave with emWaveBoundary -1",
         [&](femRezedi& m) {
             xEntries(m);
             waveOnNode0(m);
             m.emWaveBoundary = -1;
         },
         0, 0, 1, waveT, 6.0},
        {"no wave on a node of another vector boundary",
         [&](femRezedi& m) {
             xEntries(m);
             waveOnNode0(m);
             m.vectorNodeIndexX[0] = 0;
         },
         0, 0, 1, waveT, 6.0},
        {"element mode sums the definition's entries of the axis",
         [](femRezedi& m) {
             m.volumeDefinitions = {{1, 1, 2}};
             addSource(m, {{"CurrentY", 1.5}});
             addSource(m, {{"CurrFileY", 0.0}}, constantTable(2.5));
             addNoSource(m);
         },
         1, 1, 2, 0.0, 4.0},
        {"particle current: momentum times charge over density",
         [](femRezedi& m) {
             addSource(m, {{"PIC_Source", 0.0}});
             addNoSource(m);
             // The inner numbers go by element. Element 0 gives 8 / 4 * 0.5 = 1; the next case
             // reads element 1, where the momentum is still 8 but the density is 0 and the
             // division has to be skipped.
             m.picDensity = {{4.0, 0.0}};
             m.picMomentumZ = {{8.0, 8.0}};
             m.picRezedi = {0.5, 0.5};
         },
         0, 0, 3, 0.0, 1.0},
        {"no particle current where the density is 0",
         [](femRezedi& m) {
             addSource(m, {{"PIC_Source", 0.0}});
             addNoSource(m);
             m.picDensity = {{4.0, 0.0}};
             m.picMomentumZ = {{8.0, 8.0}};
             m.picRezedi = {0.5, 0.5};
         },
         4, 1, 3, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        resetSwitches();
        auto m = quietModel();
        baseModel(*m);
        c.setup(*m);
        twoTets(*m);
        EXPECT_NEAR(m->CurrentSource(c.node, c.element, c.axis, c.t), c.expected,
                    1e-14 * std::max(1.0, std::abs(c.expected)))
            << c.name;
    }
    resetSwitches();
}

TEST(PlasmaTerms, ScreeningFactorAndDebyeLength) {
    const double twoOverE = 2.0 / std::exp(1.0);
    struct Case {
        const char* name;
        std::function<void(femRezedi&)> setup;
        std::function<double(const femRezedi&)> value;
        double expected;
    };
    // Debye length 0.5 at node 0 of element 0 with the particle model running.
    auto debyeHalf = [](femRezedi& m) {
        // The length is 1 / sqrt(node term + element term), here 1 / sqrt(4 + 0). Later cases
        // reach the same 4 as 1 + 3 in element mode and as 2 + (1 + 3) / 2 in node mode.
        picOn = true;
        m.picSource = true;
        m.debyeNodeTerm.assign(5, 0.0);
        m.debyeNodeTerm[0] = 4.0;
        m.debyeElementTerm = {0.0, 0.0};
    };
    const std::vector<Case> cases = {
        {"screening factor at x = 1 is 2/e",
         [&](femRezedi& m) {
             debyeHalf(m);
             m.nodeSpacing[0] = 0.5;
         },
         [](const femRezedi& m) { return m.ScreeningFactor(0, 0); }, twoOverE},
        {"screening factor at x = 0 is 1",
         [&](femRezedi& m) {
             // This factor scales the ratio of spacing to Debye length, so 0 makes x = 0 whatever
             // spacing the mesh gives.
             debyeHalf(m);
             m.rfNonlinearFactor2 = 0.0;
         },
         [](const femRezedi& m) { return m.ScreeningFactor(0, 0); }, 1.0},
        {"screening factor is 1 without particle or fluid sources",
         [](femRezedi& m) { m.nodeSpacing[0] = 0.5; },
         [](const femRezedi& m) { return m.ScreeningFactor(0, 0); }, 1.0},
        {"a node without spacing takes the radius of its control volume",
         [&](femRezedi& m) {
             debyeHalf(m);
             m.nodeSpacing[0] = 0.0;
             // The radius comes from the volume by the power 0.33, not a true cube root, so the
             // volume is built with the inverse power 1 / 0.33. The exact volume of a sphere of
             // radius 0.5 would give back about 0.5035 and miss 2/e.
             m.nodeVolumes[0] = 12.5663706 / 3.0 * std::pow(0.5, 1.0 / 0.33);
         },
         [](const femRezedi& m) { return m.ScreeningFactor(0, 0); }, twoOverE},
        {"Debye length 1e6 when neither particles nor fluid run", [](femRezedi&) {},
         [](const femRezedi& m) { return m.DebyeLength(0, 0); }, 1e6},
        {"Fixed Debye wins",
         [](femRezedi& m) {
             picOn = true;
             m.fixedDebye = true;
             m.fixedDebyeLength = 0.125;
         },
         [](const femRezedi& m) { return m.DebyeLength(0, 0); }, 0.125},
        {"element mode: element term plus node term",
         [](femRezedi& m) {
             fluidOn = true;
             m.debyeNodeTerm.assign(5, 1.0);
             m.debyeElementTerm = {1.0, 3.0};
         },
         [](const femRezedi& m) { return m.DebyeLength(1, 1); }, 0.5},
        {"node mode: the mean element term plus the node term",
         [](femRezedi& m) {
             fluidOn = true;
             m.debyeNodeTerm.assign(5, 2.0);
             m.debyeElementTerm = {1.0, 3.0};
         },
         [](const femRezedi& m) { return m.DebyeLength(1, -1); }, 0.5},
        {"screening term -eps0 / L^2",
         [](femRezedi& m) {
             m.fixedDebye = true;
             m.fixedDebyeLength = 0.5;
         },
         [](const femRezedi& m) { return m.DebyeScreeningTerm(0, -1); }, -4.0 * eps0},
    };
    for (const auto& c : cases) {
        resetSwitches();
        auto m = quietModel();
        baseModel(*m);
        addNoSource(*m);
        twoTets(*m);
        // Unlike in runCases, the set-up follows the mesh: it replaces single node spacings and
        // volumes, and these must be the ones in place when the value is computed.
        c.setup(*m);
        EXPECT_NEAR(c.value(*m), c.expected, 1e-14 * std::abs(c.expected)) << c.name;
    }
    resetSwitches();
}

TEST(PlasmaTerms, SheathAndBarometricTermsOverTheSpecies) {
    resetSwitches();
    auto m = quietModel();
    addNoSource(*m);
    TableSurface surface;
    // Electrons, then an ion species, then a Gauss-fraction species (out of the sheath sum).
    surface.species = {plasmaSpecies(1e12, 2.0, 1), plasmaSpecies(3e12, 4.0, 2),
                       plasmaSpecies(1e12, 2.0, 1, 0.5)};
    m->surfaceLink = &surface;
    m->wakeDensities = {{0.5}, {0.25}, {1.0}};

    // The small offsets have to be repeated from the model. At a temperature of 2 the added 1e-12
    // shifts the squared length by 5e-13 of its value, which a tolerance of 1e-14 notices.
    auto lambda = [](double density, double t) {
        return 7.43 * std::sqrt(t + 1e-12) / std::sqrt((density + 1e-12) * 1e-6);
    };
    m->sheathPotential = 0.0;
    m->sheathFieldMagnitude = 1e3;
    const double l0 = lambda(1e12, 2.0);
    const double l1 = lambda(3e12, 4.0);
    // Each term is weighted with the wake density of its species at the node. The third species
    // has wake 1 and the same length as the first, so if it slipped into the sum it would add
    // twice the first term.
    const double expected = -(eps0 * 0.5 / (l0 * l0) + eps0 * 0.25 / (l1 * l1));
    EXPECT_NEAR(m->NonlinearSheathTerm(0), expected, 1e-14 * std::abs(expected));

    // Barometric: electrons only; below the wake barrier T ln(w) the charge is Boltzmann-damped.
    const double t = 2.0 + 1e-12;
    // The barrier is 2 ln 0.5 = -1.386 for the first species and 0 for the third, whose wake is 1.
    // Both count as electrons here, so at potential 0 each gives -3 / t and the sum is about -3.
    const double barrier = t * std::log(0.5);
    m->sheathPotential = 0.0; // above the barrier: h = 1
    EXPECT_NEAR(m->BarometricDerivative(0, 3.0), -6.0 / t, 1e-14);
    m->sheathPotential = -4.0;
    // At -4 both species are below their barriers: h0 is about 0.271 and h2 about 0.135, so the
    // sum is near -0.609. One damping used for both would miss it.
    const double h0 = std::exp((-4.0 - barrier) / t);
    const double h2 = std::exp((-4.0 - 0.0) / t); // wake 1 for the third species
    EXPECT_NEAR(m->BarometricDerivative(0, 3.0), -3.0 * h0 / t - 3.0 * h2 / t, 1e-14);

    // Without a surface both terms are 0, even though the wake table is still filled. The surface
    // is declared after the model and so destroyed before it; clearing the link also leaves the
    // model no pointer to it by then.
    m->surfaceLink = nullptr;
    EXPECT_EQ(m->NonlinearSheathTerm(0), 0.0);
    EXPECT_EQ(m->BarometricDerivative(0, 3.0), 0.0);
}

} // namespace
