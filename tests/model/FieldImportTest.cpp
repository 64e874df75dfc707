// Imported frequency-domain fields: the file reader and its layout checks, the grid mapping
// and the time signal of the imported wave against its analytic form.
#include "model/CallReader.h"
#include "model/FieldImportRecord.h"
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "run/RunState.h"
#include "tests/harness/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <iomanip>
#include <memory>
#include <sstream>

using namespace kirvo;
using namespace kirvo::test;

namespace {

constexpr double c0 = 299792458.0;
constexpr double pi = 3.141592653589793;

struct Point {
    double x, y, z;
    std::array<std::complex<double>, 6> field; // Ex, Ey, Ez, Bx, By, Bz
};

struct Block {
    double frequency;
    std::vector<Point> points;
};

std::string dataLine(int label, const Point& p) {
    std::ostringstream s;
    s << std::setprecision(17) << "P" << label << ' ' << p.x << ", " << p.y << ", " << p.z << ",";
    for (std::size_t c = 0; c < 6; ++c) {
        s << ' ' << p.field[c].real() << ", " << p.field[c].imag() << (c < 5 ? "," : "");
    }
    return s.str();
}

std::string fieldFile(const std::vector<Block>& blocks) {
    std::ostringstream s;
    s << "Imported plane wave\nFrequencies " << blocks.size() << "\n";
    for (const auto& b : blocks) {
        s << std::setprecision(17) << "Frequency " << b.frequency << "\n";
        for (std::size_t k = 0; k < b.points.size(); ++k) {
            s << dataLine(static_cast<int>(k + 1), b.points[k]) << "\n";
        }
    }
    return s.str();
}

// The wave that an amplitude A of frequency f gives at coordinate s along the axis of travel.
double analytic(std::complex<double> a, double f, double s, double t) {
    return std::sqrt(2.0) * std::abs(a) * std::sin(2 * pi * f * (s / c0 - t) - std::arg(a));
}

class FieldImport : public ::testing::Test {
protected:
    ScopedWorkDir dir;
    ScopedLogCapture log;

