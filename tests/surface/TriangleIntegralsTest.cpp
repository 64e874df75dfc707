#include "surface/TriangleIntegrals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <vector>

using namespace kirvo;

namespace {

Point3 rotate(const Point3& p, const Vec& axis, double angle) {
    const Vec r = RotateAboutAxis({p[0], p[1], p[2]}, axis, angle);
    return {r[0], r[1], r[2]};
}

Point3 normalOf(const Point3& a, const Point3& b, const Point3& c) {
    const Vec n = TriangleUnitNormal({{a[0], a[1], a[2]}, {b[0], b[1], b[2]}, {c[0], c[1], c[2]}});
    return {n[0], n[1], n[2]};
}

// Midpoint sums over 4^levels sub-triangles: the reference for points off the triangle.
void bruteForce(const Point3& p, const Point3& v1, const Point3& v2, const Point3& v3,
                const Point3& n, int levels, double& potential, double& field) {
    std::vector<std::array<Point3, 3>> tris{{v1, v2, v3}};
    for (int l = 0; l < levels; ++l) {
        std::vector<std::array<Point3, 3>> next;
        for (const auto& t : tris) {
            Point3 m01, m12, m20;
            for (int k = 0; k < 3; ++k) {
                m01[k] = (t[0][k] + t[1][k]) / 2;
                m12[k] = (t[1][k] + t[2][k]) / 2;
                m20[k] = (t[2][k] + t[0][k]) / 2;
            }
            next.push_back({t[0], m01, m20});
            next.push_back({m01, t[1], m12});
            next.push_back({m20, m12, t[2]});
            next.push_back({m01, m12, m20});
        }
        tris = std::move(next);
    }
    potential = 0.0;
    field = 0.0;
    for (const auto& t : tris) {
        const double a = TriangleArea({t[0][0], t[0][1], t[0][2]}, {t[1][0], t[1][1], t[1][2]},
                                      {t[2][0], t[2][1], t[2][2]});
        Point3 d;
        for (int k = 0; k < 3; ++k) {
            d[k] = p[k] - (t[0][k] + t[1][k] + t[2][k]) / 3;
        }
        const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        potential += a / r;
        field += a * (d[0] * n[0] + d[1] * n[1] + d[2] * n[2]) / (r * r * r);
    }
}

const Point3 e1{0.0, 0.0, 0.0};
const Point3 e2{1.0, 0.0, 0.0};
const Point3 e3{0.5, std::sqrt(3.0) / 2.0, 0.0};

} // namespace

TEST(TriangleSelfPotential, EquilateralTriangleMatchesClosedForm) {
    const double expected = std::sqrt(3.0) * std::log(2.0 + std::sqrt(3.0));
    EXPECT_NEAR(expected, 2.2810380, 1e-7);
    for (double a : {1.0, 0.01, 3.7}) {
        const Point3 v1{e1[0] * a, e1[1] * a, 0}, v2{e2[0] * a, e2[1] * a, 0},
            v3{e3[0] * a, e3[1] * a, 0};
        const double value = TriangleSelfPotential(v1, v2, v3, {0, 0, 1});
        EXPECT_NEAR(value / (expected * a), 1.0, 1e-9) << "side " << a;
        const double rect = TriangleSelfPotentialByRectangle(v1, v2, v3, {0, 0, 1});
        EXPECT_NEAR(rect / (expected * a), 1.0, 2e-6) << "side " << a;
    }
}

