#pragma once
// Value-semantics vector algebra and small triangle/ray geometry.
//
// The general functions (VecAdd, VecSub, VecDot, VecScale, VecNormSquared) work on vectors of
// any length, the length being that of the first operand; the second operand must be at least
// as long (a shorter one throws std::length_error instead of reading past its end). The solvers
// call them on whole node vectors, so each also has a form that writes into a caller's vector
// and allocates nothing once that vector has the capacity; both forms give the same bits.
//
// The 3-vector functions read and write exactly three components, whatever the length of their
// arguments (which must hold at least three).
#include <vector>

namespace kirvo {

using Vec = std::vector<double>;

// ---- Any length -------------------------------------------------------------------------------
// The first operand is taken by value so that a temporary's storage becomes the result.
Vec VecAdd(Vec a, const Vec& b);
Vec VecSub(Vec a, const Vec& b);
Vec VecScale(Vec v, double s);
// out = a + b, a - b, s v; out may be one of the operands.
void VecAdd(const Vec& a, const Vec& b, Vec& out);
void VecSub(const Vec& a, const Vec& b, Vec& out);
void VecScale(const Vec& v, double s, Vec& out);
// Sum over the indices of a, in increasing order, of a_m b_m.
double VecDot(const Vec& a, const Vec& b);
double VecNormSquared(const Vec& v);

// ---- 3-vectors ----------------------------------------------------------------------------
Vec VecCross(const Vec& a, const Vec& b);
double VecDistance(const Vec& a, const Vec& b);
Vec VecMidpoint(const Vec& a, const Vec& b);
// p at t = 0, q at t = 1.
Vec VecLerp(const Vec& p, const Vec& q, double t);
// A triangle is the list of its three points p0, p1, p2.
Vec TriangleCentroid(const std::vector<Vec>& triangle);
// Unit vector along (p1 - p0) x (p2 - p0); (0, 0, 0) for a triangle of zero area.
Vec TriangleUnitNormal(const std::vector<Vec>& triangle);
// v rotated by theta (radians) about the unit axis k (Rodrigues).
Vec RotateAboutAxis(const Vec& v, const Vec& k, double theta);
// Where the line from p through q meets the plane of a, b, c, in units of q - p. False (t left
// unchanged) when the line is parallel to the plane or the plane is not ahead of p.
bool LineTrianglePlaneIntersect(const Vec& a, const Vec& b, const Vec& c, const Vec& p,
                                const Vec& q, double& t);
// Whether the segment from o to e crosses the triangle (edges included), and where. A crossing
// within 1e-10 of o does not count. False leaves hit unchanged.
bool RayTriangleIntersect(const Vec& o, const Vec& e, const std::vector<Vec>& triangle, Vec& hit);
// Heron's formula; 0 for three collinear points.
double TriangleArea(const Vec& p, const Vec& q, const Vec& r);
double AbsValue(double x);

// The forms used by the particle and transport code.
Vec Vec3Add(const Vec& a, const Vec& b);
Vec Vec3Sub(const Vec& a, const Vec& b);
double Vec3Dot(const Vec& a, const Vec& b);
Vec Vec3Scale(const Vec& v, double s);
double VecLengthSquared(const Vec& v);

} // namespace kirvo
