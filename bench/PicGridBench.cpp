// Point location of the particle model: the background grid (LocateElement) against the tree
// search (find_element) on the same points of a tetrahedral block, in the same run
// ("x_tree" is tree time over grid time per point), and the time to fill the grid.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "BenchMpiMain.h"
#include "PicBlockModel.h"
#include "TetBlock.h"
#include "model/femRezedi.h"
#include "numerics/SpatialTree.h"
#include "numerics/TreeState.h"
#include "pic/femPIC.h"

using namespace kirvo;

namespace {

// One prepared block with its particle model. pic is built on *model and declared after it, so it
// is also destroyed first.
struct GridCase {
    std::unique_ptr<femRezedi> model;
    std::unique_ptr<femPIC> pic;
    std::vector<femPIC::Vec3> points;
    double setupSeconds = 0.0;
    // Key of the cached case; 0 means that nothing has been built yet.
    int n = 0;
};

// Holds a single case at a time: a call with the same n returns it unchanged, another n replaces
// it. The library may enter a benchmark several times while it settles the iteration count, and
// the set-up is then not repeated.
GridCase& gridCase(int n, int grid) {
    static GridCase c;
    if (c.n == n) {
        return c;
    }
    // The particle model goes before the model it was constructed on, and the global element tree
    // is dropped before loadPicBlock builds the new one.
    c.pic.reset();
    c.model.reset();
    elementTree.reset();
    const test::TetBlock block = test::makeTetBlock(n, 0.1, 42);
    const auto dir = std::filesystem::temp_directory_path() /
                     ("kirvo_picgrid_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the models are constructed.
    std::ofstream(dir / "environmentsP.dat")
        << "Grid Counts " << grid << " " << grid << " " << grid << "\nEnv 1 10000 0 0 0 0\n"
        << "Maxwellian\nDensity 1e6\nTemperature 1\nKappa 1 0 1 1\n";
    c.model = std::make_unique<femRezedi>(-1);
    femRezedi& m = *c.model;
    // Has to come before the grid is filled: it supplies the elements, the face-neighbour records
    // and the element tree.
    bench::loadPicBlock(m, block);
    c.pic = std::make_unique<femPIC>(m);
    // Times just the grid box and the grid map; building the tree is not part of grid_setup_s.
    const auto start = std::chrono::steady_clock::now();
    c.pic->SetGridBox();
    c.pic->BuildGridMap();
    c.setupSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::mt19937_64 g(3);
    std::uniform_real_distribution<double> u(0.0, block.size);
    // 65536 points, uniform over the cube of the block's side; the fixed seed gives the same
    // points in each run.
    c.points.resize(1 << 16);
    for (auto& p : c.points) {
        p = {u(g), u(g), u(g)};
    }
    c.n = n;
    // Steps out of the scratch directory before deleting it, so the process is not left in a
    // directory that no longer exists.
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(dir);
    return c;
}

// Arguments: cells per side of the block (26: 105456 tetrahedra, 55: 998250), grid cells per axis.
void BM_PicLocate(benchmark::State& state) {
    GridCase& c = gridCase(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::size_t next = 0;
    const auto gridStart = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The index wraps, so after 65536 iterations the same points come round again.
        benchmark::DoNotOptimize(c.pic->LocateElement(c.points[next++ % c.points.size()]));
    }
    const double gridPerPoint =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - gridStart).count() /
        static_cast<double>(state.iterations());
    // The reference on the same points, timed alone; agreement counted afterwards.
    const std::size_t reference = std::min<std::size_t>(c.points.size(), 20000);
    const auto treeStart = std::chrono::steady_clock::now();
    for (std::size_t k = 0; k < reference; ++k) {
        const auto& p = c.points[k];
        benchmark::DoNotOptimize(find_element(elementTree.get(), p[0], p[1], p[2]));
    }
    const double treePerPoint =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - treeStart).count() /
        static_cast<double>(reference);
    int agree = 0;
    for (std::size_t k = 0; k < reference; ++k) {
        const auto& p = c.points[k];
        // Agreement means equal element numbers, so a point for which both searches return the
        // same "not found" value counts as well.
        agree += find_element(elementTree.get(), p[0], p[1], p[2]) == c.pic->LocateElement(p) ? 1 : 0;
    }
    // How the grid answers: the cell's element, one of its face neighbours, their face
    // neighbours, or the tree.
    double direct = 0, ring1 = 0, ring2 = 0;
    for (std::size_t k = 0; k < reference; ++k) {
        const auto& p = c.points[k];
        const std::uint64_t cell = c.pic->GridCellIndex(p);
        // An index with all bits set means the point has no grid cell. Such points, and cells with
        // a negative entry, fall in none of the three classes but still count in the denominator,
        // so the percentages can add up to less than 100.
        const int e = cell == ~std::uint64_t{0} ? -1 : (*c.pic->store.kelemMap)[cell];
        if (e < 0) {
            continue;
        }
        // The classes exclude one another: a point is counted at the first stage that contains it.
        if (in_element_planes(p[0], p[1], p[2], e)) {
            ++direct;
            continue;
        }
        bool found = false;
        // The first number of a face record is the neighbouring element, the other three are the
        // nodes of the shared face. Once found is true, the remaining plane tests are skipped.
        for (const auto& r : c.model->elementFaceNeighbours[static_cast<std::size_t>(e)]) {
            found = found || in_element_planes(p[0], p[1], p[2], r[0]);
        }
        if (found) {
            ++ring1;
            continue;
        }
        for (const auto& r : c.model->elementFaceNeighbours[static_cast<std::size_t>(e)]) {
            // The neighbours of a neighbour include e itself; it has already failed the test, so
            // it cannot alter the result.
            for (const auto& r2 : c.model->elementFaceNeighbours[static_cast<std::size_t>(r[0])]) {
                found = found || in_element_planes(p[0], p[1], p[2], r2[0]);
            }
        }
        ring2 += found ? 1 : 0;
    }
    state.counters["cell_pct"] = 100.0 * direct / static_cast<double>(reference);
    state.counters["ring1_pct"] = 100.0 * ring1 / static_cast<double>(reference);
    state.counters["ring2_pct"] = 100.0 * ring2 / static_cast<double>(reference);
    state.SetItemsProcessed(state.iterations());
    // Above 1 the grid is faster: 2 µs per point in the tree against 0.5 µs in the grid gives 4.
    state.counters["x_tree"] = treePerPoint / gridPerPoint;
    state.counters["agree_pct"] = 100.0 * agree / static_cast<double>(reference);
    state.counters["grid_setup_s"] = c.setupSeconds;
}

} // namespace

// The second size replaces the first in gridCase, so the two blocks are never held in memory
// together.
BENCHMARK(BM_PicLocate)->Args({26, 100})->Args({55, 100})->Unit(benchmark::kNanosecond);

int main(int argc, char** argv) { return bench::runBenchmarks(argc, argv, "picgrid"); }
