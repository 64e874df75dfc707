// spaceREZEDI_results.dat from a model filled in memory: columns per species and switch, the
// header once with the first ElmerPost call, block numbers of the femREZEDI block, the node
// tables skipping nodes outside the elements.
#include "tests/output/OutputFixture.h"

#include "model/ModelState.h"
#include "output/OutputState.h"
#include "output/SpaceResults.h"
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

std::vector<double> numbers(const std::string& line) {
    std::istringstream in(line);
    std::vector<double> v;
    double x;
    while (in >> x) {
        v.push_back(x);
    }
    return v;
}

class SpaceResultsTest : public OutputTest {
protected:
    void SetUp() override {
        OutputTest::SetUp();
        const MeshFiles mesh = twoTetMesh();
        mesh.write(dir_->path());
        model_ = modelOf(mesh);
        stepper_ = std::make_unique<AnalyticStepper>(*model_);
        stepper_->globalModel = model_.get();
        stepper_->time = 2.5e-3;
        const std::size_t n = model_->nodes.size();
        model_->wakeDensities.assign(2, std::vector<double>(n, 0.0));
        for (std::size_t i = 0; i < n; ++i) {
            model_->wakeDensities[0][i] = 0.5 + static_cast<double>(i);
            model_->wakeDensities[1][i] = 0.25 * static_cast<double>(i);
        }
        model_->barometricHistory[0].assign(n, 0.0);
        model_->nonlinearHistory[0].assign(n, -9.0);
        for (std::size_t i = 0; i < n; ++i) {
            model_->barometricHistory[0][i] = -1e-3 * static_cast<double>(i);
        }
        spaceRezediResultsStream.open("spaceREZEDI_results.dat", std::ios::trunc);
    }
    void TearDown() override {
        spaceRezediResultsStream.close();
        OutputTest::TearDown();
    }
    std::unique_ptr<femRezedi> model_;
    std::unique_ptr<AnalyticStepper> stepper_;
};

TEST_F(SpaceResultsTest, TwoSpeciesAndBarometricInBothForms) {
    model_->picBarometric = true;
    elmerOut = true;
    femOutputCount = 1;
    writeElmerSpaceRezedi(*stepper_, 40);
    femOutputCount = 2;
    writeElmerSpaceRezedi(*stepper_, 40);
    elmerOut = false;
    writeElmerSpaceRezedi(*stepper_, 40);
    spaceRezediResultsStream.close();
    const int n = static_cast<int>(model_->nodes.size());
    if (!root()) {
        EXPECT_EQ(file("spaceREZEDI_results.dat"), "");
        return;
    }
    const auto l = lines(file("spaceREZEDI_results.dat"));
    ASSERT_FALSE(l.empty());
    const std::string sc1 = "scalar: SC1    ";
    const std::string sc2 = "scalar: SC2    ";
    EXPECT_EQ(l[0].substr(0, 3), "   ");
    const auto counts = numbers(l[0].substr(0, l[0].find("scalar")));
    ASSERT_EQ(counts.size(), 4u);
    EXPECT_EQ(counts[0], n);
    EXPECT_EQ(counts[2], 3);
    EXPECT_EQ(counts[3], 40);
    EXPECT_EQ(l[0].substr(l[0].find("scalar")), sc1 + sc2 + "scalar: Barometric");
    // One header only, then the two time blocks numbered as the femREZEDI blocks.
    std::vector<std::size_t> times;
    for (std::size_t k = 0; k < l.size(); ++k) {
        if (l[k].rfind("#time", 0) == 0) {
            times.push_back(k);
        }
    }
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(l[times[0]], "#time      1     1  2.500000000e-03");
    EXPECT_EQ(l[times[1]], "#time      2     2  2.500000000e-03");
    EXPECT_EQ(std::count(l.begin(), l.end(), std::string("#group all")), 1);
    const auto node3 = numbers(l[times[0] + 4]);
    ASSERT_EQ(node3.size(), 3u);
    EXPECT_DOUBLE_EQ(node3[0], 3.5);
    EXPECT_DOUBLE_EQ(node3[1], 0.75);
    EXPECT_DOUBLE_EQ(node3[2], -3e-3);
    // The node table: labels, rows of the volume nodes only.
    const auto head = std::find_if(l.begin(), l.end(),
                                   [](const std::string& s) { return s.rfind("Node ", 0) == 0; });
    ASSERT_NE(head, l.end());
    EXPECT_EQ(head->substr(55), pad("SpaceRezedi1", 15) + pad("SpaceRezedi2", 15) +
                                   pad("Barometric", 15));
    int rows = 0;
    for (auto it = head + 1; it != l.end() && numbers(*it).size() == 7; ++it) {
        ++rows;
    }
    EXPECT_EQ(rows, static_cast<int>(model_->volumeNodes.size()));
    EXPECT_EQ(femOutputCount, 2);
}

TEST_F(SpaceResultsTest, NoSpeciesWithNonlinearGivesOneColumn) {
    model_->wakeDensities.clear();
    model_->picNonlinear = true;
    elmerOut = true;
    writeElmerSpaceRezedi(*stepper_, 7);
    spaceRezediResultsStream.close();
    if (!root()) {
        return;
    }
    const auto l = lines(file("spaceREZEDI_results.dat"));
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(numbers(l[0].substr(0, l[0].find("scalar")))[2], 1);
    EXPECT_EQ(l[0].substr(l[0].find("scalar")), "scalar: Nonlinear");
    const auto t = std::find_if(l.begin(), l.end(),
                                [](const std::string& s) { return s.rfind("#time", 0) == 0; });
    ASSERT_NE(t, l.end());
    EXPECT_EQ(numbers(*(t + 1)), std::vector<double>{-9.0});
}

} // namespace
} // namespace kirvo::test
