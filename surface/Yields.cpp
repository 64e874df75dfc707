#include "surface/Yields.h"

#include "run/RunState.h"
#include "surface/SurfaceState.h"

#include <array>
#include <cmath>
#include <cstring>
#include <ostream>

namespace kirvo {
namespace {

// Range law R of form 1 and its first two derivatives.
struct RangeTerms {
    double r, r1, r2;
};

// The six powers share y: y^q = exp(q ln y), and the derivatives' powers are those over y and
// y^2. One log and two exps in place of six pow; each term within a few ulps of its pow.
RangeTerms rangeTerms(const SurfaceMaterial& m, double y) {
    const double b1 = m.range1;
    const double q1 = m.exponent1;
    const double b2 = m.range2;
    const double q2 = m.exponent2;
    const double ly = std::log(y);
    const double t1 = b1 * std::exp(q1 * ly);
    const double t2 = b2 * std::exp(q2 * ly);
    const double inv = 1.0 / y;
    const double d1 = q1 * t1 * inv;
    const double d2 = q2 * t2 * inv;
    return {t1 + t2, d1 + d2, ((q1 - 1.0) * d1 + (q2 - 1.0) * d2) * inv};
}

double form1Shape(const SurfaceMaterial& m, double y) {
    const double a = m.seyFitFactor;
    const RangeTerms t = rangeTerms(m, y);
    // Far past the range the exponential is 0 (exp rounds every argument below -745.14 to 0):
    // taking it so skips libm's slow underflow path and gives the same bits.
    const double x = a * t.r > 745.5 ? 0.0 : std::exp(-a * t.r);
    return t.r2 * (1.0 - x * (a * t.r + 1.0)) / (a * a) / (t.r1 * t.r1 * t.r1) +
           (1.0 - x) / a / t.r1;
}

// The shape at the yield maximum, which normalises every call: kept for the last law seen
// (compared by value, since materials are edited in place). The same bits as computing it.
double form1Norm(const SurfaceMaterial& m) {
    thread_local std::array<double, 6> key{};
    thread_local double norm = 0.0;
    thread_local bool valid = false;
    const std::array<double, 6> now{m.range1, m.exponent1, m.range2,
                                    m.exponent2, m.seyFitFactor, m.eMax};
    if (!valid || std::memcmp(now.data(), key.data(), sizeof now) != 0) {
        key = now;
        norm = form1Shape(m, m.eMax);
        valid = true;
    }
    return norm;
}

// Form 1 with its normalisation given.
double form1With(const SurfaceMaterial& m, double norm, double e) {
    if (m.deltaMax == 0.0 || e <= 0.0) {
        return 0.0;
    }
    const double y = m.deltaMax * form1Shape(m, e) / norm;
    return e >= 1.4 ? 2.0 * y : y;
}

} // namespace

double SEY_base_form1(const SurfaceMaterial& m, double e) {
    if (m.deltaMax == 0.0 || e <= 0.0) {
        return 0.0;
    }
    return form1With(m, form1Norm(m), e);
}

double SEY_base_form2(const SurfaceMaterial& m, double e) {
    if (e <= 0.0) {
        return 0.0;
    }
    const double r = e / m.eMax;
    const double p1 = m.fitA;
    const double p2 = m.fitB;
    const double p3 = m.fitC;
    const double p4 = m.fitD;
    const double g = std::exp(-(p3 * std::pow(m.eMax, p2 - p4) * std::pow(r, p2 - p4) +
                                p1 * std::pow(m.eMax, p2) * std::pow(r, p2)));
    const double h = std::exp(-(p3 * std::pow(m.eMax, p2 - p4) + p1 * std::pow(m.eMax, p2)));
    return (1.0 - g) * m.deltaMax / (1.0 - h) * std::pow(r, 1.0 - p2);
}

double SEY_base_form3(const SurfaceMaterial&, double) {
    *logStream << "You are in SEY_base_form3" << '\n';
    return 0.0;
}

namespace {

// The atomic-number term of the backscatter law, a power that depends on the material only.
double backscatterAtomicTerm(const SurfaceMaterial& m) {
    return std::pow(0.7357593772532631, 0.0375 * m.atomicNumber);
}

double backscatterWith(double atomicTerm, double e) {
    double f = 0.0;
    if (e >= 1.0) {
        f = 1.0;
    } else if (e > 0.05) {
        f = std::log(e / 0.05) / std::log(20.0);
    }
    const double b = f * (0.1 * std::exp(-e / 5.0) + 1.0 - atomicTerm);
    if (!(b > 0.0)) {
        return 0.0;
    }
    const double lb = std::log(b);
    const double y = 2.0 * (1.0 - (1.0 - lb) * b) / (lb * lb);
    return e >= 80.0 ? 2.0 * y : y;
}

} // namespace

double Backscatter_base_form(const SurfaceMaterial& m, double e) {
    return backscatterWith(backscatterAtomicTerm(m), e);
}

void YieldLawValues(SEYForm law, const SurfaceMaterial& m, const double* energyKeV,
                    double* values, std::size_t count) {
    if (law == &SEY_base_form1) {
        const double norm = m.deltaMax == 0.0 ? 1.0 : form1Norm(m);
        for (std::size_t i = 0; i < count; ++i) {
            values[i] = form1With(m, norm, energyKeV[i]);
        }
    } else if (law == &Backscatter_base_form) {
        const double atomicTerm = backscatterAtomicTerm(m);
        for (std::size_t i = 0; i < count; ++i) {
            values[i] = backscatterWith(atomicTerm, energyKeV[i]);
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            values[i] = law(m, energyKeV[i]);
        }
    }
}

double PEY_base_form(const SurfaceMaterial& m, double e) {
    if (m.protonYield == 0.0 || e < 0.0) {
        return 0.0;
    }
    double d = 1.0;
    if (e < 0.476) {
        d = 0.25;
    } else if (e < 10.0) {
        d = std::exp2(1.0 / e - 0.1);
    }
    const double ep = m.protonMax;
    const double n = 1.8660659830736148 / (1.0 + 1.0 / ep); // 2^0.9
    const double k = e >= 40.0 ? 4.0 : 2.0;
    return k * m.protonYield * std::sqrt(e) * d / (1.0 + e / ep) / n;
}

SEYForm SEYFormFor(int formNumber) {
    if (formNumber == 1) {
        return &SEY_base_form1;
    }
    return formNumber == 2 ? &SEY_base_form2 : &SEY_base_form3;
}

double NetImpactRezedi(const SurfaceElementRecord& record, double energy, double q, int element) {
    if (impactPotentialShift) {
        energy -= q * record.potential / 1e6;
    }
    if (energy <= 0.0 || energy > energyThreshold) {
        return 0.0;
    }
    if (element < 0 || static_cast<std::size_t>(element) >= surfaceElementMaterials.size() ||
        surfaceElementMaterials[static_cast<std::size_t>(element)] == nullptr) {
        // An element without a material takes the charge as it comes, with no emission.
        return q;
    }
    const SurfaceMaterial& m = *surfaceElementMaterials[static_cast<std::size_t>(element)];
    const double e = energy * 1000.0;
    if (q < 0.0) {
        // Forms other than 1 and 2 have no secondary law; the electron is then absorbed or
        // backscattered only.
        const double sey = seyFormNumber == 1 ? SEY_base_form1(m, e)
                                              : (seyFormNumber == 2 ? SEY_base_form2(m, e) : 0.0);
        return q * (1.0 - sey - Backscatter_base_form(m, e));
    }
    return q * (1.0 + PEY_base_form(m, e));
}

} // namespace kirvo