TEST(TriangleSelfPotential, UnchangedUnderRotationAndThroughThePointList) {
    const double flat = TriangleSelfPotential(e1, e2, e3, {0, 0, 1});
    const std::vector<std::pair<Vec, double>> rotations{
        {{1, 0, 0}, 0.7}, {{0, 1, 0}, 1.3}, {{0.6, 0.0, 0.8}, 2.1}, {{0, 0, 1}, 0.4}};
    for (const auto& [axis, angle] : rotations) {
        const Point3 v1 = rotate(e1, axis, angle), v2 = rotate(e2, axis, angle),
                     v3 = rotate(e3, axis, angle);
        const Point3 shift{2.5, -1.0, 4.0};
        Point3 w1, w2, w3;
        for (int k = 0; k < 3; ++k) {
            w1[k] = v1[k] + shift[k];
            w2[k] = v2[k] + shift[k];
            w3[k] = v3[k] + shift[k];
        }
        const Point3 n = normalOf(w1, w2, w3);
        EXPECT_NEAR(TriangleSelfPotential(w1, w2, w3, n), flat, 1e-12 * flat)
            << "angle " << angle;
        const std::vector<Vec> list{{0, 0, 0},
                                    {w1[0], w1[1], w1[2]},
                                    {w2[0], w2[1], w2[2]},
                                    {w3[0], w3[1], w3[2]},
                                    {n[0], n[1], n[2]}};
        EXPECT_EQ(TriangleSelfPotential(list), TriangleSelfPotential(w1, w2, w3, n));
    }
}

TEST(TriangleSelfPotential, RightAndObtuseTrianglesMatchThePolarClosedForm) {
    const std::vector<std::array<Point3, 3>> cases{
        {Point3{0, 0, 0}, Point3{2, 0, 0}, Point3{0, 1, 0}},
        {Point3{0, 0, 0}, Point3{3, 0, 0}, Point3{2.5, 0.4, 0}}};
    for (const auto& t : cases) {
        Point3 c;
        for (int k = 0; k < 3; ++k) {
            c[k] = (t[0][k] + t[1][k] + t[2][k]) / 3;
        }
        double reference = 0.0;
        // The centroid splits the triangle into three with a vertex at the field point; each
        // is integrated in closed form in polar coordinates about that vertex.
        for (int e = 0; e < 3; ++e) {
            const Point3& a = t[static_cast<std::size_t>(e)];
            const Point3& b = t[static_cast<std::size_t>((e + 1) % 3)];
            const double ex = b[0] - a[0], ey = b[1] - a[1];
            const double len = std::sqrt(ex * ex + ey * ey);
            const double h = std::abs((a[0] - c[0]) * ey - (a[1] - c[1]) * ex) / len;
            const double sa = ((a[0] - c[0]) * ex + (a[1] - c[1]) * ey) / len;
            const double sb = sa + len;
            reference += h * (std::asinh(sb / h) - std::asinh(sa / h));
        }
        const double value = TriangleSelfPotential(t[0], t[1], t[2], {0, 0, 1});
        EXPECT_NEAR(value / reference, 1.0, 1e-12);
        // The rectangle form agrees to the accuracy of its Simpson rule.
        const double rect = TriangleSelfPotentialByRectangle(t[0], t[1], t[2], {0, 0, 1});
        EXPECT_NEAR(rect / reference, 1.0, 5e-3);
    }
}

TEST(TriangleIntegrals, FarPointGivesAreaOverDistanceAndTheApproximateField) {
    const Point3 v1{0, 0, 0}, v2{1, 0, 0}, v3{0.3, 0.8, 0};
    const double area = 0.4;
    const Point3 n{0.0, 0.6, 0.8};
    for (const Point3& dir : {Point3{0, 0, 1}, Point3{0.48, 0.6, 0.64}, Point3{-0.6, 0.0, 0.8}}) {
        const double r = 100.0;
        const Point3 c{1.3 / 3, 0.8 / 3, 0};
        const Point3 p{c[0] + r * dir[0], c[1] + r * dir[1], c[2] + r * dir[2]};
        EXPECT_NEAR(TrianglePotentialIntegral(p, v1, v2, v3) / (area / r), 1.0, 1e-4);
        const double f = TriangleFieldIntegral(p, v1, v2, v3, n);
        const double approx = ApproxFieldKernel(p, v1, v2, v3, n);
        EXPECT_NEAR(f / approx, 1.0, 1e-3);
        double bp = 0.0, bf = 0.0;
        bruteForce(p, v1, v2, v3, n, 3, bp, bf);
        EXPECT_NEAR(f / bf, 1.0, 1e-4);
    }
}

