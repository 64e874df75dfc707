#pragma once
// Table of the triangular boundary faces of a mesh: the area of every face, from which the
// consistent surface mass of a linear triangle follows.
#include <vector>

namespace kirvo {

class TriFaceQuadrature {
public:
    // Keeps references to the node coordinates and the triangular-face lists and computes the
    // area of every face.
    TriFaceQuadrature(const std::vector<std::vector<double>>& nodes,
                      const std::vector<std::vector<int>>& elements);

    // Heron's formula over the face's three nodes.
    double FaceArea(int t) const;
    // Integral over face t of N_i N_j: area / 6 when i = j, area / 12 otherwise.
    double MassEntry(int t, int i, int j) const;

    std::vector<double> areas;
    // Not owned.
    const std::vector<std::vector<double>>* nodes;
    const std::vector<std::vector<int>>* elements;
};

} // namespace kirvo
