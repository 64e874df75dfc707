// The output step of the field solver: femREZEDI node tables and ElmerPost blocks with the
// analytic node values, the discharge columns, the radiation blocks and dose totals, the
// integral files and their log report, the binary records, and the switches that silence it.
#include "tests/output/OutputFixture.h"

#include "model/ModelState.h"
#include "output/IntegralSeries.h"
#include "output/OutputState.h"
#include "output/ResultLayout.h"
#include "output/SolnBinWriter.h"
#include "run/RunState.h"
#include "run/RunStops.h"

#include <H5Cpp.h>

#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>

namespace kirvo::test {
namespace {

constexpr double eps = 2e-11;   // F/m
constexpr double sigma = 1e-10; // S/m

std::string sci(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6e", x);
    return buf;
}

std::string reals(std::initializer_list<double> values) {
    std::string s;
    for (double v : values) {
        s += pad(sci(v), 15);
    }
    return s;
}

// The lines of a text from the first line that starts with `start`.
std::vector<std::string> linesFrom(const std::string& text, const std::string& start) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    bool on = false;
    while (std::getline(in, line)) {
        on = on || line.rfind(start, 0) == 0;
        if (on) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::vector<double> numbers(const std::string& line) {
    std::istringstream in(line);
    std::vector<double> v;
    double x;
    while (in >> x) {
        v.push_back(x);
    }
    return v;
}

class IntegralSeriesTest : public OutputTest {
protected:
    void SetUp() override {
        OutputTest::SetUp();
        model_ = modelOf(twoTetMesh());
        stepper_ = std::make_unique<AnalyticStepper>(*model_);
        stepper_->globalModel = model_.get();
        stepper_->time = 2.5e-4;
        stepper_->dt = 1e-3;
        resultSources.materialProperties = [](femRezedi&, int, double) {
            return std::vector<double>{eps, sigma, 0, 0, 0};
        };
    }
    std::unique_ptr<femRezedi> model_;
    std::unique_ptr<AnalyticStepper> stepper_;
};

// The value columns are formatted without the stream's number formatting; every kind of
// value must still come out as the stream gives it, padding and the format left set.
TEST(ResultColumns, ValuesAreTheCharactersTheStreamGives) {
    const double values[] = {0.0, -0.0, 1.0, -2.5, 9.9999995e10, 9.99999949e10, 1.0000005e-7,
                             123456789.0, -1e-300, 5e-324, 1.7976931348623157e308, 0.1,
                             std::nan(""), -INFINITY};
    for (int width : {15, 4, 0}) {
        for (double v : values) {
            std::ostringstream ours;
            std::ostringstream stream;
            putReal(ours, v, width);
            stream << std::left << std::scientific << std::setprecision(6) << std::setw(width)
                   << v;
            EXPECT_EQ(ours.str(), stream.str()) << v << " in " << width;
            ours << 0.5;
            EXPECT_EQ(ours.str().substr(ours.str().size() - 12), "5.000000e-01");
        }
        for (long long k : {0LL, 7LL, -12LL, 1234567890123LL}) {
            std::ostringstream ours;
            std::ostringstream stream;
            putInteger(ours, k, width);
            stream << std::left << std::setw(width) << k;
            EXPECT_EQ(ours.str(), stream.str()) << k << " in " << width;
        }
    }
}

// A row gathered as text is the characters of the same fields written one by one, and leaves
// the stream's format as they do; in a locale other than the classic one too.
TEST(ResultColumns, RowIsTheCharactersOfItsFieldsOneByOne) {
    const double values[] = {0.0, -0.0, -2.5, 9.9999995e10, 5e-324, std::nan(""), INFINITY};
    for (const char fill : {' ', '*'}) {
        for (int width : {15, 4, 0}) {
            std::ostringstream ours;
            std::ostringstream fields;
            ours.fill(fill);
            fields.fill(fill);
            ResultRow row(ours);
            for (const std::string& name : {std::string("kapton"), std::string(""),
                                            std::string("a name past the field")}) {
                row.text(name, width);
                fields << std::left << std::setw(width) << name;
                for (double v : values) {
                    row.real(v, width);
                    putReal(fields, v, width);
                }
                row.integer(-12, width);
                putInteger(fields, -12, width);
                row.end();
                fields << '\n';
            }
            EXPECT_EQ(ours.str(), fields.str()) << "width " << width;
            ours << 0.5 << ' ' << 3;
            fields << 0.5 << ' ' << 3;
            EXPECT_EQ(ours.str(), fields.str());
        }
    }
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    std::ostringstream ours;
    std::ostringstream fields;
    ours.imbue(std::locale(std::locale::classic(), new Comma));
    fields.imbue(ours.getloc());
    ResultRow row(ours);
    row.real(1.5);
    row.real(-INFINITY);
    row.end();
    putReal(fields, 1.5);
    putReal(fields, -INFINITY);
    fields << '\n';
    EXPECT_EQ(ours.str(), fields.str());
    EXPECT_NE(ours.str().find("1,5"), std::string::npos);
}

TEST_F(IntegralSeriesTest, NodeTableHoldsTheAnalyticFieldAndSkipsAbsentNodes) {
    stepper_->ChannelNodes = {1};
    stepper_->DischargedNodes = {1, 2};
    writeIntegrals(*stepper_);
    closeStreams();
    if (!root()) {
        EXPECT_EQ(file("femREZEDI_results.dat") + file("RezediIntegral.dat") +
                      file("TransportIntegral.dat"),
                  "");
        EXPECT_EQ(log_->text(), "");
        EXPECT_EQ(stepper_->integralCalls, 0);
        return;
    }
    const std::string table = file("femREZEDI_results.dat");
    std::string head = "\n******************************\n***** Simulation Update ******\n"
                       "******************************\n\nCurrent time: 2.500000000000e-04\n"
                       "\nQuantities on the Nodes:\n" +
                       pad("Node", 10) + pad("x-location", 15) + pad("y-location", 15) +
                       pad("z-location", 15);
    for (const char* l : {"Potential", "Ex", "Ey", "Ez", "Jx", "Jy", "Jz", "Sigma", "ArcNode",
                          "EnergyDens", "RezediDens"}) {
        head += pad(l, 15);
    }
    head += "\n";
    ASSERT_EQ(table.substr(0, head.size()), head);
    const double enDens = 0.5 * eps * (100.0 * 100.0 + 2.0 * 2.0);
    const std::string row0 = pad("0", 10) + reals({0, 0, 0, 0, -100, 0, -2}) +
                             reals({-100 * sigma, 0, -2 * sigma, sigma}) + pad("0", 15) +
                             reals({enDens, 0}) + "\n";
    const auto rows = linesFrom(table, "0 ");
    ASSERT_EQ(rows.size(), 5u) << table; // node 5 lies outside the elements
    EXPECT_EQ(rows[0] + "\n", row0);
    for (const auto& row : rows) {
        const auto v = numbers(row);
        ASSERT_EQ(v.size(), 15u) << row;
        const int node = static_cast<int>(v[0]);
        const auto& p = model_->nodes[static_cast<std::size_t>(node)];
        const double s = node == 1 ? 1e6 : node == 2 ? 1e3 : sigma;
        EXPECT_DOUBLE_EQ(v[4], 100 * p[0] + 2 * p[2]) << row;
        EXPECT_EQ(v[11], s) << row;
        EXPECT_NEAR(v[8], -100 * s, 1e-6 * 100 * s) << row;
        EXPECT_NEAR(v[10], -2 * s, 1e-6 * 2 * s) << row;
        EXPECT_EQ(v[12], node == 1 || node == 2 ? 1 : 0) << row;
        EXPECT_NEAR(v[13], enDens, 1e-6 * enDens) << row;
        EXPECT_NEAR(v[14], 3 * p[1], 1e-8) << row;
    }
    EXPECT_NE(log_->text().find("Skipping output for node 5, this node was not present on the "
                                "volume elements\n"),
              std::string::npos)
        << log_->text();
    EXPECT_EQ(stepper_->integralCalls, 1);
}

TEST_F(IntegralSeriesTest, IntegralFilesGetOneLabelLineAndOneRowPerCall) {
    writeIntegrals(*stepper_);
    stepper_->time = 5e-4;
    stepper_->nextIntegrals = {{7.5, 7.5}, {}};
    writeIntegrals(*stepper_);
    closeStreams();
    if (!root()) {
        EXPECT_EQ(file("RezediIntegral.dat") + file("TransportIntegral.dat"), "");
        return;
    }
    EXPECT_EQ(file("RezediIntegral.dat"), "Time Total\tB1\tB2\n"
                                          "0.00025   3   1   2\n"
                                          "0.0005   7.5   7.5\n");
    EXPECT_EQ(file("TransportIntegral.dat"), "Time Total\tB1\n"
                                             "0.00025   0.5   0.5\n"
                                             "0.0005\n");
    // The report in the log, in the notation the log was left in (here its default).
    const std::string skip =
        "Skipping output for node 5, this node was not present on the volume elements\n";
    EXPECT_EQ(log_->text(), skip +
                                "\nRezedi Information\nTotal\tB1\tB2\n3   1   2\n\n"
                                "Transport Information\nTotal\tB1\n0.5   0.5\n\n" +
                                skip +
                                "\nRezedi Information\nTotal\tB1\n7.5   7.5\n\n"
                                "Transport Information\n\n\n\n");
}

TEST_F(IntegralSeriesTest, FullWaveWritesMagneticColumnsAndElevenSeries) {
    fullWave = true;
    elmerOut = true;
    openFullWaveIntegralStreams();
    stepper_->nextIntegrals.assign(11, {1.0, 1.0});
    writeIntegrals(*stepper_);
    closeStreams();
    if (!root()) {
        EXPECT_EQ(file("femREZEDI_results.dat"), "");
        return;
    }
    const auto lines = linesFrom(file("femREZEDI_results.dat"), "#time");
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "#time      1     1  2.500000000e-04");
    // Node 4 at (1e-2, 1e-2, 1e-2): B = (1e-5, 2e-5, 3e-5) between E and J.
    const auto v = numbers(lines[5]);
    ASSERT_EQ(v.size(), 14u);
    EXPECT_DOUBLE_EQ(v[4], 1e-5);
    EXPECT_DOUBLE_EQ(v[5], 2e-5);
    EXPECT_DOUBLE_EQ(v[6], 3e-5);
    EXPECT_DOUBLE_EQ(v[7], -100 * sigma);
    for (const char* f :
         {"JxIntegralIn.dat", "JyIntegralIn.dat", "JzIntegralIn.dat", "JxIntegralOut.dat",
          "JyIntegralOut.dat", "JzIntegralOut.dat", "JxIntegralTotal.dat", "JyIntegralTotal.dat",
          "JzIntegralTotal.dat", "RezediIntegral.dat", "TransportIntegral.dat"}) {
        EXPECT_EQ(file(f), "Time Total\tB1\n0.00025   1   1\n") << f;
    }
    for (const char* title : {"Jx Information: In", "Jz Information: Out", "Jy Information: Total",
                              "Rezedi Information"}) {
        EXPECT_NE(log_->text().find(std::string(title) + "\n"), std::string::npos) << title;
    }
}

TEST_F(IntegralSeriesTest, ElmerBlocksCoverEveryNodeAndNumberFromOne) {
    elmerOut = true;
    writeIntegrals(*stepper_);
    stepper_->time = 5e-4;
    writeIntegrals(*stepper_);
    EXPECT_EQ(femOutputCount, root() ? 2 : 0);
    // The final results file: the counter restarts.
    startFinalIntegralBlock();
    EXPECT_EQ(femOutputCount, 0);
    writeIntegrals(*stepper_);
    closeStreams();
    if (!root()) {
        EXPECT_EQ(file("femREZEDI_results.dat"), "");
        return;
    }
    const auto lines = linesFrom(file("femREZEDI_results.dat"), "#time");
    ASSERT_EQ(lines.size(), 3u * 7u);
    EXPECT_EQ(lines[0], "#time      1     1  2.500000000e-04");
    EXPECT_EQ(lines[7], "#time      2     2  5.000000000e-04");
    EXPECT_EQ(lines[14], "#time      1     1  5.000000000e-04");
    // Node 0 line: no leading blanks, eleven values, ArcNode as an integer.
    EXPECT_EQ(lines[1] + "\n", reals({0, -100, 0, -2, -100 * sigma, 0, -2 * sigma, sigma}) +
                                   pad("0", 15) + reals({0.5 * eps * 10004.0, 0}) + "\n");
    // The node outside the elements is written too.
    const auto v = numbers(lines[6]);
    ASSERT_EQ(v.size(), 11u);
    EXPECT_DOUBLE_EQ(v[0], 100 * 5e-2 + 2 * 5e-2);
    EXPECT_EQ(log_->text().find("Skipping"), std::string::npos);
}

TEST_F(IntegralSeriesTest, CoupledFluidCyclesStampTheFluidTime) {
    fluidCyclesCoupled = true;
    stepper_->fluidTime = 3.0;
    writeIntegrals(*stepper_);
    closeStreams();
    if (root()) {
        EXPECT_NE(file("femREZEDI_results.dat").find("Current time: 3.000000000000e+00\n"),
                  std::string::npos);
        EXPECT_EQ(file("RezediIntegral.dat"), "Time Total\tB1\tB2\n3   3   1   2\n");
    }
}

TEST_F(IntegralSeriesTest, RadiationBlocksAccumulateDosesEveryCall) {
    model_->radiationCoupled = true;
    evaluateFlux = true;
    resultSources.volumeSource = [](femRezedi&, int node, double t) { return node + t; };
    resultSources.fluxDensity = [](femRezedi&, int node, int j, int i) {
        return (j == -1 && i == -1) ? 10.0 * node : -1.0;
    };
    resultSources.ionizingDose = [](femRezedi&, int node) { return 1.0 + node; };
    resultSources.nonIonizingDose = [](femRezedi&, int) { return 2.0; };
    resultSources.linearEnergyTransfer = [](femRezedi&, int) { return 4.0; };
    for (bool elmer : {false, true}) {
        elmerOut = elmer;
        writeIntegrals(*stepper_);
        writeIntegrals(*stepper_);
    }
    closeStreams();
    if (!root()) {
        EXPECT_EQ(file("radREZEDI_results.dat"), "");
        EXPECT_TRUE(model_->totalIonizingDose.empty());
        return;
    }
    const std::string rad = file("radREZEDI_results.dat");
    // Tables: every node, the one outside the elements included.
    const auto table = linesFrom(rad, "Node");
    ASSERT_GE(table.size(), 7u);
    EXPECT_EQ(table[0], pad("Node", 10) + pad("x-location", 15) + pad("y-location", 15) +
                            pad("z-location", 15) + pad("Transport", 15) + pad("FluxDens", 15) +
                            pad("IDose", 15) + pad("TotalIDose", 15) + pad("NonIDose", 15) +
                            pad("TotalNonIDose", 15) + pad("LET", 15) + pad("TotalLET", 15));
    const auto first = numbers(table[6]);
    ASSERT_EQ(first.size(), 12u);
    EXPECT_EQ(first[0], 5);
    EXPECT_DOUBLE_EQ(first[4], 5 + 2.5e-4);
    EXPECT_DOUBLE_EQ(first[5], 50.0);
    EXPECT_DOUBLE_EQ(first[7], 6.0 * 1e-3);
    EXPECT_DOUBLE_EQ(first[9], 2.0 * 1e-3);
    EXPECT_DOUBLE_EQ(first[11], 4.0 * 1e-3);
    // The ElmerPost blocks after four calls: totals of four increments.
    const auto blocks = linesFrom(rad, "#time");
    ASSERT_EQ(blocks.size(), 2u * 7u);
    EXPECT_EQ(blocks[0], "#time      1     1  2.500000000e-04");
    EXPECT_EQ(blocks[7], "#time      2     2  2.500000000e-04");
    const auto last = numbers(blocks[13]);
    ASSERT_EQ(last.size(), 8u);
    EXPECT_NEAR(last[3], 4 * 6.0 * 1e-3, 1e-9);
    EXPECT_NEAR(last[5], 4 * 2.0 * 1e-3, 1e-9);
    EXPECT_NEAR(last[7], 4 * 4.0 * 1e-3, 1e-9);
    EXPECT_DOUBLE_EQ(model_->totalIonizingDose[5], 4 * 6.0 * 1e-3);
}

TEST_F(IntegralSeriesTest, MinimalFileWritingSilencesEverything) {
    minimalFileWriting = true;
    for (bool elmer : {false, true}) {
        elmerOut = elmer;
        writeIntegrals(*stepper_);
    }
    closeStreams();
    EXPECT_EQ(file("femREZEDI_results.dat") + file("RezediIntegral.dat"), "");
    EXPECT_EQ(log_->text(), "");
    EXPECT_EQ(femOutputCount, 0);
    EXPECT_EQ(stepper_->integralCalls, 0);
    EXPECT_TRUE(firstIntegralCall);
}

TEST_F(IntegralSeriesTest, MissingMaterialEvaluatorIsReported) {
    resultSources.materialProperties = nullptr;
    writeIntegrals(*stepper_);
    if (root()) {
        EXPECT_NE(log_->text().find("No material evaluator"), std::string::npos);
    }
}

TEST_F(IntegralSeriesTest, BinaryRecordsFollowTheNodeTable) {
    solnBin = true;
    if (root()) {
        resultsWriter = std::make_unique<SolnBinWriter>(true);
        resultsWriter->Open();
    }
    stepper_->DischargedNodes = {3};
    writeIntegrals(*stepper_);
    elmerOut = true; // ElmerPost blocks hand nothing over
    stepper_->time = 1.5;
    writeIntegrals(*stepper_);
    resultsWriter.reset();
    if (!root()) {
        EXPECT_FALSE(std::filesystem::exists("femREZEDI_results.h5"));
        return;
    }
    H5::H5File h5("femREZEDI_results.h5", H5F_ACC_RDONLY);
    EXPECT_EQ(h5.getNumObjs(), 1u);
    H5::DataSet set = h5.openDataSet("TimeStep_0.000250");
    hsize_t extent[1];
    set.getSpace().getSimpleExtentDims(extent);
    ASSERT_EQ(extent[0], 15u * 5u);
    std::vector<double> data(extent[0]);
    set.read(data.data(), H5::PredType::NATIVE_DOUBLE);
    // Record 3 is node 3 at (0, 0, 1e-2): potential 2e-2, discharged.
    const double* r = data.data() + 15 * 3;
    EXPECT_EQ(r[0], 3);
    EXPECT_DOUBLE_EQ(r[3], 1e-2);
    EXPECT_DOUBLE_EQ(r[4], 2e-2);
    EXPECT_EQ(r[5], -100);
    EXPECT_DOUBLE_EQ(r[8], -100 * 1e3);
    EXPECT_EQ(r[11], 1e3);
    EXPECT_EQ(r[12], 1.0);
    EXPECT_DOUBLE_EQ(r[13], 0.5 * eps * 10004.0);
    EXPECT_EQ(data[15 * 4], 4);
}

// A results file that cannot be created stops the run naming it, instead of an HDF5 exception
// ending the process.
TEST_F(IntegralSeriesTest, ABinaryFileThatCannotBeCreatedStopsTheRun) {
    clearRunStops();
    solnBin = true;
    if (root()) {
        std::filesystem::create_directory("femREZEDI_results.h5");
        resultsWriter = std::make_unique<SolnBinWriter>(true);
        H5::Exception::dontPrint();
        resultsWriter->Open();
        ASSERT_TRUE(runStopNoted());
        EXPECT_EQ(notedRunStopLines()[0].rfind("Cannot write femREZEDI_results.h5 (", 0), 0u)
            << notedRunStopLines()[0];
        // The steps then write nothing.
        writeIntegrals(*stepper_);
        resultsWriter.reset();
        std::filesystem::remove("femREZEDI_results.h5");
    }
    clearRunStops();
}

} // namespace
} // namespace kirvo::test
