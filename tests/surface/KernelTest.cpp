// The surface-charging kernels against closed forms: plasma currents, yield quadrature,
// yields, photoemission, the step-time table and the wake factor.
#include "model/MaterialTable.h"
#include "run/RunState.h"
#include "surface/CurrentKernels.h"
#include "surface/Photoemission.h"
#include "surface/SurfaceRezediBase.h"
#include "surface/SurfaceState.h"
#include "surface/Wake.h"
#include "surface/Yields.h"
#include "tests/harness/TestSupport.h"
#include "tests/surface/YieldLawsByPowers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <vector>
#include <cstdio>
#include <functional>
#include <numeric>

using namespace kirvo;

namespace {

constexpr double e = 1.60217662e-19;
constexpr double me = 9.10938356e-31;
constexpr double mp = 1.6726219e-27;

EnvironmentSpecies maxwellian(double n, double t, int species) {
    EnvironmentSpecies s;
    s.density = n;
    s.temperature = t;
    s.species = species;
    s.massMultiplier = 1.0;
    s.rezediMultiplier = 1.0;
    s.kind = EnvironmentKind::General;
    return s;
}

EnvironmentSpecies kappaSpecies(double n, double t, double kappa, int species) {
    EnvironmentSpecies s = maxwellian(n, t, species);
    s.kappa = kappa;
    return s;
}

// The polyimide of the material-table tests, fitted.
SurfaceMaterial polyimide() {
    SurfaceMaterial m;
    m.name = "Polyimide";
    m.thickness = 1.27e-4;
    m.atomicNumber = 5.0;
    m.deltaMax = 2.1;
    m.eMax = 0.15;
    m.range1 = 71.5;
    m.exponent1 = 0.6;
    m.range2 = 312.0;
    m.exponent2 = 1.77;
    m.protonYield = 0.455;
    m.protonMax = 140.0;
    m.photoemission = 2e-5;
    m.density = 1420.0;
    test::ScopedLogCapture quiet;
    EXPECT_EQ(FitSEYCurve(m), SEYFitResult::Fitted);
    return m;
}

double unitLaw(const SurfaceMaterial&, double) {
    return 1.0;
}

} // namespace

TEST(CollectedCurrents, ClosedFormsAtZeroAndTheirBranches) {
    const auto electrons = maxwellian(1e10, 1.0, 1);
    const auto protons = maxwellian(1e10, 1.0, 2);
    // e n sqrt(e T / (2 pi m)) with the kernels' constants.
    EXPECT_NEAR(MaxwellCurrent(0, 0.0, electrons), -2.680594712e-4, 1e-9 * 2.680594712e-4);
    EXPECT_NEAR(MaxwellCurrent(0, 0.0, electrons), -e * 1e10 * std::sqrt(e / (6.2831853 * me)),
                1e-15 * 2.7e-4);
    EXPECT_NEAR(MaxwellCurrent(0, 0.0, protons), 6.2557122e-6, 1e-8 * 6.2557122e-6);

    // Attracted and repelled branches meet at 0; repelled electrons fall off as exp(-x/T).
    const double j0 = MaxwellCurrent(0, 0.0, electrons);
    EXPECT_NEAR(MaxwellCurrent(0, -1e-12, electrons), j0, 1e-11 * std::fabs(j0));
    EXPECT_NEAR(MaxwellCurrent(0, 1e-12, electrons), j0, 1e-11 * std::fabs(j0));
    EXPECT_NEAR(MaxwellCurrent(0, -3.0, electrons), j0 * std::exp(-3.0), 1e-14);
    EXPECT_NEAR(MaxwellCurrent(0, 3.0, electrons), j0 * 4.0, 1e-14);
    const double p0 = MaxwellCurrent(0, 0.0, protons);
    EXPECT_NEAR(MaxwellCurrent(0, 1e-12, protons), p0, 1e-11 * p0);
    EXPECT_NEAR(MaxwellCurrent(0, -1e-12, protons), p0, 1e-11 * p0);

    // Kappa tends to the Maxwellian: Gamma(k - 1) / Gamma(k - 1/2) sqrt(k) = 1.000626 at 1000.
    for (const int species : {1, 2}) {
        const auto k = kappaSpecies(1e10, 1.0, 1000.0, species);
        const auto m = maxwellian(1e10, 1.0, species);
        const double ratio = KappaCurrent(0, 0.0, k) / MaxwellCurrent(0, 0.0, m);
        EXPECT_NEAR(ratio, 1.000625570875, 1e-9);
        EXPECT_NEAR(ratio, 1.0, 3e-3);
        const double k0 = KappaCurrent(0, 0.0, k);
        EXPECT_NEAR(KappaCurrent(0, 1e-12, k), k0, 1e-11 * std::fabs(k0));
        EXPECT_NEAR(KappaCurrent(0, -1e-12, k), k0, 1e-11 * std::fabs(k0));
    }
    // Large kappa stays finite (tgamma overflows above about 171).
    EXPECT_TRUE(std::isfinite(KappaCurrent(0, 0.0, kappaSpecies(1e10, 1.0, 5000.0, 1))));

    // The zeta kinds return minus their zeta at 0, whatever their parameters.
    EnvironmentSpecies zm = maxwellian(0.0, 3.0, 1);
    zm.kind = EnvironmentKind::ZetaMaxwellian;
    zm.zetaMaxwellian = 2e-6;
    EXPECT_NEAR(MaxwellCurrent(0, 0.0, zm), -2e-6, 1e-15);
    EnvironmentSpecies zg = maxwellian(0.0, 0.0, 1);
    zg.kind = EnvironmentKind::ZetaGauss;
    zg.zetaGauss = 3e-6;
    zg.width = 400.0;
    zg.ezero = 2500.0;
    EXPECT_NEAR(GaussCurrent(0, 0.0, zg), -3e-6, 1e-15);
    EnvironmentSpecies zp = maxwellian(0.0, 0.0, 1);
    zp.kind = EnvironmentKind::ZetaPowerLaw;
    zp.zetaPowerLaw = 4e-6;
    zp.alpha = 2.5;
    zp.elower = 100.0;
    zp.eupper = 1e5;
    EXPECT_NEAR(PowerLawCurrent(0, 0.0, zp), -4e-6, 1e-15);
}

