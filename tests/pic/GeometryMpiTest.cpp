// The particle model's set-up on a unit cube of hexahedra, tetrahedra and wedges: scale
// factors, boundary faces, face tables, the background grid and point location, at 1 and 3
// processes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <random>
#include <set>

#include "tests/pic/PicFixture.h"

namespace kirvo {
namespace {

using test::PicRun;

// Every rank holds the same value.
template <class T> void expectSameOnEveryRank(T value, const char* what) {
    T root = value;
    MPI_Bcast(&root, sizeof(T), MPI_BYTE, 0, MPI_COMM_WORLD);
    EXPECT_EQ(root, value) << what;
}

std::uint64_t mix(std::uint64_t h, std::int64_t v) {
    return (h ^ static_cast<std::uint64_t>(v)) * 1099511628211ull;
}

class PicGeometry : public ::testing::TestWithParam<int> {};

TEST_P(PicGeometry, TablesAgreeWithTheMeshAndAcrossProcesses) {
    const double density = 1e6;
    PicRun run(test::cubeMesh(GetParam()), "PIC_Body 1 = Reflect 1 0\n",
               test::environmentsFile("10 10 10", 20000, {density}));
    femPIC& pic = *run.pic;
    ASSERT_TRUE(picVolumeCheckOk);
    pic.Initialize();
    femRezedi& m = run.model();
    const std::size_t E = m.elements.size();

    // Boundary faces and the environment volume.
    EXPECT_NEAR(pic.boundaryArea, 6.0, 1e-12);
    ASSERT_EQ(pic.environmentVolumes.size(), 1u);
    // The stored element volumes; those of wedges come from a quadrature table good to ~1e-9.
    double meshVolume = 0.0;
    for (std::size_t e = 0; e < m.elements.size(); ++e) {
        meshVolume += m.GetVolume(static_cast<int>(e));
    }
    EXPECT_NEAR(meshVolume, 1.0, GetParam() == 2 ? 1e-8 : 1e-12);
    EXPECT_NEAR(pic.environmentVolumes[0], meshVolume, 1e-12);
    // Scale factors: the share is N, share x weight the real particles n V.
    EXPECT_NEAR(pic.environmentShare[0], pic.particleCount, 1e-12 * pic.particleCount);
    EXPECT_NEAR(pic.environmentShare[0] * pic.environmentWeight[0], density * meshVolume,
                1e-12 * density);
    EXPECT_EQ(pic.sourceParticlesPerElement[0] % 2, 0);

    // Face neighbours are symmetric, and the topological and geometric outer faces agree.
    std::set<std::pair<int, int>> open4;
    std::set<std::pair<int, int>> open2;
    for (std::size_t i = 0; i < E; ++i) {
        for (std::size_t f = 0; f < picFaceNeighbours[i].size(); ++f) {
            ASSERT_EQ(picFaceNeighbours[i][f].size(), 1u);
            const int j = picFaceNeighbours[i][f][0];
            if (j == -1) {
                open4.insert({static_cast<int>(i), static_cast<int>(f)});
                continue;
            }
            int back = 0;
            for (const auto& g : picFaceNeighbours[static_cast<std::size_t>(j)]) {
                back += g[0] == static_cast<int>(i) ? 1 : 0;
            }
            EXPECT_EQ(back, 1) << i << " " << f;
        }
        for (int f : pic.elementBoundaryFaces[i]) {
            open2.insert({static_cast<int>(i), f});
        }
    }
    EXPECT_EQ(open2, open4);
    EXPECT_FALSE(open4.empty());
    EXPECT_GT(pic.edgeElementCount, 0u);

    // Phase 1 and 2 tables equal what one process computes alone.
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < E; ++i) {
        const auto& el = m.elements[i];
        EXPECT_EQ(elementFaceLists[i], femPIC::ElementFaceNodes({el.begin(), el.end() - 1}));
        for (const auto& f : elementFaceLists[i]) {
            for (int n : f) {
                h = mix(h, n);
            }
        }
        for (int f : pic.elementBoundaryFaces[i]) {
            h = mix(h, f);
        }
        for (const auto& f : picFaceNeighbours[i]) {
            h = mix(h, f[0]);
        }
    }
    for (const auto& list : pic.nodeElementFaces) {
        for (int v : list) {
            h = mix(h, v);
        }
    }
    for (const auto& row : pic.boundaryElements) {
        for (int v : row) {
            h = mix(h, v);
        }
    }
    expectSameOnEveryRank(h, "face tables");

