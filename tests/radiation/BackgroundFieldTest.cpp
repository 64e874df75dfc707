// The node field of the field solver as the transport's electric field, and its set-up.
#include <gtest/gtest.h>

#include "numerics/TreeState.h"
#include "radiation/BackgroundField.h"
#include "radiation/RadiationState.h"
#include "run/RunState.h"
#include "tests/fixtures/MeshFixtures.h"
#include "tests/harness/TestSupport.h"

namespace kirvo::test {
namespace {

class BackgroundField : public ::testing::Test {
protected:
    void SetUp() override {
        resetRadiationState();
        resetRunSwitches();
        SlabSpec s;
        s.nx = s.ny = s.nz = 2;
        const MeshFiles m = tetSlab(s);
        for (const auto& p : m.nodes) {
            transportNodes.push_back({p[0], p[1], p[2]});
        }
        for (const auto& e : m.elements) {
            auto entry = e.nodes;
            entry.push_back(e.body - 1);
            transportElements.push_back(entry);
        }
        dir_.write("rezedi.call", "");
        for (auto& f : nodeFieldForTransport) {
            f.assign(m.nodes.size(), 0.0);
        }
        nodeFieldForTransport[0].assign(m.nodes.size(), 100.0);
    }
    void TearDown() override {
        transportNodes.clear();
        transportElements.clear();
        for (auto& f : nodeFieldForTransport) {
            f.clear();
        }
        resetRunSwitches();
        resetRadiationState();
    }
    ScopedWorkDir dir_;
    ScopedLogCapture log_;
};

TEST_F(BackgroundField, NodeFieldInsideTheMeshAndZeroOutside) {
    const Extract record(ExtractBuild::Particle);
    const TALBackgroundField field(record);
    EXPECT_TRUE(field.DoesFieldChangeEnergy());
    struct Case {
        std::array<double, 4> point; // mm
        double ex;
    };
    for (const auto& c : std::vector<Case>{{{500, 500, 500, 0}, 1e-7},
                                           {{123, 877, 45, 0}, 1e-7},
                                           {{1000, 1000, 1000, 0}, 1e-7}, // the box includes its bounds
                                           {{0, 0, 0, 0}, 1e-7},
                                           {{1000.001, 500, 500, 0}, 0.0},
                                           {{-1, 500, 500, 0}, 0.0}}) {
        std::array<double, 6> f{};
        f.fill(9.0);
        field.GetFieldValue(c.point, f);
        EXPECT_NEAR(f[3], c.ex, 1e-22) << c.point[0] << " " << c.point[1] << " " << c.point[2];
        EXPECT_EQ(f[0], 0.0);
        EXPECT_EQ(f[1], 0.0);
        EXPECT_EQ(f[2], 0.0);
        EXPECT_EQ(f[4], 0.0);
        EXPECT_EQ(f[5], 0.0);
    }
}

TEST_F(BackgroundField, SetupLogsAndTakesTheAccuracySettings) {
    const Extract record(ExtractBuild::Particle);
    std::ostringstream log;
    backgroundFieldOn = false;
    EXPECT_EQ(SetupBackgroundField(record, log).field, nullptr);
    EXPECT_EQ(log.str(), "********Background field info**************\n"
                         "********Background field is OFF**************\n");
    struct Case {
        double minEps, maxEps, delta;
        FieldAccuracy expected;
    };
    const FieldAccuracy d{};
    for (const auto& c : std::vector<Case>{
             {-1, -1, -1, {d.epsilonMin, d.epsilonMax, d.deltaOneStep, 0.01}},
             {1e-6, 1e-4, 0.001, {1e-6, 1e-4, 0.001, 1e-6}},
             {1e-4, 1e-5, -1, {1e-4, d.epsilonMax, d.deltaOneStep, 1e-4}}, // max below min: kept
         }) {
        log.str("");
        backgroundFieldOn = true;
        kminEps = c.minEps;
        kmaxEps = c.maxEps;
        kDeltaOneStep = c.delta;
        const auto s = SetupBackgroundField(record, log);
        ASSERT_NE(s.field, nullptr);
        EXPECT_EQ(log.str(), "********Background field info**************\n"
                             "********Background field is ON**************\n");
        EXPECT_DOUBLE_EQ(s.accuracy.epsilonMin, c.expected.epsilonMin);
        EXPECT_DOUBLE_EQ(s.accuracy.epsilonMax, c.expected.epsilonMax);
        EXPECT_DOUBLE_EQ(s.accuracy.deltaOneStep, c.expected.deltaOneStep);
        EXPECT_DOUBLE_EQ(s.accuracy.minimumStep, c.expected.minimumStep);
    }
}

} // namespace
} // namespace kirvo::test
