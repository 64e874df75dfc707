#pragma once
// Boundary-element integrals over flat triangles: the Coulomb kernel 1/|r| and the normal-field
// kernel seen from a field point, and the self integral of a triangle seen from its centroid.
// Closed form across the triangle, Simpson's rule along it. Pure functions: no MPI, no I/O.
#include "numerics/VectorOps.h"

#include <array>
#include <vector>

namespace kirvo {

// Threshold below which the closed-form terms count as zero; coplanarity and coincidence
// tolerance of the self integral.
inline constexpr double integralTolerance = 1e-10;
// Interior nodes of the outer Simpson rule (10 intervals).
inline constexpr int triangleIntegralNodes = 9;

using Point3 = std::array<double, 3>;

// The point-list forms. Entry 0: field point P; entries 1-3: source vertices; entry 4: the
// normal n (not used by the potential integral).
double TrianglePotentialIntegral(const std::vector<Vec>& points); // int dA / |P - X|
double TriangleFieldIntegral(const std::vector<Vec>& points);     // int (P - X).n / |P - X|^3 dA
double ApproxFieldKernel(const std::vector<Vec>& points);         // area (P - C).n / |P - C|^3
// Entries 1-3: the triangle; entry 4: its normal. int dA / |X - C| over the triangle.
double TriangleSelfPotential(const std::vector<Vec>& points);

// The same on plain 3-arrays, for the matrix builds' inner loops.
double TrianglePotentialIntegral(const Point3& p, const Point3& v1, const Point3& v2,
                                 const Point3& v3);
double TriangleFieldIntegral(const Point3& p, const Point3& v1, const Point3& v2,
                             const Point3& v3, const Point3& n);
// Both integrals in one pass over the shared Simpson nodes; the same bits as the two calls.
void TriangleIntegralPair(const Point3& p, const Point3& v1, const Point3& v2, const Point3& v3,
                          const Point3& n, double& potential, double& field);
double ApproxFieldKernel(const Point3& p, const Point3& v1, const Point3& v2, const Point3& v3,
                         const Point3& n);
double TriangleSelfPotential(const Point3& v1, const Point3& v2, const Point3& v3,
                             const Point3& n);
// The same integral as the bounding rectangle of the triangle rotated into the xy plane, less
// the corner triangles outside it (Simpson's rule along them): accurate to about 1e-6 for
// well-shaped triangles, less for obtuse ones, and dependent on the orientation in its plane.
double TriangleSelfPotentialByRectangle(const Point3& v1, const Point3& v2, const Point3& v3,
                                        const Point3& n);

// Closed-form inner integrals over s from 0 to 1 - t.
double PotentialEdgeTerm(double a, double b, double c, double t);
double FieldEdgeTerm(double a, double b, double c, double d1, double d2, double t);
// x atanh(y / r) + y atanh(x / r), r = sqrt(x^2 + y^2).
double SelfEdgeTerm(double x, double y);

// The bounding rectangle of a centred triangle in the plane z = 0 and its corner triangles:
// each corner list holds an edge's two points and, when the edge does not lie along a side of
// the rectangle, the corner beyond it.
struct SelfIntegralParts {
    double xMin = 0.0, xMax = 0.0, yMin = 0.0, yMax = 0.0;
    std::array<std::vector<Point3>, 3> corners;
};
SelfIntegralParts SelfIntegralEdges(const Point3& v1, const Point3& v2, const Point3& v3);

} // namespace kirvo
