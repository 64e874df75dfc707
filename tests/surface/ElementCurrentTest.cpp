// The element current of one surface element against closed forms: the Langmuir probe law
// of a dark element in one Maxwellian electron plasma, the slope rules, the charge limit of
// the emission potential, the photo-barrier length and the parts of the total current.
#include "surface/CurrentKernels.h"
#include "surface/Photoemission.h"
#include "surface/SurfacePotentials.h"
#include "surface/SurfaceState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

using namespace kirvo;

namespace {

constexpr double e = 1.60217662e-19;
constexpr double me = 9.10938356e-31;
constexpr double pi = 3.14159265;
constexpr double density = 1e6; // m^-3
constexpr double temperature = 2.0; // eV

// A material that emits nothing: no secondary yield, and an atomic number whose backscatter
// law is below 0 at every energy.
SurfaceMaterial inertMaterial() {
    SurfaceMaterial m;
    m.name = "inert";
    m.thickness = 1e-4;
    m.bulkConductivity = 1e-14;
    m.atomicNumber = -100.0;
    m.photoemission = 2e-5;
    return m;
}

EnvironmentSpecies electrons() {
    EnvironmentSpecies s;
    s.density = density;
    s.temperature = temperature;
    s.species = 1;
    s.massMultiplier = 1.0;
    s.rezediMultiplier = 1.0;
    s.kind = EnvironmentKind::General;
    return s;
}

// A film with secondary, backscatter and proton yields, on base's bulk.
SurfaceMaterial emittingFilm(const SurfaceMaterial& base) {
    SurfaceMaterial film = base;
    film.atomicNumber = 5.0;
    film.deltaMax = 2.1;
    film.eMax = 0.15;
    film.range1 = 71.5;
    film.exponent1 = 0.6;
    film.range2 = 312.0;
    film.exponent2 = 1.77;
    film.seyFitFactor = 0.02;
    film.protonYield = 0.455;
    film.protonMax = 140.0;
    return film;
}

// Substorm electrons and ions, hot enough for every yield to count.
EnvironmentSpecies hotElectrons() {
    EnvironmentSpecies hot = electrons();
    hot.temperature = 1.2e4;
    return hot;
}

EnvironmentSpecies hotIons() {
    EnvironmentSpecies ions = hotElectrons();
    ions.species = 2;
    ions.density = 2.4e5;
    ions.temperature = 2.95e4;
    return ions;
}

// The Langmuir probe current density of the Maxwellian electrons at v.
double langmuir(double v) {
    const double j = -e * density * std::sqrt(e * temperature / (2.0 * pi * me));
    return v <= 0.0 ? j * std::exp(v / temperature) : j * (1.0 + v / temperature);
}

class ElementCurrentTest : public ::testing::Test {
protected:
    ElementCurrentTest() : object(nodes, elements, materials, records) {
        object.seyForm = &SEY_base_form1;
        object.environments = {electrons()};
        object.totalArea = 100.0;
        object.minPotential = -1000.0;
        object.illumination.periodIntensity = {1.0};
        dark.area = 0.25;
        dark.illumination = 1e-6;
        lit = dark;
        lit.illumination = -1.0;
    }
    ~ElementCurrentTest() override { resetSurfaceState(); }

