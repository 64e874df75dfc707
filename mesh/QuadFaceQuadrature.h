#pragma once
// Table of quadrilateral boundary faces. The readers store every quadrilateral face as two
// triangles, so no quadrilateral face is ever kept in memory and this table is never filled;
// the model holds it only so that every face type has its table.
#include <vector>

namespace kirvo {

class QuadFaceQuadrature {
public:
    // Keeps references to the node coordinates and the quadrilateral-face lists.
    QuadFaceQuadrature(const std::vector<std::vector<double>>& nodeList,
                       const std::vector<std::vector<int>>& elementList)
        : nodes(&nodeList), elements(&elementList) {}

    // Not owned.
    const std::vector<std::vector<double>>* nodes;
    const std::vector<std::vector<int>>* elements;
};

} // namespace kirvo
