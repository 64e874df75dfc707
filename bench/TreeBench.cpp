// Build time and point-location rate of the element search on blocks of 6e3 to 10^6
// tetrahedra. Each location benchmark times, on the same points in the same run, our
// find_element ("us_per_find": the cell index, one descent to a short list), the previous
// search ("prev_us", "x_prev" its time over ours: the bounding-box hierarchy over node boxes
// with the climb for shared faces), the climb alone ("climb_us", "x_climb": leaf list, then the
// ancestors' lists) and a scan of all elements on a few points ("x_scan"); "mismatches" counts
// points where ours and the climb differ (always 0); "index_levels" and "index_tested" are
// the table reads and element tests of our finds, on average; "index_bytes_per_element" counts
// the index's own tables, not the double face planes it shares with the search. After the
// table, one line per tree kind gives the growth of each search from 6e3 to 1e6 tetrahedra
// beside the ratio of log N.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>

#include "ElementBoxIndex.h"
#include "TetBlock.h"
#include "numerics/SpatialTree.h"
#include "numerics/TreeState.h"
#include "run/RunState.h"

using namespace kirvo;

namespace {

// n cells per side, six tetrahedra per cell: 26 gives 105456 tetrahedra, 55 gives 998250.
void loadBlock(int n) {
    static int loaded = -1;
    if (loaded == n) {
        return;
    }
    elementTree.reset();
    test::loadTreeInputs(test::makeTetBlock(n, 0.1, 42));
    loaded = n;
}

// The search before the cell index: the node-box hierarchy answers where none or one element
// holds the point, and the climb decides points held by several.
std::unique_ptr<ElementBoxIndex> previousIndex;

void buildPreviousIndex() {
    std::vector<ElementBoxIndex::Box> boxes;
    boxes.reserve(elementTree->elementIds.size());
    for (int e : elementTree->elementIds) {
        ElementBoxIndex::Box b{1e300, -1e300, 1e300, -1e300, 1e300, -1e300};
        for (const auto& p : elementNodePoints[static_cast<std::size_t>(e)]) {
            for (std::size_t a = 0; a < 3; ++a) {
                b[2 * a] = std::min(b[2 * a], p[a]);
                b[2 * a + 1] = std::max(b[2 * a + 1], p[a]);
            }
        }
        boxes.push_back(b);
    }
    const TreeBox& box = elementTree->box;
    const double diagonal = std::sqrt((box[1] - box[0]) * (box[1] - box[0]) +
                                      (box[3] - box[2]) * (box[3] - box[2]) +
                                      (box[5] - box[4]) * (box[5] - box[4]));
    previousIndex =
        std::make_unique<ElementBoxIndex>(elementTree->elementIds, boxes, 1e-9 * diagonal);
}

int previousFind(double x, double y, double z) {
    if (!in_mesh_box(x, y, z)) {
        return -1;
    }
    int holder = -1;
    int holders = 0;
    previousIndex->forEachHolding(x, y, z, [&](int e) {
        if (in_element_planes(x, y, z, e)) {
            holder = e;
            ++holders;
        }
        return holders < 2;
    });
    if (holders < 2) {
        return holder;
    }
    return find_element_by_climbing(elementTree.get(), x, y, z);
}

// Microseconds per find of each search, by tree kind and depth, then block size.
struct Times {
    double ours = 0, previous = 0, climb = 0, elements = 0;
};
std::map<std::pair<bool, unsigned>, std::map<int, Times>> locateTimes;

int scan(double x, double y, double z) {
    for (int e = 0; e < static_cast<int>(elementFacePlanes.size()); ++e) {
        if (in_element_planes(x, y, z, e)) {
            return e;
        }
    }
    return -1;
}

// Arguments: cells per side, k-d tree (1) or octree (0), depth limit.
void BM_TreeBuild(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool kd = state.range(1) != 0;
    const auto depth = static_cast<unsigned>(state.range(2));
    loadBlock(n);
    for (auto _ : state) {
        test::buildTree(kd, depth);
        benchmark::DoNotOptimize(elementTree.get());
    }
    state.counters["elements"] = static_cast<double>(elementFacePlanes.size());
    state.counters["tree_nodes"] = static_cast<double>(kd ? kdTreeNodesMade : octreeNodesMade);
    state.counters["records"] = static_cast<double>(elementPointRecords.size());
    const ElementCellIndex* index = elementTree->cellIndex.get();
    const double elements = static_cast<double>(elementFacePlanes.size());
    // The cell index's share of the build, made again alone from the same inputs.
    const auto indexStart = std::chrono::steady_clock::now();
    {
        const TreeBox& box = elementTree->box;
        const double diagonal = std::sqrt((box[1] - box[0]) * (box[1] - box[0]) +
                                          (box[3] - box[2]) * (box[3] - box[2]) +
                                          (box[5] - box[4]) * (box[5] - box[4]));
        const ElementCellIndex again(meshBox, elementTree->elementIds, elementNodePoints,
                                     elementFacePlanes, 1e-9 * diagonal);
        benchmark::DoNotOptimize(again.bytes());
    }
    state.counters["index_build_ms"] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - indexStart).count() * 1e3;
    state.counters["index_cells"] = index ? static_cast<double>(index->leafCount()) : 0.0;
    state.counters["index_depth"] = index ? static_cast<double>(index->depth()) : 0.0;
    state.counters["index_entries_per_element"] =
        index ? static_cast<double>(index->entryCount()) / elements : 0.0;
    state.counters["index_bytes_per_element"] =
        index ? static_cast<double>(index->bytes()) / elements : 0.0;
}

