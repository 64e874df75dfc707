#pragma once
// The secondary yield's form 1 written out with a power per term and its normalisation computed
// on every call, as the law was evaluated before its powers were shared: the oracle of the
// faster law in the tests and the reference of the surface benchmark.
#include "surface/SurfaceMaterial.h"

#include <cmath>

namespace kirvo::test {

inline double form1ShapeByPowers(const SurfaceMaterial& m, double y) {
    const double b1 = m.range1, q1 = m.exponent1, b2 = m.range2, q2 = m.exponent2;
    const double r = b1 * std::pow(y, q1) + b2 * std::pow(y, q2);
    const double r1 = q1 * b1 * std::pow(y, q1 - 1.0) + q2 * b2 * std::pow(y, q2 - 1.0);
    const double r2 = (q1 - 1.0) * q1 * b1 * std::pow(y, q1 - 2.0) +
                      (q2 - 1.0) * q2 * b2 * std::pow(y, q2 - 2.0);
    const double a = m.seyFitFactor;
    const double x = std::exp(-a * r);
    return r2 * (1.0 - x * (a * r + 1.0)) / (a * a) / (r1 * r1 * r1) + (1.0 - x) / a / r1;
}

inline double form1ByPowers(const SurfaceMaterial& m, double e) {
    if (m.deltaMax == 0.0 || e <= 0.0) {
        return 0.0;
    }
    const double y = m.deltaMax * form1ShapeByPowers(m, e) / form1ShapeByPowers(m, m.eMax);
    return e >= 1.4 ? 2.0 * y : y;
}

} // namespace kirvo::test
