#pragma once
// Program-wide data of the element search tree: what the builder fills before the tree is
// built, the build-time point records, the tree itself and its node counts.
#include <array>
#include <memory>
#include <vector>

namespace kirvo {

class BaseTree;

// One node point of an element, kept while the tree is built.
struct ElementPointRecord {
    int element;
    double x;
    double y;
    double z;
};

// x min, x max, y min, y max, z min, z max.
using TreeBox = std::array<double, 6>;
// Outward normal (nx, ny, nz) and a point (qx, qy, qz) of one element face.
using FacePlane = std::array<double, 6>;

// The face-plane test of the element search: the point lies on the outer side of the face f
// (n = f[0..2], q = f[3..5]). One expression for every caller, so that all of them round alike.
inline bool planeRejects(const double* f, double x, double y, double z) {
    return (x - f[3]) * f[0] + (y - f[4]) * f[1] + (z - f[5]) * f[2] > 0;
}

extern TreeBox meshBox;
extern TreeBox treeBox;
// Per element, the coordinates of its nodes; released once the tree is built.
extern std::vector<std::vector<std::array<double, 3>>> elementNodePoints;
// Per element, its face planes; the queries need them.
extern std::vector<std::vector<FacePlane>> elementFacePlanes;
extern unsigned treeLeafSize;
extern unsigned treeMaxDepth;
extern std::vector<ElementPointRecord> elementPointRecords;
// The root of the tree, an OctTree or a KdTree.
extern std::unique_ptr<BaseTree> elementTree;
// Nodes of each kind currently alive.
extern long octreeNodesMade;
extern long kdTreeNodesMade;

} // namespace kirvo
