// The fluid time step at 1 and 3 processes: the coupled-cycle schedule with its accelerated
// and nested steps, the Courant sub-steps, the Debye terms, the conservation tables, the step
// summaries, the mixing of two components and the scaling of "Power" boundaries.
#include "fluid/FluidKernels.h"
#include "tests/fluid/FluidDecks.h"

#include "model/ModelState.h"
#include "run/FatalRunError.h"
#include "run/RunState.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace kirvo;
using test::FluidDeck;
using test::FluidRun;

namespace {

// 10 x 1 x 1 cells along x, 1 m.
test::SlabSpec bar() {
    test::SlabSpec s;
    s.lx = 1.0;
    s.ly = 0.1;
    s.lz = 0.1;
    s.nx = 10;
    s.ny = 1;
    s.nz = 1;
    return s;
}

std::vector<std::string> lines(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        out.push_back(line);
    }
    return out;
}

// A deck whose stage lists come from `stagesText` in place of the field deck's one-step lists.
std::string withStages(FluidDeck deck, const std::string& stagesText) {
    std::string text = deck.text();
    const std::string fieldStages = "Intervals = 1\nSizes = 1\nOutput = 1\n";
    text.replace(text.find(fieldStages), fieldStages.size(), "");
    const std::string fluidStages = "FluidInter = 10\nFluidStep = 1\nFluidOut = 1\n";
    text.replace(text.find(fluidStages), fluidStages.size(), stagesText);
    return text;
}

} // namespace

// Intervals {4}, Fluid_Max_Iterations 1, FluidInter {2}: four ordinary steps of Sizes[0], then
// an accelerated step of FluidStep[0] with a nested ordinary step in the same call, three more
// ordinary steps to complete the next cycle, a second accelerated step, and the schedule ends
// with fluidCyclesFinished.
TEST(FluidSchedule, CoupledCyclesGiveAcceleratedAndNestedSteps) {
    resetRunSwitches();
    const double s = 0.5;
    const double big = 3.0;
    FluidRun run(test::hexSlab(bar()),
                 withStages(FluidDeck{}, "Intervals = 4\nSizes = 0.5\nOutput = 1\nFluidInter = 2\n"
                                         "FluidStep = 3\nFluidOut = 1\nFluid Cycles = Coupled\n"
                                         "Fluid_Max_Iterations = 1\n"));
    ASSERT_TRUE(run.setupOk);
    ASSERT_TRUE(fluidCyclesCoupled);
    femFluid& f = *run.fluid;
    const std::vector<double> expected = {s,       2 * s,       3 * s,       4 * s,
                                          5 * s + big, 6 * s + big, 7 * s + big, 8 * s + big,
                                          8 * s + 2 * big};
    const std::vector<bool> acceleratedCall = {false, false, false, false, true,
                                               false, false, false, true};
    for (std::size_t k = 0; k < expected.size(); ++k) {
        ASSERT_FALSE(f.done) << "call " << k + 1;
        run.log.clear();
        f.TimeStep();
        EXPECT_NEAR(f.fluidTime, expected[k], 1e-12) << "call " << k + 1;
        EXPECT_EQ(run.log.text().find("Accelerated Stepping: ") != std::string::npos,
                  acceleratedCall[k])
            << "call " << k + 1;
    }
    EXPECT_TRUE(f.done);
    EXPECT_TRUE(fluidCyclesFinished);
    EXPECT_EQ(completedFluidCycles, 2);
    // Finished: a further call and RunToEnd change nothing.
    f.TimeStep();
    f.RunToEnd();
    EXPECT_NEAR(f.fluidTime, expected.back(), 1e-12);
    resetRunSwitches();
}

// With no motion the Courant time is the ceiling: one sub-step ends exactly at the step length
// and prints no "Dynamic Stepping: "; a speed that allows 0.25 s gives 0.125 s sub-steps.
TEST(FluidSchedule, CourantSubSteps) {
    FluidRun run(test::hexSlab(bar()), FluidDeck{}.text());
    ASSERT_TRUE(run.setupOk);
    femFluid& f = *run.fluid;
    f.TimeStep();
    EXPECT_EQ(f.lastSubSteps, 1);
    EXPECT_DOUBLE_EQ(f.fluidTime, 1.0);
    EXPECT_DOUBLE_EQ(f.courantStep, 1000.0);
    EXPECT_EQ(run.log.text().find("Dynamic Stepping: "), std::string::npos);
    EXPECT_NE(run.log.text().find("Courant Limited Timestep: "), std::string::npos);

    // A uniform speed u with spacing h / u = 0.25 s everywhere.
    const double h = run.model->nodeSpacing[0];
    for (double spacing : run.model->nodeSpacing) {
        ASSERT_DOUBLE_EQ(spacing, h);
    }
    const double u = h / 0.25;
    f.CourantTimeStep();
    for (auto& axis : f.velocity[0]) {
        std::fill(axis.begin(), axis.end(), 0.0);
    }
    std::fill(f.velocity[0][0].begin(), f.velocity[0][0].end(), u);
    f.CourantTimeStep();
    EXPECT_NEAR(f.courantStep, 0.25, 1e-9);
    EXPECT_NEAR(f.nodeCourantTime[3], 0.25, 1e-9);
}

