// The collective operations of the sources give the same result whatever the number of FEM
// processes: each is compared with the same work done by this process alone.
#include "model/FieldImportRecord.h"
#include "tests/model/SourceFixture.h"
#include "tests/numerics/NumericsTestSupport.h"

#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>

using namespace kirvo;
using namespace kirvo::test;

namespace {

int processes() {
    int size = 1;
    MPI_Comm_size(femComm, &size);
    return size;
}
int rank() {
    int r = 0;
    MPI_Comm_rank(femComm, &r);
    return r;
}

// Runs `work` as a run of one FEM process.
template <class Work> void alone(Work work) {
    const MPI_Comm saved = femComm;
    femComm = MPI_COMM_SELF;
    work();
    femComm = saved;
}

// Attaches the model's node share to the host, as the steppers do: every process of femComm,
// with a host-shared exchange vector of `length` slots.
void attachShare(femRezedi& m, int length) {
    ParallelShare& s = m.share;
    s.hostComm = femComm;
    s.hostSize = femProcessCount;
    s.rowCount = length;
    s.sharedLength = std::max(length, femProcessCount);
    s.PartitionOwners(false);
    s.sharedActive = true;
    MPI_Barrier(femComm);
    s.CreateFemMatrixShare();
    MPI_Barrier(femComm);
    s.AttachFemMatrixShare();
}

class Collective : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { resetSwitches(); }
    void TearDown() override {
        resetSwitches();
        test::removeShareSegments();
    }
    bool withShare() const { return GetParam(); }
    ScopedLogCapture log;
};

TEST_P(Collective, NodeVectorSumAddsEveryProcessShare) {
    // Seven contributions dealt out over the processes; the sum is exact in integers.
    const std::size_t length = 41;
    std::vector<double> mine(length, 0.0);
    std::vector<double> total(length, 0.0);
    for (int k = 0; k < 7; ++k) {
        for (std::size_t j = 0; j < length; ++j) {
            const double c = (k + 1.0) * (static_cast<double>(j) + 1.0);
            total[j] += c;
            if (k % processes() == rank()) {
                mine[j] += c;
            }
        }
    }
    auto m = quietModel();
    if (withShare()) {
        attachShare(*m, static_cast<int>(length));
    }
    m->NodeVectorSum(mine);
    EXPECT_EQ(mine, total);
    m.reset();
}

TEST_P(Collective, WakeReduceGivesEveryProcessTheWholeTable) {
    TableSurface surface;
    surface.species = {plasmaSpecies(1e12, 2.0, 1), plasmaSpecies(5e11, 4.0, 2),
                       plasmaSpecies(1e12, 8.0, 1)};
    surface.wake = [](const std::array<double, 3>& p, int env) {
        return 0.5 + 0.5 * std::sin(3.0 * p[0] + env) * std::cos(p[1]);
    };
    auto build = [&surface]() {
        auto m = quietModel();
        for (int j = 0; j < 123; ++j) {
            m->nodes.push_back({0.05 * j, 0.3 * (j % 7), 0.0});
        }
        m->surfaceLink = &surface;
        m->picBarometric = true;
        return m;
    };
    auto m = build();
    m->WakeReduce();
    auto reference = build();
    alone([&] { reference->WakeReduce(); });
    EXPECT_EQ(m->wakeDensities, reference->wakeDensities);
}

// Node-based sources on a slab of tetrahedra: each process assembles the rows it owns (node
// number mod process count) and the increments meet in the cross-process sum.
TEST_P(Collective, NodeBasedAccumulationIsIndependentOfTheProcessCount) {
    auto build = []() {
        auto m = quietModel();
        m->materials = {{1e-11, 1e-3, 0, 0, 0, 1}};
        m->volumeDefinitions = {{3, 1}};
        m->nodeBased = true;
        addSource(*m, {{"NodeBased", 12.0}}, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8});
        addSource(*m, {{"NodeBased", -3.0}}, {}, {4, 13, 22, 26});
        addNoSource(*m);
        tetSlabMesh(*m, 2, 2, 2);
        m->timeStep = 1e-9;
        return m;
    };
    auto assembleRows = [](femRezedi& m, double t, int count, int own) {
        for (int e = 0; e < static_cast<int>(m.elements.size()); ++e) {
            const auto& list = m.elements[static_cast<std::size_t>(e)];
            for (std::size_t i = 0; i + 1 < list.size(); ++i) {
                if (list[i] % count != own) {
                    continue;
                }
                for (std::size_t j = 0; j + 1 < list.size(); ++j) {
                    m.VolumeSource(list[j], e, t);
                }
            }
        }
    };
    lorenzGauge = true;
    auto m = build();
    if (withShare()) {
        attachShare(*m, static_cast<int>(m->nodes.size()));
    }
    auto reference = build();
    for (int step = 1; step <= 3; ++step) {
        const double t = step * 1e-9;
        assembleRows(*m, t, processes(), rank());
        m->AccumulateVolumeRezedi(t);
        alone([&] {
            assembleRows(*reference, t, 1, 0);
            reference->AccumulateVolumeRezedi(t);
        });
    }
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& got = m->nodeBasedRezedi[i];
        const auto& want = reference->nodeBasedRezedi[i];
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t n = 0; n < got.size(); ++n) {
            EXPECT_NEAR(got[n], want[n], 1e-13 * std::abs(want[n]))
                << "entry " << i << " node " << n;
        }
    }
    EXPECT_NE(reference->nodeBasedRezedi[0][0], 0.0);
    m.reset();
}

TEST_P(Collective, GridMappingIsIndependentOfTheProcessCount) {
    FieldImportRecord record;
    for (int k = 0; k < 25; ++k) {
        record.gridX.push_back(0.0);
        record.gridY.push_back(0.25 * (k % 5));
        record.gridZ.push_back(0.25 * (k / 5));
    }
    std::vector<std::vector<double>> nodes;
    for (int n = 0; n < 60; ++n) {
        nodes.push_back({0.1 * n, -0.1 + 0.021 * n, 1.05 - 0.017 * n});
    }
    record.nodes = &nodes;
    FieldImportRecord reference = record;
    for (int n = 0; n < 60; ++n) {
        record.nodeOwner[n] = n % processes();
    }
    record.MapImportGrid();
    alone([&] { reference.MapImportGrid(); });
    EXPECT_EQ(record.nodeGridIndex, reference.nodeGridIndex);
    EXPECT_NE(std::count(reference.nodeGridIndex.begin(), reference.nodeGridIndex.end(), -1), 0);
    EXPECT_NE(std::count(reference.nodeGridIndex.begin(), reference.nodeGridIndex.end(), -1), 60);
}

// The node sums go through the share's slots when it is attached to the host, else through
// point-to-point messages; both must give the same result.
INSTANTIATE_TEST_SUITE_P(NodeShare, Collective, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "attached" : "detached";
                         });

} // namespace
