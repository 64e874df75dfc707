#pragma once
// The element search tree over a transport mesh: the face planes of one element, and the whole
// build of the program's tree (meshBox, treeBox, elementNodePoints, elementFacePlanes,
// elementTree) from node coordinates and element node lists.
#include <array>
#include <vector>

#include "numerics/TreeState.h"

namespace kirvo {

using Point3 = std::array<double, 3>;

// Face planes of a tetrahedron (4 corners), wedge (6) or hexahedron (8), in the node orders of
// the volume mesh: normal (A - B) x (C - B), not normalised and pointing out, and the point B.
// Any other corner count gives no planes.
std::vector<FacePlane> ElementFacePlanes(const std::vector<Point3>& corners);

// Builds the tree over the elements (0-based node indices into nodes, metres): meshBox from
// the nodes unless box is given, treeBox = meshBox, leaf size 1, the given depth limit, an
// octree or a k-d tree. Logs as the tree build does.
void BuildTransportTree(const std::vector<Point3>& nodes, const std::vector<std::vector<int>>& elements,
                        bool kdTree, unsigned depthLimit, const TreeBox* box = nullptr);

} // namespace kirvo