TEST(EnvironmentDensity, TheKindDecidesWhichZetaFormulaIsEvaluated) {
    // One zeta table serves all three zeta values: a zeta Maxwellian whose zeta comes from a
    // file must not be read as a power law (zero exponent and bounds: no finite density).
    EnvironmentSpecies z = maxwellian(0.0, 2.0, 1);
    z.dataFileFlags[EnvironmentSpecies::zetaFlag] = true;
    z.zetaTable = {{0.0, 1e-6}, {10.0, 3e-6}};
    z.kind = EnvironmentKind::ZetaMaxwellian;
    const double expected = 2e-6 / (e * 2.0 * std::sqrt(e / (6.2831853 * 2.0 * me)));
    EXPECT_NEAR(z.Density(5.0), expected, 1e-12 * expected);
    EXPECT_EQ(z.ZetaPowerLawDensity(5.0), 0.0);
    EXPECT_EQ(z.ZetaGaussDensity(5.0), 0.0);
    EXPECT_NEAR(MaxwellCurrent(5.0, 0.0, z), -2e-6, 1e-16);
    // Left to the parameters (the record of another reader), the same record is misread.
    z.kind = EnvironmentKind::Derived;
    EXPECT_FALSE(std::isfinite(z.Density(5.0)) && std::fabs(z.Density(5.0) - expected) < 1.0);

    // Tables: flag without rows gives the constant; ends are held; linear between rows.
    EnvironmentSpecies t = maxwellian(7.0, 1.0, 1);
    t.dataFileFlags[EnvironmentSpecies::densityFlag] = true;
    EXPECT_EQ(t.Density(3.0), 7.0);
    t.densityTable = {{1.0, 10.0}, {3.0, 30.0}};
    EXPECT_EQ(t.Density(0.0), 10.0);
    EXPECT_EQ(t.Density(1.0), 10.0);
    EXPECT_EQ(t.Density(2.0), 20.0);
    EXPECT_EQ(t.Density(3.0), 30.0);
    EXPECT_EQ(t.Density(9.0), 30.0);
    // A zeta below 1e-16 in size is no zeta.
    EnvironmentSpecies small = maxwellian(5.0, 1.0, 1);
    small.kind = EnvironmentKind::ZetaMaxwellian;
    small.zetaMaxwellian = -1e-17;
    EXPECT_EQ(small.ZetaMaxwellDensity(0.0), 0.0);
    EXPECT_EQ(small.Density(0.0), 5.0);
}