// 1 / lambda^2 at 1 eV and 1e6 per cm^3 is 1 / (7.43e-3 m)^2; a neutral first component adds
// nothing and the term is rebuilt, not accumulated, at every step.
TEST(FluidDebye, ChargedComponentsOnlyAndRebuiltEachStep) {
    const double mass = 1e-26;
    const double rho = 1e12 * mass; // 1e12 per m^3 = 1e6 per cm^3
    const double expected = 1.0 / (7.43e-3 * 7.43e-3);
    EXPECT_NEAR(fluid::inverseDebyeSquare(11604.525, rho, mass), expected, 1e-6 * expected);

    std::ostringstream deck;
    deck << test::fieldDeck << "FluidComps = 2\nFluidInter = 2\nFluidStep = 1e-6\nFluidOut = 1\n";
    for (int c = 1; c <= 2; ++c) {
        deck << c << " Fluid Material 1 = 1e-3 1e-3\n"
             << c << " Fluid_Body 1 = 1 1 1 1 1 -1\n"
             << c << " Fluid_Particle_Mass = " << mass << "\n"
             << c << " Fluid_Particle_Rezedi = " << (c == 1 ? 0 : 1) << "\n";
        for (int b = 1; b <= 3; ++b) {
            deck << c << " Density " << b << " = Null\n" << c << " Temperature " << b << " = Null\n";
        }
    }
    deck << "InitTemp 1 = 11604.525\nInitDens 1 = " << rho
         << "\nInitVx 1 = 0\nInitVy 1 = 0\nInitVz 1 = 0\nTolerance = 1e-14\n";
    FluidRun run(test::hexSlab(bar()), deck.str());
    ASSERT_TRUE(run.setupOk);
    femFluid& f = *run.fluid;
    for (int step = 0; step < 2; ++step) {
        f.TimeStep();
        ASSERT_EQ(run.model->debyeNodeTerm.size(), static_cast<std::size_t>(run.nodeCount()));
        for (int n = 0; n < run.nodeCount(); ++n) {
            const auto i = static_cast<std::size_t>(n);
            EXPECT_NEAR(run.model->debyeNodeTerm[i],
                        fluid::inverseDebyeSquare(f.temperature[1][i], f.density[1][i], mass),
                        1e-12 * expected)
                << "step " << step << " node " << n;
        }
    }
    EXPECT_NEAR(run.model->debyeNodeTerm[0], expected, 1e-3 * expected);
}

// Equal density sums settle at once; a zero weighted density is not a settled state.
TEST(FluidCycles, SemiEquilibriumRatio) {
    EXPECT_DOUBLE_EQ(fluid::equilibriumRatio(0.0, 2.0), 0.0);
    EXPECT_DOUBLE_EQ(fluid::equilibriumRatio(0.01, 2.0), 0.05);
    EXPECT_TRUE(std::isnan(fluid::equilibriumRatio(0.0, 0.0)));

    resetRunSwitches();
    FluidRun run(test::hexSlab(bar()),
                 withStages(FluidDeck{}, "Intervals = 4\nSizes = 0.5\nOutput = 1\nFluidInter = 2\n"
                                         "FluidStep = 3\nFluidOut = 1\nFluid Cycles = Coupled\n"
                                         "Fluid_Max_Iterations = 1\n"));
    ASSERT_TRUE(run.setupOk);
    femFluid& f = *run.fluid;
    const std::size_t n = static_cast<std::size_t>(run.nodeCount());
    f.cycleDensitySum[0].assign(n, 4.0);
    f.lastCycleDensitySum[0].assign(n, 4.0);
    EXPECT_TRUE(f.SemiEquilibriumCheck());
    f.lastCycleDensitySum[0].assign(n, 2.0); // sqrt(sum w 4) / sum w 4 with sum w = volume 0.01
    EXPECT_FALSE(f.SemiEquilibriumCheck());
    f.cycleDensitySum[0].assign(n, 0.0);
    f.lastCycleDensitySum[0].assign(n, 0.0);
    EXPECT_FALSE(f.SemiEquilibriumCheck());
    resetRunSwitches();
}

