/*
 * Evaluates the six wedge shape functions and their derivatives at six quadrature points and
 * tables, per wedge, the determinants, the cofactor-weighted derivatives, the shape values and the
 * shape integrals. The constructor sets points and weights, then Setup hands SetupPositions to
 * jacobian::SetupInParts as the function that fills a list of positions; Rebuild calls it
 * directly. Mass, Gradient, Stiffness and Volume are sums over the tables and read no coordinates,
 * so they hold for a wedge once its position has been set up against the current node and element
 * lists.
 */
#include "mesh/WedgeQuadrature.h"

#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>

namespace kirvo {

double WedgeShapeFunction(int i, double a, double b, double c) {
    switch (i) {
    case 1:
        return (1 - a - b) * (1 - c) * 0.5;
    case 2:
        return a * (1 - c) * 0.5;
    case 3:
        return b * (1 - c) * 0.5;
    case 4:
        return (1 - a - b) * (1 + c) * 0.5;
    case 5:
        return a * (1 + c) * 0.5;
    case 6:
        return b * (1 + c) * 0.5;
    default:
        return 0.0;
    }
}

// For each d the six derivatives add up to 0, because the functions add up to 1; a change to one
// case needs a matching change in another. Nodes missing from a switch do not depend on that
// direction.
double WedgeShapeDerivative(int i, int d, double a, double b, double c) {
    switch (d) {
    case 1:
        switch (i) {
        case 1:
            return -(1 - c) * 0.5;
        case 2:
            return (1 - c) * 0.5;
        case 4:
            return -(1 + c) * 0.5;
        case 5:
            return (1 + c) * 0.5;
        default:
            return 0.0;
        }
    case 2:
        switch (i) {
        case 1:
            return -(1 - c) * 0.5;
        case 3:
            return (1 - c) * 0.5;
        case 4:
            return -(1 + c) * 0.5;
        case 6:
            return (1 + c) * 0.5;
        default:
            return 0.0;
        }
    case 3:
        switch (i) {
        case 1:
            return -(1 - a - b) * 0.5;
        case 2:
            return -a * 0.5;
        case 3:
            return -b * 0.5;
        case 4:
            return (1 - a - b) * 0.5;
        case 5:
            return a * 0.5;
        case 6:
            return b * 0.5;
        default:
            return 0.0;
        }
    default:
        return 0.0;
    }
}

WedgeQuadrature::WedgeQuadrature(const std::vector<std::vector<double>>& nodeList,
                                 const std::vector<std::vector<int>>& elementList,
                                 const TablePlace& place)
    : nodes(&nodeList), elements(&elementList) {
    // About -0.57735 and 0.57735. Both axial Gauss weights are 1, so each entry of weights is just
    // the triangle's share, area 0.5 over 3 points.
    const double lower = -1.0 / std::sqrt(3.0);
    const double upper = 1.0 / std::sqrt(3.0);
    pointA = {0.166666667, 0.666666667, 0.166666667, 0.166666667, 0.666666667, 0.166666667};
    pointB = {0.166666667, 0.166666667, 0.666666667, 0.166666667, 0.166666667, 0.666666667};
    // Points g and g + 3 share the triangle coordinates and differ in c; the four arrays are
    // parallel.
    pointC = {lower, lower, lower, upper, upper, upper};
    weights = {0.166666667, 0.166666667, 0.166666667, 0.166666667, 0.166666667, 0.166666667};
    // Comes last because SetupPositions reads the points and weights set above.
    Setup(place);
}

// The lambda passes n and d on unchanged to a function that counts both from 1. Position p is not
// range-checked here.
jacobian::Matrix WedgeQuadrature::Jacobian(int p, double a, double b, double c) const {
    return jacobian::Build<NodeCount>(
        *nodes, (*elements)[static_cast<std::size_t>(p)],
        [&](int n, int d) { return WedgeShapeDerivative(n, d, a, b, c); });
}

// The third reference coordinate is cc, since c is the second matrix index.
double WedgeQuadrature::JacobianEntry(int d, int c, double a, double b, double cc, int p) const {
    return jacobian::at(Jacobian(p, a, b, cc), d, c);
}

// Signed, and valid at any reference point, not just the six tabled ones.
double WedgeQuadrature::JacobianDeterminant(double a, double b, double cc, int p) const {
    return jacobian::Determinant(Jacobian(p, a, b, cc));
}

double WedgeQuadrature::Cofactor(int d, int e, double a, double b, double cc, int p) const {
    return jacobian::Cofactor(Jacobian(p, a, b, cc), d, e);
}

void WedgeQuadrature::Setup(const TablePlace& place) {
    jacobian::SetupInParts(
        place, elements->size(),
        [this](const std::vector<int>& positions, bool) { SetupPositions(positions); },
        determinants, derivativeProducts, shapeIntegrals,
        shapeValues);
}

std::size_t WedgeQuadrature::PrivateBytes() const {
    return derivativeProducts.privateBytes() + shapeValues.privateBytes() +
           shapeIntegrals.privateBytes() + determinants.privateBytes();
}

std::size_t WedgeQuadrature::SharedBytes() const {
    return derivativeProducts.sharedBytes() + shapeValues.sharedBytes() +
           shapeIntegrals.sharedBytes() + determinants.sharedBytes();
}

// Points and weights stay as the constructor set them. The pointers are switched first, because
// both the table size and the Jacobians come from the new lists; just the listed positions are
// recomputed.
void WedgeQuadrature::Rebuild(const std::vector<std::vector<double>>& nodeList,
                              const std::vector<std::vector<int>>& elementList,
                              const std::vector<int>& positions) {
    nodes = &nodeList;
    elements = &elementList;
    const std::size_t count = elements->size();
    jacobian::SizeTables(count, false, determinants, derivativeProducts, shapeIntegrals,
                         shapeValues);
    SetupPositions(positions);
}

void WedgeQuadrature::SetupPositions(const std::vector<int>& positions) {
    // All positions are checked before the first table write, so a bad one leaves the tables
    // untouched by this call.
    for (int p : positions) {
        if (p < 0 || static_cast<std::size_t>(p) >= elements->size()) {
            throw std::out_of_range("WedgeQuadrature: position " + std::to_string(p) +
                                    " outside the " + std::to_string(elements->size()) + " wedges");
        }
    }
    // These depend on the reference point alone, so they are computed once for all listed wedges.
    double dN[PointCount][NodeCount][3];
    double N[PointCount][NodeCount];
    for (int g = 0; g < PointCount; ++g) {
        for (int n = 0; n < NodeCount; ++n) {
            for (int d = 1; d <= 3; ++d) {
                dN[g][n][d - 1] = WedgeShapeDerivative(n + 1, d, pointA[g], pointB[g], pointC[g]);
            }
            N[g][n] = WedgeShapeFunction(n + 1, pointA[g], pointB[g], pointC[g]);
        }
    }
    for (int p : positions) {
        const auto pos = static_cast<std::size_t>(p);
        for (int g = 0; g < PointCount; ++g) {
            const jacobian::Matrix J = Jacobian(p, pointA[g], pointB[g], pointC[g]);
            // The sign is kept here; users that need a volume factor take the absolute value
            // themselves.
            determinants[pos][g] = jacobian::Determinant(J);
            for (int n = 0; n < NodeCount; ++n) {
                for (int k = 0; k < 3; ++k) {
                    double sum = 0.0;
                    for (int d = 1; d <= 3; ++d) {
                        // Cofactors times reference derivatives give det J times the spatial
                        // derivative without a division, so a wedge with det J = 0 can still be
                        // tabled.
                        sum += jacobian::Cofactor(J, k + 1, d) * dN[g][n][d - 1];
                    }
                    derivativeProducts[pos][g][n][k] = sum;
                }
            }
        }
        for (int n = 0; n < NodeCount; ++n) {
            double sum = 0.0;
            for (int g = 0; g < PointCount; ++g) {
                sum += N[g][n] * weights[g] * std::fabs(determinants[pos][g]);
            }
            shapeIntegrals[pos][n] = sum;
        }
        for (int g = 0; g < PointCount; ++g) {
            for (int n = 0; n < NodeCount; ++n) {
                shapeValues[pos][g][n] = N[g][n];
            }
        }
    }
}

// Summed over all i and j from 0 to 5 this gives Volume up to rounding, as the shape values add up
// to 1 at each point.
double WedgeQuadrature::Mass(int p, int i, int j) const {
    const auto pos = static_cast<std::size_t>(p);
    double sum = 0.0;
    for (int g = 0; g < PointCount; ++g) {
        sum += std::fabs(determinants[pos][g]) *
               (shapeValues[pos][g][i] * weights[g] * shapeValues[pos][g][j]);
    }
    return sum;
}

// No determinant factor appears because derivativeProducts already carries it, with its sign.
double WedgeQuadrature::Gradient(int p, int i, int j, int k) const {
    const auto pos = static_cast<std::size_t>(p);
    double sum = 0.0;
    for (int g = 0; g < PointCount; ++g) {
        sum += shapeValues[pos][g][i] * weights[g] * derivativeProducts[pos][g][j][k];
    }
    return sum;
}

double WedgeQuadrature::Stiffness(int p, int i, int j, int k, int l) const {
    const auto pos = static_cast<std::size_t>(p);
    double sum = 0.0;
    for (int g = 0; g < PointCount; ++g) {
        const double det = std::fabs(determinants[pos][g]);
        if (det == 0.0) {
            continue;
        }
        // Each product holds one factor det J, so dividing by its absolute value leaves a single
        // one and the sign cancels. With det J = -2 and derivatives 0.5 and 1, the products are -1
        // and -2, and -1 * -2 / 2 = 1 = 2 * 0.5 * 1.
        sum +=
            derivativeProducts[pos][g][i][k] * weights[g] * derivativeProducts[pos][g][j][l] / det;
    }
    return sum;
}

// A right prism over the unit triangle with height 1 has det J = 0.5 at each point, giving 0.5 *
// 1.000000002 = 0.500000001.
double WedgeQuadrature::Volume(int p) const {
    const auto pos = static_cast<std::size_t>(p);
    double sum = 0.0;
    for (int g = 0; g < PointCount; ++g) {
        sum += std::fabs(determinants[pos][g]) * weights[g];
    }
    return sum;
}

} // namespace kirvo
