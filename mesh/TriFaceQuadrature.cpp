/*
 * Computes each triangular face's area once at construction and derives the surface mass entries
 * from the stored value. FaceArea reads the current coordinates, so after nodes move it can differ
 * from what MassEntry uses.
 */
#include "mesh/TriFaceQuadrature.h"

#include "numerics/VectorOps.h"

namespace kirvo {

TriFaceQuadrature::TriFaceQuadrature(const std::vector<std::vector<double>>& nodeList,
                                     const std::vector<std::vector<int>>& elementList)
    : nodes(&nodeList), elements(&elementList) {
    areas.resize(elements->size());
    for (std::size_t t = 0; t < areas.size(); ++t) {
        areas[t] = FaceArea(static_cast<int>(t));
    }
}

double TriFaceQuadrature::FaceArea(int t) const {
    const std::vector<int>& face = (*elements)[static_cast<std::size_t>(t)];
    const auto& p0 = (*nodes)[static_cast<std::size_t>(face[0])];
    const auto& p1 = (*nodes)[static_cast<std::size_t>(face[1])];
    const auto& p2 = (*nodes)[static_cast<std::size_t>(face[2])];
    // a = |P0 - P1|, b = |P0 - P2|, c = |P2 - P1|: the pairing of TriangleArea (P0, P1, P2).
    return TriangleArea(p0, p1, p2);
}

// An area of 12 gives 2 on the diagonal and 1 elsewhere; each row sums to 4, a third of the area.
double TriFaceQuadrature::MassEntry(int t, int i, int j) const {
    const double area = areas[static_cast<std::size_t>(t)];
    return i == j ? area / 6 : area / 12;
}

} // namespace kirvo
