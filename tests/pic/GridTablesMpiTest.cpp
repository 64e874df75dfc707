// The particle grid's tables as the host builds them once (each process its part, one copy
// read by all) against the build that gives every process its own copy: the same plane tables,
// neighbours, walk records, interior marks, cell lists and map, to the bit, and the same element
// for every point, on meshes of each element kind and several grids, at 1 and 3 processes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "numerics/SpatialTree.h"
#include "numerics/TreeState.h"
#include "pic/PicState.h"
#include "run/SharedMemoryNames.h"
#include "tests/pic/PicFixture.h"

namespace kirvo {
namespace {

using test::PicRun;
using Vec3 = femPIC::Vec3;

struct GridCase {
    int kind;  // 0 hexahedra, 1 tetrahedra, 2 wedges
    test::SlabSpec slab;
    const char* grid;
};

test::SlabSpec slab(double lx, double ly, double lz, int nx, int ny, int nz) {
    test::SlabSpec s;
    s.lx = lx;
    s.ly = ly;
    s.lz = lz;
    s.nx = nx;
    s.ny = ny;
    s.nz = nz;
    return s;
}

test::MeshFiles meshOf(const GridCase& c) {
    return c.kind == 0 ? test::hexSlab(c.slab) : c.kind == 1 ? test::tetSlab(c.slab) : test::wedgeSlab(c.slab);
}

// Every cell back to "no element", so that a build's map is its own (once every process is
// done reading the last one).
void clearMap(femPIC& pic) {
    MPI_Barrier(MPI_COMM_WORLD);
    if (worldRank == 0) {
        for (int& c : *pic.store.kelemMap) {
            c = -1;
        }
    }
    MPI_Barrier(MPI_COMM_WORLD);
}

// The map as one process fills it in element order: each cell holds the last element whose
// planes hold the cell's centre (a point on a plane is inside), -1 for none.
std::vector<int> serialMap(const femPIC& pic) {
    const auto& m = *pic.rezedi;
    const auto n = pic.gridCounts;
    std::vector<int> map(static_cast<std::size_t>(pic.cellCount), -1);
    for (std::size_t i = 0; i < m.elements.size(); ++i) {
        for (std::int64_t iz = 0; iz < n[2]; ++iz) {
            for (std::int64_t iy = 0; iy < n[1]; ++iy) {
                for (std::int64_t ix = 0; ix < n[0]; ++ix) {
                    const double x[3] = {gridBoxMin[0] + (static_cast<double>(ix) + 0.5) * pic.cellSize[0],
                                         gridBoxMin[1] + (static_cast<double>(iy) + 0.5) * pic.cellSize[1],
                                         gridBoxMin[2] + (static_cast<double>(iz) + 0.5) * pic.cellSize[2]};
                    bool inside = true;
                    for (const FacePlane& f : elementFacePlanes[i]) {
                        inside = inside && (x[0] - f[3]) * f[0] + (x[1] - f[4]) * f[1] + (x[2] - f[5]) * f[2] <= 0;
                    }
                    if (inside) {
                        map[static_cast<std::size_t>((iz * n[1] + iy) * n[0] + ix)] = static_cast<int>(i);
                    }
                }
            }
        }
    }
    return map;
}

// Objects left in the shared-memory namespace under the names of the host's blocks.
int leftBlocks() {
    int left = 0;
    const std::string prefix = sharedMemoryNames().picMem() + "_block_";
    for (const auto& f : std::filesystem::directory_iterator("/dev/shm")) {
        left += f.path().filename().string().rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return left;
}

// Points over the grid box and about the walls, each with a hint nearby: what the location
// answers from the grid, from a hint, and (resolved) outside the mesh.
struct Answers {
    std::vector<int> grid, near, resolved, outside;
    bool operator==(const Answers&) const = default;
};

Answers locate(femPIC& pic, const test::SlabSpec& s) {
    std::mt19937_64 g(29);
    std::uniform_real_distribution<double> u(-0.08, 1.08);
    std::uniform_real_distribution<double> wall(0.0, 0.004);
    std::normal_distribution<double> step(0.0, 0.05);
    std::vector<Vec3> points;
    std::vector<int> hints;
    const int elements = static_cast<int>(pic.rezedi->elements.size());
    Answers a;
    for (int n = 0; n < 3000; ++n) {
        Vec3 p{u(g) * s.lx, u(g) * s.ly, u(g) * s.lz};
        if (n % 3 == 0) {
            p[static_cast<std::size_t>(n % 9 / 3)] = wall(g);
        }
        int hint = pic.LocateElement({p[0] + step(g) * s.lx, p[1] + step(g) * s.ly, p[2] + step(g) * s.lz});
        if (hint < 0) {
            hint = static_cast<int>(g() % static_cast<std::uint64_t>(elements));
        }
        points.push_back(p);
        hints.push_back(hint);
        a.grid.push_back(pic.LocateElement(p));
        a.outside.push_back(pic.LocateInOutsideCell(p));
    }
    a.near.resize(points.size());
    a.resolved.resize(points.size());
    pic.LocateNear(points.data(), hints.data(), points.size(), a.near.data());
    pic.LocateNear(points.data(), hints.data(), points.size(), a.resolved.data(), true);
    return a;
}

TEST(PicGridTables, TheHostCopyIsEveryProcessCopyToTheBit) {
    const std::vector<GridCase> cases = {
        {1, slab(1, 1, 1, 4, 4, 4), "20 20 20"},
        {1, slab(2, 0.5, 1, 7, 3, 5), "31 9 13"},
        // Twelve cells a side, the coarsest grid whose first cells have their centres outside
        // the mesh: most cells lie about the boundary.
        {1, slab(1, 1, 1, 4, 4, 4), "12 12 12"},
        {0, slab(1, 1, 1, 4, 4, 4), "20 20 20"},
        {0, slab(1, 2, 0.5, 3, 6, 2), "11 25 6"},
        {2, slab(1, 1, 1, 4, 4, 4), "17 23 11"},
    };
    for (const GridCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " grid " << c.grid << " cells "
                                        << c.slab.nx << "x" << c.slab.ny << "x" << c.slab.nz);
        PicRun run(meshOf(c), "PIC_Body 1 = Reflect 1 0\nFieldsOff = True\n",
                   test::environmentsFile(c.grid, 10000, {1e6}));
        femPIC& pic = *run.pic;
        pic.Initialize();
        const std::size_t E = run.model().elements.size();
        // The set-up built the host's copy wherever there is more than one process.
        EXPECT_EQ(pic.gridTablesShared(), worldSize > 1);
        EXPECT_EQ(pic.walkRecordCount(), c.kind == 1 ? E : 0u);
        clearMap(pic);
        pic.BuildGridMap();
        const femPIC::GridTablesCopy host = pic.CopyGridTables();
        // The block's name went as soon as every process had it mapped.
        EXPECT_EQ(leftBlocks(), 0);
        // Whichever process met a cell first, the map is the one a single process fills:
        // equal at every process count.
        EXPECT_EQ(host.map, serialMap(pic));
        const Answers hostAnswers = locate(pic, c.slab);

        clearMap(pic);
        pic.gridTablesEachProcess = true;
        pic.BuildGridMap();
        EXPECT_FALSE(pic.gridTablesShared());
        const femPIC::GridTablesCopy each = pic.CopyGridTables();
        const Answers eachAnswers = locate(pic, c.slab);
        pic.gridTablesEachProcess = false;

        // Field by field, so that a failure names the table.
        EXPECT_EQ(host.planeStart, each.planeStart);
        // The tetrahedra's records stand in for the plane table in the host's copy.
        if (c.kind == 1 && worldSize > 1) {
            EXPECT_TRUE(host.planes.empty());
            EXPECT_EQ(each.planes.size(), 24 * E);
        } else {
            EXPECT_EQ(host.planes, each.planes);
        }
        EXPECT_EQ(host.across, each.across);
        EXPECT_EQ(host.interior, each.interior);
        EXPECT_EQ(host.records, each.records);
        EXPECT_EQ(host.edgeBits, each.edgeBits);
        EXPECT_EQ(host.edgeRank, each.edgeRank);
        EXPECT_EQ(host.edgeStart, each.edgeStart);
        EXPECT_EQ(host.edgeList, each.edgeList);
        EXPECT_EQ(host.map, each.map);
        EXPECT_EQ(host.stride, each.stride);
        EXPECT_EQ(host.edgeCellsBuilt, each.edgeCellsBuilt);
        EXPECT_TRUE(hostAnswers == eachAnswers);
        // The tables are not trivially equal: interior and boundary elements, listed cells,
        // mapped cells and points outside the mesh are all there.
        int interior = 0;
        for (const auto m : host.interior) {
            interior += m;
        }
        EXPECT_GT(interior, 0);
        EXPECT_LT(interior, static_cast<int>(E));
        EXPECT_TRUE(host.edgeCellsBuilt);
        EXPECT_GT(host.edgeList.size(), E / 4);
        int outside = 0;
        for (const int e : hostAnswers.grid) {
            outside += e == -1 ? 1 : 0;
        }
        EXPECT_GT(outside, 100);
        // Every rank reads the same tables.
        unsigned long long h = 1469598103934665603ull;
        for (const unsigned char b : host.records) {
            h = (h ^ b) * 1099511628211ull;
        }
        for (const int m : host.map) {
            h = (h ^ static_cast<unsigned long long>(m)) * 1099511628211ull;
        }
        for (const int e : host.edgeList) {
            h = (h ^ static_cast<unsigned long long>(e)) * 1099511628211ull;
        }
        unsigned long long root = h;
        MPI_Bcast(&root, 1, MPI_UNSIGNED_LONG_LONG, 0, MPI_COMM_WORLD);
        EXPECT_EQ(root, h);
    }
}

} // namespace
} // namespace kirvo
