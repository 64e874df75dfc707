// The ElmerPost header of picFLUX_results.dat on a mesh of one hexahedron, against a file
// written out by hand: count line, nodes, the element and its six faces, at any process count.
#include <gtest/gtest.h>
#include <mpi.h>

#include <fstream>
#include <iterator>
#include <string>

#include "run/RunState.h"
#include "tests/pic/PicFixture.h"

namespace kirvo {
namespace {

// A 0.5 x 1 x 2 box (unequal sides, so a swapped coordinate column shows), its bottom plate
// boundary 1, top plate 2, sides 3, in the order the golden file lists them.
test::MeshFiles oneHexahedron() {
    test::MeshFiles m;
    m.nodes = {{0, 0, 0}, {0.5, 0, 0}, {0.5, 1, 0}, {0, 1, 0},
               {0, 0, 2}, {0.5, 0, 2}, {0.5, 1, 2}, {0, 1, 2}};
    m.elements = {{1, 808, {0, 1, 2, 3, 4, 5, 6, 7}}};
    m.faces = {{1, 404, {0, 3, 2, 1}}, {2, 404, {4, 5, 6, 7}}, {3, 404, {0, 1, 5, 4}},
               {3, 404, {1, 2, 6, 5}}, {3, 404, {2, 3, 7, 6}}, {3, 404, {3, 0, 4, 7}}};
    return m;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PicFluxHeader, OneHexahedronHeaderEqualsTheGoldenFile) {
    const long long planned = plannedSubIterations;
    plannedSubIterations = 7;
    elmerOut = true;
    {
        test::PicRun run(oneHexahedron(),
                         "PIC_Body 1 = Reflect 1 1\nFieldsOff = True\nPIC_FEM_Flux = True\n",
                         test::environmentsFile("4 4 4", 1000, {1e6}));
        run.pic->Initialize();
        run.pic->Finish();
        MPI_Barrier(femComm);
        // Only the root writes: one header, no step blocks, nothing from the other processes.
        if (worldRank == 0) {
            const std::string golden =
                fileText(std::string(KIRVO_PIC_GOLDEN) + "/one_hex_flux_header.dat");
            ASSERT_FALSE(golden.empty());
            EXPECT_EQ(fileText("picFLUX_results.dat"), golden);
        }
        MPI_Barrier(femComm);
    }
    elmerOut = false;
    plannedSubIterations = planned;
}

} // namespace
} // namespace kirvo
