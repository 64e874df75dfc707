#pragma once
// Quadrature table of the triangular face elements of a mesh.
#include <vector>

namespace kirvo {

class TriFaceQuadrature {
public:
    // Keeps references to the node coordinates and the element lists of this type.
    TriFaceQuadrature(const std::vector<std::vector<double>>& nodes, const std::vector<std::vector<int>>& elements)
        : nodes_(&nodes), elements_(&elements) {}

private:
    const std::vector<std::vector<double>>* nodes_;
    const std::vector<std::vector<int>>* elements_;
};

} // namespace kirvo