TEST(TriangleIntegrals, NearPointsAgreeWithFineMidpointSums) {
    const Point3 v1{0, 0, 0}, v2{1, 0, 0}, v3{0.3, 0.8, 0};
    const Point3 n{0.0, 0.0, 1.0};
    for (const Point3& p : {Point3{0.4, 0.3, 0.5}, Point3{1.5, 1.0, 0.3}, Point3{-0.5, 0.2, -0.8}}) {
        double bp = 0.0, bf = 0.0;
        bruteForce(p, v1, v2, v3, n, 7, bp, bf);
        EXPECT_NEAR(TrianglePotentialIntegral(p, v1, v2, v3) / bp, 1.0, 2e-3);
        EXPECT_NEAR(TriangleFieldIntegral(p, v1, v2, v3, n) / bf, 1.0, 2e-3);
        double pot = 0.0, fld = 0.0;
        TriangleIntegralPair(p, v1, v2, v3, n, pot, fld);
        EXPECT_EQ(pot, TrianglePotentialIntegral(p, v1, v2, v3));
        EXPECT_EQ(fld, TriangleFieldIntegral(p, v1, v2, v3, n));
    }
}

TEST(TriangleIntegrals, InPlanePointsGiveNoNormalField) {
    const Point3 v1{0, 0, 2}, v2{1, 0, 2}, v3{0.3, 0.8, 2};
    const Point3 n{0, 0, 1};
    const Point3 far{100.0, 40.0, 2.0};
    EXPECT_EQ(TriangleFieldIntegral(far, v1, v2, v3, n), 0.0);
    EXPECT_EQ(ApproxFieldKernel(far, v1, v2, v3, n), 0.0);
    const std::vector<Vec> list{{far[0], far[1], far[2]}, {0, 0, 2}, {1, 0, 2}, {0.3, 0.8, 2},
                                {0, 0, 1}};
    EXPECT_EQ(TriangleFieldIntegral(list), 0.0);
    EXPECT_EQ(ApproxFieldKernel(list), 0.0);
    EXPECT_GT(TrianglePotentialIntegral(list), 0.0);
}

TEST(TriangleIntegrals, PotentialEdgeTermVanishesAtTheFarEnd) {
    EXPECT_EQ(PotentialEdgeTerm(2.0, 0.5, 1.5, 1.0), 0.0);
}

TEST(SelfIntegralEdges, CornerTrianglesCoverTheRectangleOutsideTheElement) {
    // Right triangle with its legs on the rectangle's sides: one corner triangle.
    const Point3 c{1.0 / 3, 1.0 / 3, 0};
    const auto centred = [&](Point3 p, const Point3& by) {
        return Point3{p[0] - by[0], p[1] - by[1], 0.0};
    };
    auto parts = SelfIntegralEdges(centred({0, 0, 0}, c), centred({1, 0, 0}, c),
                                   centred({0, 1, 0}, c));
    int corners = 0;
    for (const auto& list : parts.corners) {
        corners += list.size() == 3 ? 1 : 0;
    }
    EXPECT_EQ(corners, 1);
    // One vertex at a corner, one on each of two opposite sides: three corner triangles whose
    // areas with the element's make up the rectangle.
    const Point3 d{(0.0 + 2.0 + 0.7) / 3, (0.0 + 0.6 + 1.0) / 3, 0};
    const Point3 w1 = centred({0, 0, 0}, d), w2 = centred({2, 0.6, 0}, d),
                 w3 = centred({0.7, 1.0, 0}, d);
    parts = SelfIntegralEdges(w1, w2, w3);
    double area = TriangleArea({w1[0], w1[1], 0}, {w2[0], w2[1], 0}, {w3[0], w3[1], 0});
    corners = 0;
    for (const auto& list : parts.corners) {
        if (list.size() == 3) {
            ++corners;
            area += TriangleArea({list[0][0], list[0][1], 0}, {list[1][0], list[1][1], 0},
                                 {list[2][0], list[2][1], 0});
        }
    }
    EXPECT_EQ(corners, 3);
    EXPECT_NEAR(area, (parts.xMax - parts.xMin) * (parts.yMax - parts.yMin), 1e-12);
}

