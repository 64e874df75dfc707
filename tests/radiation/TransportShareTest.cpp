// The result share at 1 and 3 processes, in the shared-segment and the broadcast mode: the
// accessors give the mean over the processes, the cumulative charge grows by the scale of each
// block (also in rezediSum.dat), a block without a run publishes zeros and adds nothing, and
// the total flux of a node is the sum of its single entries.
#include <gtest/gtest.h>
#include <mpi.h>

#include <boost/interprocess/shared_memory_object.hpp>

#include <fstream>
#include <sstream>

#include "model/ModelState.h"
#include "radiation/G4Control.h"
#include "radiation/RadiationState.h"
#include "radiation/SurfaceFluxTarget.h"
#include "radiation/TransportControl.h"
#include "run/RunState.h"
#include "run/SharedMemoryNames.h"
#include "tests/harness/TestSupport.h"

namespace kirvo::test {
namespace {

constexpr std::size_t E = 4;
constexpr std::size_t N = 5;

class ResultShare : public ::testing::TestWithParam<bool> {
protected:
    ResultShare() : dir_(true) {}
    void SetUp() override {
        // Every rank has cleared the names left by an earlier run before the root makes the
        // segment.
        MPI_Barrier(MPI_COMM_WORLD);
        resetRadiationState();
        evaluateFlux = true;
        radiationCoupled = true;
        transportEnergyBins = {1.0, 2.0};
        fill(0.0, 0.0);
    }
    void TearDown() override {
        control_.reset();
        MPI_Barrier(MPI_COMM_WORLD);
        if (worldRank == rootRank) {
            boost::interprocess::shared_memory_object::remove(sharedMemoryNames().g4Mem().c_str());
        }
        MPI_Barrier(MPI_COMM_WORLD);
        evaluateFlux = false;
        radiationCoupled = false;
        transportEnergyBins.clear();
        resetRadiationState();
    }
    // This process's run results: charge c, run charge s, and node values that differ by
    // rank, table, bin and node.
    void fill(double c, double s) {
        runElementRezedi.assign(E, c);
        runElementDose.assign(E, 2.0 * c);
        runRezediForSum.assign(E, s);
        runNodeIonisingDose.assign(N, c);
        runNodeNonIonisingDose.assign(N, 0.0);
        runNodeLET.assign(N, 3.0 * c);
        runNodeFlux.assign(3, std::vector<std::vector<double>>(3, std::vector<double>(N, 0.0)));
        for (std::size_t t = 0; t < 3; ++t) {
            for (std::size_t k = 0; k < 3; ++k) {
                for (std::size_t m = 0; m < N; ++m) {
                    runNodeFlux[t][k][m] = 100.0 * static_cast<double>(t) + 10.0 * static_cast<double>(k) +
                                           static_cast<double>(m) + 0.5 * worldRank;
                }
            }
        }
    }
    G4Control& start() {
        control_ = std::make_unique<G4Control>();
        control_->useBroadcast = GetParam();
        control_->transport = std::make_unique<TransportControl>();
        control_->CreateResultShare();
        control_->SizeResults();
        MPI_Barrier(MPI_COMM_WORLD);
        control_->AttachResultShare();
        MPI_Barrier(MPI_COMM_WORLD);
        return *control_;
    }
    void block(G4Control& g, bool ran) {
        g.ReadNextRunInfo(); // no master macro: an empty block
        MPI_Barrier(MPI_COMM_WORLD);
        ++transportBlockCount;
        g.PublishResults(ran, {1, 2, 3}, {1.0, 1.0, 2.0});
    }
    ScopedWorkDir dir_;
    ScopedLogCapture log_;
    std::unique_ptr<G4Control> control_;
};

TEST_P(ResultShare, AccessorsGiveTheMeanOverTheProcesses) {
    G4Control& g = start();
    // Charges 2, 4, 6, ... by rank: the mean is 2 + (W - 1).
    fill(2.0 + 2.0 * worldRank, 1.0);
    block(g, true);
    const double mean = 2.0 + (worldSize - 1);
    for (int e = 0; e < static_cast<int>(E); ++e) {
        EXPECT_NEAR(g.DepositedRezedi(e), mean, 1e-12);
        EXPECT_NEAR(g.DoseRate(e), 2.0 * mean, 1e-12);
    }
    for (int i = 0; i < static_cast<int>(N); ++i) {
        EXPECT_NEAR(g.IDose(i), mean, 1e-12);
        EXPECT_NEAR(g.LET(i), 3.0 * mean, 1e-12);
        EXPECT_EQ(g.NonIDose(i), 0.0);
    }
    const int n = static_cast<int>(N);
    const int e = static_cast<int>(E);
    EXPECT_EQ(g.DepositedRezedi(e), 0.0);
    EXPECT_EQ(g.DepositedRezedi(-1), 0.0);
    EXPECT_EQ(g.IDose(n), 0.0);
    EXPECT_EQ(g.FluxDens(3, 0, 0), 0.0);
    EXPECT_EQ(g.FluxDens(0, 3, 0), 0.0);
    EXPECT_EQ(g.FluxDens(0, 0, n), 0.0);
    const double rankMean = 0.5 * (worldSize - 1) / 2.0;
    for (int m = 0; m < n; ++m) {
        double singles = 0.0;
        for (int t = 0; t < 3; ++t) {
            for (int k = 0; k < 3; ++k) {
                const double v = g.FluxDens(t, k, m);
                EXPECT_NEAR(v, 100.0 * t + 10.0 * k + m + rankMean, 1e-10);
                singles += v;
            }
        }
        EXPECT_NEAR(g.FluxDens(m, -1, -1), singles, 1e-10);
        EXPECT_NEAR(g.FluxDens(m, 0, -1), singles, 1e-10);
    }
    EXPECT_EQ(log_.text().find("code 51"), std::string::npos);
    // The next block starts from emptied slices, so the values do not add up over blocks.
    fill(1.0, 0.0);
    block(g, true);
    EXPECT_NEAR(g.DepositedRezedi(0), 1.0, 1e-12);
}

TEST_P(ResultShare, CumulativeChargeFollowsTheBlockScalesAndSkipsBlocksWithoutARun) {
    G4Control& g = start();
    // Run charges c = 1 + r: three blocks with scales 1, 1 and 2 give 4 c; a fourth block
    // made no run and adds nothing; two more take the last scale: 8 c in all.
    const double c = 1.0 + 0.5 * (worldSize - 1);
    for (int b = 0; b < 3; ++b) {
        fill(5.0, 1.0 + worldRank);
        block(g, true);
    }
    if (GetParam()) {
        EXPECT_NEAR(runRezediForSum[0], 2.0 * c, 1e-12); // the latest block's scaled mean
    }
    fill(5.0, 1.0 + worldRank);
    block(g, false);
    EXPECT_EQ(g.DepositedRezedi(0), 0.0);
    EXPECT_NE(log_.text().find("ERROR transport block 4 made no run"), std::string::npos);
    // Blocks 5 and 6 lie past the scale list: its last scale, 2, with one warning.
    for (int b = 0; b < 2; ++b) {
        fill(5.0, 1.0 + worldRank);
        block(g, true);
    }
    const std::string text = log_.text();
    const auto warned = text.find("WARNING transport block 5 is past the last \"Timestep Controls A\" entry");
    EXPECT_NE(warned, std::string::npos);
    EXPECT_EQ(text.find("WARNING transport block", warned + 1), std::string::npos);
    if (worldRank == rootRank) {
        g.Finalize();
    }
    MPI_Barrier(MPI_COMM_WORLD);
    std::istringstream in(readFile(dir_.path() / "rezediSum.dat"));
    std::size_t lines = 0;
    double v = 0.0;
    while (in >> v) {
        EXPECT_NEAR(v, 8.0 * c, 8.0 * c * 1e-6);
        ++lines;
    }
    EXPECT_EQ(lines, E);
}

TEST(ResultShareSize, CoversEveryVectorAndTheScaleStaysInsideItsLists) {
    // 3 E + 3 N doubles per process, and 3 (B + 1) N with the flux tables.
    const std::uint64_t plain = ResultShareBytes(10, 20, 2, 3, false, false);
    EXPECT_GE(plain, 3u * (30 + 60) * 8);
    const std::uint64_t flux = ResultShareBytes(10, 20, 2, 3, true, false);
    EXPECT_GE(flux - plain, 3u * 3 * 3 * 20 * 8);
    bool clamped = false;
    EXPECT_EQ(BlockScale({1, 2, 3}, {1.0, 1.0, 2.0}, 3, clamped), 2.0);
    EXPECT_FALSE(clamped);
    EXPECT_EQ(BlockScale({1, 2, 3}, {1.0, 1.0, 2.0}, 7, clamped), 2.0);
    EXPECT_TRUE(clamped);
    EXPECT_EQ(BlockScale({1}, {0.5}, 2, clamped), 0.5);
    EXPECT_EQ(BlockScale({}, {}, 1, clamped), 1.0);
}

// Two surface elements whose fields differ by rank.
class RankSurface final : public SurfaceFluxTarget {
public:
    int ElementCount() const override { return 2; }
    Triangle3 Triangle(int) const override { return {}; }
    Vec3 Normal(int) const override { return {0, 0, 1}; }
    double Area(int) const override { return 1.0; }
    double NetImpactRezedi(int, double, double) const override { return 0.0; }
    double& Field(int i, int f) override { return fields[static_cast<std::size_t>(2 * i + f)]; }
    std::array<double, 4> fields{};
};

TEST(SurfaceFields, BecomeTheirMeanOverTheProcessesOneFieldAtATime) {
    RankSurface s;
    for (int i = 0; i < 2; ++i) {
        s.Field(i, 0) = 2.0 + 2.0 * worldRank + i; // mean 2 + (W - 1) + i
        s.Field(i, 1) = 10.0 * worldRank;
    }
    surfaceFluxTarget = &s;
    G4Control g;
    g.AverageSurfaceField(0);
    surfaceFluxTarget = nullptr;
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(s.Field(i, 0), 2.0 + (worldSize - 1) + i, 1e-12);
        EXPECT_EQ(s.Field(i, 1), 10.0 * worldRank); // the other field is left alone
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ResultShare, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Broadcast" : "Shared"; });

} // namespace
} // namespace kirvo::test
