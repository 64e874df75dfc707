#pragma once
// Table of the 4-node tetrahedra of a mesh. Linear tetrahedra have constant shape-function
// gradients, so every integral is a closed form of S = det J (six times the signed volume) and
// the node gradients scaled by S.
//
// Reference element: local node 0 at the origin, node a at the unit point along xi_a.
#include <array>
#include <vector>

#include "mesh/ElementJacobian.h"
#include "numerics/SharedTable.h"

namespace kirvo {

class TetQuadrature {
public:
    // Keeps references to the node coordinates and the tetrahedron lists and sets up every
    // tetrahedron. With a shared place (collective over its communicator) both tables are held
    // once in its segment and each process sets up its part of them.
    TetQuadrature(const std::vector<std::vector<double>>& nodes,
                  const std::vector<std::vector<int>>& elements,
                  const TablePlace& place = TablePlace{});

    // Fills sixVolumes and gradients (in parts over a split place); every process logs
    // "Ill-defined element " and the position of every tetrahedron whose S is exactly 0.
    void Setup(const TablePlace& place = TablePlace{});
    // Re-points the table, resizes both tables to the new count and recomputes the listed
    // positions. The tables are then this process's own.
    void Rebuild(const std::vector<std::vector<double>>& nodes,
                 const std::vector<std::vector<int>>& elements, const std::vector<int>& positions);

    double SixVolume(int t) const;
    // J(a, c) = x_a,c - x_0,c; a, c 1 to 3.
    double JacobianEntry(int a, int c, int t) const;
    double Cofactor(int a, int b, int t) const;

    // abs(S) / 24 for every j.
    double ShapeIntegral(int t, int j) const;
    double Mass(int t, int i, int j) const;
    // G_j,k / 24 for every i; negated when the node order gives S < 0.
    double Gradient(int t, int i, int j, int k) const;
    // G_i,k G_j,l / (abs(S) x 6); 0 for a tetrahedron with S = 0.
    double Stiffness(int t, int i, int j, int k, int l) const;

    // Not owned.
    const std::vector<std::vector<double>>* nodes;
    const std::vector<std::vector<int>>* elements;
    TableArray<double> sixVolumes;
    // [t][n][k] = S times dN_n/dx_k.
    TableArray<std::array<std::array<double, 3>, 4>> gradients;

    // Bytes this process holds for the per-tetrahedron tables, and bytes held once per host.
    std::size_t PrivateBytes() const;
    std::size_t SharedBytes() const;

private:
    jacobian::Matrix Jacobian(int t) const;
    void SetupPositions(const std::vector<int>& positions, bool report);
    void ReportIllDefined(const std::vector<int>& positions) const;
};

} // namespace kirvo
