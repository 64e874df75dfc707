// The yield-law tables against the laws, and the Maxwellian yield integrals over the tables
// against the same quadrature over the laws, for the materials, temperatures and potentials the
// decks under cases/ use (materials of cases/geo_charging/materials_defined.dat; temperatures 1 eV
// to 29.5 keV; potentials to 30 kV).
#include "surface/YieldTables.h"
#include "model/MaterialTable.h"
#include "surface/CurrentKernels.h"
#include "surface/Yields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace kirvo {
namespace {

SurfaceMaterial material(double z, double deltaMax, double eMax, double b1, double q1, double b2,
                         double q2, double yp, double ep) {
    SurfaceMaterial m;
    m.atomicNumber = z;
    m.deltaMax = deltaMax;
    m.eMax = eMax;
    m.range1 = b1;
    m.exponent1 = q1;
    m.range2 = b2;
    m.exponent2 = q2;
    m.protonYield = yp;
    m.protonMax = ep;
    FitSEYCurve(m);
    return m;
}

std::vector<std::pair<std::string, SurfaceMaterial>> deckMaterials() {
    return {{"Metal", material(13.0, 0.97, 0.3, 154.0, 0.8, 220.0, 1.76, 0.244, 230.0)},
            {"Kapton", material(5.0, 2.1, 0.15, 71.5, 0.6, 312.0, 1.77, 0.455, 140.0)},
            {"Teflon", material(7.0, 3.0, 0.3, 45.0, 0.4, 218.0, 1.77, 0.455, 140.0)},
            {"bare metal", material(13.0, 0.0, 0.15, 71.5, 0.6, 312.0, 1.77, 0.0, 140.0)}};
}

struct Law {
    const char* name;
    SEYForm law;
};
const Law laws[] = {{"form 1", &SEY_base_form1},
                    {"backscatter", &Backscatter_base_form},
                    {"proton", &PEY_base_form}};

double relative(double a, double b) {
    if (a == b) {
        return 0.0;
    }
    return std::fabs(a - b) / std::max(std::fabs(a), std::fabs(b));
}

TEST(YieldLawTables, FollowTheLawsToOnePartIn1e10OverTheEnergiesOfTheDecks) {
    for (const auto& [name, m] : deckMaterials()) {
        for (const Law& l : laws) {
            const YieldLawTable* table = YieldLawTable::For(l.law, m);
            ASSERT_NE(table, nullptr);
            // Most cells take the interpolant, or the table gains nothing.
            EXPECT_GT(table->TabulatedCells(), table->Cells() * 9 / 10) << name << ", " << l.name;
            double worst = 0.0;
            double at = 0.0;
            // 1e-4 keV to 2e4 keV, 4000 points an e-fold, past both ends of the grid.
            for (double x = std::log(1e-4); x < std::log(2e4); x += 2.5e-4) {
                const double e = std::exp(x);
                const double r = relative((*table)(e), l.law(m, e));
                if (r > worst) {
                    worst = r;
                    at = e;
                }
            }
            EXPECT_LE(worst, 1e-10) << name << ", " << l.name << " at " << at << " keV";
        }
    }
}

TEST(YieldLawTables, TakeEachStepOfALawOnItsSide) {
    // Steps: form 1 doubles at 1.4 keV; the backscatter law starts at 0.05 keV, its rise ends
    // at 1 keV and it doubles at 80 keV; the proton law jumps at 0.476 keV, its angle factor ends
    // at 10 keV and it doubles at 40 keV.
    const SurfaceMaterial m = deckMaterials()[1].second;
    const std::vector<std::pair<SEYForm, double>> steps = {
        {&SEY_base_form1, 1.4},        {&Backscatter_base_form, 0.05},
        {&Backscatter_base_form, 1.0}, {&Backscatter_base_form, 80.0},
        {&PEY_base_form, 0.476},       {&PEY_base_form, 10.0},
        {&PEY_base_form, 40.0}};
    for (const auto& [law, e] : steps) {
        const YieldLawTable& table = *YieldLawTable::For(law, m);
        for (const double x : {std::nextafter(e, 0.0), e, std::nextafter(e, 1e9)}) {
            EXPECT_LE(relative(table(x), law(m, x)), 1e-10) << e << " keV: " << x;
        }
    }
    // The law itself at 0 and below, and past the grid.
    for (const Law& l : laws) {
        const YieldLawTable& table = *YieldLawTable::For(l.law, m);
        for (const double x : {0.0, -1.0, 1e-9, 3e4, 1e6}) {
            EXPECT_EQ(table(x), l.law(m, x)) << l.name << " at " << x;
        }
    }
}

TEST(YieldLawTables, MaxwellianIntegralsKeepToOnePartIn1e8OfTheQuadratureOverTheLaws) {
    YieldGrid grid = KeptYieldGrid();
    // Shifts (V) 0 to 30 kV, finer across the step of form 1 at 1.4 kV.
    std::vector<double> shifts = {0.0, 1e-3, 0.5, 1.0};
    for (double s = 2.0; s < 3e4; s *= 1.07) {
        shifts.push_back(s);
    }
    for (double s = 1300.0; s < 1500.0; s += 0.37) {
        shifts.push_back(s);
    }
    double worst = 0.0;
    for (const auto& [name, m] : deckMaterials()) {
        for (const double temp : {1.0, 1e3, 1e4, 1.2e4, 2.95e4}) {
            for (const double shift : shifts) {
                for (const Law& l : laws) {
                    const double oracle =
                        l.law == &PEY_base_form
                            ? MaxwellProtonIntegral(grid, temp, m, shift)
                            : MaxwellElectronIntegral(grid, temp, m, shift, l.law);
                    const double table =
                        l.law == &PEY_base_form
                            ? MaxwellProtonIntegral(grid, temp, m, shift, true)
                            : MaxwellElectronIntegral(grid, temp, m, shift, l.law, true);
                    const double r = relative(table, oracle);
                    worst = std::max(worst, r);
                    ASSERT_LE(r, 1e-8) << name << ", " << l.name << ", T = " << temp
                                       << " eV, shift " << shift << " V";
                }
            }
        }
    }
    RecordProperty("worst_relative_difference", std::to_string(worst));
}

TEST(YieldLawTables, FollowAMaterialEditedInPlace) {
    SurfaceMaterial m = deckMaterials()[1].second;
    const double before = (*YieldLawTable::For(&SEY_base_form1, m))(2.0);
    m.deltaMax *= 2.0;
    const double after = (*YieldLawTable::For(&SEY_base_form1, m))(2.0);
    EXPECT_LE(relative(after, 2.0 * before), 1e-12);
    EXPECT_EQ(YieldLawTable::For(&SEY_base_form3, m), nullptr);
}

} // namespace
} // namespace kirvo