TEST(YieldQuadrature, GridRuleAndConvergenceToTheExactIntegral) {
    YieldGrid grid;
    grid.Build(1e-9, 1.0);
    ASSERT_EQ(grid.yieldEnergyGrid.size(), 252u);
    EXPECT_NEAR(grid.yieldEnergyGrid[0], 7.968e-11, 1e-14);
    EXPECT_EQ(grid.yieldEnergyGrid.back(), 1.0);
    EXPECT_EQ(grid.yieldIntegrand[0], grid.yieldEnergyGrid[0]);

    // A unit law: the yield kernel returns (1/T) Q[-T ln u], the rule's own value, and
    // Q[-ln u] tends to its integral over (0, 1), which is 1.
    const auto electrons = maxwellian(1e10, 4.0, 1);
    const SurfaceMaterial m = polyimide();
    const double y = MaxwellSecondaryYield(grid, 0, electrons, m, 0.0, &unitLaw);
    const std::size_t last = grid.yieldEnergyGrid.size() - 1;
    double own = (-4.0 * std::log(grid.yieldEnergyGrid[0]) * grid.yieldIntegrand[0] -
                  4.0 * std::log(grid.yieldEnergyGrid[last]) * grid.yieldIntegrand[last]) /
                 2.0;
    double inner = 0.0;
    for (std::size_t i = 1; i < last; ++i) {
        inner += -4.0 * std::log(grid.yieldEnergyGrid[i]) * grid.yieldIntegrand[i];
    }
    own += inner;
    EXPECT_NEAR(y, own / 4.0, 1e-15);
    const double error250 = std::fabs(y - 1.0);
    grid.intervals = 4000;
    const double error4000 =
        std::fabs(MaxwellSecondaryYield(grid, 0, electrons, m, 0.0, &unitLaw) - 1.0);
    std::cout << "unit-law Maxwellian yield error: N = 250: " << error250
              << ", N = 4000: " << error4000 << std::endl;
    // The rule weighs each node by the step after it, so it converges at first order: 16
    // times the intervals, about a sixteenth of the error (1.44e-2 at 250, 8.9e-4 at 4000).
    EXPECT_NEAR(error250, 1.44e-2, 1e-4);
    EXPECT_LT(error4000, error250 / 10.0);
    // Attracting potentials: the rule of (x - T ln u) exp(-x/2) / (T + x) tends to exp(-x/2).
    grid.intervals = 4000;
    EXPECT_NEAR(MaxwellSecondaryYield(grid, 0, electrons, m, 6.0, &unitLaw), std::exp(-3.0), 1e-4);

    // The precomputed grid gives the same bits.
    YieldGrid fresh;
    YieldGrid kept;
    kept.keepBase = true;
    for (const double end : {1.0, 0.3, 0.7}) {
        fresh.Build(1e-9, end);
        kept.Build(1e-9, end);
        EXPECT_EQ(fresh.yieldEnergyGrid, kept.yieldEnergyGrid);
        EXPECT_EQ(fresh.yieldIntegrand, kept.yieldIntegrand);
    }
}

TEST(YieldKernels, SpeciesRulesAndUnitLaws) {
    YieldGrid grid;
    const SurfaceMaterial m = polyimide();
    const auto electrons = maxwellian(1e10, 50.0, 1);
    const auto protons = maxwellian(1e10, 50.0, 2);
    const auto other = maxwellian(1e10, 50.0, 3);
    EXPECT_EQ(MaxwellProtonYield(grid, 0, electrons, m, 0.0), 0.0);
    EXPECT_EQ(KappaProtonYield(grid, 0, kappaSpecies(1e10, 50.0, 4.0, 1), m, 0.0), 0.0);
    EXPECT_EQ(MaxwellSecondaryYield(grid, 0, protons, m, 0.0, &SEY_base_form1), 0.0);
    EXPECT_EQ(MaxwellBackscatterYield(grid, 0, other, m, 0.0), 0.0);
    EXPECT_EQ(
        KappaSecondaryYield(grid, 0, kappaSpecies(1e10, 50.0, 4.0, 3), m, 0.0, &SEY_base_form1),
        0.0);
    EXPECT_LT(MaxwellProtonYield(grid, 0, protons, m, 0.0), 0.0);
    const double sey = MaxwellSecondaryYield(grid, 0, electrons, m, -10.0, &SEY_base_form1);
    EXPECT_GT(sey, 0.0);
    EXPECT_TRUE(std::isfinite(sey));
    // Kappa with a unit law: (e f + d g) / h up to the rule, 1 for repelling potentials.
    grid.intervals = 4000;
    EXPECT_NEAR(KappaElectronYield(grid, 0, kappaSpecies(1e10, 50.0, 4.0, 1), m, -20.0, &unitLaw),
                1.0, 1e-3);
}

