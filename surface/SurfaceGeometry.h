#pragma once
// Triangle geometry of the surface tables on plain 3-arrays.
#include "surface/TriangleIntegrals.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kirvo::surface {

using Triangle = std::array<Point3, 3>;

inline Triangle vertices(const std::vector<std::array<double, 3>>& nodes,
                         const std::array<std::int32_t, 3>& element) {
    return {nodes.at(static_cast<std::size_t>(element[0] - 1)),
            nodes.at(static_cast<std::size_t>(element[1] - 1)),
            nodes.at(static_cast<std::size_t>(element[2] - 1))};
}

inline Point3 centroid(const Triangle& t) {
    Point3 c;
    for (std::size_t k = 0; k < 3; ++k) {
        c[k] = (t[0][k] + t[1][k] + t[2][k]) * 0.3333333333333333;
    }
    return c;
}

// (p2 - p1) x (p3 - p1) over its length: NaN components for a collinear triangle, so the
// matrix build sees the sliver.
inline Point3 unitNormal(const Triangle& t) {
    const Point3 a{t[1][0] - t[0][0], t[1][1] - t[0][1], t[1][2] - t[0][2]};
    const Point3 b{t[2][0] - t[0][0], t[2][1] - t[0][1], t[2][2] - t[0][2]};
    const Point3 n{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    return {n[0] / length, n[1] / length, n[2] / length};
}

inline double area(const Triangle& t) {
    return TriangleArea({t[0][0], t[0][1], t[0][2]}, {t[1][0], t[1][1], t[1][2]},
                        {t[2][0], t[2][1], t[2][2]});
}

inline Vec toVec(const Point3& p) {
    return {p[0], p[1], p[2]};
}

} // namespace kirvo::surface
