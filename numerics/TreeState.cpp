#include "numerics/TreeState.h"

#include "numerics/SpatialTree.h"

namespace kirvo {

TreeBox meshBox{};
TreeBox treeBox{};
std::vector<std::vector<std::array<double, 3>>> elementNodePoints;
std::vector<std::vector<FacePlane>> elementFacePlanes;
unsigned treeLeafSize = 1;
unsigned treeMaxDepth = 6;
std::vector<ElementPointRecord> elementPointRecords;
long octreeNodesMade = 0;
long kdTreeNodesMade = 0;
// Defined after the counters so that a tree still held at exit is destroyed before them.
std::unique_ptr<BaseTree> elementTree;

} // namespace kirvo
