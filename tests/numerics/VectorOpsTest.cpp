#include "numerics/VectorOps.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <stdexcept>

using namespace kirvo;

namespace {

void expectVec(const Vec& got, const Vec& want, double tol = 0.0) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t m = 0; m < want.size(); ++m) {
        EXPECT_NEAR(got[m], want[m], tol) << "entry " << m;
    }
}

const std::vector<Vec> unitTriangle = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};

} // namespace

TEST(VectorOps, GeneralLengthUsesFirstOperand) {
    const Vec a = {1, 2, 3, 4, 5};
    const Vec b = {10, 20, 30, 40, 50, 60};
    expectVec(VecAdd(a, b), {11, 22, 33, 44, 55});
    expectVec(VecSub(a, b), {-9, -18, -27, -36, -45});
    expectVec(VecScale(a, 2.0), {2, 4, 6, 8, 10});
    EXPECT_EQ(VecDot(a, b), 10 + 40 + 90 + 160 + 250);
    EXPECT_EQ(VecNormSquared({3, 4, 0}), 25.0);
    EXPECT_EQ(VecDistance({0, 0, 0}, {3, 4, 0}), 5.0);
    // The caller's vectors are not changed.
    expectVec(a, {1, 2, 3, 4, 5});
    // A second operand shorter than the first is refused, not read past its end.
    EXPECT_THROW(VecAdd(b, a), std::length_error);
    EXPECT_THROW(VecDot(b, a), std::length_error);
}

TEST(VectorOps, WritingFormsMatchValueFormsBitForBit) {
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> u(-1e3, 1e3);
    Vec a(1001), b(1001);
    for (std::size_t m = 0; m < a.size(); ++m) {
        a[m] = u(gen);
        b[m] = u(gen);
    }
    Vec out;
    VecAdd(a, b, out);
    EXPECT_EQ(out, VecAdd(a, b));
    VecSub(a, b, out);
    EXPECT_EQ(out, VecSub(a, b));
    VecScale(a, 0.3, out);
    EXPECT_EQ(out, VecScale(a, 0.3));
    // In place: the output may be an operand, and a sized output is not reallocated.
    Vec c = a;
    const double* storage = c.data();
    VecAdd(c, b, c);
    EXPECT_EQ(c, VecAdd(a, b));
    EXPECT_EQ(c.data(), storage);
    // The dot product sums in increasing index order.
    double sum = 0.0;
    for (std::size_t m = 0; m < a.size(); ++m) {
        sum += a[m] * b[m];
    }
    EXPECT_EQ(VecDot(a, b), sum);
}

TEST(VectorOps, ThreeVectorsUseFirstThreeEntries) {
    expectVec(VecCross({1, 0, 0, 9}, {0, 1, 0, 9}), {0, 0, 1});
    expectVec(VecCross({1, 2, 3}, {4, 5, 6}), {-3, 6, -3});
    expectVec(VecMidpoint({0, 2, 4}, {2, 4, 8}), {1, 3, 6});
    const Vec p = {0.1, -2.3, 7.7}, q = {5.5, 1.25, -3.0};
    expectVec(VecLerp(p, q, 0.0), p);
    expectVec(VecLerp(p, q, 1.0), q);
    expectVec(VecLerp(p, q, 0.5), VecMidpoint(p, q), 1e-15);
    expectVec(Vec3Add({1, 2, 3, 4}, {1, 1, 1, 1}), {2, 3, 4});
    expectVec(Vec3Sub({1, 2, 3}, {1, 1, 1}), {0, 1, 2});
    expectVec(Vec3Scale({1, 2, 3, 4}, 2), {2, 4, 6});
    EXPECT_EQ(Vec3Dot({1, 2, 3}, {4, 5, 6}), 32.0);
    EXPECT_EQ(VecLengthSquared({1, 2, 2, 100}), 9.0);
    EXPECT_EQ(AbsValue(-2.5), 2.5);
    EXPECT_EQ(AbsValue(2.5), 2.5);
}