TEST(TriangleIntegrals, EqualTheSimpsonSumOfTheEdgeTerms) {
    // The pair kernel merges its logarithms; the edge terms node by node are the reference.
    const Point3 v1{0.2, -0.1, 0.3}, v2{1.1, 0.2, 0.0}, v3{0.4, 0.9, 0.5};
    const Point3 n{0.0, 0.6, 0.8};
    for (const Point3& p : {Point3{0.5, 0.3, 0.9}, Point3{3.0, -2.0, 1.0}, Point3{0.6, 0.35, 0.28},
                            Point3{40.0, 50.0, -60.0}}) {
        Point3 r, a, b;
        for (int k = 0; k < 3; ++k) {
            r[k] = p[k] - v1[k];
            a[k] = v1[k] - v2[k];
            b[k] = v1[k] - v3[k];
        }
        const auto dot = [](const Point3& x, const Point3& y) {
            return x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
        };
        const Point3 j{(v2[1] - v1[1]) * (v3[2] - v1[2]) - (v2[2] - v1[2]) * (v3[1] - v1[1]),
                       (v2[2] - v1[2]) * (v3[0] - v1[0]) - (v2[0] - v1[0]) * (v3[2] - v1[2]),
                       (v2[0] - v1[0]) * (v3[1] - v1[1]) - (v2[1] - v1[1]) * (v3[0] - v1[0])};
        double sp = 0.0, sf = 0.0;
        for (int i = 0; i <= 10; ++i) {
            const double t = i / 10.0;
            const double w = (i == 0 || i == 10) ? 1.0 / 3 : (i % 2 ? 4.0 / 3 : 2.0 / 3);
            const double aa = t * t * dot(a, a) + dot(r, r) + 2 * t * dot(r, a);
            const double bb = 2 * t * dot(a, b) + 2 * dot(r, b);
            sp += 0.1 * w * PotentialEdgeTerm(aa, bb, dot(b, b), t);
            sf += 0.1 * w * FieldEdgeTerm(aa, bb, dot(b, b), dot(r, n) + t * dot(a, n), dot(b, n), t);
        }
        const double jac = std::sqrt(dot(j, j));
        EXPECT_NEAR(TrianglePotentialIntegral(p, v1, v2, v3) / (jac * sp), 1.0, 1e-13);
        EXPECT_NEAR(TriangleFieldIntegral(p, v1, v2, v3, n) / (jac * sf), 1.0, 1e-13);
    }
}

#include "surface/FarFieldRule.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>

