#pragma once
// The model of one FEM mesh with its problem definition, used as a plain record by every
// model of the run.
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mesh/ElementCounts.h"
#include "numerics/ParallelShare.h"

namespace kirvo {

class HexQuadrature;
class WedgeQuadrature;
class TetQuadrature;
class TriFaceQuadrature;
class QuadFaceQuadrature;

class femRezedi {
public:
    // ---- Mesh data ------------------------------------------------------------------------
    // Node, element and face indices are 0-based; element and face lists end with their
    // volume or boundary number minus one.
    std::vector<std::vector<double>> nodes;
    int nodeCount = 0;
    std::unordered_map<int, int> nodeIndex;
    std::unordered_map<int, int> nodeFileIndex;
    bool readOrigNodes = false;
    bool readOrigElements = false;
    std::vector<std::vector<int>> elements;
    int maxVolumeIndex = -1;
    std::unordered_map<int, std::vector<std::pair<int, int>>> nodeElements;
    std::unordered_set<int> volumeNodes;
    std::vector<std::unordered_set<int>> currentNodeSets;
    std::vector<double> elementAreaX;
    std::vector<double> elementAreaY;
    std::vector<double> elementAreaZ;
    std::vector<std::vector<int>> boundaryFaces;
    int maxBoundaryIndex = -1;
    std::unordered_set<int> boundaryNodes;
    std::unordered_map<int, std::vector<std::pair<int, int>>> nodeBoundaryFaces;

    std::vector<double> faceAreas;
    std::vector<std::vector<double>> faceNormals;
    std::vector<int> faceElement;

    std::vector<std::vector<int>> hexElements;
    std::vector<std::vector<int>> wedgeElements;
    std::vector<std::vector<int>> tetElements;
    std::unordered_map<int, int> hexIndex;
    std::unordered_map<int, int> wedgeIndex;
    std::unordered_map<int, int> tetIndex;
    std::unique_ptr<HexQuadrature> hexTable;
    std::unique_ptr<WedgeQuadrature> wedgeTable;
    std::unique_ptr<TetQuadrature> tetTable;
    std::vector<std::vector<int>> triFaces;
    std::unordered_map<int, int> triFaceIndex;
    std::unique_ptr<TriFaceQuadrature> triFaceTable;
    std::unique_ptr<QuadFaceQuadrature> quadFaceTable;
    std::vector<double> elementVolumes;
    std::vector<double> nodeVolumes;
    std::vector<std::vector<int>> nodeNeighbours;
    std::vector<std::vector<int>> nodeNeighbourElements;
    std::vector<double> nodeSpacing;
    std::vector<std::unordered_set<int>> elementNeighbours;
    int maxElementNeighbours = 0;
    std::vector<std::vector<std::vector<int>>> elementFaceNeighbours;

    // ---- Element integrals and geometry (mesh subsystem) ------------------------------------
    // Integrals over volume element e, dispatched on its node count to the table of its type;
    // i, j are local node numbers, k, l coordinates 0 (x) to 2 (z). An element of no tabled
    // type logs its code and gives 0.
    double ElementMass(int i, int j, int e) const;
    double ElementGradient(int i, int j, int k, int e) const;
    double ElementStiffness(int i, int j, int k, int l, int e) const;
    double ElementShapeIntegral(int e, int j) const;
    // Volume computed from the node coordinates (a hexahedron as five tetrahedra, floored at
    // 1e-20); 0 for an element of no tabled type.
    double ElementVolume(int e) const;
    // The stored elementVolumes[e].
    double GetVolume(int e) const;
    // Integral of N_i N_j over boundary face f; 0 for a face that is not a triangle.
    double FaceMass(int i, int j, int f) const;
    // Volume of the tetrahedron on four node indices, whatever their order.
    double TetVolume(int a, int b, int c, int d) const;
    // Surface triangles of an element given by its node list (no volume number), oriented so
    // that (P1 - P0) x (P2 - P0) points into a positively numbered element.
    std::vector<std::vector<int>> ElementFaces(std::vector<int> nodeList) const;
    // Mean of the element's node coordinates.
    std::vector<double> ElementCentroid(int e) const;
    // Sum over the element's surface triangles of area times |normal component| along axis
    // (2 y, 3 z, otherwise x). A wedge comes as its six nodes and the sixth node twice.
    double ElementArea(int axis, std::vector<int> nodeList) const;
    // ---- End of element integrals and geometry ----------------------------------------------

    // ---- Model definition -------------------------------------------------------------------
    ParallelShare share;
    bool errorFlag = false;
    // ---- End of model definition ------------------------------------------------------------

    femRezedi();
    ~femRezedi();
    femRezedi(const femRezedi&) = delete;
    femRezedi& operator=(const femRezedi&) = delete;
};

} // namespace kirvo