TEST(VectorOps, TriangleCentroidNormalArea) {
    expectVec(TriangleCentroid({{0, 0, 0}, {3, 0, 0}, {0, 3, 0}}), {1, 1, 0}, 1e-15);
    expectVec(TriangleUnitNormal(unitTriangle), {0, 0, 1});
    expectVec(TriangleUnitNormal({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}), {0, 0, -1});
    expectVec(TriangleUnitNormal({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}), {0, 0, 0});
    EXPECT_DOUBLE_EQ(TriangleArea({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), 0.5);
    // An equilateral triangle of side 2.
    EXPECT_NEAR(TriangleArea({0, 0, 0}, {2, 0, 0}, {1, std::sqrt(3.0), 0}), std::sqrt(3.0), 1e-15);
    // Collinear points: rounding must not turn the area into NaN.
    for (double t : {0.1, 0.3, 0.7, 1.0 / 3.0}) {
        const double area = TriangleArea({0, 0, 0}, {t, 2 * t, 3 * t}, {1, 2, 3});
        EXPECT_FALSE(std::isnan(area)) << t;
        EXPECT_NEAR(area, 0.0, 1e-7) << t;
    }
}

TEST(VectorOps, RotateAboutAxis) {
    expectVec(RotateAboutAxis({1, 0, 0}, {0, 0, 1}, M_PI / 2), {0, 1, 0}, 1e-15);
    // A rotation keeps the length and the component along the axis.
    const double s = 1.0 / std::sqrt(3.0);
    const Vec k = {s, s, s};
    const Vec v = {0.3, -1.2, 2.0};
    const Vec r = RotateAboutAxis(v, k, 0.7);
    EXPECT_NEAR(VecNormSquared(r), VecNormSquared(v), 1e-14);
    EXPECT_NEAR(VecDot(r, k), VecDot(v, k), 1e-14);
    // A turn of 2 pi / 3 about (1, 1, 1) takes x to y.
    expectVec(RotateAboutAxis({1, 0, 0}, k, 2 * M_PI / 3), {0, 1, 0}, 1e-15);
}

TEST(VectorOps, LineTrianglePlaneIntersect) {
    double t = -7.0;
    EXPECT_TRUE(LineTrianglePlaneIntersect(unitTriangle[0], unitTriangle[1], unitTriangle[2],
                                           {0, 0, 1}, {0, 0, 0.5}, t));
    EXPECT_DOUBLE_EQ(t, 2.0);
    t = -7.0;
    // The plane is behind p.
    EXPECT_FALSE(LineTrianglePlaneIntersect(unitTriangle[0], unitTriangle[1], unitTriangle[2],
                                            {0, 0, 1}, {0, 0, 2}, t));
    // Parallel to the plane.
    EXPECT_FALSE(LineTrianglePlaneIntersect(unitTriangle[0], unitTriangle[1], unitTriangle[2],
                                            {0, 0, 1}, {1, 0, 1}, t));
    // The line lies in the plane (0 / 0).
    EXPECT_FALSE(LineTrianglePlaneIntersect(unitTriangle[0], unitTriangle[1], unitTriangle[2],
                                            {0, 0, 0}, {1, 0, 0}, t));
    EXPECT_EQ(t, -7.0);
    // No test that the crossing is inside the triangle.
    EXPECT_TRUE(LineTrianglePlaneIntersect(unitTriangle[0], unitTriangle[1], unitTriangle[2],
                                           {5, 5, 1}, {5, 5, 0}, t));
    EXPECT_DOUBLE_EQ(t, 1.0);
}

TEST(VectorOps, RayTriangleIntersect) {
    struct Case {
        Vec o, e;
        bool hits;
        const char* what;
    };
    const Case cases[] = {
        {{0.25, 0.25, 1}, {0.25, 0.25, -1}, true, "straight through"},
        {{0.25, 0.25, 1}, {0.25, 0.25, 0.5}, false, "ends before the plane"},
        {{0.25, 0.25, 1}, {1.25, 0.25, 1}, false, "parallel"},
        {{0.8, 0.8, 1}, {0.8, 0.8, -1}, false, "outside the triangle"},
        {{0.5, 0.5, 1}, {0.5, 0.5, -1}, true, "through the hypotenuse (edge counts)"},
        {{0.0, 0.0, 1}, {0.0, 0.0, -1}, true, "through a corner"},
        {{0.25, 0.25, 0}, {0.25, 0.25, -1}, false, "starts on the triangle"},
        {{0.25, 0.25, 1}, {0.25, 0.25, 1}, false, "zero length"},
    };
    for (const Case& c : cases) {
        Vec hit = {9, 9, 9};
        EXPECT_EQ(RayTriangleIntersect(c.o, c.e, unitTriangle, hit), c.hits) << c.what;
        if (c.hits) {
            EXPECT_NEAR(hit[0], c.o[0], 1e-15) << c.what;
            EXPECT_NEAR(hit[1], c.o[1], 1e-15) << c.what;
            EXPECT_NEAR(hit[2], 0.0, 1e-15) << c.what;
        } else {
            expectVec(hit, {9, 9, 9});
        }
    }
    // An oblique segment: the hit lies on the segment and in the plane.
    Vec hit;
    ASSERT_TRUE(RayTriangleIntersect({0.1, 0.1, 2}, {0.4, 0.3, -1}, unitTriangle, hit));
    expectVec(hit, {0.1 + 0.3 * 2 / 3.0, 0.1 + 0.2 * 2 / 3.0, 0}, 1e-15);
}