    FieldImportRecord read(const std::string& text, int orientation = 0) {
        dir.write("plane.txt", text);
        FieldImportRecord r;
        r.fileName = "plane.txt";
        r.orientation = orientation;
        ReadFrequencyFieldFile(r);
        return r;
    }
};

// Four points of the plane x = 0 with distinct complex amplitudes.
std::vector<Point> planePoints(double scale) {
    std::vector<Point> points;
    int k = 0;
    for (double y : {0.0, 1.0}) {
        for (double z : {0.0, 1.0}) {
            Point p{0.0, y, z, {}};
            for (std::size_t c = 0; c < 6; ++c) {
                p.field[c] = scale * std::complex<double>(0.3 + 0.1 * k + 0.05 * c,
                                                          -0.2 + 0.07 * k - 0.03 * c);
            }
            points.push_back(p);
            ++k;
        }
    }
    return points;
}

TEST_F(FieldImport, SingleFrequencyFieldIsItsAnalyticTimeSignal) {
    const double f = 1.3e9;
    const auto points = planePoints(1.0);
    FieldImportRecord r = read(fieldFile({{f, points}}));
    ASSERT_EQ(r.status, 1);
    ASSERT_EQ(r.gridX.size(), 4u);

    // Nodes along x near each grid point, and one on the plane s = 0.
    const std::vector<std::vector<double>> nodes = {
        {0.0, 0.1, 0.2}, {0.37, 0.9, 0.05}, {2.5, 0.2, 0.8}, {-1.25, 0.7, 0.9}};
    const std::vector<int> nearest = {0, 2, 1, 3};
    r.nodes = &nodes;
    r.MapImportGrid();
    ASSERT_EQ(r.nodeGridIndex, nearest);

    for (double t : {0.0, 1.7e-10, 3.3e-9, 1.1e-8}) {
        for (std::size_t n = 0; n < nodes.size(); ++n) {
            const auto e = r.ElectricField(t, static_cast<int>(n));
            const auto b = r.MagneticField(t, static_cast<int>(n));
            const auto& p = points[static_cast<std::size_t>(nearest[n])];
            for (std::size_t c = 0; c < 3; ++c) {
                EXPECT_NEAR(e[c], analytic(p.field[c], f, nodes[n][0], t), 1e-12);
                EXPECT_NEAR(b[c], analytic(p.field[3 + c], f, nodes[n][0], t), 1e-12);
            }
        }
    }
    // On the plane s = 0 a real amplitude R gives sqrt(2) R sin(-2 pi f t).
    auto real = points;
    real[0].field[0] = {0.8, 0.0};
    r = read(fieldFile({{f, real}}));
    r.nodes = &nodes;
    r.MapImportGrid();
    const double t = 2.9e-10;
    EXPECT_NEAR(r.ElectricField(t, 0)[0], std::sqrt(2.0) * 0.8 * std::sin(-2 * pi * f * t), 1e-12);
}

TEST_F(FieldImport, FrequenciesAndBoundariesAdd) {
    const auto first = planePoints(1.0);
    const auto second = planePoints(-0.5);
    const std::vector<std::vector<double>> nodes = {{0.4, 0.1, 0.9}};
    dir.write("two.txt", fieldFile({{1e9, first}, {2.5e9, second}}));
    dir.write("one.txt", fieldFile({{0.7e9, second}}));

    auto m = std::make_unique<femRezedi>(-1);
    m->errorFlag = false;
    m->nodes = nodes;
    m->fieldImportOn = true;
    m->fieldImportBoundaries = {3, 5};
    m->fieldImportFiles = {{3, "two.txt"}, {5, "one.txt"}};
    m->fieldImportOrientation = {{3, 0}, {5, 0}};
    ReadFieldImportFiles(*m);
    ASSERT_FALSE(m->errorFlag);
    for (auto& [b, record] : m->fieldImports) {
        record.nodes = &m->nodes;
        record.MapImportGrid();
    }
    const double t = 4.1e-10;
    const double s = nodes[0][0];
    const auto e = m->ImportedElectricField(t, 0);
    const auto b = m->ImportedMagneticField(t, 0);
    for (std::size_t c = 0; c < 3; ++c) {
        // Node (0.4, 0.1, 0.9) lies nearest grid point 1 (y = 0, z = 1).
        const double expectedE = analytic(first[1].field[c], 1e9, s, t) +
                                 analytic(second[1].field[c], 2.5e9, s, t) +
                                 analytic(second[1].field[c], 0.7e9, s, t);
        const double expectedB = analytic(first[1].field[3 + c], 1e9, s, t) +
                                 analytic(second[1].field[3 + c], 2.5e9, s, t) +
                                 analytic(second[1].field[3 + c], 0.7e9, s, t);
        EXPECT_NEAR(e[c], expectedE, 1e-12);
        EXPECT_NEAR(b[c], expectedB, 1e-12);
    }
}

TEST_F(FieldImport, MappingTakesTheExtentClosedAndTheEarlierOfEqualPoints) {
    // Orientation 2 (travel along z): the grid spans x in [0, 2], y in [0, 1].
    std::vector<Point> points = {{0, 0, 5, {}}, {2, 0, 5, {}}, {0, 1, 5, {}}, {2, 1, 5, {}}};
    FieldImportRecord r = read(fieldFile({{1e9, points}}), 2);
    ASSERT_EQ(r.status, 1);
    const std::vector<std::vector<double>> nodes = {
        {2.0, 1.0, -3.0},   // on the corner of the extent: inside
        {1.0, 0.0, 0.0},    // equidistant from points 0 and 1: the earlier
        {1.0, 0.5, 0.0},    // equidistant from all four
        {2.0001, 0.5, 0.0}, // outside
        {1.0, -1e-9, 0.0},  // outside
    };
    r.nodes = &nodes;
    r.MapImportGrid();
    EXPECT_EQ(r.nodeGridIndex, (std::vector<int>{3, 0, 0, -1, -1}));
    EXPECT_EQ(r.ElectricField(1e-9, 3), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(r.MagneticField(1e-9, 4), (std::vector<double>{0, 0, 0}));
}

TEST_F(FieldImport, AFileThatDoesNotOpenLeavesAnEmptyRecordAndSetsTheErrorFlag) {
    auto m = std::make_unique<femRezedi>(-1);
    m->errorFlag = false;
    m->fieldImportBoundaries = {1};
    m->fieldImportFiles = {{1, "missing.txt"}};
    log.clear();
    ReadFieldImportFiles(*m);
    EXPECT_TRUE(m->errorFlag);
    EXPECT_NE(log.text().find("Error opening missing.txt\n"), std::string::npos);
    const FieldImportRecord& r = m->fieldImports.at(1);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.frequencies.empty() && r.gridX.empty() && r.reEx.empty());
}

TEST_F(FieldImport, FilesThatBreakTheLayoutAreRejectedWithTheirLine) {
    const std::string ok = dataLine(1, planePoints(1.0)[0]);
    const std::string ok2 = dataLine(2, planePoints(1.0)[1]);
    struct Case {
        const char* name;
        std::string text;
        int line;
    };
    const std::vector<Case> cases = {
        {"empty file", "", 1},
        {"no count line", "title\n", 2},
        {"count is not a number", "title\nFrequencies many\n", 2},
        {"negative count", "title\nFrequencies -1\n", 2},
        {"data before the first frequency line", "title\nFrequencies 1\n" + ok + "\n", 3},
        {"more frequency lines than declared",
         "title\nFrequencies 1\nFrequency 1e9\n" + ok + "\nFrequency 2e9\n" + ok + "\n", 5},
        {"frequency line without a number", "title\nFrequencies 1\nFrequency GHz\n", 3},
        {"short data line", "title\nFrequencies 1\nFrequency 1e9\nP1 0, 0, 0, 1, 2\n", 4},
        {"a word that is not a number",
         "title\nFrequencies 1\nFrequency 1e9\nP1 0, 0, x, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0\n",
         4},
        {"a word without its separator",
         "title\nFrequencies 1\nFrequency 1e9\nP1 0, 0, 0, 1.25 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0\n",
         4},
        {"a later block with fewer points",
         "title\nFrequencies 2\nFrequency 1e9\n" + ok + "\n" + ok2 + "\nFrequency 2e9\n" + ok +
             "\n",
         7},
        {"a later block with more points",
         "title\nFrequencies 2\nFrequency 1e9\n" + ok + "\nFrequency 2e9\n" + ok + "\n" + ok2 +
             "\n",
         7},
        {"fewer blocks than declared", "title\nFrequencies 2\nFrequency 1e9\n" + ok + "\n", 4},
        // Blocks are added as they come, so a count the file cannot back costs nothing.
        {"a count the file does not back", "title\nFrequencies 2147483647\n", 2},
    };
    for (const auto& c : cases) {
        log.clear();
        const FieldImportRecord r = read(c.text);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_TRUE(r.frequencies.empty() && r.gridX.empty() && r.reEx.empty() && r.imBz.empty())
            << c.name;
        EXPECT_NE(log.text().find("plane.txt line " + std::to_string(c.line) + ": "),
                  std::string::npos)
            << c.name << "\n"
            << log.text();
    }
    // Blank lines carry nothing and are passed over.
    const FieldImportRecord r =
        read("title\nFrequencies 1\n\nFrequency 1e9\n" + ok + "\n\n" + ok2 + "\n  \n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.gridX.size(), 2u);
}

TEST_F(FieldImport, TheCallReaderReadsTheFilesAtTheEndOfTheFile) {
    dir.write("rezedi.call", "Field Import Boundary 2 = plane.txt 3\n");
    dir.write("plane.txt", fieldFile({{1e9, planePoints(1.0)}}));
    CallKeyHandlers handlers;
    handlers.on("Field Import", [](CallLine& line) {
        femRezedi& m = line.model();
        m.fieldImportOn = true;
        m.fieldImportBoundaries.insert(1);
        m.fieldImportFiles[1] = "plane.txt";
        m.fieldImportOrientation[1] = 2;
    });
    auto m = std::make_unique<femRezedi>(-1);
    readCallFile(*m, handlers);
    resetModelSwitches();
    EXPECT_FALSE(m->errorFlag);
    const FieldImportRecord& r = m->fieldImports.at(1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.orientation, 2);
    EXPECT_EQ(r.gridY, (std::vector<double>{0, 0, 1, 1}));
    EXPECT_EQ(r.frequencies, std::vector<double>{1e9});
}

} // namespace
