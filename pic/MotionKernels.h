#pragma once
// Small kinematic and geometric kernels of particle motion: no MPI, no files, so other models
// and benchmarks can call them.
#include <array>
#include <cmath>

namespace kirvo::motion {

using Vec3 = std::array<double, 3>;

inline constexpr double lightSpeed = 299792458.0;
inline constexpr double electronMass = 9.10938356e-31;
inline constexpr double protonMass = 1.6726219e-27;
inline constexpr double elementaryCharge = 1.60217662e-19;
inline constexpr double speedCap = 298293495.71; // 0.995 c

inline double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }

// Relativistic sum of two speeds along one axis; u itself when w is negligible.
inline double ComposeSpeeds(double u, double w) {
    if (w * w < 1e-12) {
        return u;
    }
    return (u + w) / (1.0 + u * w / (lightSpeed * lightSpeed));
}

// The length factor of the pair members about the pair momentum (see RenormalizeAndPush).
inline double PairSplitFactor(double a, double r, double s) {
    if (r > 2.0 * a) {
        return 0.5;
    }
    return std::sqrt(4.0 * a * a - r * r) / (2.0 * std::sqrt((1.0 - s * s) * a * a));
}

// The two momenta of a pair of total momentum P whose members have the momentum length of
// p_r (when |P| <= 2 |p_r|), in the plane of P and p_r: P/2 plus and minus the part of p_r
// across P, scaled to sqrt(|p_r|^2 - |P|^2/4). This is the split-factor form
// (1 - Y) P + X p_r written without its cancellation: near P the factor X grows as one over
// the sine, and a slow particle's energy, a part in 1e10 of its rest energy, lost its digits.
// A direction along P leaves no plane to split in, and |P| > 2 |p_r| no pair of that length:
// those pairs take the wide form P/2 +- p_r/2.
inline void PairMomenta(const Vec3& P, const Vec3& pr, Vec3& p1, Vec3& p2) {
    const double U = norm(pr);
    const double W = norm(P);
    if (U > 0.0 && W == 0.0) {
        p1 = pr;
        p2 = {-pr[0], -pr[1], -pr[2]};
        return;
    }
    if (U > 0.0 && W <= 2.0 * U) {
        const Vec3 e{P[0] / W, P[1] / W, P[2] / W};
        Vec3 q = pr;
        // Twice, so the across part is square to P to round-off even when p_r is nearly along it.
        for (int pass = 0; pass < 2; ++pass) {
            const double along = dot(q, e);
            for (std::size_t a = 0; a < 3; ++a) {
                q[a] -= along * e[a];
            }
        }
        const double qn = norm(q);
        if (qn * qn >= 1e-24 * U * U) {
            const double h = std::sqrt((U - 0.5 * W) * (U + 0.5 * W)) / qn;
            for (std::size_t a = 0; a < 3; ++a) {
                p1[a] = 0.5 * P[a] + h * q[a];
                p2[a] = 0.5 * P[a] - h * q[a];
            }
            return;
        }
    }
    for (std::size_t a = 0; a < 3; ++a) {
        p1[a] = 0.5 * P[a] + 0.5 * pr[a];
        p2[a] = 0.5 * P[a] - 0.5 * pr[a];
    }
}

// Kinetic energy (J) of a temperature T (eV).
inline double ThermalEnergy(double T) { return T * 11604.525 * 1.38e-23; }

// Speed of a particle of rest mass m and kinetic energy K.
inline double KineticSpeed(double K, double m) {
    const double mc2 = m * lightSpeed * lightSpeed;
    return lightSpeed * std::sqrt(K * (K + 2.0 * mc2)) / (mc2 + K);
}

// Rest mass of an environment's particle: species 1 electrons, others in proton masses.
inline double RestMass(int species, double massMultiplier) {
    return massMultiplier * (species == 1 ? electronMass : protonMass);
}
inline double RealCharge(int species, double rezediMultiplier) {
    const double q = rezediMultiplier * elementaryCharge;
    return species == 1 ? -q : q;
}

// Moller-Trumbore on the unit direction from A to B. A crossing strictly inside (A, B) puts
// the point, nudged by 1e-12 along the first axis on which A and B differ, into out.
inline bool SegmentCrossesTriangle(const Vec3& A, const Vec3& B, const Vec3& T0, const Vec3& T1,
                                   const Vec3& T2, Vec3& out) {
    int k = 0;
    if (A[0] != B[0]) {
        k = 0;
    } else if (A[1] != B[1]) {
        k = 1;
    } else if (A[2] != B[2]) {
        k = 2;
    } else {
        return false;
    }
    const Vec3 e1{T1[0] - T0[0], T1[1] - T0[1], T1[2] - T0[2]};
    const Vec3 e2{T2[0] - T0[0], T2[1] - T0[1], T2[2] - T0[2]};
    const Vec3 d{B[0] - A[0], B[1] - A[1], B[2] - A[2]};
    const double len = norm(d);
    const Vec3 n{d[0] / len, d[1] / len, d[2] / len};
    const Vec3 p = cross(n, e2);
    const double det = dot(e1, p);
    if (det > -1e-12 && det < 1e-12) {
        return false;
    }
    const double inv = 1.0 / det;
    const Vec3 s{A[0] - T0[0], A[1] - T0[1], A[2] - T0[2]};
    const double u = dot(s, p) * inv;
    if (u < 0.0 || u > 1.0) {
        return false;
    }
    const Vec3 q = cross(s, e1);
    const double v = dot(n, q) * inv;
    if (v < 0.0 || u + v > 1.0) {
        return false;
    }
    const double t = dot(e2, q) * inv;
    if (t > 1e-12 && t < len) {
        out = {A[0] + t * n[0], A[1] + t * n[1], A[2] + t * n[2]};
        out[static_cast<std::size_t>(k)] += 1e-12;
        return true;
    }
    return false;
}

} // namespace kirvo::motion
