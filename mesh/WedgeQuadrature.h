#pragma once
// Quadrature table of the wedge elements of a mesh.
#include <vector>

namespace kirvo {

class WedgeQuadrature {
public:
    // Keeps references to the node coordinates and the element lists of this type.
    WedgeQuadrature(const std::vector<std::vector<double>>& nodes, const std::vector<std::vector<int>>& elements)
        : nodes_(&nodes), elements_(&elements) {}

private:
    const std::vector<std::vector<double>>* nodes_;
    const std::vector<std::vector<int>>* elements_;
};

} // namespace kirvo
