#pragma once
// A block of tetrahedra built in memory for the tree tests and the tree benchmark: the cube
// [0, size]^3 cut into n^3 cells of six tetrahedra each (conforming across cells), with the
// interior nodes optionally moved at random so that element faces do not line up with the
// tree's splitting planes.
#include <array>
#include <cstdint>
#include <vector>

namespace kirvo::test {

struct TetBlock {
    std::vector<std::array<double, 3>> nodes;
    std::vector<std::array<int, 4>> tets;
    double size = 1.0;
};

// jitter is a fraction of the cell width (below 0.15 keeps every tetrahedron positive).
TetBlock makeTetBlock(int n, double jitter, std::uint64_t seed, double size = 1.0);

// Fills meshBox, treeBox, treeLeafSize, elementNodePoints and elementFacePlanes (outward
// normals) from the block, as the tree's builder does.
void loadTreeInputs(const TetBlock& block);

// Makes elementTree an octree or a k-d tree of the given depth, filled and refined from the
// loaded inputs.
void buildTree(bool kd, unsigned depth);

// Drops the tree and its build inputs and puts the depth back to 6, so the next test starts clean.
void clearTree();

// Signed volume times six of tetrahedron t.
double sixVolume(const TetBlock& block, int t);

} // namespace kirvo::test
