// The stand-in kinetics library on its own: the batch reactor against the analytic first-order
// decay, conservation, and the refusals of its mechanism reader.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kinetics/Kinetics.h"
#include "platform/kinetics/KineticsStandin.h"

namespace {

namespace fs = std::filesystem;

struct Scratch {
    fs::path dir;
    fs::path previous = fs::current_path();
    Scratch() {
        dir = fs::temp_directory_path() /
              ("kirvo_kinetics_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        fs::current_path(dir);
    }
    ~Scratch() {
        fs::current_path(previous);
        fs::remove_all(dir);
    }
};

int preProcess(const std::string& mechanism) {
    std::ofstream("chem.inp") << mechanism;
    const auto& k = kinetics::library();
    int surface = 0;
    int option = 0;
    int set = -1;
    k.KINEraseErrorMessages();
    k.KINPreProcess(&surface, &option, "chem.inp", "surf.inp", "therm.dat", "tran.dat",
                    "chem_0.asc", "surf_0.asc", "tran_0.asc", "diagnostics_0.out", &set);
    return set;
}

std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (int i = 0;; ++i) {
        const char* m = kinetics::library().KINGetErrorMessages(&i);
        if (m == nullptr) {
            return out;
        }
        out.emplace_back(m);
    }
}

// One batch calculation of the end time at T and P from mass fractions y; returns the rates.
std::vector<double> calculate(int set, std::vector<double> y, double endTime, double t = 300.0,
                              double p = 1.0e6) {
    const auto& k = kinetics::library();
    int one = 1, zero = 0, rank = 0;
    k.KINAll0D_Setup(&set, &one, &one, &one, &one, &zero, 0, &zero);
    k.KINAll0D_SetupWorkArrays(&rank, &set);
    double volume = 1.0, qlos = 0.0, area = 1e-8;
    k.KINAll0D_SetupBatchInputs(&set, &endTime, &t, &p, &volume, &qlos, &area, y.data(),
                                nullptr, nullptr);
    double te = 44000.0, ti = 5000.0, zeroD = 0.0;
    k.KINAll0D_SetupPlasma(&set, &te, &ti, &zeroD, &zeroD, &zeroD, &zeroD, &zeroD);
    double step0 = 1e-10, stepMax = 5e-7;
    k.KINAll0D_SetSolverInitialStepTime(&step0);
    k.KINAll0D_SetSolverMaximumStepTime(&stepMax);
    k.KINAll0D_Calculate(&set);
    std::vector<double> rates(y.size()), extra(y.size());
    k.KINAll0D_GetSpeciesROP(rates.data(), extra.data());
    return rates;
}

constexpr double gasConstant = 8.314462618e7;

TEST(KineticsStandin, FirstOrderDecayMatchesTheExponentialAndConservesMass) {
    Scratch s;
    const double k = 1000.0;
    const int set = preProcess("SPECIES\nA 28.0 0.0\nB 28.0 -1e10\nEND\n"
                               "REACTIONS\nA -> B 1000 0 0   ! first order\nEND\n");
    ASSERT_TRUE(errors().empty());
    int sizes[8];
    int sIndex = set;
    kinetics::library().KINGetChemistrySizes(&sIndex, sizes);
    EXPECT_EQ(sizes[1], 2);
    for (const double t : {1e-4, 1e-3, 3e-3}) {
        const auto rates = calculate(set, {1.0, 0.0}, t);
        const auto y = kinetics::standin::lastMassFractions();
        ASSERT_EQ(y.size(), 2u);
        EXPECT_NEAR(y[0], std::exp(-k * t), 1e-4) << t;
        // Round-off: one rounding of each fraction per step at most.
        const double steps = static_cast<double>(kinetics::standin::lastStepCount());
        ASSERT_GT(steps, 0.0);
        EXPECT_NEAR(y[0] + y[1], 1.0, 2.0 * steps * 1.12e-16) << t;
        // End-state rates in mol/(cm^3 s): -k C_A and +k C_A, C_A = rho Y_A / W.
        const double rho = 1.0e6 * 28.0 / (gasConstant * 300.0);
        EXPECT_NEAR(rates[0], -k * rho * y[0] / 28.0, 1e-12 * k * rho / 28.0);
        EXPECT_EQ(rates[1], -rates[0]);
    }
    // The Arrhenius factor: Ea = R T halves nothing but divides the rate by e; T^beta scales it.
    const int hot = preProcess("SPECIES\nA 28.0 0.0\nB 28.0 0.0\nEND\n"
                               "REACTIONS\nA -> B 1000 1 2.494338785e10\nEND\n");
    calculate(hot, {1.0, 0.0}, 1e-6);
    const double keff = 1000.0 * 300.0 * std::exp(-2.494338785e10 / (gasConstant * 300.0));
    EXPECT_NEAR(kinetics::standin::lastMassFractions()[0], std::exp(-keff * 1e-6), 1e-7);
    // Per-process files under the names given.
    std::ifstream link("chem_0.asc");
    std::string first;
    std::getline(link, first);
    EXPECT_EQ(first, "species 2");
}

TEST(KineticsStandin, MechanismErrorsNameFileLineAndValue) {
    Scratch s;
    struct Case {
        const char* what;
        const char* mechanism;
        const char* message;
    };
    const Case cases[] = {
        {"unknown product", "SPECIES\nA 28 0\nEND\nREACTIONS\nA -> C 1 0 0\nEND\n",
         "chem.inp line 5: products: unknown species or misplaced token 'C'"},
        {"negative k0", "SPECIES\nA 28 0\nB 28 0\nEND\nREACTIONS\nA -> B -1 0 0\nEND\n",
         "chem.inp line 6: k0 is not a number at or above 0: '-1'"},
        {"zero weight", "SPECIES\nA 0 0\nEND\n",
         "chem.inp line 2: molecular weight of A is not a positive number: '0'"},
        {"no arrow", "SPECIES\nA 28 0\nEND\nREACTIONS\nA B 1 0 0\nEND\n",
         "chem.inp line 5: reaction has no '->': 'A B 1 0 0'"},
        {"no species", "! nothing\n", "chem.inp: no species"},
    };
    for (const auto& c : cases) {
        const int set = preProcess(c.mechanism);
        const auto e = errors();
        ASSERT_FALSE(e.empty()) << c.what;
        EXPECT_EQ(e[0], c.message) << c.what;
        int sizes[8];
        int index = set;
        kinetics::library().KINGetChemistrySizes(&index, sizes);
        EXPECT_EQ(sizes[1], 0) << c.what << ": a refused mechanism offers no species";
    }
    // A link file that cannot be written leaves the process without a chemistry set.
    {
        std::ofstream("chem.inp") << "SPECIES\nA 28 0\nEND\n";
        int surface = 0, option = 0, set = -1;
        kinetics::library().KINEraseErrorMessages();
        kinetics::library().KINPreProcess(&surface, &option, "chem.inp", "", "", "",
                                          "no_such_dir/chem_0.asc", "", "", "", &set);
        const auto e = errors();
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0], "cannot write 'no_such_dir/chem_0.asc'");
        int sizes[8];
        kinetics::library().KINGetChemistrySizes(&set, sizes);
        EXPECT_EQ(sizes[1], 0);
    }
    kinetics::library().KINEraseErrorMessages();
    int zero = 0;
    EXPECT_EQ(kinetics::library().KINGetErrorMessages(&zero), nullptr);
}

} // namespace
