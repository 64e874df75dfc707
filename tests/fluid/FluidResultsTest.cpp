// At 1 and 3 processes (only the root writes; the stops are collective).
// The fluid result files: the ElmerPost headers (value columns, declarations, step counts),
// the time blocks and their numbering, the node-table form, and the stops when a result file
// cannot be created or written.
#include "output/FluidResults.h"
#include "output/ElmerPost.h"
#include "tests/fluid/FluidDecks.h"

#include "run/FatalRunError.h"

#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>

using namespace kirvo;
using test::FluidRun;

namespace {

// Component k's body, particle and boundary lines.
std::string components(int count, double charge) {
    std::ostringstream s;
    s << test::fieldDeck << "FluidComps = " << count << "\n";
    for (int c = 1; c <= count; ++c) {
        s << c << " Fluid Material 1 = 1e-5 1e-6\n"
          << c << " Fluid_Body 1 = 1 1 1 1 1 -1\n"
          << c << " Fluid_Particle_Mass = 2e-26\n"
          << c << " Fluid_Particle_Rezedi = " << charge << "\n";
        for (int b = 1; b <= 3; ++b) {
            s << c << " Density " << b << " = Null\n" << c << " Temperature " << b << " = Null\n";
        }
    }
    s << "InitTemp 1 = 300\nInitDens 1 = 2.0\nInitVx 1 = 1\nInitVy 1 = 2\nInitVz 1 = 3\n";
    return s.str();
}

std::string stages(const std::string& inter, const std::string& step, const std::string& out) {
    return "FluidInter = " + inter + "\nFluidStep = " + step + "\nFluidOut = " + out + "\n";
}

std::string firstLine(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string readAll(const std::string& file) {
    std::ifstream in(file);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string padded(const std::string& text, int width) {
    std::ostringstream s;
    s << std::left << std::setw(width) << text;
    return s.str();
}

test::MeshFiles smallMesh() {
    test::SlabSpec s;
    s.nx = s.ny = s.nz = 1;
    return test::hexSlab(s);
}

// The root closes its streams; the others read the files after it.
void closeAndWait() {
    resetFluidOutputState();
    MPI_Barrier(MPI_COMM_WORLD);
}

bool isRoot() {
    return worldRank == 0;
}

class ElmerOut {
public:
    explicit ElmerOut(bool on) { elmerOut = on; }
    ~ElmerOut() { elmerOut = false; }
    ElmerOut(const ElmerOut&) = delete;
    ElmerOut& operator=(const ElmerOut&) = delete;
};

struct HeaderCase {
    const char* name;
    double charge;
    std::string extra;
    std::string declarations; // of the fluid files, after the step count
    int columns;
};

class FluidHeaders : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(FluidHeaders, FluidFileCountLine) {
    const auto& param = GetParam();
    ElmerOut on(true);
    FluidRun run(smallMesh(),
                 components(2, param.charge) + stages("4 6", "1 1", "1 1") + param.extra);
    ASSERT_TRUE(run.setupOk);
    closeAndWait();
    const std::string expected = "   8   " + std::to_string(readHeaderMeshLists(8).size()) + "   " +
                                 std::to_string(param.columns) + "   10 " + param.declarations;
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(firstLine("fluid" + std::to_string(k) + "REZEDI_results.dat"), expected) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Switches, FluidHeaders,
    ::testing::Values(
        HeaderCase{"neutral", 0.0, "",
                   padded("scalar: Temp", 15) + padded("scalar: Density", 18) +
                       padded("scalar: MassRate", 18) + padded("scalar: HeatRate", 18) +
                       padded("vector: Velocity", 15),
                   7},
        HeaderCase{"surface_flux", 0.0, "PIC_FEM_Flux = True\n",
                   padded("scalar: Temp", 15) + padded("scalar: Density", 18) +
                       padded("scalar: MassRate", 18) + padded("scalar: HeatRate", 18) +
                       padded("vector: Velocity", 18) + padded("scalar: SurfFlux", 18),
                   8},
        HeaderCase{"charged_with_flux", 1.0, "PIC_FEM_Flux = True\n",
                   padded("scalar: Temp", 15) + padded("scalar: Density", 18) +
                       padded("scalar: Rezedi", 18) + padded("scalar: MassRate", 18) +
                       padded("scalar: HeatRate", 18) + padded("vector: Velocity", 18) +
                       padded("scalar: SurfFlux", 18),
                   9}),
    [](const auto& info) { return std::string(info.param.name); });

// Step counts of the cycle headers: whole cycles of the schedule ("Fluid Cycles = True") or
// Fluid_Max_Iterations times the steps ("Coupled"); the value columns of components 0 and 1.
struct CycleCase {
    const char* name;
    std::string deck;
    int steps;
};

class FluidCycleHeaders : public ::testing::TestWithParam<CycleCase> {};

TEST_P(FluidCycleHeaders, CycleFileCountLine) {
    ElmerOut on(true);
    FluidRun run(smallMesh(), components(2, 0.0) + GetParam().deck);
    ASSERT_TRUE(run.setupOk);
    closeAndWait();
    const std::string common = padded("scalar: Temp", 15) + padded("scalar: Density", 18) +
                               padded("scalar: MassRate", 18) + padded("scalar: HeatRate", 18);
    const std::string head = "   8   " + std::to_string(readHeaderMeshLists(8).size()) + "   ";
    const std::string steps = "   " + std::to_string(GetParam().steps) + " ";
    EXPECT_EQ(firstLine("cycle0REZEDI_results.dat"),
              head + "10" + steps + common + padded("vector: Velocity", 18) +
                  padded("scalar: Potential", 18) + padded("scalar: EDensity", 18) +
                  padded("scalar: ETemp", 18));
    EXPECT_EQ(firstLine("cycle1REZEDI_results.dat"),
              head + "7" + steps + common + padded("vector: Velocity", 15));
}

INSTANTIATE_TEST_SUITE_P(Modes, FluidCycleHeaders,
                         ::testing::Values(CycleCase{"averaged",
                                                     "Fluid Cycles = True\nFluid Cycle Time = 1\n" +
                                                         stages("10", "0.25", "1"),
                                                     2},
                                           CycleCase{
                                               "coupled",
                                               "Fluid Cycles = Coupled\nFluid_Max_Iterations = 5\n"
                                               "Fluid Cycle Time = 1\n" +
                                                   stages("3 2", "10 10", "1 1"),
                                               25}),
                         [](const auto& info) { return std::string(info.param.name); });

// chemSURFACE_results.dat declares one "scalar: deposition" + j per deposition quantity, one
// blank between them; without any its blocks are a time line and one empty line per node.
TEST(FluidSurfaceFile, DepositionDeclarationsAndBlocks) {
    ElmerOut on(true);
    FluidRun run(smallMesh(), components(1, 0.0) + stages("5", "1", "1"));
    ASSERT_TRUE(run.setupOk);
    femFluid& f = *run.fluid;
    const std::string head = "   8   " + std::to_string(readHeaderMeshLists(8).size()) + "   ";
    struct Case {
        std::size_t count;
        std::string declarations;
    };
    for (const Case& c : {Case{0, ""}, Case{1, "scalar: deposition0"},
                          Case{2, "scalar: deposition0 scalar: deposition1"}}) {
        f.deposition.assign(c.count, std::vector<double>(8, 0.5));
        MPI_Barrier(MPI_COMM_WORLD); // every rank has read the last case's header
        if (isRoot()) {
            ASSERT_TRUE(openFluidResultFile(surfaceResultStream, "chemSURFACE_results.dat"));
        }
        f.WriteSurfaceHeader(5);
        surfaceResultStream.close();
        MPI_Barrier(MPI_COMM_WORLD);
        EXPECT_EQ(firstLine("chemSURFACE_results.dat"),
                  head + std::to_string(c.count) + "   5 " + c.declarations);
    }
    f.deposition.clear();
    MPI_Barrier(MPI_COMM_WORLD);
    if (isRoot()) {
        ASSERT_TRUE(openFluidResultFile(surfaceResultStream, "chemSURFACE_results.dat"));
    }
    fluidBlockCount = 3;
    f.fluidTime = 0.5;
    f.WriteDepositionStep();
    surfaceResultStream.close();
    MPI_Barrier(MPI_COMM_WORLD);
    EXPECT_EQ(readAll("chemSURFACE_results.dat"),
              "#time      3     3  5.000000000e-01\n" + std::string(8, '\n'));
    EXPECT_EQ(fluidBlockCount, 3);
}

// With ELMER_OUT every fluid file of an output step carries the same block number, counted
// from 1 in the call for component 0; a node value line holds the charge density third.
TEST(FluidStepBlocks, ElmerPostBlocksAreNumberedFromOne) {
    ElmerOut on(true);
    FluidRun run(smallMesh(), components(2, 1.0) + stages("5", "1", "1"));
    ASSERT_TRUE(run.setupOk);
    femFluid& f = *run.fluid;
    ASSERT_TRUE(f.rezediCoupling);
    run.model->fluidRezediDensity[0].assign(8, -7.0);
    f.massRate[0].assign(8, 4e-20);
    f.heatRate[0].assign(8, 5.0);
    f.fluidTime = 0.25;
    for (int block = 0; block < 2; ++block) {
        f.WriteFluidStep(0);
        f.WriteFluidStep(1);
    }
    EXPECT_EQ(fluidBlockCount, isRoot() ? 2 : 0); // only the root writes and counts
    closeAndWait();
    const std::string text = readAll("fluid0REZEDI_results.dat");
    const auto first = text.find("#time      1     1  2.500000000e-01\n");
    const auto second = text.find("#time      2     2  2.500000000e-01\n");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_NE(readAll("fluid1REZEDI_results.dat").find("#time      2     2"), std::string::npos);
    // Temperature, density, charge density, mass rate (1e-6 / m per cm^3 s), heat rate, velocity.
    std::istringstream line(text.substr(text.find('\n', first) + 1));
    std::vector<double> values(8);
    for (double& v : values) {
        line >> v;
    }
    const std::vector<double> expected{300.0, 2.0, -7.0, 4e-20 * 1e-6 / 2e-26, 5.0, 1.0, 2.0, 3.0};
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_NEAR(values[k], expected[k], 1e-6 * std::abs(expected[k])) << k; // 7 digits
    }
}

// Without ELMER_OUT: no header, every output a node table with every node, the time in 12
// digits, the charge column after HeatRate; the block counter stays.
TEST(FluidStepBlocks, NodeTableForm) {
    ElmerOut off(false);
    FluidRun run(smallMesh(), components(1, 1.0) + stages("5", "1", "1"));
    ASSERT_TRUE(run.setupOk);
    femFluid& f = *run.fluid;
    run.model->fluidRezediDensity[0].assign(8, -7.0);
    f.fluidTime = 0.125;
    f.WriteFluidStep(0);
    EXPECT_EQ(fluidBlockCount, 0);
    closeAndWait();
    const std::string text = readAll("fluid0REZEDI_results.dat");
    EXPECT_EQ(text.find("   8"), std::string::npos) << "no header";
    EXPECT_NE(text.find("\nCurrent time: 1.250000000000e-01\n"), std::string::npos);
    std::ostringstream header;
    header << std::left << std::setw(10) << "Node" << std::setw(15) << "x-location" << std::setw(15)
           << "y-location" << std::setw(15) << "z-location";
    for (const char* label :
         {"Temperature", "Density", "MassRate", "HeatRate", "ChgDens", "Vx", "Vy", "Vz"}) {
        header << std::setw(15) << label;
    }
    const auto at = text.find(header.str() + "\n");
    ASSERT_NE(at, std::string::npos);
    std::istringstream rows(text.substr(at + header.str().size() + 1));
    int count = 0;
    std::string row;
    while (std::getline(rows, row) && !row.empty()) {
        std::istringstream r(row);
        std::vector<double> v(12);
        for (double& x : v) {
            r >> x;
        }
        EXPECT_EQ(v[0], count);
        EXPECT_EQ(v[8], -7.0) << "ChgDens is the fifth quantity";
        ++count;
    }
    EXPECT_EQ(count, 8);
}

// A result file that cannot be created stops every process in order, naming the file; so does
// a stream that fails while a block is written.
TEST(FluidResultFailures, UncreatableAndUnwritableFilesStopTheRun) {
    ElmerOut off(false);
    for (const char* blocked : {"fluid0REZEDI_results.dat", "simple_plot_fluid.dat"}) {
        FluidRun run(smallMesh(), components(1, 0.0) + stages("5", "1", "1"), false);
        ASSERT_TRUE(run.setupOk);
        if (worldRank == 0) {
            std::filesystem::create_directory(blocked);
        }
        MPI_Barrier(MPI_COMM_WORLD);
        try {
            run.buildFluid();
            FAIL() << "the run went on";
        } catch (const FatalRunError& e) {
            EXPECT_TRUE(e.collective());
            EXPECT_NE(std::string(e.what()).find(std::string(blocked) + " could not be created"),
                      std::string::npos)
                << e.what();
        }
    }
    FluidRun run(smallMesh(), components(1, 0.0) + stages("5", "1", "1"));
    ASSERT_TRUE(run.setupOk);
    run.fluid->CheckResultStreams(); // all good: nothing happens
    if (worldRank == 0) {
        fluidResultStreams[0].setstate(std::ios::badbit);
    }
    run.fluid->WriteFluidStep(0);
    EXPECT_EQ(closeFluidResultFiles(), worldRank == 0 ? "fluid0REZEDI_results.dat" : "");
    try {
        run.fluid->CheckResultStreams();
        FAIL() << "the failed write went unnoticed";
    } catch (const FatalRunError& e) {
        EXPECT_TRUE(e.collective());
        EXPECT_NE(std::string(e.what()).find("fluid0REZEDI_results.dat could not be written"),
                  std::string::npos)
            << e.what();
    }
}

} // namespace