TEST(Yields, LawsAtTheirMarks) {
    const SurfaceMaterial m = polyimide();
    // Form 1 is Delta-Max at E-Max. Its R'' term moves the largest value a little above the
    // E-Max at which the fit places the peak of the shape without it: 2.1021 at 0.1576 keV.
    EXPECT_DOUBLE_EQ(SEY_base_form1(m, m.eMax), 2.1);
    double best = 0.0;
    double bestEnergy = 0.0;
    for (double energy = 0.01; energy < 1.39; energy += 1e-4) {
        const double y = SEY_base_form1(m, energy);
        if (y > best) {
            best = y;
            bestEnergy = energy;
        }
    }
    EXPECT_NEAR(bestEnergy, 0.1576, 2e-4);
    EXPECT_NEAR(best, 2.1021, 1e-4);
    EXPECT_NEAR(SEY_base_form1(m, 1.4) / SEY_base_form1(m, 1.4 - 1e-12), 2.0, 1e-9);
    EXPECT_EQ(SEY_base_form1(m, 0.0), 0.0);
    SurfaceMaterial f2 = m;
    f2.fitA = 0.5;
    f2.fitB = 1.3;
    f2.fitC = 0.2;
    f2.fitD = 0.4;
    EXPECT_NEAR(SEY_base_form2(f2, f2.eMax), 2.1, 1e-12);
    // Backscatter: none at or below 50 eV; doubled in one step at 80 keV.
    EXPECT_EQ(Backscatter_base_form(m, 0.04), 0.0);
    EXPECT_EQ(Backscatter_base_form(m, 0.05), 0.0);
    EXPECT_GT(Backscatter_base_form(m, 0.06), 0.0);
    EXPECT_NEAR(Backscatter_base_form(m, 80.0) / Backscatter_base_form(m, 80.0 - 1e-9), 2.0, 1e-6);
    // Proton law: 2 Yp at 1 keV, doubled at 40 keV.
    EXPECT_NEAR(PEY_base_form(m, 1.0), 2.0 * 0.455, 1e-12);
    EXPECT_NEAR(PEY_base_form(m, 40.0) / PEY_base_form(m, 40.0 - 1e-9), 2.0, 1e-6);

    // Transported particles: nothing above the energy threshold (0.5 MeV) or for no energy.
    resetRunSwitches();
    resetSurfaceState();
    SurfaceMaterial film = m;
    surfaceElementMaterials = {&film};
    seyFormNumber = 1;
    SurfaceElementRecord record;
    EXPECT_EQ(NetImpactRezedi(record, 0.6, -1.0, 0), 0.0);
    EXPECT_EQ(NetImpactRezedi(record, 0.6, 1.0, 0), 0.0);
    EXPECT_EQ(NetImpactRezedi(record, 0.0, -1.0, 0), 0.0);
    const double net = NetImpactRezedi(record, 0.001, -1.0, 0);
    EXPECT_DOUBLE_EQ(net, -(1.0 - SEY_base_form1(m, 1.0) - Backscatter_base_form(m, 1.0)));
    EXPECT_DOUBLE_EQ(NetImpactRezedi(record, 0.001, 1.0, 0), 1.0 + PEY_base_form(m, 1.0));
    // The element potential shifts the impact energy: -1 kV makes a 0.4 MeV electron 0.401.
    record.potential = -1000.0;
    EXPECT_DOUBLE_EQ(NetImpactRezedi(record, 0.4, -1.0, 0),
                     -(1.0 - SEY_base_form1(m, 399.0) - Backscatter_base_form(m, 399.0)));
    resetSurfaceState();
}

using test::form1ByPowers;

double protonLawByPowers(const SurfaceMaterial& m, double e) {
    const double d = e < 0.476 ? 0.25 : (e < 10.0 ? std::pow(2.0, 1.0 / e - 0.1) : 1.0);
    const double n = std::pow(2.0, 0.9) / (1.0 + 1.0 / m.protonMax);
    const double k = e >= 40.0 ? 4.0 : 2.0;
    return k * m.protonYield * std::sqrt(e) * d / (1.0 + e / m.protonMax) / n;
}

// The materials of the decks under cases/ (the geo deck's Metal, Kapton and Teflon; the
// polyimide of the plate and sphere decks is the Kapton), fitted as the set-up fits them.
std::vector<SurfaceMaterial> deckMaterials() {
    SurfaceMaterial kapton = polyimide();
    SurfaceMaterial metal = kapton;
    metal.name = "Metal";
    metal.atomicNumber = 13.0;
    metal.deltaMax = 0.97;
    metal.eMax = 0.3;
    metal.range1 = 154.0;
    metal.exponent1 = 0.8;
    metal.range2 = 220.0;
    metal.exponent2 = 1.76;
    metal.protonYield = 0.244;
    metal.protonMax = 230.0;
    SurfaceMaterial teflon = kapton;
    teflon.name = "Teflon";
    teflon.atomicNumber = 7.0;
    teflon.deltaMax = 3.0;
    teflon.eMax = 0.3;
    teflon.range1 = 45.0;
    teflon.exponent1 = 0.4;
    teflon.range2 = 218.0;
    teflon.exponent2 = 1.77;
    test::ScopedLogCapture quiet;
    EXPECT_EQ(FitSEYCurve(metal), SEYFitResult::Fitted);
    EXPECT_EQ(FitSEYCurve(teflon), SEYFitResult::Fitted);
    return {kapton, metal, teflon};
}

