#include "TetBlock.h"

#include <algorithm>
#include <random>

#include "numerics/SpatialTree.h"
#include "numerics/TreeState.h"

namespace kirvo::test {

namespace {

std::array<double, 3> minus(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

double dot(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

} // namespace

TetBlock makeTetBlock(int n, double jitter, std::uint64_t seed, double size) {
    TetBlock block;
    block.size = size;
    const double h = size / n;
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(-jitter * h, jitter * h);
    const auto id = [n](int i, int j, int k) { return (k * (n + 1) + j) * (n + 1) + i; };
    block.nodes.resize(static_cast<std::size_t>((n + 1) * (n + 1) * (n + 1)));
    for (int k = 0; k <= n; ++k) {
        for (int j = 0; j <= n; ++j) {
            for (int i = 0; i <= n; ++i) {
                std::array<double, 3> p = {i * h, j * h, k * h};
                const bool interior = i > 0 && i < n && j > 0 && j < n && k > 0 && k < n;
                if (interior && jitter > 0) {
                    for (double& c : p) {
                        c += u(gen);
                    }
                }
                block.nodes[static_cast<std::size_t>(id(i, j, k))] = p;
            }
        }
    }
    // Six tetrahedra per cell around its main diagonal, one per order of the three axes.
    static constexpr int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                         {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    block.tets.reserve(static_cast<std::size_t>(6 * n * n * n));
    for (int k = 0; k < n; ++k) {
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                for (const auto& order : orders) {
                    int c[3] = {i, j, k};
                    std::array<int, 4> t{};
                    t[0] = id(c[0], c[1], c[2]);
                    for (int s = 0; s < 3; ++s) {
                        ++c[order[s]];
                        t[static_cast<std::size_t>(s + 1)] = id(c[0], c[1], c[2]);
                    }
                    block.tets.push_back(t);
                    if (sixVolume(block, static_cast<int>(block.tets.size() - 1)) < 0) {
                        std::swap(block.tets.back()[1], block.tets.back()[2]);
                    }
                }
            }
        }
    }
    return block;
}

double sixVolume(const TetBlock& block, int t) {
    const auto& tet = block.tets[static_cast<std::size_t>(t)];
    const auto& p0 = block.nodes[static_cast<std::size_t>(tet[0])];
    const auto a = minus(block.nodes[static_cast<std::size_t>(tet[1])], p0);
    const auto b = minus(block.nodes[static_cast<std::size_t>(tet[2])], p0);
    const auto c = minus(block.nodes[static_cast<std::size_t>(tet[3])], p0);
    return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
           a[2] * (b[0] * c[1] - b[1] * c[0]);
}

void loadTreeInputs(const TetBlock& block) {
    meshBox = {0.0, block.size, 0.0, block.size, 0.0, block.size};
    treeBox = meshBox;
    treeLeafSize = 1;
    elementNodePoints.assign(block.tets.size(), {});
    elementFacePlanes.assign(block.tets.size(), {});
    for (std::size_t e = 0; e < block.tets.size(); ++e) {
        const auto& tet = block.tets[e];
        for (int v : tet) {
            elementNodePoints[e].push_back(block.nodes[static_cast<std::size_t>(v)]);
        }
        // Face m is opposite node m; its normal is turned away from node m.
        for (int m = 0; m < 4; ++m) {
            std::array<std::array<double, 3>, 3> f{};
            int s = 0;
            for (int v = 0; v < 4; ++v) {
                if (v != m) {
                    f[static_cast<std::size_t>(s++)] =
                        block.nodes[static_cast<std::size_t>(tet[static_cast<std::size_t>(v)])];
                }
            }
            const auto a = minus(f[1], f[0]);
            const auto b = minus(f[2], f[0]);
            const Vec n = CrossComponents(a[0], a[1], a[2], b[0], b[1], b[2]);
            std::array<double, 3> normal = {n[0], n[1], n[2]};
            const auto& opposite =
                block.nodes[static_cast<std::size_t>(tet[static_cast<std::size_t>(m)])];
            if (dot(normal, minus(opposite, f[0])) > 0) {
                normal = {-normal[0], -normal[1], -normal[2]};
            }
            elementFacePlanes[e].push_back(
                {normal[0], normal[1], normal[2], f[0][0], f[0][1], f[0][2]});
        }
    }
}

void buildTree(bool kd, unsigned depth) {
    treeMaxDepth = depth;
    if (kd) {
        elementTree = std::make_unique<KdTree>();
    } else {
        elementTree = std::make_unique<OctTree>();
    }
    elementTree->fill_root();
    elementTree->refine();
}

void clearTree() {
    elementTree.reset();
    elementNodePoints.clear();
    elementFacePlanes.clear();
    elementPointRecords.clear();
    treeMaxDepth = 6;
}

} // namespace kirvo::test
