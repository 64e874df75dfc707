#include "numerics/FemExchange.h"
#include "run/FatalRunError.h"
#include "run/RunState.h"
#include "tests/harness/TestSupport.h"
#include "tests/numerics/NumericsTestSupport.h"

#include <gtest/gtest.h>
#include <mpi.h>

#include <stdexcept>
#include <string>

using namespace kirvo;

namespace {

class FemExchangeTest : public ::testing::Test {
protected:
    static constexpr int nodes = 5;
    void SetUp() override {
        test::ScopedLogCapture cap;
        exchange.Create(nodes);
        MPI_Barrier(MPI_COMM_WORLD);
        exchange.Attach();
        MPI_Barrier(MPI_COMM_WORLD);
        log = cap.text();
    }
    void TearDown() override {
        MPI_Barrier(MPI_COMM_WORLD);
        femExchangeVectors = {};
        exchange = FemExchange();
        test::removeShareSegments();
    }
    // Local node i of this process is global node (i + rank) mod 5.
    std::unordered_map<int, int> nodeMap() const {
        std::unordered_map<int, int> m;
        for (int i = 0; i < nodes; ++i) {
            m[i] = (i + worldRank) % nodes;
        }
        return m;
    }
    FemExchange exchange;
    std::string log;
};

TEST_F(FemExchangeTest, PushesOfEveryProcessAddUp) {
    if (worldRank == 0) {
        EXPECT_NE(log.find("Approximate shared memory size (FEM): 2.4e-06 GB\n"), std::string::npos)
            << log;
    }
    FemExchangeArrays local;
    for (std::size_t k = 0; k < 5; ++k) {
        local[k].assign(nodes, static_cast<double>(k + 1));
    }
    exchange.Push(nodeMap(), local, 0);
    exchange.Push(nodeMap(), local, -1);
    MPI_Barrier(MPI_COMM_WORLD);
    FemExchangeArrays global;
    for (auto& a : global) {
        a.assign(nodes, -1.0);
    }
    exchange.Pull(global, 0);
    EXPECT_EQ(global[0], std::vector<double>(nodes, 2.0 * worldSize)); // kind 0 pushed twice
    EXPECT_EQ(global[3], std::vector<double>(nodes, -1.0));            // not pulled
    exchange.Pull(global, -1);
    for (std::size_t k = 1; k < 5; ++k) {
        EXPECT_EQ(global[k], std::vector<double>(nodes, (k + 1.0) * worldSize)) << k;
    }
}

TEST_F(FemExchangeTest, UnmappedNodesGoToNodeZeroAndOutOfRangeThrows) {
    FemExchangeArrays local;
    for (auto& a : local) {
        a.assign(2, 1.0);
    }
    exchange.Push({}, local, 4); // both local nodes are missing from the map
    MPI_Barrier(MPI_COMM_WORLD);
    FemExchangeArrays global;
    for (auto& a : global) {
        a.assign(nodes, 0.0);
    }
    exchange.Pull(global, 4);
    EXPECT_EQ(global[4][0], 2.0 * worldSize);
    EXPECT_EQ(global[4][1], 0.0);
    MPI_Barrier(MPI_COMM_WORLD);
    EXPECT_THROW(exchange.Push({{0, nodes}}, local, 1), std::out_of_range);
    EXPECT_THROW(exchange.Push({}, local, 5), FatalRunError);
}

TEST(FemExchangeReset, ClearsTheMark) {
    bool finished = true;
    femExchangeReset(finished);
    EXPECT_FALSE(finished);
    femExchangeReset(finished);
    EXPECT_FALSE(finished);
}

} // namespace