// One component at a uniform 300 K: the summary rows hold the time and 3.0000e+02 three times,
// the log block the banner and the three values; the conservation tables start with their
// header and a zero difference, and a closed box at rest keeps it.
TEST(FluidSummaries, SummaryRowsAndConservationTables) {
    FluidDeck deck;
    deck.extra = "FluidTrackConserved = True\n";
    FluidRun run(test::hexSlab(bar()), deck.text());
    ASSERT_TRUE(run.setupOk);
    ASSERT_TRUE(fluidTrackConserved);
    femFluid& f = *run.fluid;
    for (int k = 0; k < 3; ++k) {
        f.TimeStep();
    }
    MPI_Barrier(MPI_COMM_WORLD);
    const std::string log = run.log.text();
    EXPECT_NE(log.find("\n******************************\n***** Simulation Update ******\n\n"
                       "Current time: 1.0000000000e+00\n"),
              std::string::npos);
    EXPECT_NE(log.find("\nMin, Max and Average Temperature: 0\n3.000000e+02\n3.000000e+02\n"
                       "3.000000e+02\n"),
              std::string::npos);
    if (worldRank != 0) {
        return;
    }
    const auto temperatures = lines("simple_plot_fluid.dat");
    ASSERT_EQ(temperatures.size(), 3u);
    EXPECT_EQ(temperatures[0], "1.0000e+00 3.0000e+02 3.0000e+02 3.0000e+02");
    const auto densities = lines("simple_plot_density.dat");
    ASSERT_EQ(densities.size(), 3u);
    EXPECT_EQ(densities[2], "3.0000e+00 1.0000e+00 1.0000e+00 1.0000e+00");

    const std::vector<std::pair<std::string, std::string>> tables = {
        {"conserved_mass.dat", "Bulk Mass      "},     {"conserved_momentumx.dat", "Bulk PX        "},
        {"conserved_momentumy.dat", "Bulk PY        "}, {"conserved_momentumz.dat", "Bulk PZ        "},
        {"conserved_energy.dat", "Bulk Energy    "}};
    for (const auto& [file, label] : tables) {
        const auto rows = lines(file);
        ASSERT_EQ(rows.size(), 4u) << file;
        EXPECT_EQ(rows[0], label + "Boundary Term  Total          % Difference   ") << file;
    }
    // Mass 1 kg/m^3 x 0.01 m^3, energy 300 K x 0.01 m^3.
    const auto mass = lines("conserved_mass.dat");
    EXPECT_EQ(mass[1], "1.0000e-02     0.0000e+00     1.0000e-02     0.0000e+00     ");
    // Three steps later only round-off separates the total from the reference.
    std::istringstream last(mass[3]);
    double bulk = 0, boundary = 0, total = 0, difference = 1;
    last >> bulk >> boundary >> total >> difference;
    EXPECT_DOUBLE_EQ(bulk, 1e-2);
    EXPECT_LT(std::abs(difference), 1e-10);
    EXPECT_EQ(lines("conserved_energy.dat")[1],
              "3.0000e+00     0.0000e+00     3.0000e+00     0.0000e+00     ");
    // A zero total is measured against 1e-12.
    EXPECT_EQ(conservationLine(0.0, 0.0, 1e-12),
              "0.0000e+00     0.0000e+00     0.0000e+00     -1.0000e+02    ");
}

// A conservation table that cannot be written stops every process together, naming it.
TEST(FluidSummaries, UnwritableConservationTableStopsTheRun) {
    FluidDeck deck;
    deck.extra = "FluidTrackConserved = True\n";
    FluidRun run(test::hexSlab(bar()), deck.text());
    ASSERT_TRUE(run.setupOk);
    MPI_Barrier(MPI_COMM_WORLD);
    if (worldRank == 0) {
        std::filesystem::remove("conserved_momentumy.dat");
        std::filesystem::create_directory("conserved_momentumy.dat");
    }
    MPI_Barrier(MPI_COMM_WORLD);
    try {
        run.fluid->TimeStep();
        ADD_FAILURE() << "the step went on";
    } catch (const FatalRunError& e) {
        EXPECT_TRUE(e.collective());
        EXPECT_NE(std::string(e.what()).find("conserved_momentumy.dat"), std::string::npos)
            << e.what();
    }
    MPI_Barrier(MPI_COMM_WORLD);
}

