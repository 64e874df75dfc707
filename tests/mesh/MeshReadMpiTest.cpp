// Every process reads the mesh into its own model: the tables must agree on every process, also
// while the root keeps the copy of the first mesh that adaptive meshing needs.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "MeshReadSupport.h"
#include "model/ModelState.h"
#include "run/RunState.h"
#include "tests/harness/SwitchReset.h"
#include "tests/harness/TestSupport.h"
#include "tests/mesh/TableBytes.h"

using namespace kirvo;

namespace {

class MeshReadMpi : public test::SwitchResetTest {
protected:
    test::ScopedLogCapture log;
};

using Tables = test::TableBytes;

Tables tablesOf(const femRezedi& m) {
    Tables t;
    t.add("nodes", m.nodes);
    t.add("elements", m.elements);
    t.add("boundaryFaces", m.boundaryFaces);
    t.add("faceElement", m.faceElement);
    t.add("faceNormals", m.faceNormals);
    t.add("faceAreas", m.faceAreas);
    t.add("elementAreaX", m.elementAreaX);
    t.add("elementAreaZ", m.elementAreaZ);
    t.add("hexElements", m.hexElements);
    t.add("wedgeElements", m.wedgeElements);
    t.add("tetElements", m.tetElements);
    t.add("hexIndex", m.hexIndex);
    t.add("tetIndex", m.tetIndex);
    t.add("triFaces", m.triFaces);
    t.add("elementVolumes", m.elementVolumes);
    t.add("nodeVolumes", m.nodeVolumes);
    t.add("nodeNeighbours", m.nodeNeighbours);
    t.add("nodeNeighbourElements", m.nodeNeighbourElements);
    t.add("nodeSpacing", m.nodeSpacing);
    t.add("elementNeighbours", m.elementNeighbours);
    t.add("elementFaceNeighbours", std::vector<int>{m.maxElementNeighbours});
    for (std::size_t e = 0; e < m.elementFaceNeighbours.size(); ++e) {
        t.add("elementFaceNeighbours " + std::to_string(e), m.elementFaceNeighbours[e]);
    }
    t.add("nodeMaterialNumbers", m.nodeMaterialNumbers);
    t.add("nodeSourceNumbers", m.nodeSourceNumbers);
    t.add("nodeBoundary", m.nodeBoundary);
    t.add("nodeAreaX", m.nodeAreaX);
    t.add("nodeAreaY", m.nodeAreaY);
    t.add("volumeBoundaryElements", m.volumeBoundaryElements);
    t.add("volumeBoundaryAreaZ", m.volumeBoundaryAreaZ);
    for (std::size_t u = 0; u < m.volumeBoundaryFaces.size(); ++u) {
        t.add("volumeBoundaryFaces " + std::to_string(u), m.volumeBoundaryFaces[u]);
    }
    return t;
}

// Each table of this process against the root's.
void expectSameAsRoot(const Tables& mine) {
    for (const auto& [name, bytes] : mine.bytes()) {
        int size = static_cast<int>(bytes.size());
        int rootSize = size;
        MPI_Bcast(&rootSize, 1, MPI_INT, rootRank, MPI_COMM_WORLD);
        std::vector<char> root(bytes);
        root.resize(static_cast<std::size_t>(rootSize));
        MPI_Bcast(root.data(), rootSize, MPI_CHAR, rootRank, MPI_COMM_WORLD);
        EXPECT_TRUE(root == bytes) << name << " differs on rank " << worldRank;
    }
}

std::unique_ptr<femRezedi> fullSetUp() {
    auto m = test::readMesh(true, [](femRezedi& model) {
        model.volumeDefinitions = {{1, 1}, {2, 2}};
        model.sourceKinds.resize(2);
    });
    m->FindVolumeBoundary();
    return m;
}

void writeOnRoot(const test::MeshFiles& files) {
    if (worldRank == rootRank) {
        files.write(".");
        test::writeText("rezedi.call", "");
    }
    MPI_Barrier(MPI_COMM_WORLD);
}

} // namespace

// With adaptive meshing on, all processes of one directory read while the root writes the
// copy: every process reads the live files and builds the same tables; the next run reads
// the copy everywhere and builds them again, although the live files have changed.
TEST_F(MeshReadMpi, SameTablesOnEveryProcessWhileTheRootKeepsTheCopy) {
    picOn = true;
    test::SlabSpec s;
    s.nx = 3;
    s.ny = 2;
    s.nz = 2;
    s.layerBodies = {1, 2};
    for (bool tets : {false, true}) {
        SCOPED_TRACE(tets ? "tetrahedra" : "hexahedra");
        test::ScopedWorkDir shared(true);
        const auto files = tets ? test::tetSlab(s) : test::hexSlab(s);
        writeOnRoot(files);
        adaptMesh = true;
        auto first = fullSetUp();
        EXPECT_FALSE(first->errorFlag);
        EXPECT_FALSE(first->readOrigNodes);
        EXPECT_FALSE(first->readOrigElements);
        MPI_Barrier(MPI_COMM_WORLD);
        EXPECT_EQ(test::readFile("rezedi_orig.pts"), files.ptsText());
        EXPECT_EQ(test::readFile("rezedi_orig.elmt"), files.elmtText());
        EXPECT_FALSE(std::filesystem::exists("rezedi_orig.pts.tmp"));
        const Tables tables = tablesOf(*first);
        expectSameAsRoot(tables);

        // The live node and element files are rewritten, as adaptive meshing does.
        test::SlabSpec other = s;
        other.lz = 4;
        if (worldRank == rootRank) {
            test::writeText("rezedi.pts", test::hexSlab(other).ptsText());
            test::writeText("rezedi.elmt", "1 1 504 1 2 3 4\n");
        }
        MPI_Barrier(MPI_COMM_WORLD);
        auto second = fullSetUp();
        EXPECT_TRUE(second->readOrigNodes);
        EXPECT_TRUE(second->readOrigElements);
        EXPECT_TRUE(tablesOf(*second).bytes() == tables.bytes());
        expectSameAsRoot(tablesOf(*second));
        MPI_Barrier(MPI_COMM_WORLD);
    }
}

// Only the root keeps a copy, and only with adaptive meshing on.
TEST_F(MeshReadMpi, OnlyTheRootWritesTheCopy) {
    test::SlabSpec s;
    for (bool adapt : {false, true}) {
        SCOPED_TRACE(adapt ? "adaptive" : "not adaptive");
        test::ScopedWorkDir own(false);
        test::hexSlab(s).write(".");
        adaptMesh = adapt;
        auto m = test::readMesh(false);
        EXPECT_FALSE(m->errorFlag);
        const bool expected = adapt && worldRank == rootRank;
        EXPECT_EQ(std::filesystem::exists("rezedi_orig.pts"), expected);
        EXPECT_EQ(std::filesystem::exists("rezedi_orig.elmt"), expected);
        expectSameAsRoot(tablesOf(*m));
        MPI_Barrier(MPI_COMM_WORLD);
    }
}
