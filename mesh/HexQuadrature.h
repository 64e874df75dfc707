#pragma once
// Quadrature table of the hexahedron elements of a mesh.
#include <vector>

namespace kirvo {

class HexQuadrature {
public:
    // Keeps references to the node coordinates and the element lists of this type.
    HexQuadrature(const std::vector<std::vector<double>>& nodes, const std::vector<std::vector<int>>& elements)
        : nodes_(&nodes), elements_(&elements) {}

private:
    const std::vector<std::vector<double>>* nodes_;
    const std::vector<std::vector<int>>* elements_;
};

} // namespace kirvo
