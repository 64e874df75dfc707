#pragma once
// Quadrature table of the tetrahedron elements of a mesh.
#include <vector>

namespace kirvo {

class TetQuadrature {
public:
    // Keeps references to the node coordinates and the element lists of this type.
    TetQuadrature(const std::vector<std::vector<double>>& nodes, const std::vector<std::vector<int>>& elements)
        : nodes_(&nodes), elements_(&elements) {}

private:
    const std::vector<std::vector<double>>* nodes_;
    const std::vector<std::vector<int>>* elements_;
};

} // namespace kirvo