namespace {

// Equilateral, right, obtuse, long and thin, and tilted out of the plane.
std::vector<std::array<Point3, 3>> farRuleShapes() {
    return {{{{0, 0, 0}, {1, 0, 0}, {0.5, 0.8660254037844386, 0}}},
            {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
            {{{0, 0, 0}, {1, 0, 0}, {1.8, 0.3, 0}}},
            {{{0, 0, 0}, {1, 0, 0}, {0.5, 0.05, 0}}},
            {{{0.2, -0.1, 0.3}, {0.9, 0.4, -0.2}, {-0.3, 0.7, 0.5}}}};
}

// A source's centroid, its radius about the centroid and its area.
struct SourceMeasures {
    Point3 centroid;
    double radius;
    double area;
};
SourceMeasures sourceMeasures(const std::array<Point3, 3>& t) {
    const Point3 c{(t[0][0] + t[1][0] + t[2][0]) / 3, (t[0][1] + t[1][1] + t[2][1]) / 3,
                   (t[0][2] + t[1][2] + t[2][2]) / 3};
    double radius = 0.0;
    for (const Point3& v : t) {
        radius = std::max(radius, std::hypot(v[0] - c[0], v[1] - c[1], v[2] - c[2]));
    }
    const Point3 e1{t[1][0] - t[0][0], t[1][1] - t[0][1], t[1][2] - t[0][2]};
    const Point3 e2{t[2][0] - t[0][0], t[2][1] - t[0][1], t[2][2] - t[0][2]};
    const double area = 0.5 * std::hypot(e1[1] * e2[2] - e1[2] * e2[1],
                                          e1[2] * e2[0] - e1[0] * e2[2],
                                          e1[0] * e2[1] - e1[1] * e2[0]);
    return {c, radius, area};
}

// The far-field rule against the closed-form-and-Simpson integrals it stands in for, over
// triangles of every shape (equilateral, right, obtuse, long and thin) seen from points in
// every direction, in the source plane too, at 10 to 1000 source radii. Errors are measured on
// the entries' scales, area / d and area / d^2, since a field entry itself may be 0.
TEST(FarFieldRule, AgreesWithThePairIntegralsBeyondTheFarRatio) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const std::vector<std::array<Point3, 3>> shapes = farRuleShapes();
    std::vector<std::array<Point3, 3>> sources;
    for (const auto& t : shapes) {
        sources.push_back(t);
    }
    const FarFieldSources far(sources);
    double worstPotential = 0.0;
    double worstField = 0.0;
    int checked = 0;
    for (std::size_t j = 0; j < sources.size(); ++j) {
        const auto& t = sources[j];
        const auto [c, radius, area] = sourceMeasures(t);
        for (int k = 0; k < 400; ++k) {
            Point3 dir{u(rng), u(rng), k % 4 == 0 ? 0.0 : u(rng)}; // every fourth in plane
            if (j == 4) {
                dir[2] = u(rng);
            }
            const double length = std::hypot(dir[0], dir[1], dir[2]);
            const double ratio = farFieldRatio * std::pow(100.0, (k % 50) / 49.0) * 1.000001;
            const double d = ratio * radius;
            const Point3 p{c[0] + d * dir[0] / length, c[1] + d * dir[1] / length,
                           c[2] + d * dir[2] / length};
            Point3 n{u(rng), u(rng), u(rng)};
            const double nl = std::hypot(n[0], n[1], n[2]);
            n = {n[0] / nl, n[1] / nl, n[2] / nl};
            ASSERT_TRUE(far.Far(p, j));
            double potential = 0.0, field = 0.0;
            TriangleIntegralPair(p, t[0], t[1], t[2], n, potential, field);
            double rp = 0.0, rf = 0.0;
            far.Row(p, n, j, j + 1, &rp, &rf);
            worstPotential = std::max(worstPotential, std::fabs(rp - potential) / (area / d));
            worstField = std::max(worstField, std::fabs(rf - field) / (area / (d * d)));
            ++checked;
        }
        // Just inside the ratio the pair is near, and keeps the exact integrals.
        const Point3 near{c[0] + 0.999 * farFieldRatio * radius, c[1], c[2]};
        EXPECT_FALSE(far.Far(near, j));
    }
    std::cout << "far-field rule, " << checked << " pairs: largest potential error "
              << worstPotential << " of area/d, field error " << worstField << " of area/d^2\n";
    EXPECT_LT(worstPotential, 1e-7);
    EXPECT_LT(worstField, 1e-6);
}

// Row gives each source the bits it gives alone, at either place of a vector pair.
TEST(FarFieldRule, RowEntriesDoNotDependOnTheirNeighbours) {
    std::vector<std::array<Point3, 3>> sources;
    for (int k = 0; k < 9; ++k) {
        const double s = 0.1 * k;
        sources.push_back({{{s, 0, 0}, {s + 0.05, 0, 0.01}, {s, 0.04, 0.02}}});
    }
    const FarFieldSources far(sources);
    const Point3 p{3.0, 2.0, -1.0};
    const Point3 n{0.6, 0.0, 0.8};
    std::vector<double> c(9), f(9);
    far.Row(p, n, 0, 9, c.data(), f.data());
    for (std::size_t j = 0; j < 9; ++j) {
        double cj = 0.0, fj = 0.0;
        far.Row(p, n, j, j + 1, &cj, &fj);
        EXPECT_EQ(cj, c[j]);
        EXPECT_EQ(fj, f[j]);
    }
    // Four field points at once give each point's own row.
    const std::array<Point3, 4> points{p, Point3{-2.0, 1.0, 4.0}, Point3{0.3, -5.0, 0.1},
                                       Point3{6.0, 6.0, 6.0}};
    const std::array<Point3, 4> normals{n, Point3{0.0, 1.0, 0.0}, Point3{0.0, 0.0, -1.0},
                                        Point3{0.8, 0.0, 0.6}};
    std::array<std::vector<double>, 4> cs, fs;
    std::array<double*, 4> cp{}, fp{};
    for (std::size_t t = 0; t < 4; ++t) {
        cs[t].resize(9);
        fs[t].resize(9);
        cp[t] = cs[t].data();
        fp[t] = fs[t].data();
    }
    far.Rows(points.data(), normals.data(), 4, 0, 9, cp.data(), fp.data());
    for (std::size_t t = 0; t < 4; ++t) {
        far.Row(points[t], normals[t], 0, 9, c.data(), f.data());
        EXPECT_EQ(cs[t], c) << "point " << t;
        EXPECT_EQ(fs[t], f) << "point " << t;
    }
}

// The flags of a whole row, four sources at a time where the processor allows, are Far() of
// each pair: points near the far ratio of their sources on either side, and a source with a
// vertex that is not finite, which is never far.
TEST(FarFieldRule, RowFlagsAreThePairTests) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<std::array<Point3, 3>> sources;
    for (int k = 0; k < 23; ++k) {
        const double s = 0.07 * k;
        sources.push_back({{{s, 0.1 * u(rng), 0}, {s + 0.05, 0, 0.01}, {s, 0.04, 0.02 * u(rng)}}});
    }
    sources[13][1][2] = std::numeric_limits<double>::quiet_NaN();
    const FarFieldSources far(sources);
    int both = 0;
    for (int trial = 0; trial < 400; ++trial) {
        // About 0.3 to 0.6 from the sources, where their far ratio (10 radii) lies.
        const Point3 p{0.8 + 0.6 * u(rng), 0.45 * u(rng), 0.45 * u(rng)};
        for (std::size_t first : {std::size_t{0}, std::size_t{3}}) {
            std::vector<unsigned char> flags(sources.size() - first, 7);
            far.FarFlags(p, first, sources.size(), flags.data());
            int farCount = 0;
            for (std::size_t j = first; j < sources.size(); ++j) {
                ASSERT_EQ(flags[j - first], far.Far(p, j) ? 1 : 0) << "source " << j;
                farCount += flags[j - first];
            }
            both += farCount > 0 && farCount < static_cast<int>(sources.size() - first - 1);
        }
    }
    EXPECT_GT(both, 100); // rows with near and far sources both
}

} // namespace

