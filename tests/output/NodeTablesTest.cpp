// Flux, particle and pre-run node tables in both forms: block numbers, label widths, which
// nodes get rows, and the boundary, body and material columns.
#include "tests/output/OutputFixture.h"

#include "model/ModelState.h"
#include "output/NodeTables.h"
#include "output/OutputState.h"
#include "run/RunState.h"

#include <sstream>

namespace kirvo::test {
namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        out.push_back(line);
    }
    return out;
}

// Reading stops at the first token that is not a number, so a line such as "1 2 x 3" gives only
// {1, 2}. The size checks in the tests therefore also catch stray text in a row.
std::vector<double> numbers(const std::string& line) {
    std::istringstream in(line);
    std::vector<double> v;
    double x;
    while (in >> x) {
        v.push_back(x);
    }
    return v;
}

// The text starts with a newline, so lines() gives an empty l[0] and the banner in l[1] to l[3].
// "Current time" is then l[5], the column header l[8] and the first node row l[9]; the tests index
// from these positions.
const std::string banner = "\n******************************\n***** Simulation Update ******\n"
                           "******************************\n";

std::string columns() {
    return pad("Node", 10) + pad("x-location", 15) + pad("y-location", 15) + pad("z-location", 15);
}

class NodeTablesTest : public OutputTest {
protected:
    // The base SetUp resets the global switches and output state, so the settings below have to
    // come after it. Each source returns a value built from its own arguments, which lets a wrong
    // node, row or column show up as a wrong number.
    void SetUp() override {
        OutputTest::SetUp();
        model_ = modelOf(twoTetMesh());
        stepper_ = std::make_unique<AnalyticStepper>(*model_);
        stepper_->globalModel = model_.get();
        stepper_->time = 1.25e-3;
        // Table 1 gets two energy columns and table 0 gets one. In the density below, table 1,
        // column 1, node 3 gives 100 + 10 + 3 = 113.
        resultSources.fluxTableEntries = [](int m) { return m + 1; };
        resultSources.fluxDensity = [](femRezedi&, int m, int j, int i) {
            return 100.0 * m + 10.0 * j + i;
        };
        resultSources.picNodeRezedi = [](femRezedi&, int node) { return -1.0 * node; };
        // Only mode 1 gives a density; a -7 in a table would mean the writer asked for another
        // mode.
        resultSources.picNodeDensity = [](femRezedi&, int node, int row, int mode) {
            return mode == 1 ? 1e6 * (row + 1) + node : -7.0;
        };
        // Axis, row and node sit in separate digits: axis 2, row 0, node 1 gives 2.01.
        resultSources.picNodeMomentum = [](femRezedi&, int node, int row, int axis) {
            return axis + 0.1 * row + 0.01 * node;
        };
        resultSources.picNodeTemperature = [](femRezedi&, int, int row) { return 5.0 + row; };
    }
    std::unique_ptr<femRezedi> model_;
    // Built on *model_, so it is declared after it: members are destroyed in reverse order and the
    // stepper goes first.
    std::unique_ptr<AnalyticStepper> stepper_;
};

TEST_F(NodeTablesTest, FluxTablesInBothForms) {
    // Both count fields of the flux "#time" line show this number, and the check after the writes
    // makes sure that flux output does not advance it.
    femOutputCount = 4; // the femREZEDI block of this output step
    writeFluxTable(*stepper_, 1);
    elmerOut = true;
    writeFluxTable(*stepper_, 1);
    writeFluxTable(*stepper_, 0);
    closeStreams();
    EXPECT_EQ(femOutputCount, 4);
    // The fixture opens the flux files on every process, so away from the root they exist but must
    // stay empty.
    if (!root()) {
        EXPECT_EQ(file("fluxREZEDI1_results.dat") + file("fluxREZEDI2_results.dat"), "");
        return;
    }
    const auto l = lines(file("fluxREZEDI2_results.dat"));
    // Nine heading lines, six node rows, then the ElmerPost block of one "#time" line and six
    // nodes. That puts the "#time" line at 9 + 6 = 15.
    ASSERT_EQ(l.size(), 9u + 6u + 7u);
    EXPECT_EQ(l[5], "Current time: 1.250000000e-03");
    EXPECT_EQ(l[8], columns() + pad("EBin0", 15) + pad("EBin1", 15));
    // Every node, the one outside the elements included.
    for (int i = 0; i < 6; ++i) {
        const auto v = numbers(l[9 + static_cast<std::size_t>(i)]);
        ASSERT_EQ(v.size(), 6u);
        EXPECT_EQ(v[0], i);
        EXPECT_EQ(v[4], 100 + i);
        EXPECT_EQ(v[5], 110 + i);
    }
    EXPECT_EQ(l[15], "#time      4     4  1.250000000e-03");
    EXPECT_EQ(l[16], pad("1.000000e+02", 15) + pad("1.100000e+02", 15));
    // Table 0 was written only in ElmerPost form, so its file has no banner and begins with the
    // "#time" line. The 41 characters are that line with its newline (36) and the first five of
    // node 0's value, 0.
    EXPECT_EQ(file("fluxREZEDI1_results.dat").substr(0, 41),
              "#time      4     4  1.250000000e-03\n0.000");
    EXPECT_EQ(log_->text(), "");
}

