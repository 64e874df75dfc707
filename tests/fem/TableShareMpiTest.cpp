// The node topology built over the FEM processes, with its big tables held once in the share's
// segment, against the same tables built by each process alone: every table equal to the bit
// (the element neighbour rows in their stored order, which the particle sums follow), on
// hexahedra, tetrahedra and wedges, and the
// mesh checks reporting the same first failures and count from their parts.
#include "fem/StepperSupport.h"
#include "mesh/HexQuadrature.h"
#include "mesh/MeshChecks.h"
#include "mesh/TetQuadrature.h"
#include "mesh/WedgeQuadrature.h"
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "run/RunState.h"
#include "tests/fixtures/MeshFixtures.h"
#include "tests/harness/SwitchReset.h"
#include "tests/harness/TestSupport.h"
#include "tests/mesh/MeshReadSupport.h"
#include "tests/mesh/TableBytes.h"
#include "tests/numerics/NumericsTestSupport.h"

#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

using namespace kirvo;

namespace {

class TableShare : public test::SwitchResetTest {
protected:
    void TearDown() override {
        SwitchResetTest::TearDown();
        test::removeShareSegments();
    }
};

template <class Table> void addRaw(test::TableBytes& t, const std::string& name, const Table& a) {
    std::vector<char> bytes(a.size() * sizeof(*a.data()));
    if (!bytes.empty()) {
        std::memcpy(bytes.data(), a.data(), bytes.size());
    }
    t.add(name, bytes);
}

test::TableBytes tablesOf(const femRezedi& m) {
    test::TableBytes t;
    addRaw(t, "determinants", m.hexTable->determinants);
    addRaw(t, "derivativeProducts", m.hexTable->derivativeProducts);
    addRaw(t, "shapeIntegrals", m.hexTable->shapeIntegrals);
    addRaw(t, "laplaceSums", m.hexTable->laplaceSums);
    addRaw(t, "sixVolumes", m.tetTable->sixVolumes);
    addRaw(t, "gradients", m.tetTable->gradients);
    addRaw(t, "wedge determinants", m.wedgeTable->determinants);
    addRaw(t, "wedge derivativeProducts", m.wedgeTable->derivativeProducts);
    addRaw(t, "wedge shapeIntegrals", m.wedgeTable->shapeIntegrals);
    addRaw(t, "wedge shapeValues", m.wedgeTable->shapeValues);
    t.add("elementVolumes", m.elementVolumes);
    t.add("nodeVolumes", m.nodeVolumes);
    t.add("nodeSpacing", m.nodeSpacing);
    t.add("elementNeighbours", m.elementNeighbours);
    t.add("maxElementNeighbours", std::vector<int>{m.maxElementNeighbours});
    for (std::size_t e = 0; e < m.elementFaceNeighbours.size(); ++e) {
        t.add("elementFaceNeighbours " + std::to_string(e), m.elementFaceNeighbours[e]);
    }
    t.add("nodeNeighbours", m.nodeNeighbours);
    return t;
}

// Nodes moved off the grid (by less than a quarter cell), so that no two elements have the
// same tables.
test::MeshFiles moved(test::MeshFiles mesh, double cell) {
    for (std::size_t i = 0; i < mesh.nodes.size(); ++i) {
        auto& x = mesh.nodes[i];
        const double s = static_cast<double>(i);
        x[0] += 0.2 * cell * std::sin(1.3 * s);
        x[1] += 0.2 * cell * std::sin(2.1 * s + 0.5);
        x[2] += 0.2 * cell * std::cos(0.7 * s);
    }
    return mesh;
}

// The mesh read in the working directory, its topology built by this process alone or over
// the FEM processes with the share's segment.
std::unique_ptr<femRezedi> built(bool split) {
    auto m = test::readMesh(false);
    if (split) {
        m->share.hostComm = femComm;
        m->share.hostSize = femProcessCount;
        detail::openTableShare(*m);
    }
    m->NodeNeighbors();
    return m;
}

void writeOnRoot(const test::MeshFiles& files) {
    if (worldRank == rootRank) {
        files.write(".");
        test::writeText("rezedi.call", "");
    }
    MPI_Barrier(MPI_COMM_WORLD);
}

TEST_F(TableShare, SplitTablesEqualTheTablesOfOneProcess) {
    picOn = true;
    test::SlabSpec s;
    s.nx = 8;
    s.ny = 8;
    s.nz = 8;
    const double cell = 0.06;
    enum class Kind { hexahedra, tetrahedra, wedges };
    for (Kind kind : {Kind::hexahedra, Kind::tetrahedra, Kind::wedges}) {
        const char* name = kind == Kind::hexahedra    ? "hexahedra"
                           : kind == Kind::tetrahedra ? "tetrahedra"
                                                      : "wedges";
        SCOPED_TRACE(name);
        test::ScopedWorkDir dir(true);
        test::ScopedLogCapture log;
        writeOnRoot(moved(kind == Kind::hexahedra    ? test::hexSlab(s)
                          : kind == Kind::tetrahedra ? test::tetSlab(s)
                                                     : test::wedgeSlab(s),
                          cell));
        const auto alone = built(false);
        const auto split = built(true);
        ASSERT_FALSE(split->errorFlag);
        if (worldSize > 1) {
            // The tables are the host's, not this process's.
            std::size_t own = 0;
            std::size_t host = 0;
            if (kind == Kind::hexahedra) {
                own = split->hexTable->PrivateBytes();
                host = split->hexTable->SharedBytes();
            } else if (kind == Kind::tetrahedra) {
                own = split->tetTable->PrivateBytes();
                host = split->tetTable->SharedBytes();
            } else {
                own = split->wedgeTable->PrivateBytes();
                host = split->wedgeTable->SharedBytes();
            }
            EXPECT_EQ(own, 0u);
            EXPECT_GT(host, 0u);
            EXPECT_TRUE(split->elementNeighbours.members.shared());
            EXPECT_TRUE(split->elementFaceNeighbours.records.shared());
        }
        EXPECT_GT(split->maxElementNeighbours, 1);
        EXPECT_FALSE(split->elementFaceNeighbours[0].empty());
        // Each row in the order the particle sums have always followed: that of a hash set of
        // the row reserved for its members and filled in ascending order.
        for (std::size_t e = 0; e < alone->elements.size(); ++e) {
            const auto row = alone->elementNeighbours[e];
            std::vector<int> members(row.begin(), row.end());
            std::sort(members.begin(), members.end());
            std::unordered_set<int> set;
            set.reserve(members.size());
            set.insert(members.begin(), members.end());
            ASSERT_TRUE(row == std::vector<int>(set.begin(), set.end())) << "element " << e;
        }
        const test::TableBytes expected = tablesOf(*alone);
        const test::TableBytes found = tablesOf(*split);
        for (const auto& [name, bytes] : found.bytes()) {
            EXPECT_TRUE(bytes == expected.bytes().at(name))
                << name << " differs on rank " << worldRank;
        }
        EXPECT_TRUE(CheckVolumeElements(*split));
        MPI_Barrier(MPI_COMM_WORLD);
    }
}

// Inverted hexahedra in every process's part, more than the report names: the split check
// writes the serial check's lines and fails on every process.
TEST_F(TableShare, SplitCheckReportsTheFirstFailuresOfTheMesh) {
    test::SlabSpec s;
    s.nx = 6;
    s.ny = 3;
    s.nz = 2;
    test::MeshFiles mesh = test::hexSlab(s);
    for (std::size_t e = 0; e < mesh.elements.size(); e += 3) {
        auto& n = mesh.elements[e].nodes;
        for (std::size_t k = 0; k < 4; ++k) {
            std::swap(n[k], n[k + 4]);
        }
    }
    test::ScopedWorkDir dir(true);
    writeOnRoot(mesh);
    std::string expected;
    {
        test::ScopedLogCapture log;
        auto alone = built(false);
        log.clear();
        EXPECT_FALSE(CheckVolumeElements(*alone));
        EXPECT_TRUE(alone->errorFlag);
        expected = log.text();
    }
    EXPECT_NE(expected.find("2 more elements fail the same way"), std::string::npos) << expected;
    test::ScopedLogCapture log;
    auto split = built(true);
    log.clear();
    EXPECT_FALSE(CheckVolumeElements(*split));
    EXPECT_TRUE(split->errorFlag);
    EXPECT_EQ(log.text(), expected);
    MPI_Barrier(MPI_COMM_WORLD);
}

} // namespace