// The laws evaluate their powers through one log and two exps: held to the laws written with
// a pow per term within 1e-8 relative, over the energies the yield grids of the decks reach
// (a 1 eV to 29.5 keV plasma on elements up to 30 kV below it: 1 meV to 2 MeV), on both
// sides of every jump (1.4 keV for form 1; 0.476, 10 and 40 keV for the proton law), and
// through the Maxwellian yield integrals at the decks' temperatures and potentials.
TEST(Yields, FastPowersAgreeWithTheLawsWrittenOut) {
    std::vector<SurfaceMaterial> materials = deckMaterials();
    SurfaceMaterial other = materials[0];
    other.range1 = 40.0;
    other.exponent1 = 0.35;
    other.range2 = 150.0;
    other.exponent2 = 1.6;
    other.eMax = 0.3;
    other.protonMax = 80.0;
    materials.push_back(other);
    std::vector<double> energies;
    for (double e = 1e-6; e < 2e3; e *= 1.01) {
        energies.push_back(e);
    }
    for (double jump : {1.4, 0.476, 10.0, 40.0}) {
        for (double e : {std::nextafter(jump, 0.0), jump, std::nextafter(jump, 1e9),
                         jump * (1.0 - 1e-9), jump * (1.0 + 1e-9)}) {
            energies.push_back(e);
        }
    }
    double worst = 0.0;
    const auto take = [&](double ours, double oracle) {
        const double err = oracle == 0.0 ? std::fabs(ours) : std::fabs(ours / oracle - 1.0);
        worst = std::max(worst, err);
    };
    // Alternating materials also checks that the kept normalisation follows the material.
    for (double e : energies) {
        for (const SurfaceMaterial& m : materials) {
            take(SEY_base_form1(m, e), form1ByPowers(m, e));
            take(PEY_base_form(m, e), protonLawByPowers(m, e));
        }
    }
    EXPECT_LT(worst, 1e-8);
    const double lawWorst = worst;

    worst = 0.0;
    YieldGrid grid = KeptYieldGrid();
    for (const SurfaceMaterial& m : materials) {
        for (double temp : {1.0, 1e3, 1e4, 1.2e4, 2.95e4}) {
            for (double shift : {0.0, 0.5, 10.0, 300.0, 1e3, 6e3, 1.5e4, 3e4}) {
                take(MaxwellElectronIntegral(grid, temp, m, shift, &SEY_base_form1),
                     MaxwellElectronIntegral(grid, temp, m, shift, &form1ByPowers));
                const double ours = MaxwellProtonIntegral(grid, temp, m, shift);
                grid.Build(1e-9, 1.0);
                const double oracle = grid.Apply([&](double u) {
                    const double energy = -temp * std::log(u) + shift;
                    return energy * protonLawByPowers(m, energy * 0.001);
                });
                take(ours, oracle);
            }
        }
    }
    EXPECT_LT(worst, 1e-8);
    std::printf("largest relative difference: laws %.2e, Maxwellian integrals %.2e\n", lawWorst,
                worst);

    // A material edited in place takes its new normalisation.
    SurfaceMaterial edited = materials[0];
    const double before = SEY_base_form1(edited, 1.0);
    edited.eMax = 0.3;
    EXPECT_NEAR(SEY_base_form1(edited, 1.0), form1ByPowers(edited, 1.0),
                1e-12 * form1ByPowers(edited, 1.0));
    EXPECT_NE(SEY_base_form1(edited, 1.0), before);
    // Far past the range the exponential term is exactly 0, as exp gives it.
    EXPECT_NEAR(SEY_base_form1(materials[0], 5e5), form1ByPowers(materials[0], 5e5),
                1e-12 * form1ByPowers(materials[0], 5e5));
}