TEST_F(NodeTablesTest, ParticleTablesInBothForms) {
    // Two by two, to match the two column groups, Density0 to Temp0 and Density1 to Temp1,
    // expected in the header.
    model_->picDensity.assign(2, std::vector<double>(2, 0.0));
    model_->picAverageSource = true;
    model_->picAverageDensity = {2, 4, 6, 8, 10, 12};
    model_->picAverageRezedi = {-2, -4, -6, -8, -10, -12};
    model_->picAverageCount = 2;
    writePicTable(*stepper_);
    elmerOut = true;
    writePicTable(*stepper_);
    writePicTable(*stepper_);
    // With this switch set, neither form may add anything: the line count and picOutputCount below
    // cover only the three earlier calls.
    minimalFileWriting = true;
    writePicTable(*stepper_);
    elmerOut = false;
    writePicTable(*stepper_);
    closeStreams();
    if (!root()) {
        EXPECT_EQ(file("picREZEDI_results.dat"), "");
        EXPECT_EQ(picOutputCount, 0);
        return;
    }
    // Only the two ElmerPost blocks count; the plain table does not advance the number.
    EXPECT_EQ(picOutputCount, 2);
    const auto l = lines(file("picREZEDI_results.dat"));
    ASSERT_EQ(l.size(), 9u + 5u + 2u * 7u);
    std::string header = columns() + pad("Rezedi", 18);
    for (int r = 0; r < 2; ++r) {
        for (const char* name : {"Density", "px", "py", "pz", "Temp"}) {
            header += pad(name + std::to_string(r), 18);
        }
    }
    EXPECT_EQ(l[8], header);
    // Five rows (node 5 is outside the elements and logged), eleven values without averages.
    const auto row1 = numbers(l[10]);
    ASSERT_EQ(row1.size(), 4u + 11u);
    EXPECT_EQ(row1[0], 1);
    EXPECT_EQ(row1[4], -1);
    EXPECT_EQ(row1[5], 1e6 + 1);
    EXPECT_DOUBLE_EQ(row1[6], 0.01);
    EXPECT_DOUBLE_EQ(row1[8], 2.01);
    EXPECT_EQ(row1[9], 5);
    EXPECT_EQ(row1[10], 2e6 + 1);
    EXPECT_EQ(row1[14], 6);
    // The first block starts after 9 + 5 = 14 lines and the second 7 lines later, at 21. Unlike
    // the flux blocks, these carry the particle counter, 1 and then 2.
    EXPECT_EQ(l[14], "#time      1     1  1.250000000e-03");
    EXPECT_EQ(l[21], "#time      2     2  1.250000000e-03");
    // ElmerPost: every node, with the averages divided by the step count.
    const auto node5 = numbers(l[20]);
    ASSERT_EQ(node5.size(), 13u);
    EXPECT_EQ(node5[0], -5);
    EXPECT_EQ(node5[11], 6);
    EXPECT_EQ(node5[12], -6);
    // The whole log is compared, so the skipped node is reported once, by the plain table, and not
    // again by the ElmerPost blocks.
    EXPECT_EQ(log_->text(),
              "Skipping output for node 5, this node was not present on the volume elements\n");
}

TEST_F(NodeTablesTest, PreResultsShowBoundaryBodyAndMaterial) {
    // Node 3 lies on no face; node 1 is on the faces of boundaries 1 and 2 (first listed: 1).
    writePreResults(*stepper_);
    // The fixture does not open this file, so away from the root it must not exist at all, unlike
    // the empty stream files of the other tests.
    if (!root()) {
        EXPECT_EQ(file("preREZEDI_results.dat"), "<missing>");
        return;
    }
    const std::string expected =
        banner + "\nCurrent time: 0.000000000000e+00\n\nQuantities on the Nodes:\n" + columns() +
        pad("Boundary", 15) + pad("Body", 15) + pad("Material", 15) + "\n" + pad("0", 10) +
        pad("0.000000e+00", 15) + pad("0.000000e+00", 15) + pad("0.000000e+00", 15) + pad("1", 15) +
        pad("1", 15) + pad("11", 15) + "\n";
    const std::string text = file("preREZEDI_results.dat");
    ASSERT_EQ(text.substr(0, expected.size()), expected);
    const auto l = lines(text);
    ASSERT_EQ(l.size(), 9u + 5u);
    // Node, boundary, body, material. Nodes 1 to 3 belong to both volumes and show the first, with
    // material 10 + 1 = 11. Node 3 has boundary -1 for no face, and node 4 is only in volume 2,
    // which gives 12.
    const std::vector<std::vector<double>> tail = {
        {1, 1, 1, 11}, {2, 1, 1, 11}, {3, -1, 1, 11}, {4, 2, 2, 12}};
    for (std::size_t k = 0; k < tail.size(); ++k) {
        const auto v = numbers(l[10 + k]);
        ASSERT_EQ(v.size(), 7u);
        EXPECT_EQ(v[0], tail[k][0]);
        EXPECT_EQ(v[4], tail[k][1]) << l[10 + k];
        EXPECT_EQ(v[5], tail[k][2]) << l[10 + k];
        EXPECT_EQ(v[6], tail[k][3]) << l[10 + k];
    }
    EXPECT_EQ(log_->text(), "");
}

TEST_F(NodeTablesTest, VolumeWithoutBodyLineShowsNoMaterial) {
    // Drops the row of volume 2 and keeps that of volume 1.
    model_->volumeDefinitions.resize(1);
    writePreResults(*stepper_);
    if (!root()) {
        return;
    }
    const auto l = lines(file("preREZEDI_results.dat"));
    ASSERT_EQ(l.size(), 14u);
    const auto v = numbers(l[13]);
    EXPECT_EQ(v[5], 2);
    EXPECT_EQ(v[6], -1);
    EXPECT_EQ(log_->text(), "preREZEDI_results.dat: volume 2 has no Body line with a material "
                            "in rezedi.call; its nodes show Material -1\n");
}

} // namespace
} // namespace kirvo::test
