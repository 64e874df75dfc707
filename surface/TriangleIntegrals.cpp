#include "surface/TriangleIntegrals.h"

#include <algorithm>
#include <cmath>

namespace kirvo {

namespace {

inline Point3 sub(const Point3& a, const Point3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
inline Point3 add(const Point3& a, const Point3& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
inline Point3 scale(const Point3& a, double s) {
    return {a[0] * s, a[1] * s, a[2] * s};
}
inline double dot(const Point3& a, const Point3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline Point3 cross(const Point3& a, const Point3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline Point3 centroid(const Point3& a, const Point3& b, const Point3& c) {
    return scale(add(add(a, b), c), 0.3333333333333333);
}
inline Point3 unitNormal(const Point3& a, const Point3& b, const Point3& c) {
    const Point3 n = cross(sub(b, a), sub(c, a));
    const double length = std::sqrt(dot(n, n));
    if (length == 0.0) {
        return {0.0, 0.0, 0.0};
    }
    return scale(n, 1.0 / length);
}
inline Point3 fromVec(const Vec& v) {
    return {v.at(0), v.at(1), v.at(2)};
}
inline Vec toVec(const Point3& p) {
    return {p[0], p[1], p[2]};
}

// Weight of Simpson node i of N intervals, without the factor h.
inline double simpsonWeight(int i, int n) {
    if (i == 0 || i == n) {
        return 1.0 / 3.0;
    }
    return (i % 2 == 1) ? 4.0 / 3.0 : 2.0 / 3.0;
}

// The parametrisation X = V1 - t A - s B shared by both integrals.
struct Pair {
    Point3 r, a, b;
    double aa, rr, ra, ab, rb, c, jacobian;
};

inline Pair pairTerms(const Point3& p, const Point3& v1, const Point3& v2, const Point3& v3) {
    Pair q;
    q.r = sub(p, v1);
    q.a = sub(v1, v2);
    q.b = sub(v1, v3);
    q.aa = dot(q.a, q.a);
    q.rr = dot(q.r, q.r);
    q.ra = dot(q.r, q.a);
    q.ab = dot(q.a, q.b);
    q.rb = dot(q.r, q.b);
    q.c = dot(q.b, q.b);
    const Point3 j = cross(sub(v2, v1), sub(v3, v1));
    q.jacobian = std::sqrt(dot(j, j));
    return q;
}

} // namespace

double PotentialEdgeTerm(double a, double b, double c, double t) {
    const double u = 1.0 - t;
    const double e = c * u * u + b * u + a;
    const double sc = std::sqrt(c);
    const double upper = 2.0 * sc * std::sqrt(e) + b + 2.0 * c * u;
    const double lower = 2.0 * sc * std::sqrt(a) + b;
    if (upper < integralTolerance && lower < integralTolerance) {
        return 0.0;
    }
    // ln U - ln L as one logarithm.
    return std::log(upper / lower) / sc;
}

double FieldEdgeTerm(double a, double b, double c, double d1, double d2, double t) {
    const double u = 1.0 - t;
    const double e = c * u * u + b * u + a;
    const double s1 = -2.0 * (2.0 * c * u + b) * d1 + (2.0 * b * u + 4.0 * a) * d2;
    const double s0 = 2.0 * b * d1 - 4.0 * a * d2;
    if (std::abs(s1) < integralTolerance && std::abs(s0) < integralTolerance) {
        return 0.0;
    }
    return (s0 / std::sqrt(a) + s1 / std::sqrt(e)) / (b * b - 4.0 * a * c);
}

void TriangleIntegralPair(const Point3& p, const Point3& v1, const Point3& v2, const Point3& v3,
                          const Point3& n, double& potential, double& field) {
    // The two edge terms inlined, sharing their square roots. The potential terms are
    // ln(U / L) / sqrt(c) with c the same at every node, so their weighted Simpson sum is one
    // logarithm of the product of the ratios raised to the weights 1, 4, 2, ..., 4, 1 (times
    // h / 3); ratios outside [1e-100, 1e100] or not finite take the logarithm node by node.
    const Pair q = pairTerms(p, v1, v2, v3);
    constexpr int intervals = triangleIntegralNodes + 1;
    const double h = 1.0 / intervals;
    const double rn = dot(q.r, n);
    const double an = dot(q.a, n);
    const double d2 = dot(q.b, n);
    const double c = q.c;
    const double sc = std::sqrt(c);
    std::array<double, intervals + 1> ratio{};
    std::array<bool, intervals + 1> zero{};
    bool productSafe = true;
    double sumField = 0.0;
    for (int i = 0; i <= intervals; ++i) {
        const double t = (i == intervals) ? 1.0 : static_cast<double>(i) / intervals;
        const double a = t * t * q.aa + q.rr + 2.0 * t * q.ra;
        const double b = 2.0 * t * q.ab + 2.0 * q.rb;
        const double u = 1.0 - t;
        const double e = c * u * u + b * u + a;
        const double se = std::sqrt(e);
        const double sa = std::sqrt(a);
        const double upper = 2.0 * sc * se + b + 2.0 * c * u;
        const double lower = 2.0 * sc * sa + b;
        const auto k = static_cast<std::size_t>(i);
        zero[k] = upper < integralTolerance && lower < integralTolerance;
        ratio[k] = upper / lower;
        productSafe = productSafe && (zero[k] || (ratio[k] >= 1e-100 && ratio[k] <= 1e100));
        const double d1 = rn + t * an;
        const double s1 = -2.0 * (2.0 * c * u + b) * d1 + (2.0 * b * u + 4.0 * a) * d2;
        const double s0 = 2.0 * b * d1 - 4.0 * a * d2;
        if (!(std::abs(s1) < integralTolerance && std::abs(s0) < integralTolerance)) {
            sumField += h * simpsonWeight(i, intervals) * (s0 / sa + s1 / se) /
                        (b * b - 4.0 * a * c);
        }
    }
    double sumPotential = 0.0;
    if (productSafe) {
        double logs = 0.0;
        double product = 1.0;
        for (int i = 0; i <= intervals; ++i) {
            const auto k = static_cast<std::size_t>(i);
            if (zero[k]) {
                continue;
            }
            const int power = (i == 0 || i == intervals) ? 1 : (i % 2 == 1 ? 4 : 2);
            for (int m = 0; m < power; ++m) {
                product *= ratio[k];
            }
            if (product > 1e100 || product < 1e-100) {
                logs += std::log(product);
                product = 1.0;
            }
        }
        logs += std::log(product);
        sumPotential = h / 3.0 * logs / sc;
    } else {
        for (int i = 0; i <= intervals; ++i) {
            const auto k = static_cast<std::size_t>(i);
            if (!zero[k]) {
                sumPotential += h * simpsonWeight(i, intervals) * (std::log(ratio[k]) / sc);
            }
        }
    }
    potential = q.jacobian * sumPotential;
    field = q.jacobian * sumField;
}

double TrianglePotentialIntegral(const Point3& p, const Point3& v1, const Point3& v2,
                                 const Point3& v3) {
    double potential = 0.0;
    double field = 0.0;
    TriangleIntegralPair(p, v1, v2, v3, Point3{0.0, 0.0, 0.0}, potential, field);
    return potential;
}

double TriangleFieldIntegral(const Point3& p, const Point3& v1, const Point3& v2,
                             const Point3& v3, const Point3& n) {
    double potential = 0.0;
    double field = 0.0;
    TriangleIntegralPair(p, v1, v2, v3, n, potential, field);
    return field;
}

double ApproxFieldKernel(const Point3& p, const Point3& v1, const Point3& v2, const Point3& v3,
                         const Point3& n) {
    const Point3 r = sub(p, centroid(v1, v2, v3));
    const double q = dot(r, n);
    if (q == 0.0) {
        return 0.0;
    }
    const double area = TriangleArea(toVec(v1), toVec(v2), toVec(v3));
    return area * q / std::pow(dot(r, r), 1.5);
}

double SelfEdgeTerm(double x, double y) {
    const double r = std::sqrt(x * x + y * y);
    return x * std::atanh(y / r) + y * std::atanh(x / r);
}

SelfIntegralParts SelfIntegralEdges(const Point3& v1, const Point3& v2, const Point3& v3) {
    SelfIntegralParts parts;
    const std::array<Point3, 3> v{v1, v2, v3};
    parts.xMax = std::max({v1[0], v2[0], v3[0]});
    parts.xMin = std::min({v1[0], v2[0], v3[0]});
    parts.yMax = std::max({v1[1], v2[1], v3[1]});
    parts.yMin = std::min({v1[1], v2[1], v3[1]});
    const std::array<Point3, 4> k{Point3{parts.xMin, parts.yMin, 0.0},
                                  Point3{parts.xMax, parts.yMin, 0.0},
                                  Point3{parts.xMax, parts.yMax, 0.0},
                                  Point3{parts.xMin, parts.yMax, 0.0}};
    std::array<int, 3> onCorner{-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            const Point3 d = sub(v[static_cast<std::size_t>(i)], k[static_cast<std::size_t>(j)]);
            if (dot(d, d) < integralTolerance) {
                onCorner[static_cast<std::size_t>(i)] = j;
            }
        }
    }
    const Point3 n0 = unitNormal(v1, v2, v3);
    // Edges against the triangle's orientation: (V2, V1), (V3, V2), (V1, V3).
    const std::array<std::array<int, 2>, 3> edges{{{1, 0}, {2, 1}, {0, 2}}};
    for (std::size_t e = 0; e < 3; ++e) {
        const int ia = edges[e][0];
        const int ib = edges[e][1];
        auto& list = parts.corners[e];
        list = {v[static_cast<std::size_t>(ia)], v[static_cast<std::size_t>(ib)]};
        for (int j = 0; j < 4; ++j) {
            if (onCorner[static_cast<std::size_t>(ia)] == j ||
                onCorner[static_cast<std::size_t>(ib)] == j) {
                continue;
            }
            const Point3& kj = k[static_cast<std::size_t>(j)];
            if (dot(unitNormal(list[0], list[1], kj), n0) > 0.0) {
                list.push_back(kj);
                break;
            }
        }
    }
    return parts;
}

double TriangleSelfPotential(const Point3& v1, const Point3& v2, const Point3& v3,
                             const Point3& /*n*/) {
    // The centroid splits the triangle into three with their apex at the field point; over
    // each, int dA / r = h (asinh(s_b / h) - asinh(s_a / h)) in polar coordinates about the
    // apex, h the apex's distance from the edge and s_a, s_b the edge's ends measured along it
    // from the foot of that distance. Exact, and independent of the triangle's orientation.
    const Point3 c = centroid(v1, v2, v3);
    const std::array<Point3, 3> v{v1, v2, v3};
    double value = 0.0;
    for (std::size_t e = 0; e < 3; ++e) {
        const Point3& a = v[e];
        const Point3& b = v[(e + 1) % 3];
        const Point3 edge = sub(b, a);
        const double length = std::sqrt(dot(edge, edge));
        const Point3 unit = scale(edge, 1.0 / length);
        const Point3 ca = sub(a, c);
        const Point3 offEdge = cross(ca, unit);
        const double h = std::sqrt(dot(offEdge, offEdge));
        const double sa = dot(ca, unit);
        const double sb = sa + length;
        value += h * (std::asinh(sb / h) - std::asinh(sa / h));
    }
    return value;
}

double TriangleSelfPotentialByRectangle(const Point3& v1in, const Point3& v2in,
                                        const Point3& v3in, const Point3& n) {
    Point3 v1 = v1in, v2 = v2in, v3 = v3in;
    const bool tilted = std::abs(v1[2] - v2[2]) > integralTolerance ||
                        std::abs(v1[2] - v3[2]) > integralTolerance ||
                        std::abs(v2[2] - v3[2]) > integralTolerance;
    if (tilted) {
        Point3 k = cross(n, Point3{0.0, 0.0, 1.0});
        k = scale(k, 1.0 / std::sqrt(dot(k, k)));
        const double theta = std::acos(n[2] / std::sqrt(dot(n, n)));
        const Vec kv = toVec(k);
        v1 = fromVec(RotateAboutAxis(toVec(v1), kv, theta));
        v2 = fromVec(RotateAboutAxis(toVec(v2), kv, theta));
        v3 = fromVec(RotateAboutAxis(toVec(v3), kv, theta));
    }
    const Point3 c = centroid(v1, v2, v3);
    v1 = sub(v1, c);
    v2 = sub(v2, c);
    v3 = sub(v3, c);
    // Rotation leaves a common z; the integral is in the plane through the centroid.
    v1[2] = v2[2] = v3[2] = 0.0;
    const SelfIntegralParts parts = SelfIntegralEdges(v1, v2, v3);
    double value = SelfEdgeTerm(parts.xMax, parts.yMax) - SelfEdgeTerm(parts.xMax, parts.yMin) -
                   SelfEdgeTerm(parts.xMin, parts.yMax) + SelfEdgeTerm(parts.xMin, parts.yMin);
    const Point3 origin{0.0, 0.0, 0.0};
    for (const auto& corner : parts.corners) {
        if (corner.size() == 3) {
            value -= TrianglePotentialIntegral(origin, corner[0], corner[1], corner[2]);
        }
    }
    return value;
}

double TrianglePotentialIntegral(const std::vector<Vec>& points) {
    return TrianglePotentialIntegral(fromVec(points.at(0)), fromVec(points.at(1)),
                                     fromVec(points.at(2)), fromVec(points.at(3)));
}

double TriangleFieldIntegral(const std::vector<Vec>& points) {
    return TriangleFieldIntegral(fromVec(points.at(0)), fromVec(points.at(1)),
                                 fromVec(points.at(2)), fromVec(points.at(3)),
                                 fromVec(points.at(4)));
}

double ApproxFieldKernel(const std::vector<Vec>& points) {
    return ApproxFieldKernel(fromVec(points.at(0)), fromVec(points.at(1)), fromVec(points.at(2)),
                             fromVec(points.at(3)), fromVec(points.at(4)));
}

double TriangleSelfPotential(const std::vector<Vec>& points) {
    return TriangleSelfPotential(fromVec(points.at(1)), fromVec(points.at(2)),
                                 fromVec(points.at(3)), fromVec(points.at(4)));
}

} // namespace kirvo