TEST(Photoemission, EscapeLawBarrierRootAndLitElements) {
    EXPECT_EQ(PhotoEscapeFraction(0.0), 1.0);
    EXPECT_DOUBLE_EQ(PhotoEscapeFraction(1.0),
                     (84.80000000000001 * std::exp(-0.625) + 63.0 * std::exp(-1.0 / 3.0) +
                      35.6 * std::exp(-1.0 / 8.9)) /
                         183.4);
    SurfaceMaterial m;
    m.photoemission = 2e-5;
    PhotoBarrier b = {0.0, 1e6, 0.5, 0.0, -7.0};
    // Dark, or too faint: nothing, fraction 1.
    EXPECT_EQ(PhotoCurrent(m, 1e-6, 1.0, 2.0, b, true), 0.0);
    EXPECT_EQ(b[0], 1.0);
    b[0] = 0.0;
    EXPECT_EQ(PhotoCurrent(m, -0.5, 1e-7, 2.0, b, false), 0.0);
    EXPECT_EQ(b[0], 1.0);
    // Barrier off: Y I (-cos) exp(-x/2) above 0, Y I (-cos) below.
    EXPECT_DOUBLE_EQ(PhotoCurrent(m, -0.5, 0.8, 2.0, b, true), 2e-5 * 0.8 * 0.5 * std::exp(-1.0));
    EXPECT_DOUBLE_EQ(PhotoCurrent(m, -0.5, 0.8, -5.0, b, true), 2e-5 * 0.8 * 0.5);
    EXPECT_EQ(b[4], -7.0);

    // The roots of the barrier cubic from the starts the photo current takes (h above 19.43,
    // where the cubic has its positive roots): Newton stops once the cubic is within 1e-8 of
    // 0, which leaves the root within that over the slope of the polished root.
    auto cubic = [](double y, double h) {
        return 0.378 * y * y * y + 2.04 * y * y + 0.199 * y + 9.71 - h;
    };
    for (const double h : {20.0, 40.0, 55.0}) {
        const double l = (61.3 - h) * 37.64;
        const double s = std::sqrt(39.7 * 39.7 - l);
        for (const double start : {(39.7 - s) / 18.82, (s + 39.7) / 18.82}) {
            const double y = SolveCubicNewton(0.378, 2.04, 0.199, 9.71 - h, start);
            EXPECT_LE(std::fabs(cubic(y, h)), 1e-8) << h;
            double root = y;
            for (int k = 0; k < 5; ++k) {
                root -= cubic(root, h) / (3 * 0.378 * root * root + 2 * 2.04 * root + 0.199);
            }
            EXPECT_LE(std::fabs(cubic(root, h)), 1e-12 * std::fabs(9.71 - h)) << h;
            const double slope = 3 * 0.378 * root * root + 2 * 2.04 * root + 0.199;
            EXPECT_LE(std::fabs(y - root), 1e-8 / slope * 1.01) << h;
            EXPECT_GT(y, 0.0);
        }
    }
    EXPECT_EQ(SolveCubicNewton(1.0, 0.0, 0.0, -8.0, 2.0), 2.0);

    // Barrier on, potential above a positive barrier: the potential is the barrier.
    PhotoBarrier on = {0.0, 1e6, 0.5, 0.0, 0.0};
    const double j = PhotoCurrent(m, -1.0, 1.0, 40.0, on, false);
    EXPECT_EQ(on[4], 40.0);
    EXPECT_DOUBLE_EQ(on[0], PhotoEscapeFraction(40.0));
    EXPECT_DOUBLE_EQ(j, on[0] * 2e-5 * std::exp(-20.0));
    // At 0 V the barrier is lowered in steps of 0.02 V until the photoelectrons escape.
    PhotoBarrier zero = {0.0, 1e6, 0.5, 0.0, 0.0};
    const double j0 = PhotoCurrent(m, -1.0, 1.0, 0.0, zero, false);
    EXPECT_GT(j0, 0.0);
    EXPECT_DOUBLE_EQ(zero[0], PhotoEscapeFraction(zero[4]));
    EXPECT_DOUBLE_EQ(j0, zero[0] * 2e-5);
}

TEST(StepTimes, GrowingHeldAndEqualTables) {
    std::vector<double> steps;
    ASSERT_TRUE(BuildTimeSteps(steps, 1e-3, 1.0, 50, 10.0));
    ASSERT_EQ(steps.size(), 50u);
    EXPECT_NEAR(std::accumulate(steps.begin(), steps.end(), 0.0), 10.0, 1e-6);
    // Growth alone would overshoot 1 s: the last four are held at 1, the 46 before grow by one
    // ratio from 1e-3 and span 6 s.
    EXPECT_EQ(steps.front(), 1e-3);
    for (std::size_t k = 46; k < 50; ++k) {
        EXPECT_EQ(steps[k], 1.0);
    }
    const double ratio = steps[1] / steps[0];
    for (std::size_t k = 1; k + 1 < 46; ++k) {
        EXPECT_NEAR(steps[k + 1] / steps[k], ratio, 1e-12);
    }
    EXPECT_NEAR(std::accumulate(steps.begin(), steps.begin() + 46, 0.0), 6.0, 1e-6);

    // Longer than N steps of the maximum: N maximum steps.
    std::vector<double> equal = {7.0};
    ASSERT_TRUE(BuildTimeSteps(equal, 1e-3, 1.0, 5, 10.0));
    EXPECT_EQ(equal, (std::vector<double>{7.0, 1.0, 1.0, 1.0, 1.0, 1.0}));
    // No steps asked, none given; no growth ratio without positive steps.
    std::vector<double> none;
    EXPECT_TRUE(BuildTimeSteps(none, 1e-3, 1.0, 0, 10.0));
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(BuildTimeSteps(none, 0.0, 1.0, 5, 1.0));
    EXPECT_TRUE(none.empty());
    // Pure growth: 20 steps from 1e-3 to span 1 s.
    std::vector<double> grow;
    ASSERT_TRUE(BuildTimeSteps(grow, 1e-3, 1.0, 20, 1.0));
    EXPECT_NEAR(std::accumulate(grow.begin(), grow.end(), 0.0), 1.0, 1e-6);
    EXPECT_LT(grow.back(), 1.0);
}