namespace {

// The rule on a source's four half-size pieces, from where every piece counts as far (about
// 5.5 source radii) out to the far ratio, where the matrix build uses it; the same shapes and
// directions as the whole-source rule above. The reference is the rule on 1024 pieces (each
// piece then 176 of its radii away or more, converged far below the bounds): the pieces agree
// with it within 1e-8 of area / d. The closed-form-and-Simpson integrals that these pairs took
// before stay the oracle within their own error at these distances, which this reference
// shows to be up to 7e-7 of area / d and 2.2e-6 of area / d^2 (at 10 radii and beyond, 1e-7).
TEST(FarFieldRule, PiecesAgreeWithThePairIntegralsInsideTheFarRatio) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const std::vector<std::array<Point3, 3>> sources = farRuleShapes();
    const std::vector<std::array<Point3, 3>> quarters = quarterTriangles(sources);
    ASSERT_EQ(quarters.size(), 4 * sources.size());
    const FarFieldSources pieces(quarters);
    const PieceRule rule(sources);
    // Five splittings keep each triangle's pieces together: source j's 1024 from 1024 j on.
    std::vector<std::array<Point3, 3>> split = sources;
    for (int level = 0; level < 5; ++level) {
        split = quarterTriangles(split);
    }
    ASSERT_EQ(split.size(), 1024 * sources.size());
    const FarFieldSources fine(split);
    double worstPotential = 0.0;
    double worstField = 0.0;
    double oraclePotential = 0.0;
    double oracleField = 0.0;
    int checked = 0;
    for (std::size_t j = 0; j < sources.size(); ++j) {
        const auto& t = sources[j];
        const auto [c, radius, area] = sourceMeasures(t);
        double pieceArea = 0.0;
        for (std::size_t k = 4 * j; k < 4 * j + 4; ++k) {
            const auto& q = quarters[k];
            const Point3 a1{q[1][0] - q[0][0], q[1][1] - q[0][1], q[1][2] - q[0][2]};
            const Point3 a2{q[2][0] - q[0][0], q[2][1] - q[0][1], q[2][2] - q[0][2]};
            pieceArea += 0.5 * std::hypot(a1[1] * a2[2] - a1[2] * a2[1],
                                          a1[2] * a2[0] - a1[0] * a2[2],
                                          a1[0] * a2[1] - a1[1] * a2[0]);
        }
        EXPECT_NEAR(pieceArea, area, 1e-14 * area);
        for (int k = 0; k < 400; ++k) {
            Point3 dir{u(rng), u(rng), k % 4 == 0 ? 0.0 : u(rng)};
            if (j == 4) {
                dir[2] = u(rng);
            }
            const double length = std::hypot(dir[0], dir[1], dir[2]);
            const double ratio = 5.5 + (farFieldRatio - 5.5) * (k % 50) / 49.0;
            const double d = ratio * radius;
            const Point3 p{c[0] + d * dir[0] / length, c[1] + d * dir[1] / length,
                           c[2] + d * dir[2] / length};
            Point3 n{u(rng), u(rng), u(rng)};
            const double nl = std::hypot(n[0], n[1], n[2]);
            n = {n[0] / nl, n[1] / nl, n[2] / nl};
            bool allFar = true;
            for (std::size_t q = 4 * j; q < 4 * j + 4; ++q) {
                allFar = allFar && pieces.Far(p, q);
            }
            ASSERT_TRUE(allFar) << "ratio " << ratio;
            double potential = 0.0, field = 0.0;
            TriangleIntegralPair(p, t[0], t[1], t[2], n, potential, field);
            std::array<double, 4> pc{}, pf{};
            pieces.Row(p, n, 4 * j, 4 * j + 4, pc.data(), pf.data());
            const double rp = (pc[0] + pc[1]) + (pc[2] + pc[3]);
            const double rf = (pf[0] + pf[1]) + (pf[2] + pf[3]);
            // The matrix build's form of it: the same bits.
            double ep = 0.0, ef = 0.0;
            ASSERT_TRUE(rule.Entry(p, n, j, ep, ef));
            EXPECT_EQ(ep, rp);
            EXPECT_EQ(ef, rf);
            std::vector<double> fc(1024), ff(1024);
            fine.Row(p, n, 1024 * j, 1024 * j + 1024, fc.data(), ff.data());
            double sp = 0.0, sf = 0.0;
            for (std::size_t q = 0; q < 1024; ++q) {
                sp += fc[q];
                sf += ff[q];
            }
            worstPotential = std::max(worstPotential, std::fabs(rp - sp) / (area / d));
            worstField = std::max(worstField, std::fabs(rf - sf) / (area / (d * d)));
            oraclePotential = std::max(oraclePotential, std::fabs(rp - potential) / (area / d));
            oracleField = std::max(oracleField, std::fabs(rf - field) / (area / (d * d)));
            ++checked;
        }
        // Nearer than that, some piece is near and the pair keeps the closed forms.
        const Point3 near{c[0] + 4.0 * radius, c[1], c[2]};
        bool allFar = true;
        for (std::size_t q = 4 * j; q < 4 * j + 4; ++q) {
            allFar = allFar && pieces.Far(near, q);
        }
        EXPECT_FALSE(allFar);
        double untouched = -1.0, alsoUntouched = -1.0;
        EXPECT_FALSE(rule.Entry(near, Point3{0, 0, 1}, j, untouched, alsoUntouched));
        EXPECT_EQ(untouched, -1.0);
    }
    std::cout << "rule on four pieces, " << checked << " pairs: against 1024 pieces, potential "
              << worstPotential << " of area/d, field " << worstField
              << " of area/d^2; against the closed forms " << oraclePotential << " and "
              << oracleField << "\n";
    EXPECT_LT(worstPotential, 1e-8);
    EXPECT_LT(worstField, 1e-7);
    EXPECT_LT(oraclePotential, 1e-6);
    EXPECT_LT(oracleField, 3e-6);
}

