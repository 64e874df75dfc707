#pragma once
// The steps of adaptive boundary meshing that work on one process's data alone, shared by
// femRezedi::AdaptMesh and its tests.
#include <vector>

#include "numerics/VectorOps.h"

namespace kirvo {

class femRezedi;

namespace adapt {

// Per node the sum of the stored normals of the boundary faces that contain it and their
// number; per face whether its own right-hand normal points against the stored one. A face
// without a volume element has no stored normal and takes no part.
struct BoundaryNormals {
    std::vector<Vec> sum;
    std::vector<double> count;
    std::vector<int> flipped;
};

BoundaryNormals NodeNormals(const femRezedi& m);

// The node's mean normal, sum / count (not normalised).
Vec MeanNormal(const BoundaryNormals& normals, int node);

// Per node the largest layer thickness, in units of its mean normal, that keeps its layer
// nodes inside the planes through the opposite edges of its faces (1e12 where none limits it).
std::vector<double> WallLimits(const femRezedi& m, const BoundaryNormals& normals);

// The distances of the layer nodes of one node from it, layer 1 first, for a total thickness
// T, n layers and a first-layer target a0; the outermost layer sits at T.
std::vector<double> LayerOffsets(double thickness, int layers, double firstLayer);

// The elements the extrusion touched: every element present once the layer wedges are
// appended, and every appended element (wedges first, then the closing tetrahedra).
struct ElementLists {
    std::vector<int> changed;
    std::vector<int> added;
};

// Appends the layer nodes of the adaptive boundaries (offsets[k][v] along v's mean normal for
// layer k), the layer wedges on the adaptive faces, moves the other elements onto the
// outermost layer and closes the gap along the adjoining faces with tetrahedra.
ElementLists ExtrudeLayers(femRezedi& m, const BoundaryNormals& normals,
                           const std::vector<std::vector<double>>& offsets);

} // namespace adapt
} // namespace kirvo
