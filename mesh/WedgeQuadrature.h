#pragma once
// Quadrature table of the 6-node wedges (triangular prisms) of a mesh: the three-point
// triangle rule times the two-point Gauss rule along the prism axis, tabled per element as for
// the hexahedra.
//
// Reference element: the triangle a >= 0, b >= 0, a + b <= 1 times -1 <= c <= 1; local nodes
// 0, 1, 2 at (0, 0), (1, 0), (0, 1) on c = -1 and nodes 3, 4, 5 above them on c = +1.
//
// The triangle coordinates and the weights are the nine-decimal constants 0.166666667 and
// 0.666666667; stored results depend on them, so the six weights add up to 1.000000002.
#include <array>
#include <vector>

#include "mesh/ElementJacobian.h"
#include "numerics/SharedTable.h"

namespace kirvo {

// N_(i-1) for i = 1 to 6, 0 for any other i.
double WedgeShapeFunction(int i, double a, double b, double c);
// Derivative of N_(i-1) along reference direction d (1 = a, 2 = b, 3 = c); 0 outside.
double WedgeShapeDerivative(int i, int d, double a, double b, double c);

class WedgeQuadrature {
public:
    static constexpr int NodeCount = 6;
    static constexpr int PointCount = 6;

    // Keeps references to the node coordinates and the wedge lists, sets the rule and sets up
    // every wedge; with a shared place as HexQuadrature's constructor.
    WedgeQuadrature(const std::vector<std::vector<double>>& nodes,
                    const std::vector<std::vector<int>>& elements,
                    const TablePlace& place = TablePlace{});

    // As HexQuadrature::Setup.
    void Setup(const TablePlace& place = TablePlace{});
    // As HexQuadrature::Rebuild.
    void Rebuild(const std::vector<std::vector<double>>& nodes,
                 const std::vector<std::vector<int>>& elements, const std::vector<int>& positions);

    double Mass(int p, int i, int j) const;
    // Negated when the node order gives det J < 0.
    double Gradient(int p, int i, int j, int k) const;
    // Points where det J is 0 contribute nothing.
    double Stiffness(int p, int i, int j, int k, int l) const;
    // Sum over the points of abs(det J) times the weight; no floor.
    double Volume(int p) const;
    double ShapeIntegralEntry(int p, int j) const { return shapeIntegrals[p][j]; }

    double JacobianEntry(int d, int c, double a, double b, double cc, int p) const;
    double JacobianDeterminant(double a, double b, double cc, int p) const;
    double Cofactor(int d, int e, double a, double b, double cc, int p) const;

    // Not owned.
    const std::vector<std::vector<double>>* nodes;
    const std::vector<std::vector<int>>* elements;
    // [p][g][n][k]: det J times dN_n/dx_k at point g.
    TableArray<std::array<std::array<std::array<double, 3>, NodeCount>, PointCount>>
        derivativeProducts;
    TableArray<std::array<std::array<double, NodeCount>, PointCount>> shapeValues;
    TableArray<std::array<double, NodeCount>> shapeIntegrals;
    TableArray<std::array<double, PointCount>> determinants;
    std::array<double, PointCount> pointA;
    std::array<double, PointCount> pointB;
    std::array<double, PointCount> pointC;
    std::array<double, PointCount> weights;

    // Bytes this process holds for the per-wedge tables, and bytes held once per host.
    std::size_t PrivateBytes() const;
    std::size_t SharedBytes() const;

private:
    jacobian::Matrix Jacobian(int p, double a, double b, double c) const;
    void SetupPositions(const std::vector<int>& positions);
};

} // namespace kirvo
