#include "numerics/VectorOps.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace kirvo {

namespace {

void requireLength(const Vec& a, const Vec& b, const char* name) {
    if (b.size() < a.size()) {
        throw std::length_error(std::string(name) + ": second operand has " +
                                std::to_string(b.size()) + " entries, first has " +
                                std::to_string(a.size()));
    }
}

double dot3(const Vec& a, const Vec& b) {
    double sum = 0.0;
    sum += a[0] * b[0];
    sum += a[1] * b[1];
    sum += a[2] * b[2];
    return sum;
}

Vec sub3(const Vec& a, const Vec& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

Vec add3(const Vec& a, const Vec& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}

Vec scale3(const Vec& v, double s) {
    return {s * v[0], s * v[1], s * v[2]};
}

double distance3(const Vec& a, const Vec& b) {
    const double dx = a[0] - b[0];
    const double dy = a[1] - b[1];
    const double dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

} // namespace

// ---- Any length -------------------------------------------------------------------------------

Vec VecAdd(Vec a, const Vec& b) {
    requireLength(a, b, "VecAdd");
    const std::size_t n = a.size();
    for (std::size_t m = 0; m < n; ++m) {
        a[m] = a[m] + b[m];
    }
    return a;
}

Vec VecSub(Vec a, const Vec& b) {
    requireLength(a, b, "VecSub");
    const std::size_t n = a.size();
    for (std::size_t m = 0; m < n; ++m) {
        a[m] = a[m] - b[m];
    }
    return a;
}

Vec VecScale(Vec v, double s) {
    for (double& x : v) {
        x = s * x;
    }
    return v;
}

void VecAdd(const Vec& a, const Vec& b, Vec& out) {
    requireLength(a, b, "VecAdd");
    const std::size_t n = a.size();
    // Resizing never disturbs the entries read below: out is a, b (at least n long) or other.
    out.resize(n);
    for (std::size_t m = 0; m < n; ++m) {
        out[m] = a[m] + b[m];
    }
}

void VecSub(const Vec& a, const Vec& b, Vec& out) {
    requireLength(a, b, "VecSub");
    const std::size_t n = a.size();
    out.resize(n);
    for (std::size_t m = 0; m < n; ++m) {
        out[m] = a[m] - b[m];
    }
}

void VecScale(const Vec& v, double s, Vec& out) {
    const std::size_t n = v.size();
    out.resize(n);
    for (std::size_t m = 0; m < n; ++m) {
        out[m] = s * v[m];
    }
}

double VecDot(const Vec& a, const Vec& b) {
    requireLength(a, b, "VecDot");
    double sum = 0.0;
    const std::size_t n = a.size();
    for (std::size_t m = 0; m < n; ++m) {
        sum += a[m] * b[m];
    }
    return sum;
}

double VecNormSquared(const Vec& v) {
    return VecDot(v, v);
}

// ---- 3-vectors ----------------------------------------------------------------------------

Vec VecCross(const Vec& a, const Vec& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double VecDistance(const Vec& a, const Vec& b) {
    return distance3(a, b);
}

Vec VecMidpoint(const Vec& a, const Vec& b) {
    return {(a[0] + b[0]) * 0.5, (a[1] + b[1]) * 0.5, (a[2] + b[2]) * 0.5};
}

Vec VecLerp(const Vec& p, const Vec& q, double t) {
    return {t * q[0] - (t - 1.0) * p[0], t * q[1] - (t - 1.0) * p[1], t * q[2] - (t - 1.0) * p[2]};
}

Vec TriangleCentroid(const std::vector<Vec>& triangle) {
    return scale3(add3(add3(triangle[0], triangle[1]), triangle[2]), 0.3333333333333333);
}

Vec TriangleUnitNormal(const std::vector<Vec>& triangle) {
    const Vec n = VecCross(sub3(triangle[1], triangle[0]), sub3(triangle[2], triangle[0]));
    const double lengthSquared = dot3(n, n);
    if (lengthSquared == 0.0) {
        return {0.0, 0.0, 0.0};
    }
    return scale3(n, 1.0 / std::sqrt(lengthSquared));
}

Vec RotateAboutAxis(const Vec& v, const Vec& k, double theta) {
    const double c = std::cos(theta);
    const Vec q = scale3(k, dot3(k, v) * (1.0 - c));
    Vec r = scale3(VecCross(k, v), std::sin(theta));
    r = add3(scale3(v, c), r);
    return add3(r, q);
}

bool LineTrianglePlaneIntersect(const Vec& a, const Vec& b, const Vec& c, const Vec& p,
                                const Vec& q, double& t) {
    const Vec n = VecCross(sub3(b, a), sub3(c, a));
    const double np = dot3(n, p);
    const double tCandidate = (np - dot3(n, a)) / (np - dot3(n, q));
    if (!std::isfinite(tCandidate) || tCandidate <= 0.0) {
        return false;
    }
    t = tCandidate;
    return true;
}

bool RayTriangleIntersect(const Vec& o, const Vec& e, const std::vector<Vec>& triangle, Vec& hit) {
    const Vec e1 = sub3(triangle[1], triangle[0]);
    const Vec e2 = sub3(triangle[2], triangle[0]);
    const Vec D = sub3(e, o);
    const double lengthSquared = dot3(D, D);
    const Vec d = scale3(D, std::sqrt(1.0 / lengthSquared));

    // Each test is written so that a NaN (a segment of zero length, or non-finite input)
    // rejects the crossing instead of slipping through every comparison.
    const Vec P = VecCross(d, e2);
    const double det = dot3(e1, P);
    if (!(det <= -1e-10 || det >= 1e-10)) {
        return false; // parallel to the plane
    }
    const double inverse = 1.0 / det;
    const Vec T = sub3(o, triangle[0]);
    const double u = dot3(T, P) * inverse;
    if (!(u >= 0.0 && u <= 1.0)) {
        return false;
    }
    const Vec Q = VecCross(T, e1);
    const double w = dot3(d, Q) * inverse;
    if (!(w >= 0.0 && u + w <= 1.0)) {
        return false;
    }
    const double s = dot3(e2, Q) * inverse;
    if (!(s > 1e-10 && s < std::sqrt(lengthSquared))) {
        return false;
    }
    hit = add3(o, scale3(d, s));
    return true;
}

double TriangleArea(const Vec& p, const Vec& q, const Vec& r) {
    const double a = distance3(p, q);
    const double b = distance3(p, r);
    const double c = distance3(q, r);
    const double s = (b + a + c) * 0.5;
    double product = (s - a) * s * (s - b) * (s - c);
    // Rounding can push the product of a flat triangle just below zero.
    if (product < 0.0) {
        product = 0.0;
    }
    return std::sqrt(product);
}

double AbsValue(double x) {
    return x < 0 ? -x : x;
}

Vec Vec3Add(const Vec& a, const Vec& b) {
    return add3(a, b);
}

Vec Vec3Sub(const Vec& a, const Vec& b) {
    return sub3(a, b);
}

double Vec3Dot(const Vec& a, const Vec& b) {
    return a[1] * b[1] + a[0] * b[0] + a[2] * b[2];
}

Vec Vec3Scale(const Vec& v, double s) {
    return scale3(v, s);
}

double VecLengthSquared(const Vec& v) {
    return Vec3Dot(v, v);
}

} // namespace kirvo