void BM_TreeLocate(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool kd = state.range(1) != 0;
    const auto depth = static_cast<unsigned>(state.range(2));
    loadBlock(n);
    test::buildTree(kd, depth);

    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<std::array<double, 3>> points(4096);
    for (auto& p : points) {
        p = {u(gen), u(gen), u(gen)};
    }
    std::size_t next = 0;
    long misses = 0;
    const auto loopStart = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto& p = points[next++ % points.size()];
        const int r = find_element(elementTree.get(), p[0], p[1], p[2]);
        misses += r < 0;
        benchmark::DoNotOptimize(r);
    }
    const double treePerPoint =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - loopStart).count() /
        static_cast<double>(state.iterations());

    // The previous search and the climb alone on the same points, each as long as ours ran
    // and at least once over the points; the climb is the reference for every answer.
    buildPreviousIndex();
    const auto timeOf = [&](auto&& find) {
        const double budget = treePerPoint * static_cast<double>(state.iterations());
        const auto start = std::chrono::steady_clock::now();
        std::size_t done = 0;
        double elapsed = 0.0;
        do {
            for (const auto& p : points) {
                benchmark::DoNotOptimize(find(p[0], p[1], p[2]));
            }
            done += points.size();
            elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        } while (elapsed < budget);
        return elapsed / static_cast<double>(done);
    };
    const double previousPerPoint = timeOf(previousFind);
    const double climbPerPoint = timeOf([](double x, double y, double z) {
        return find_element_by_climbing(elementTree.get(), x, y, z);
    });
    long mismatches = 0;
    double levelsRead = 0, tested = 0;
    for (const auto& p : points) {
        if (elementTree->cellIndex) {
            const auto [levels, listed] = elementTree->cellIndex->path(p[0], p[1], p[2]);
            levelsRead += levels;
            tested += static_cast<double>(listed);
        }
        const int climb = find_element_by_climbing(elementTree.get(), p[0], p[1], p[2]);
        mismatches += find_element(elementTree.get(), p[0], p[1], p[2]) != climb;
        mismatches += previousFind(p[0], p[1], p[2]) != climb;
    }
    previousIndex.reset();

    // The reference: a scan of all elements, on a few of the same points.
    const int scanCount = 16;
    const auto start = std::chrono::steady_clock::now();
    for (int s = 0; s < scanCount; ++s) {
        benchmark::DoNotOptimize(scan(points[static_cast<std::size_t>(s)][0],
                                      points[static_cast<std::size_t>(s)][1],
                                      points[static_cast<std::size_t>(s)][2]));
    }
    const double scanPerPoint =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / scanCount;
    state.SetItemsProcessed(state.iterations());
    state.counters["scan_us"] = scanPerPoint * 1e6;
    // Scan time over tree time per point.
    state.counters["x_scan"] = scanPerPoint / treePerPoint;
    state.counters["x_climb"] = climbPerPoint / treePerPoint;
    state.counters["climb_us"] = climbPerPoint * 1e6;
    state.counters["x_prev"] = previousPerPoint / treePerPoint;
    state.counters["prev_us"] = previousPerPoint * 1e6;
    state.counters["us_per_find"] = treePerPoint * 1e6;
    state.counters["misses"] = static_cast<double>(misses);
    state.counters["mismatches"] = static_cast<double>(mismatches);
    // What a find of ours reads, on average: table levels and elements tested.
    state.counters["index_levels"] = levelsRead / static_cast<double>(points.size());
    state.counters["index_tested"] = tested / static_cast<double>(points.size());
    locateTimes[{kd, depth}][n] = {treePerPoint * 1e6, previousPerPoint * 1e6,
                                   climbPerPoint * 1e6,
                                   static_cast<double>(elementFacePlanes.size())};
}

// One line per tree kind: each search's time at the largest block over its time at the
// smallest, beside log N over log N.
void printGrowth() {
    for (const auto& [kind, bySize] : locateTimes) {
        if (bySize.size() < 2) {
            continue;
        }
        const Times& small = bySize.begin()->second;
        const Times& large = bySize.rbegin()->second;
        std::printf("find_element growth, %s depth %u, %.3g -> %.3g tetrahedra: ours %.3g "
                    "(%.3g -> %.3g us), previous %.3g (%.3g -> %.3g us), climb %.3g; "
                    "log N ratio %.3g\n",
                    kind.first ? "kd-tree" : "octree", kind.second, small.elements,
                    large.elements, large.ours / small.ours, small.ours, large.ours,
                    large.previous / small.previous, small.previous, large.previous,
                    large.climb / small.climb,
                    std::log(large.elements) / std::log(small.elements));
    }
}

void treeArguments(benchmark::internal::Benchmark* b) {
    // 6 n^3 tetrahedra: 6000, 48000, 162000, 998250.
    for (int n : {10, 20, 30, 55}) {
        b->Args({n, 0, 6});
        b->Args({n, 1, 6});
        b->Args({n, 0, 8});
        b->Args({n, 1, 18});
    }
}

} // namespace

BENCHMARK(BM_TreeBuild)->Apply(treeArguments)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TreeLocate)->Apply(treeArguments)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printGrowth();
    elementTree.reset();
    return 0;
}
