#pragma once
// Vector kernels of the solvers. Each loop does, entry by entry, exactly the arithmetic of the
// by-value vector helpers it replaces (a + s b, sums in increasing index from 0.0), so results
// are bit-identical to the helper-built expressions while no vector is allocated per step.
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

namespace kirvo::detail {

using Vec = std::vector<double>;

// Sum over i of a_i b_i, in increasing i from 0.0.
inline double dot(const Vec& a, const Vec& b) {
    double s = 0.0;
    const std::size_t n = a.size();
    const double* pa = a.data();
    const double* pb = b.data();
    for (std::size_t i = 0; i < n; ++i) {
        s += pa[i] * pb[i];
    }
    return s;
}

inline double norm(const Vec& a) {
    return std::sqrt(dot(a, a));
}

// out = a + s b, b held anywhere but in out's storage.
inline void addScaled(const Vec& a, double s, std::span<const double> b, Vec& out) {
    const std::size_t n = a.size();
    out.resize(n);
    const double* pa = a.data();
    const double* pb = b.data();
    double* po = out.data();
    for (std::size_t i = 0; i < n; ++i) {
        po[i] = pa[i] + s * pb[i];
    }
}

// out = a + s b (out may alias a or b).
inline void addScaled(const Vec& a, double s, const Vec& b, Vec& out) {
    // Sized first, so that b's storage is taken after any move of out's.
    out.resize(a.size());
    addScaled(a, s, std::span<const double>(b), out);
}

// out = a + s b into a span of a's length.
inline void addScaled(const Vec& a, double s, const Vec& b, std::span<double> out) {
    const std::size_t n = a.size();
    const double* pa = a.data();
    const double* pb = b.data();
    double* po = out.data();
    for (std::size_t i = 0; i < n; ++i) {
        po[i] = pa[i] + s * pb[i];
    }
}

// a = a + s b in place.
inline void addScaledInPlace(Vec& a, double s, const Vec& b) {
    addScaled(a, s, b, a);
}

// The pair (a, b) and (a, a), each summed as dot forms it, in one pass.
inline void dotPair(const Vec& a, const Vec& b, double& ab, double& aa) {
    double s = 0.0;
    double t = 0.0;
    const std::size_t n = a.size();
    const double* pa = a.data();
    const double* pb = b.data();
    for (std::size_t i = 0; i < n; ++i) {
        s += pa[i] * pb[i];
        t += pa[i] * pa[i];
    }
    ab = s;
    aa = t;
}

// out = a + s b, returning (w, out) summed as dot forms it.
inline double addScaledDot(const Vec& a, double s, const Vec& b, Vec& out, const Vec& w) {
    const std::size_t n = a.size();
    out.resize(n);
    const double* pa = a.data();
    const double* pb = b.data();
    const double* pw = w.data();
    double* po = out.data();
    double d = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = pa[i] + s * pb[i];
        po[i] = v;
        d += pw[i] * v;
    }
    return d;
}

// x = (x + a p) + b s in place: the bits of h = x + a p followed by x = h + b s.
inline void addTwoScaled(Vec& x, double a, std::span<const double> p, double b,
                         std::span<const double> s) {
    const std::size_t n = x.size();
    double* px = x.data();
    const double* pp = p.data();
    const double* ps = s.data();
    for (std::size_t i = 0; i < n; ++i) {
        px[i] = (px[i] + a * pp[i]) + b * ps[i];
    }
}

// p = r + beta (p + (-omega) v).
inline void bicgDirection(const Vec& r, double beta, double omega, const Vec& v,
                          std::span<double> p) {
    const std::size_t n = r.size();
    const double* pr = r.data();
    const double* pv = v.data();
    double* pp = p.data();
    const double m = -omega;
    for (std::size_t i = 0; i < n; ++i) {
        pp[i] = pr[i] + beta * (pp[i] + m * pv[i]);
    }
}

} // namespace kirvo::detail