// Two components of equal density at 1000 K and 2000 K move toward 1500 K by the fraction f
// and keep their mean; all-zero temperatures and an empty node are left as they are.
TEST(FluidMixing, TemperaturesRelaxTowardTheirMean) {
    std::ostringstream deck;
    deck << test::fieldDeck << "FluidComps = 2\nFluidInter = 2\nFluidStep = 1\nFluidOut = 1\n";
    for (int c = 1; c <= 2; ++c) {
        deck << c << " Fluid Material 1 = 1e-3 1e-3\n"
             << c << " Fluid_Body 1 = " << c << " 1 1 1 1 -1\n"
             << c << " Fluid_Particle_Mass = 1e-26\n"
             << c << " Fluid_Particle_Rezedi = 0\n";
        for (int b = 1; b <= 3; ++b) {
            deck << c << " Density " << b << " = Null\n" << c << " Temperature " << b << " = Null\n";
        }
    }
    deck << "InitTemp 1 = 1000\nInitTemp 2 = 2000\nInitDens 1 = 1e-10\n"
         << "InitVx 1 = 0\nInitVy 1 = 0\nInitVz 1 = 0\n";
    FluidRun run(test::hexSlab(bar()), deck.str());
    ASSERT_TRUE(run.setupOk);
    femFluid& f = *run.fluid;
    const double n = 2e-10 / 1e-26;
    const double dt = 0.05 * fluid::mixingLengthSquare(n) / run.model->thermalAverage;
    const double frac = std::min(0.1, dt * run.model->thermalAverage / fluid::mixingLengthSquare(n));
    ASSERT_GT(frac, 0.0);
    ASSERT_LT(frac, 0.1);
    f.TemperatureMixing(0, dt);
    EXPECT_NEAR(f.temperature[0][0], 1500.0 - 500.0 * (1.0 - frac), 1e-9);
    EXPECT_NEAR(f.temperature[1][0], 1500.0 + 500.0 * (1.0 - frac), 1e-9);
    // One large step stops at the mean, never past it.
    f.TemperatureMixing(1, 1e9);
    EXPECT_LE(f.temperature[0][1], 1500.0);
    EXPECT_GE(f.temperature[1][1], 1500.0);
    EXPECT_NEAR(f.temperature[0][1] + f.temperature[1][1], 3000.0, 1e-9);
    // Every temperature 0: no 0/0.
    f.temperature[0][2] = 0.0;
    f.temperature[1][2] = 0.0;
    f.TemperatureMixing(2, dt);
    EXPECT_EQ(f.temperature[0][2], 0.0);
    EXPECT_EQ(f.temperature[1][2], 0.0);
    // No particles at the node: nothing changes.
    f.density[0][3] = 0.0;
    f.density[1][3] = 0.0;
    f.TemperatureMixing(3, dt);
    EXPECT_EQ(f.temperature[0][3], 1000.0);
    EXPECT_EQ(f.temperature[1][3], 2000.0);
    // Opposite velocities carry no momentum: that axis is left alone.
    f.velocity[0][0][4] = 5.0;
    f.velocity[1][0][4] = -5.0;
    f.TemperatureMixing(4, dt);
    EXPECT_EQ(f.velocity[0][0][4], 5.0);
    EXPECT_EQ(f.velocity[1][0][4], -5.0);
}

// A "Power" value that is not positive is refused where it is read; with a neutral fluid the
// scaling sees no charge and every Power node takes its boundary value times sqrt(100 / P).
TEST(FluidPower, NeutralFluidAndRefusedPower) {
    {
        FluidDeck deck;
        std::string text = deck.text();
        text.replace(text.find("Boundary 1 = 0.0\n"), 17, "Boundary 1 = 10.0 Power 0\n");
        FluidRun run(test::hexSlab(bar()), text, false);
        EXPECT_TRUE(run.model->errorFlag);
        EXPECT_NE(run.log.text().find("\"Power\" 0 is not positive"), std::string::npos)
            << run.log.text();
    }
    FluidDeck deck;
    std::string text = deck.text();
    text.replace(text.find("Boundary 1 = 0.0\n"), 17, "Boundary 1 = 10.0 Power 4\n");
    FluidRun run(test::hexSlab(bar()), text);
    ASSERT_TRUE(run.setupOk);
    ASSERT_TRUE(run.model->hasPowerBoundary);
    femFluid& f = *run.fluid;
    f.PowerBoundaryUpdate();
    int powerNodes = 0;
    for (int n = 0; n < run.nodeCount(); ++n) {
        double p = 0.0;
        if (run.model->PowerBoundaryNode(n, &p)) {
            ++powerNodes;
            EXPECT_NEAR(run.stepper->powerNodeValues[static_cast<std::size_t>(n)],
                        run.model->BoundaryValue(n, run.stepper->time) * std::sqrt(100.0 / 4.0),
                        1e-12);
        }
    }
    EXPECT_GT(powerNodes, 0);
    EXPECT_EQ(run.model->fluidRezediDensity.size(), 1u);
}