TEST(Wake, OffFreeAndBehindAPlate) {
    SurfaceRezediBase s;
    s.environments = {maxwellian(1e10, 0.1, 2)};
    s.wakeFactors = {1};
    s.globalVelocity = {0.0, 0.0, -8000.0};
    // A plate of 200 m x 200 m in z = 0.
    const std::vector<Point3> nodes = {
        {-100, -100, 0}, {100, -100, 0}, {100, 100, 0}, {-100, 100, 0}};
    const std::vector<std::array<int, 3>> elements = {{1, 2, 3}, {1, 3, 4}};
    const auto box = BoundingBoxTriangles(nodes);
    auto visible = [&](const Point3& p, const Point3& u) {
        return RayVisible(p, u, box, nodes, elements);
    };
    // Off, or the environment's digit 0: exactly 1.
    EXPECT_EQ(WakeFactor(s, {0, 0, -0.5}, 0, visible), 1.0);
    s.wakeOn = true;
    s.wakeFactors = {0};
    EXPECT_EQ(WakeFactor(s, {0, 0, -0.5}, 0, visible), 1.0);
    s.wakeFactors = {1};
    // Far from the vehicle every direction is open: the whole distribution, capped at 1.
    EXPECT_EQ(WakeFactor(s, {0, 0, 500.0}, 0, visible), 1.0);

    // Below the plate without drift: the upper three polar bins are shadowed, so the factor is
    // the discretised whole integral times the share of the lower four bins in the sum of
    // sin(theta_j).
    s.globalVelocity = {0.0, 0.0, 0.0};
    const double dtheta = 3.14159265 / 7;
    double sines = 0.0;
    for (int j = 0; j < 7; ++j) {
        sines += std::sin((j + 0.5) * dtheta);
    }
    const double vth = std::sqrt(2.0 * 0.1 * 11604.525 * 1.38e-23 / mp);
    const double dv = 5.0 * vth / 20.0;
    double radial = 0.0;
    for (int n = 0; n < 20; ++n) {
        const double v = (n + 0.5) * dv;
        radial += v * v * std::exp(-v * v / (vth * vth)) * dv;
    }
    double lower = 0.0;
    for (int j = 3; j < 7; ++j) {
        lower += std::sin((j + 0.5) * dtheta);
    }
    const double whole =
        radial * 6.2831853 * sines * dtheta / std::pow(3.14159265 * vth * vth, 1.5);
    const double still = WakeFactor(s, {0, 0, -0.5}, 0, visible);
    EXPECT_NEAR(still, whole * lower / sines, 1e-12);
    // Drifting at 8 km/s towards the plate's far side (-z, the plasma flows past it from
    // above): the point is in the wake.
    s.globalVelocity = {0.0, 0.0, -8000.0};
    const double wake = WakeFactor(s, {0, 0, -0.5}, 0, visible);
    std::cout << "wake factor behind the plate: " << wake << " (no drift " << still << ")"
              << std::endl;
    EXPECT_NEAR(wake, 0.0117596, 1e-7);
    // The plasma flowing up onto the point's side: more reaches it than without drift.
    s.globalVelocity = {0.0, 0.0, 8000.0};
    EXPECT_GT(WakeFactor(s, {0, 0, -0.5}, 0, visible), still);

    // A point on the surface does not shadow itself.
    EXPECT_EQ(RayVisible({10, 10, 0}, {0, 0, -1}, box, nodes, elements), 1.0);
    EXPECT_EQ(RayVisible({10, 10, -1}, {0, 0, 1}, box, nodes, elements), 0.0);
}

