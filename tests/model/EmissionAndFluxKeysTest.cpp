/*
 * Feeds small rezedi.call texts through the program's own readers and checks what the keys for
 * emission and density surfaces, flux, PIC switches and history weights leave behind. The shared
 * runner writes the text with a valid stage block after it, reads it into a fresh femRezedi,
 * compares the error flag and the log, and then calls the case's lambda. Some results land in
 * program-wide switches such as evaluateFlux, which the runner resets around the cases so that
 * they stay independent. Case fields are positional: name, text, check, error, log, files, absent.
 */
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "tests/model/CallTextCases.h"

#include <gtest/gtest.h>

using namespace kirvo;
using test::notice;

namespace {

using Rows = std::vector<std::pair<double, double>>;

// Flattens a table into (time, value) pairs in stored order, so that one EXPECT_EQ covers row
// count, order and exact values.
Rows rowsOf(const TimeTable& t) {
    Rows r;
    for (const auto& row : t.rows) {
        r.emplace_back(row.time, row.value);
    }
    return r;
}

TEST(EmissionAndFluxKeys, EmissionAndDensitySurfaces) {
    test::runCallTextCases({
        {"thermionic: emitted temperature from the work function, kelvin to eV",
         "PIC_Thermionic_Surface 3 = 4.5 2000\nPIC_Thermionic_Surface 5 = 3 1000 0.5\n",
         [](const femRezedi& m) {
             ASSERT_EQ(m.thermionicSurfaces.size(), 2u);
             // The slots do not follow the order of the words: the first word goes to slot 2, the
             // temperature to slot 1 and the optional third word to slot 0. Without a third word
             // slot 0 repeats the first, so surface 3 has 4.5 at both ends. 2000 K becomes about
             // 0.1723 eV.
             const auto& s3 = m.thermionicSurfaces.at(3);
             EXPECT_DOUBLE_EQ(s3[0], 4.5);
             EXPECT_DOUBLE_EQ(s3[1], 2000.0 / 11604.525);
             EXPECT_DOUBLE_EQ(s3[2], 4.5);
             const auto& s5 = m.thermionicSurfaces.at(5);
             EXPECT_DOUBLE_EQ(s5[0], 0.5);
             EXPECT_DOUBLE_EQ(s5[2], 3.0);
             EXPECT_TRUE(m.emissionSurfaces);
         }},
        {"thermionic defaults", "PIC_Thermionic_Surface 1\n",
         [](const femRezedi& m) {
             // A bare boundary number is enough: 2.0 fills both outer slots and 1500 K is stored
             // as about 0.1293 eV.
             const auto& s = m.thermionicSurfaces.at(1);
             EXPECT_DOUBLE_EQ(s[0], 2.0);
             EXPECT_DOUBLE_EQ(s[1], 1500.0 / 11604.525);
             EXPECT_DOUBLE_EQ(s[2], 2.0);
         }},
        {"field emission with the boundary only", "PIC_FieldEmission_Surface 2\n",
         [](const femRezedi& m) {
             EXPECT_EQ(m.fieldEmissionSurfaces.at(2), (std::array<double, 2>{4.5, 4.5}));
             EXPECT_TRUE(m.emissionSurfaces);
         }},
        {"a surface line without a boundary adds nothing",
         "PIC_Thermionic_Surface\nPIC_FieldEmission_Surface\nPIC_Density_Surface\n",
         [](const femRezedi& m) {
             EXPECT_TRUE(m.thermionicSurfaces.empty());
             EXPECT_TRUE(m.fieldEmissionSurfaces.empty());
             EXPECT_TRUE(m.densitySurfaceTables.empty());
             // The presence switches must stay off as well, or the model would claim surfaces that
             // its maps do not hold.
             EXPECT_FALSE(m.emissionSurfaces);
             EXPECT_FALSE(m.densitySurfaces);
         }},
        {"a malformed boundary number is reported",
         "PIC_FieldEmission_Surface B2 = 4\n",
         [](const femRezedi& m) { EXPECT_TRUE(m.fieldEmissionSurfaces.empty()); },
         true,
         {"rezedi.call line 1: 'B2' is not a number for \"PIC_FieldEmission_Surface\""}},
        {"density surfaces: constants, files, the newest table per environment",
         "PIC_Density_Surface 4 = 1 2e10\nPIC_Density_Surface 4 = 2 n.dat\n"
         "PIC_Density_Surface 4 = 1\n",
         [](const femRezedi& m) {
             // Lines for one boundary append tables and never replace them, so three lines give
             // indexes 0, 1 and 2. A constant becomes a single row at time 0, and a line without a
             // value gets 1e11.
             const auto& tables = m.densitySurfaceTables.at(4);
             ASSERT_EQ(tables.size(), 3u);
             EXPECT_EQ(rowsOf(tables[0]), (Rows{{0.0, 2e10}}));
             EXPECT_EQ(rowsOf(tables[1]), (Rows{{0.0, 1e9}, {1e-6, 3e9}}));
             EXPECT_EQ(rowsOf(tables[2]), (Rows{{0.0, 1e11}}));
             // Maps an environment to the index of its newest table: environment 1 first gets 0,
             // then 2 from the third line, while environment 2 keeps 1.
             EXPECT_EQ(m.densitySurfaceSpecies.at(4),
                       (std::unordered_map<int, int>{{1, 2}, {2, 1}}));
             EXPECT_TRUE(m.densitySurfaces);
         },
         false,
         {},
         {{"n.dat", "0 1e9\n1e-6 3e9\n"}}},
        {"a missing density file leaves the new table empty",
         "PIC_Density_Surface 2 = 1 gone.dat\n",
         [](const femRezedi& m) {
             // The table is added even though the file cannot be opened, so index 0 in the species
             // map still refers to an existing entry.
             EXPECT_TRUE(m.densitySurfaceTables.at(2).at(0).empty());
             EXPECT_EQ(m.densitySurfaceSpecies.at(2).at(1), 0);
         },
         true,
         {"\n" + notice("Error opening source data file: gone.dat") +
          "rezedi.call line 1: PIC_Density_Surface 2 = 1 gone.dat\n"}},
        {"a density file without rows",
         "PIC_Density_Surface 2 = 1 empty.dat\n",
         [](const femRezedi& m) { EXPECT_TRUE(m.densitySurfaceTables.at(2).at(0).empty()); },
         true,
         {notice("Data file without a (time, value) row: empty.dat")},
         {{"empty.dat", "time density\n"}}},
    });
}

// Limits are clamped, not rejected: a dV limit of -5 becomes 0.01 and 2e6 becomes 1e6, both
// without the error flag, while 250 is kept.
TEST(EmissionAndFluxKeys, FluxAndSwitches) {
    test::runCallTextCases({
        {"Evaluate Flux without True is consumed", "Evaluate Flux = False Fixed Debye = 1\n",
         [](const femRezedi& m) {
             EXPECT_FALSE(evaluateFlux);
             EXPECT_FALSE(m.radiationCoupled);
             // The flux key uses up the whole line even when its value is False, so the Fixed
             // Debye text behind it has no effect.
             EXPECT_FALSE(m.fixedDebye);
         }},
        {"flux options",
         "Evaluate Flux = True\nFlux Resolution = 10 20 30\nFlux Energy Bins = 1 10\n"
         "Flux Energy Bins = 100\n",
         [](const femRezedi& m) {
             EXPECT_TRUE(evaluateFlux);
             EXPECT_TRUE(m.radiationCoupled);
             EXPECT_EQ(fluxGridDivisions, (std::array<int, 3>{10, 20, 30}));
             // A second bins line extends the list: 1 and 10 from the first, then 100.
             EXPECT_EQ(m.fluxEnergyBins, (std::vector<double>{1.0, 10.0, 100.0}));
         }},
        {"a malformed bin ends the list",
         "Flux Energy Bins = 1 2keV 3\n",
         [](const femRezedi& m) {
             // The leading 2 of '2keV' is still stored, the rest is reported, and reading stops
             // there, so 3 never arrives.
             EXPECT_EQ(m.fluxEnergyBins, (std::vector<double>{1.0, 2.0}));
         },
         true,
         {"'keV' is not a number for \"Flux Energy Bins\""}},
        {"switches and their notices",
         "NIEL Model = ScreenedCoulomb\nPIC_Field_Iterations = True\n"
         "SharedSurfaceMatrix = False\n",
         [](const femRezedi& m) {
             EXPECT_FALSE(screenedNielOff);
             EXPECT_TRUE(m.picFieldIterations);
             EXPECT_FALSE(sharedSurfaceMatrix);
             EXPECT_FALSE(sharedSurfaceMatrixMode);
         },
         false,
         {notice("Using Screened Coulomb NIEL "), "\n" + notice("PIC Field Iterations: On"),
          "\n" + notice("Surface Charging Independent Matrices")}},
        {"dV limit below 0",
         "PIC_dV_Limit = -5\n",
         [](const femRezedi& m) { EXPECT_DOUBLE_EQ(m.picDvLimit, 0.01); },
         false,
         {notice("PIC dV Limit: 0.01")}},
        {"dV limit above 1e6", "PIC_dV_Limit = 2e6\n",
         [](const femRezedi& m) { EXPECT_DOUBLE_EQ(m.picDvLimit, 1e6); }},
        {"dV limit in range", "PIC_dV_Limit = 250\n",
         [](const femRezedi& m) { EXPECT_DOUBLE_EQ(m.picDvLimit, 250.0); }},
    });
}

TEST(EmissionAndFluxKeys, HistoryWeights) {
    test::runCallTextCases({
        {"three weights from the highest level down, normalised",
         "Barometric_Hist = 1 1 2\n",
         [](const femRezedi& m) {
             // Slots run opposite to the words: the last word, 2, lands in slot 0. The sum is 4,
             // which gives 2/4, 1/4 and 1/4, while the log prints them in the order of the input.
             EXPECT_EQ(m.barometricWeights, (std::array<double, 3>{0.5, 0.25, 0.25}));
             // The nonlinear weights keep their defaults, which shows that the two keys do not
             // share storage.
             EXPECT_EQ(m.nonlinearWeights, (std::array<double, 3>{0.5, 0.5, 0.0}));
         },
         false,
         {notice("Barometric History Weights 0.25 0.25 0.5")}},
        {"weights below a sum of 1 are scaled up",
         "Nonlinear_Hist = 0 0.1 0.3\n",
         [](const femRezedi& m) {
             // The sum is 0.4, so 0.3 becomes 0.75 and 0.1 becomes 0.25.
             EXPECT_DOUBLE_EQ(m.nonlinearWeights[0], 0.75);
             EXPECT_DOUBLE_EQ(m.nonlinearWeights[1], 0.25);
             EXPECT_DOUBLE_EQ(m.nonlinearWeights[2], 0.0);
         },
         false,
         {"Nonlinear History Weights 0 0.25 0.75"}},
        {"negative weights are 0",
         "PIC_Source_Hist = -1 -1\n",
         [](const femRezedi& m) {
             // Both weights are cut to 0 before the division, and the bounded divisor keeps 0/0
             // from producing NaN.
             EXPECT_EQ(m.picSourceWeights, (std::array<double, 2>{0.0, 0.0}));
         },
         false,
         {notice("PIC Source History Weights 0 0")}},
        {"the solver tolerance bounds the divisor", "PIC_Source_Hist = 5e-11 0\n",
         [](const femRezedi& m) {
             EXPECT_DOUBLE_EQ(m.picSourceWeights[0], 0.0);
             // The sum 5e-11 lies below the default tolerance of 1e-10, which is then the divisor:
             // 5e-11 / 1e-10 = 0.5. Such tiny weights therefore do not add up to 1.
             EXPECT_DOUBLE_EQ(m.picSourceWeights[1], 0.5);
         }},
        {"two source weights", "PIC_Source_Hist = 3 1\n",
         [](const femRezedi& m) {
             EXPECT_DOUBLE_EQ(m.picSourceWeights[0], 0.25);
             EXPECT_DOUBLE_EQ(m.picSourceWeights[1], 0.75);
         }},
    });
}

} // namespace