// The piece tables held as a few blocks filled as pairs ask for them give the entries of the
// tables filled whole, to the bit, whether the blocks stay (as many slots as sources) or give
// way to others (four slots for five sources, asked for in turn, so every block is filled
// again over one evicted). Where the build skips the pieces, next to the source, they give
// no entry.
TEST(FarFieldRule, PiecesFilledOnDemandGiveTheEntriesOfWholeTables) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const std::vector<std::array<Point3, 3>> sources = farRuleShapes();
    const std::size_t n = sources.size();
    ASSERT_GT(n, 4u);
    const auto triangle = [&sources](std::size_t j) { return sources[j]; };
    const PieceRule whole(sources);
    const PieceRule roomy(triangle, n);
    const PieceRule tight(triangle, 4);
    const FarFieldSources wholeFar(sources);
    int far = 0;
    int skipped = 0;
    // Pass 0 asks source by source, pass 1 another source at every pair.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t m = 0; m < n * 40; ++m) {
            const std::size_t j = pass == 0 ? m / 40 : (m * 7) % n;
            const int k = static_cast<int>(m % 40);
            const auto [c, radius, area] = sourceMeasures(sources[j]);
            const Point3 dir{u(rng), u(rng), u(rng)};
            const double length = std::hypot(dir[0], dir[1], dir[2]);
            // From inside the pieces' reach (no entry) to beyond the far ratio.
            const double d = (2.0 + 10.0 * k / 39.0) * radius;
            const Point3 p{c[0] + d * dir[0] / length, c[1] + d * dir[1] / length,
                           c[2] + d * dir[2] / length};
            const Point3 nrm{0.0, 0.6, 0.8};
            double c0 = 0.0, f0 = 0.0, c1 = 0.0, f1 = 0.0, c2 = 0.0, f2 = 0.0;
            const bool w = whole.Entry(p, nrm, j, c0, f0);
            // The build asks for no pieces within the middle piece's reach.
            if (wholeFar.WithinMiddlePiece(p, j)) {
                EXPECT_FALSE(w) << j << " " << k;
                ++skipped;
            }
            EXPECT_EQ(roomy.Entry(p, nrm, j, c1, f1), w) << j << " " << k;
            EXPECT_EQ(tight.Entry(p, nrm, j, c2, f2), w) << j << " " << k;
            far += w ? 1 : 0;
            if (w) {
                EXPECT_EQ(c1, c0);
                EXPECT_EQ(f1, f0);
                EXPECT_EQ(c2, c0);
                EXPECT_EQ(f2, f0);
            }
        }
    }
    EXPECT_GT(far, 0);
    EXPECT_GT(skipped, 0);
}

} // namespace