    // Cell table: an entry is an element holding the cell centre; -1 only where none does.
    const auto& map = *pic.store.kelemMap;
    ASSERT_EQ(map.size(), 1000u);
    for (int iz = 0; iz < 10; ++iz) {
        for (int iy = 0; iy < 10; ++iy) {
            for (int ix = 0; ix < 10; ++ix) {
                const femPIC::Vec3 c{gridBoxMin[0] + (ix + 0.5) * pic.cellSize[0],
                                     gridBoxMin[1] + (iy + 0.5) * pic.cellSize[1],
                                     gridBoxMin[2] + (iz + 0.5) * pic.cellSize[2]};
                const int e = map[static_cast<std::size_t>((iz * 10 + iy) * 10 + ix)];
                if (e == -1) {
                    EXPECT_EQ(find_element(elementTree.get(), c[0], c[1], c[2]), -1);
                } else {
                    EXPECT_TRUE(BaseTree::in_element(elementTree.get(), c[0], c[1], c[2], e));
                }
                EXPECT_EQ(pic.GridCellIndex(c), static_cast<std::uint64_t>((iz * 10 + iy) * 10 + ix));
            }
        }
    }
    // The box: 5 % below, 5.25 % above.
    EXPECT_NEAR(gridBoxMin[0], -0.05, 1e-15);
    EXPECT_NEAR(gridBoxMax[2], 1.0525, 1e-15);
    EXPECT_EQ(pic.GridCellIndex({gridBoxMin[0], 0.5, 0.5}), ~std::uint64_t{0});

    // Location: grid on and off agree with the tree search.
    std::mt19937_64 g(7);
    std::uniform_real_distribution<double> u(-0.05, 1.05);
    int mismatches = 0;
    int inside = 0;
    for (int k = 0; k < 10000; ++k) {
        const femPIC::Vec3 p{u(g), u(g), u(g)};
        const int tree = find_element(elementTree.get(), p[0], p[1], p[2]);
        inside += tree != -1 ? 1 : 0;
        mismatches += pic.LocateElement(p) != tree ? 1 : 0;
        pic.gridOff = true;
        mismatches += pic.LocateElement(p) != tree ? 1 : 0;
        pic.gridOff = false;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(inside, 5000);
    if (GetParam() == 0) {
        test::ScopedLogCapture log;
        EXPECT_EQ(pic.TestGridAccuracy(), 100.0);
        if (worldRank == 0) {
            EXPECT_NE(log.text().find("Final Tolerance Check (Target is 100%): 100.00%"),
                      std::string::npos);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Elements, PicGeometry, ::testing::Values(0, 1, 2),
                         [](const auto& info) {
                             return std::string(info.param == 0   ? "Hexahedra"
                                                : info.param == 1 ? "Tetrahedra"
                                                                  : "Wedges");
                         });

// A boundary face between an open and a closed volume belongs to the open side.
TEST(PicBoundaryFaces, InterfaceFaceBelongsToTheOpenSide) {
    PicRun run(test::cubeMesh(0, 1.0, {1, 1, 2, 2}),
               "PIC_Body 1 = Reflect 1 0\nPIC_Body 2 = Reflect -5 0\n",
               test::environmentsFile("-1 10 10", 20000, {1e6}), 2);
    femPIC& pic = *run.pic;
    ASSERT_TRUE(picVolumeCheckOk);
    pic.Initialize();
    femRezedi& m = run.model();
    // Only body 1 (the lower half) holds the environment.
    EXPECT_NEAR(pic.environmentVolumes[0], 0.5, 1e-12);
    // The top face of every lower hexahedron on the interface z = 0.5.
    int checked = 0;
    for (std::size_t e = 0; e < m.elements.size(); ++e) {
        const auto& el = m.elements[e];
        if (el.back() != 0) {
            continue;
        }
        const auto faces = femPIC::ElementFaceNodes({el.begin(), el.end() - 1});
        for (const auto& f : faces) {
            bool onInterface = true;
            for (int n : f) {
                onInterface = onInterface && std::abs(m.nodes[static_cast<std::size_t>(n)][2] - 0.5) < 1e-12;
            }
            if (!onInterface) {
                continue;
            }
            EXPECT_EQ(pic.FindFaceElement(f[0], f[1], f[2]), static_cast<int>(e));
            EXPECT_EQ(pic.FindFaceElement(f[2], f[1], f[0]), static_cast<int>(e));
            ++checked;
        }
    }
    EXPECT_EQ(checked, 16);
    // Only the faces of the open half are owned: its bottom plate (1) and half the sides (0.5 x 4).
    EXPECT_NEAR(pic.boundaryArea, 3.0, 1e-12);
}

} // namespace
} // namespace kirvo