    SurfaceNodeTable nodes;
    SurfaceElementTable elements;
    std::vector<SurfaceMaterial*> materials;
    std::vector<SurfaceElementRecord> records;
    SurfacePotentials object;
    SurfaceMaterial material = inertMaterial();
    SurfaceElementRecord dark;
    SurfaceElementRecord lit;
};

TEST_F(ElementCurrentTest, DarkElementCollectsTheLangmuirCurrent) {
    for (double v : {-40.0, -10.0, -5.0, -1.0, -0.01, 0.0, 0.005, 1.0, 7.5, 30.0}) {
        SCOPED_TRACE(v);
        const double flux = object.ElementFlux(v, material, dark);
        EXPECT_NEAR(flux, langmuir(v), 1e-12 * std::fabs(langmuir(v)));
        EXPECT_EQ(object.fluxTallies[SurfaceRezediBase::collectedTally], flux);
        EXPECT_EQ(object.fluxTallies[SurfaceRezediBase::seyTally], 0.0);
        EXPECT_EQ(object.fluxTallies[SurfaceRezediBase::backscatterTally], 0.0);
        EXPECT_EQ(object.fluxTallies[SurfaceRezediBase::protonYieldTally], 0.0);
        EXPECT_EQ(object.lastPhotoCurrent, 0.0);
        EXPECT_EQ(object.limitShift, 0.0);
    }
}

TEST_F(ElementCurrentTest, SlopeIsTheSecantToZeroOnTheRetardingBranchElseCentral) {
    struct Case {
        double v;
        bool secant;
        double h;
    };
    const Case cases[] = {
        {0.0, false, 0.01},   {-0.005, false, 0.01}, {-0.01, true, 0.0}, {-5.0, true, 0.0},
        {-9.99, true, 0.0},   {-10.0, false, 0.1},   {-20.0, false, 0.2}, {3.0, false, 0.03},
        {0.5, false, 0.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        const double expected = c.secant
                                    ? (langmuir(c.v) - langmuir(0.0)) / c.v
                                    : (langmuir(c.v + c.h) - langmuir(c.v - c.h)) / (2.0 * c.h);
        const double slope = object.CurrentSlope(c.v, material, dark);
        EXPECT_NEAR(slope, expected, 1e-9 * std::fabs(expected));
        // On the exponential branch the other rule gives a different value, so the case tells
        // the rules apart (on the linear branch both agree).
        const double h = std::max(0.01, 0.01 * std::fabs(c.v));
        const double other = c.secant ? (langmuir(c.v + h) - langmuir(c.v - h)) / (2.0 * h)
                                      : (langmuir(c.v) - langmuir(0.0)) / c.v;
        if (c.v < 0.0) {
            EXPECT_GT(std::fabs(slope - other), 1e-6 * std::fabs(expected));
        }
    }
    object.perAreaCurrents = false;
    EXPECT_NEAR(object.CurrentSlope(-5.0, material, dark),
                0.25 * (langmuir(-5.0) - langmuir(0.0)) / -5.0,
                1e-9 * std::fabs(langmuir(-5.0)));
}

TEST_F(ElementCurrentTest, ChargeLimitRaisesTheEmissionPotential) {
    // No positive normal field: V itself, no shift.
    object.contextLimitLength = 1.0;
    for (double field : {0.0, -3.0}) {
        object.contextNormalField = field;
        EXPECT_EQ(object.RezediLimitPotential(-50.0), -50.0);
        EXPECT_EQ(object.limitShift, 0.0);
    }
    // Debye length 7.43 sqrt(2) / sqrt(1) = 10.5 m, sqrt(area) 10 m, limit length 1 m.
    object.contextNormalField = 10.0;
    EXPECT_EQ(object.RezediLimitPotential(-50.0), 10.0);
    EXPECT_EQ(object.limitShift, 10.0);
    EXPECT_EQ(object.RezediLimitPotential(4.0), 10.0);
    EXPECT_EQ(object.limitShift, 6.0);
    EXPECT_EQ(object.RezediLimitPotential(12.0), 12.0);
    EXPECT_EQ(object.limitShift, 0.0);
    object.contextLimitLength = 20.0; // the Debye length is now the shortest
    object.totalArea = 1e4;
    EXPECT_NEAR(object.RezediLimitPotential(-50.0), 10.0 * 7.43 * std::sqrt(2.0), 1e-12);
    // The lowest charged element emits at 0 V.
    object.minPotential = -50.0;
    EXPECT_EQ(object.RezediLimitPotential(-50.0), 0.0);

    // Without the limit the flux is that at V, but the shift is still recorded.
    object.minPotential = -1000.0;
    object.totalArea = 100.0;
    object.contextLimitLength = 1.0;
    eFieldRezediLimit = false;
    EXPECT_NEAR(object.ElementFlux(-50.0, material, dark), langmuir(-50.0),
                1e-12 * std::fabs(langmuir(-50.0)));
    EXPECT_EQ(object.limitShift, 10.0);
    EXPECT_EQ(object.FieldLimitTerm(-50.0, material, lit), 0.0);
}

TEST_F(ElementCurrentTest, FieldTermIsTheCentralDifferenceInTheField) {
    object.contextLimitLength = 1.0;
    object.contextNormalField = 10.0;
    // Lit: the photo current leaves through the raised emission potential, so it depends on E.
    const double k = 20.0;
    object.contextNormalField = 10.0 - k;
    const double below = object.ElementFlux(-50.0, material, lit);
    object.contextNormalField = 10.0 + k;
    const double above = object.ElementFlux(-50.0, material, lit);
    object.contextNormalField = 10.0;
    const double term = object.FieldLimitTerm(-50.0, material, lit);
    EXPECT_NE(term, 0.0);
    EXPECT_DOUBLE_EQ(term, (above - below) / (2.0 * k));
    EXPECT_EQ(object.contextNormalField, 10.0);
    // Dark while every normal field is negative: no field term.
    object.allFieldsNegative = 1;
    object.illumination.periodIntensity = {1e-7};
    EXPECT_EQ(object.FieldLimitTerm(-50.0, material, lit), 0.0);
}

TEST_F(ElementCurrentTest, PhotoBarrierTakesTheElementLengthNeverZero) {
    photoBarrierLimit = true;
    object.environments.clear(); // photoemission alone, electron density 1
    struct Case {
        double limitLength, fieldLength, area, length;
    };
    const Case cases[] = {
        {0.5, 1.0, 1.0, 0.5},  // the limit length, not the longer field length
        {0.0, 0.0, 0.25, 0.5}, // nearest-neighbour mode: no field length, the area decides
        {0.0, 0.4, 1.0, 0.4},
        {0.0, 0.0, 0.0, 0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        object.contextLimitLength = c.limitLength;
        object.contextFieldLength = c.fieldLength;
        SurfaceElementRecord r = lit;
        r.area = c.area;
        PhotoBarrier barrier{1.0, 1.0, c.length, 0.0, 0.0};
        const double expected = PhotoCurrent(material, -1.0, 1.0, -1.0, barrier, false);
        EXPECT_EQ(object.ElementFlux(-1.0, material, r), expected);
        EXPECT_EQ(object.lastPhotoCurrent, expected);
        PhotoBarrier zero{1.0, 1.0, 0.0, 0.0, 0.0};
        PhotoBarrier field{1.0, 1.0, 1.0, 0.0, 0.0};
        EXPECT_NE(expected, PhotoCurrent(material, -1.0, 1.0, -1.0, zero, false));
        EXPECT_NE(expected, PhotoCurrent(material, -1.0, 1.0, -1.0, field, false));
    }
    // A lit element at positive V with no limit: exp(-V/2) on top of PhotoCurrent's own.
    photoBarrierLimit = false;
    object.contextNormalField = 0.0;
    PhotoBarrier off{1.0, 1.0, 0.5, 0.0, 0.0};
    const double inside = PhotoCurrent(material, -1.0, 1.0, 2.0, off, true);
    EXPECT_DOUBLE_EQ(object.ElementFlux(2.0, material, lit), inside * std::exp(-1.0));
}

TEST_F(ElementCurrentTest, TotalCurrentAddsBulkTriboSuppliedAndNeighbourTerms) {
    material.triboCurrent = 3e-9;
    SurfaceElementRecord r = dark;
    r.transportCurrent = 1e-8;
    r.fluxSourceCurrent = -2e-9;
    r.neighbourConductance = {{1, 1e-12}, {2, 4e-12}};
    object.allPotentials = {0.0, 10.0, -20.0};
    object.groundPotential = 5.0;
    object.elementIndex = 0;
    const double v = -3.0;
    const double bulk = (5.0 - v) * 1e-14 / 1e-4;
    const double neighbours = (10.0 - v) * 1e-12 + (-20.0 - v) * 4e-12;
    const double expected = langmuir(v) + bulk + 3e-9 + 1e-8 - 2e-9 + neighbours;
    EXPECT_NEAR(object.ElementCurrent(v, material, r, 5.0), expected, 1e-12 * std::fabs(expected));
    EXPECT_EQ(object.fluxVectors[SurfaceRezediBase::bulkCurrent][0], bulk);
    EXPECT_EQ(object.bulkGroundCurrent, -bulk);
    // Another ground: no share of the object's ground current.
    object.ElementCurrent(v, material, r, 4.0);
    EXPECT_EQ(object.bulkGroundCurrent, -bulk);

    // Per element: the area multiplies the whole, the neighbour term enters unscaled.
    object.perAreaCurrents = false;
    const double perElement =
        0.25 * (langmuir(v) + bulk + 3e-9 + 1e-8 - 2e-9) + neighbours;
    EXPECT_NEAR(object.ElementCurrent(v, material, r, 5.0), perElement,
                1e-12 * std::fabs(perElement));
    EXPECT_EQ(object.bulkGroundCurrent, -bulk - 0.25 * bulk);

    // A conductor: no bulk term, and 0 in the bulk vector.
    object.perAreaCurrents = true;
    SurfaceMaterial metal = material;
    metal.conductor = true;
    object.fluxVectors[SurfaceRezediBase::bulkCurrent][0] = 7.0;
    const double conductor = object.ElementCurrent(v, metal, r, 5.0);
    EXPECT_NEAR(conductor, expected - bulk, 1e-12 * std::fabs(expected));
    EXPECT_EQ(object.fluxVectors[SurfaceRezediBase::bulkCurrent][0], 0.0);
}

TEST_F(ElementCurrentTest, ElementAndRangeEvaluationsFillTheFluxVectors) {
    object.dielectricElementCount = 2;
    object.potentials = {-5.0, 2.0, 0.0};
    object.allPotentials = {-5.0, 2.0, 1.0, 1.0};
    object.groundPotential = 1.0;
    object.contextNormalField = -4.0;
    double slope = 0.0;
    double fieldTerm = 0.0;
    const double current = object.ElementCurrentAt(1, material, dark, 1.0, slope, fieldTerm);
    const double bulk = (1.0 - 2.0) * 1e-14 / 1e-4;
    EXPECT_NEAR(current, langmuir(2.0) + bulk, 1e-12 * std::fabs(langmuir(2.0)));
    EXPECT_NEAR(slope, (langmuir(2.02) - langmuir(1.98)) / 0.04, 1e-9 * std::fabs(slope));
    EXPECT_EQ(fieldTerm, 0.0); // zero yields in the dark: the field changes nothing
    EXPECT_EQ(object.groundCoefficient, -1e-14 / 1e-4);
    EXPECT_EQ(object.contextNormalField, -4.0);
    for (const auto& vector : object.fluxVectors) {
        ASSERT_GE(vector.size(), 2u);
    }
    EXPECT_EQ(object.fluxVectors[SurfaceRezediBase::totalCurrent][1], current);
    EXPECT_EQ(object.fluxVectors[SurfaceRezediBase::collectedCurrent][1], langmuir(2.0));
    EXPECT_EQ(object.fluxVectors[SurfaceRezediBase::bulkCurrent][1], bulk);
    object.ElementCurrentAt(0, material, dark, 3.0, slope, fieldTerm);
    EXPECT_EQ(object.groundCoefficient, 0.0);

    // Two conductors, the second owned only: it lands at n + 1.
    SurfaceMaterial metal = material;
    metal.conductor = true;
    std::vector<double> fieldTerms(2, -1.0);
    double slopeSum = 0.0;
    const double sum = object.ElementCurrentsRange(
        {1}, {1.0}, {{0.5, 0.5}}, {-2.0}, {-1.0}, {&metal}, {&dark}, fieldTerms, slopeSum);
    EXPECT_NEAR(sum, langmuir(1.0), 1e-12 * std::fabs(langmuir(1.0)));
    EXPECT_NEAR(slopeSum, (langmuir(1.01) - langmuir(0.99)) / 0.02, 1e-9 * std::fabs(slopeSum));
    EXPECT_EQ(fieldTerms[0], -1.0);
    EXPECT_EQ(fieldTerms[1], 0.0);
    EXPECT_EQ(object.elementIndex, 3);
    EXPECT_EQ(object.fluxVectors[SurfaceRezediBase::totalCurrent][3], sum);
    EXPECT_EQ(object.fluxVectors[SurfaceRezediBase::bulkCurrent][3], 0.0);
    EXPECT_EQ(object.contextNormalField, -2.0);
    EXPECT_EQ(object.contextPreviousNormalField, -1.0);
    EXPECT_EQ(object.contextLimitLength, 0.5);
}

// One pass gives an element its slope and its current: on the secant's range the slope's flux
// at the potential is the current's. Current, slope and every flux vector are the bits of the
// slope and the current evaluated one after the other, on both sides of the range's ends.
TEST_F(ElementCurrentTest, TheSlopesFluxAtThePotentialIsTheCurrents) {
    const SurfaceMaterial film = emittingFilm(material);
    const EnvironmentSpecies hot = hotElectrons();
    const EnvironmentSpecies ions = hotIons();
    object.environments = {hot, ions};
    object.dielectricElementCount = 1;
    object.groundPotential = 0.0;
    for (const SurfaceMaterial* m : {&film, static_cast<const SurfaceMaterial*>(&material)}) {
        for (const double v : {-10.0, -9.99, -5.0, -0.01, -0.005, 3.0}) {
            SCOPED_TRACE(v);
            object.potentials = {v, 0.0};
            object.allPotentials = {v, 0.0};
            object.contextNormalField = -3.0;
            object.elementIndex = 0;
            const double slope = object.CurrentSlope(v, *m, lit);
            const double current = object.ElementCurrent(v, *m, lit, 0.0);
            const std::array<double, 4> tallies = object.fluxTallies;
            const double photo = object.lastPhotoCurrent;
            const double shift = object.limitShift;
            double onePassSlope = 0.0;
            double fieldTerm = 0.0;
            EXPECT_EQ(object.ElementCurrentAt(0, *m, lit, 0.0, onePassSlope, fieldTerm), current);
            EXPECT_EQ(onePassSlope, slope);
            const auto& vectors = object.fluxVectors;
            EXPECT_EQ(vectors[SurfaceRezediBase::totalCurrent][0], current);
            EXPECT_EQ(vectors[SurfaceRezediBase::collectedCurrent][0],
                      tallies[SurfaceRezediBase::collectedTally]);
            EXPECT_EQ(vectors[SurfaceRezediBase::seyCurrent][0],
                      tallies[SurfaceRezediBase::seyTally]);
            EXPECT_EQ(vectors[SurfaceRezediBase::protonYieldCurrent][0],
                      tallies[SurfaceRezediBase::protonYieldTally]);
            EXPECT_EQ(vectors[SurfaceRezediBase::backscatterCurrent][0],
                      tallies[SurfaceRezediBase::backscatterTally]);
            EXPECT_EQ(vectors[SurfaceRezediBase::photoCurrent][0], photo);
            EXPECT_EQ(vectors[SurfaceRezediBase::limitShiftVector][0], shift);
            EXPECT_NE(photo, 0.0);

            // The same element as the object's one conductor.
            std::vector<double> fieldTerms(1, 0.0);
            double slopeSum = 0.0;
            const double sum = object.ElementCurrentsRange({0}, {v}, {{0.5, 0.5}}, {-3.0}, {-3.0},
                                                           {m}, {&lit}, fieldTerms, slopeSum);
            object.contextLimitLength = 0.5;
            object.contextFieldLength = 0.5;
            object.contextNormalField = -3.0;
            object.contextPreviousNormalField = -3.0;
            object.elementIndex = 1;
            const double w = object.groundWeight(1);
            EXPECT_EQ(slopeSum, w * object.CurrentSlope(v, *m, lit));
            EXPECT_EQ(sum, w * object.ElementCurrent(v, *m, lit, 0.0));
            EXPECT_EQ(vectors[SurfaceRezediBase::collectedCurrent][1],
                      object.fluxTallies[SurfaceRezediBase::collectedTally]);
            EXPECT_EQ(vectors[SurfaceRezediBase::seyCurrent][1],
                      object.fluxTallies[SurfaceRezediBase::seyTally]);
        }
    }
}

// Every yield of one step kept per (yield, material, environment, potential) and shared: the
// currents, slopes, field terms and tallies are the bits of every element evaluated afresh,
// for potentials shared by several elements, on both sides of 0 V, at -0 and under the limit.
TEST_F(ElementCurrentTest, SharedYieldsGiveTheBitsOfEveryElementEvaluatedAfresh) {
    const SurfaceMaterial film = emittingFilm(material);
    const EnvironmentSpecies hot = hotElectrons();
    const EnvironmentSpecies ions = hotIons();
    EnvironmentSpecies tail = hot;
    tail.kappa = 3.0;
    tail.density = 3e5;
    object.environments = {hot, ions, tail};
    const std::vector<double> potentials{-8000.0, -8000.0, -250.0, -5.0,  -0.01, -0.0,
                                         0.0,     3.0,     -8000.0, 12.0, 3.0,   -250.0};
    struct Outcome {
        double flux, slope, field;
        std::array<double, 4> tallies;
    };
    const auto evaluate = [&](bool share, const SurfaceElementRecord& record) {
        object.shareYields = share;
        std::vector<Outcome> out;
        for (double v : potentials) {
            object.contextNormalField = -3.0;
            Outcome o{};
            o.field = object.FieldLimitTerm(v, film, record);
            o.slope = object.CurrentSlope(v, film, record);
            o.flux = object.ElementFlux(v, film, record);
            std::copy(object.fluxTallies.begin(), object.fluxTallies.end(), o.tallies.begin());
            out.push_back(o);
        }
        return out;
    };
    object.tabulatedYields = false;
    for (const SurfaceElementRecord* record : {&dark, &lit}) {
        const std::vector<Outcome> afresh = evaluate(false, *record);
        const std::vector<Outcome> shared = evaluate(true, *record);
        for (std::size_t k = 0; k < potentials.size(); ++k) {
            SCOPED_TRACE(potentials[k]);
            EXPECT_EQ(shared[k].flux, afresh[k].flux);
            EXPECT_EQ(shared[k].slope, afresh[k].slope);
            EXPECT_EQ(shared[k].field, afresh[k].field);
            EXPECT_EQ(shared[k].tallies, afresh[k].tallies);
            EXPECT_NE(afresh[k].tallies[1], 0.0); // the yields are there to share
        }
    }
    // With the yields read from their tables, the currents, and here also the slopes and field
    // terms (differences of currents), keep to the tables' 1e-8.
    object.tabulatedYields = true;
    const auto near = [](double a, double b, double bound) {
        return std::fabs(a - b) <= bound * std::max(std::fabs(a), std::fabs(b));
    };
    for (const SurfaceElementRecord* record : {&dark, &lit}) {
        const std::vector<Outcome> afresh = evaluate(false, *record);
        const std::vector<Outcome> tabulated = evaluate(true, *record);
        for (std::size_t k = 0; k < potentials.size(); ++k) {
            SCOPED_TRACE(potentials[k]);
            EXPECT_PRED3(near, tabulated[k].flux, afresh[k].flux, 1e-8);
            EXPECT_PRED3(near, tabulated[k].slope, afresh[k].slope, 1e-8);
            EXPECT_PRED3(near, tabulated[k].field, afresh[k].field, 1e-8);
            for (std::size_t t = 0; t < 4; ++t) {
                EXPECT_PRED3(near, tabulated[k].tallies[t], afresh[k].tallies[t], 1e-8);
            }
        }
    }
}

} // namespace