TEST(YieldKernels, GaussianAndPowerLawMeansOfAConstantAndOfARealLaw) {
    const SurfaceMaterial m = polyimide();
    EnvironmentSpecies g = maxwellian(0.0, 0.0, 1);
    g.kind = EnvironmentKind::ZetaGauss;
    g.zetaGauss = 1e-6;
    g.width = 400.0;
    g.ezero = 2500.0;
    EnvironmentSpecies p = g;
    p.kind = EnvironmentKind::ZetaPowerLaw;
    p.zetaPowerLaw = 1e-6;
    p.alpha = 2.5;
    p.elower = 100.0;
    p.eupper = 1e5;
    YieldGrid grid;
    grid.intervals = 4000;
    // A constant law averages to itself; an attracting Gaussian carries exp(-x/2) like the
    // Maxwellian and Kappa kernels.
    for (const double x : {-3000.0, -100.0, 0.0}) {
        EXPECT_NEAR(GaussElectronYield(grid, 0, g, m, x, &unitLaw), 1.0, 1e-3) << x;
    }
    EXPECT_NEAR(GaussElectronYield(grid, 0, g, m, 4.0, &unitLaw), std::exp(-2.0), 1e-3);
    for (const double x : {-500.0, -50.0, 0.0, 50.0}) {
        EXPECT_NEAR(PowerLawElectronYield(grid, 0, p, m, x, &unitLaw), 1.0, 2e-3) << x;
    }
    // Against a fine midpoint sum in energy with the backscatter law.
    auto powerLawMean = [&](double x) {
        const double a = std::max(1e5, 1e5 - x);
        const double b = std::max(100.0, -x);
        double num = 0.0;
        double den = 0.0;
        const int n = 400000;
        const double lb = std::log(b);
        const double step = (std::log(a) - lb) / n;
        for (int k = 0; k < n; ++k) {
            const double energy = std::exp(lb + (k + 0.5) * step);
            const double w = (energy + x) * std::pow(energy, -3.5) * energy * step;
            num += Backscatter_base_form(m, (energy + x) * 1e-3) * w;
            den += w;
        }
        return num / den;
    };
    for (const double x : {-50.0, 0.0, 50.0}) {
        const double expected = powerLawMean(x);
        EXPECT_NEAR(PowerLawBackscatterYield(grid, 0, p, m, x), expected, 2e-3 * expected) << x;
    }
    auto gaussMean = [&](double x) {
        const double c = 2500.0;
        const double w = 400.0;
        const double a = std::max((-x - c) / w, -c / w);
        double num = 0.0;
        double den = 0.0;
        const double step = 1e-5;
        for (double s = a + step / 2; s < 8.0; s += step) {
            const double energy = c + x + w * s;
            const double weight = energy * std::exp(-s * s);
            num += Backscatter_base_form(m, energy * 1e-3) * weight;
            den += weight;
        }
        return num / den;
    };
    for (const double x : {-3000.0, 0.0}) {
        const double expected = gaussMean(x);
        // The part around the centre takes the law at the centre: a few tenths of a percent.
        EXPECT_NEAR(GaussBackscatterYield(grid, 0, g, m, x), expected, 5e-3 * expected) << x;
    }
}

TEST(YieldKernels, MaxwellianAndKappaMeansOfARealLaw) {
    // Flux-weighted mean of the backscatter law over the impact energies E + x of the
    // electrons that reach a repelling surface: weight (E + x) f(E), f the distribution at
    // infinity (exp(-E/T), or (1 + E/(kappa T))^-(kappa + 1)), E from -x up.
    const SurfaceMaterial m = polyimide();
    auto mean = [&](double x, const std::function<double(double)>& f, double top) {
        double num = 0.0;
        double den = 0.0;
        const int n = 400000;
        const double lo = std::log(1e-6);
        const double step = (std::log(top) - lo) / n;
        for (int k = 0; k < n; ++k) {
            const double impact = std::exp(lo + (k + 0.5) * step);
            const double w = impact * f(impact - x) * impact * step;
            num += Backscatter_base_form(m, impact * 1e-3) * w;
            den += w;
        }
        return num / den;
    };
    YieldGrid grid;
    grid.intervals = 4000;
    const double t = 2000.0;
    const auto maxwell = maxwellian(1e10, t, 1);
    const auto kappa = kappaSpecies(1e10, t, 4.0, 1);
    for (const double x : {-1000.0, 0.0}) {
        const double expectedM = mean(
            x, [&](double e) { return std::exp(-e / t); }, 1e6);
        EXPECT_NEAR(MaxwellBackscatterYield(grid, 0, maxwell, m, x), expectedM, 2e-3 * expectedM)
            << x;
        const double expectedK = mean(
            x, [&](double e) { return std::pow(1.0 + e / (4.0 * t), -5.0); }, 1e9);
        EXPECT_NEAR(KappaBackscatterYield(grid, 0, kappa, m, x), expectedK, 2e-3 * expectedK) << x;
    }
}
