#pragma once
// The surface-charging solver of one conductor set (the whole vehicle or one chassis): its
// element geometry, neighbours, capacitance and field matrices, illumination and normal field.
#include "numerics/SparseMatrix.h"
#include "surface/RowMajorMatrix.h"
#include "surface/SurfaceElementRecord.h"
#include "surface/SurfaceMaterial.h"
#include "surface/SurfaceRezediBase.h"

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace kirvo {

using SurfaceNodeTable = std::vector<std::array<double, 3>>;
using SurfaceElementTable = std::vector<std::array<std::int32_t, 3>>;

class SurfacePotentials : public SurfaceRezediBase {
public:
    // The object works on these tables (whole-vehicle tables or a chassis mesh's own); the
    // matrix build rewrites elements, materials and records in solver order.
    SurfacePotentials(SurfaceNodeTable& nodeTable, SurfaceElementTable& elementTable,
                      std::vector<SurfaceMaterial*>& materialTable,
                      std::vector<SurfaceElementRecord>& recordTable);
    SurfacePotentials(const SurfacePotentials&) = delete;
    SurfacePotentials& operator=(const SurfacePotentials&) = delete;

    // ---- Element geometry and capacitance diagnostics ----
    void DetermineCapacitance();

    // ---- Neighbours ----
    void MatchNeighbors();
    bool MatchPair(int a, int k);
    bool NeighborWithinOrder(int a, int b) const;

    // ---- Matrices ----
    void BuildMatrices();
    void CreateMatrices();
    // Dielectric elements first, then conductor elements, each in mesh order.
    void RenumberElements();
    void InitialMatrixBuild(int h);
    void AdditionalMatrixOperations(int h);
    void MatrixBuildPhase1(double corner);
    void MatrixBuildPhase2();
    // Root: E.n = F C^-1 from the dense C and F (collective over the object's processes), or
    // from the sparse ones; any entry of C^-1 (or its factors) or E.n that is not finite sets
    // nanMatrix.
    void FormNormalFieldDense();
    void FormNormalFieldSparse();
    // Root: the charge matrix M = field-charge + layer matrix, the term vectors and the
    // repairs of ground entries of the wrong sign. capacitanceGroundColumn[r] is M(r, N), the entry of
    // row r in the ground column; capacitanceGroundRow[r] is M(N, r).
    void BuildChargeMatrix();

    // ---- Illumination ----
    void DetermineIllum();

    // ---- Normal field and element lengths ----
    double NormalEField(int row) const;
    void NormalEFields();
    void FieldLengths();

    // Dense matrices.
    RowMajorMatrix capacitanceDense, fieldDense, inverseCapacitanceDense, normalFieldDense,
        layerDense, fieldRezediDense, rezediDense, conductionDense, currentSlopeDense, stepDense;
    std::unordered_map<std::uint64_t, std::vector<int>> edgeElements;
    bool localMatrices = true;
    bool analyticFormalism = true;
    bool nanMatrix = false;
    int fieldSlotNew = 1;
    int fieldSlotOld = 0;
    // Sparse matrices, on the root only.
    SparseMatrix capacitance, field, inverseCapacitance, normalFieldMatrix, layerMatrix,
        fieldRezediMatrix, rezediMatrix, conductionMatrix, currentSlopeMatrix, stepMatrix;
    std::vector<double> elementLength, fieldLength;
    std::vector<double> currentSlopeDiagonal;
    SurfaceElementTable conductorElements, dielectricElements;
    std::vector<SurfaceMaterial*> dielectricMaterials, conductorMaterials;
    std::vector<SurfaceElementRecord> conductorRecords, dielectricRecords;
    std::unordered_map<int, int> meshToSolver, solverToMesh;
    int conductorElementCount = 0;
    SurfaceNodeTable& nodes;
    SurfaceElementTable& elements;
    std::vector<SurfaceMaterial*>& elementMaterials;
    std::vector<SurfaceElementRecord>& elementRecords;
    std::string resultsName = "kirvoSURF_results.dat";
    int conductorNumber = 0;
    bool inputOk = true;

    // Full-matrix mode: E.n from an LU factorisation of C by LAPACK when it is loaded; false
    // takes the distributed inversion and product (also the path without LAPACK).
    bool factorisedFieldSolve = true;

private:
    SurfaceElementRecord& solverRecord(int e);
    const SurfaceElementRecord& solverRecord(int e) const;
    void refill();
};

// Every surface object of the run must have usable matrices and inputs: the decision is
// combined over comm and every process stops together ("Surface Charging Error", then
// "NaN Matrix Elements" or the input failure) when any object fails.
void RequireUsableSurfaceObjects(const std::vector<const SurfacePotentials*>& objects,
                                 MPI_Comm comm);

} // namespace kirvo
