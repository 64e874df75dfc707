#pragma once
// The arithmetic of the relativistic push over a chunk of particles held one array per
// quantity, four particles per AVX2 instruction where the processor has it (PushKernelsWide.h)
// and two per SSE2 instruction for the rest. Each operation is the
// one-particle formula's, in its order and without contraction, so both paths give the same
// bits.
#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pic/MotionKernels.h"
#include "pic/PushKernelsWide.h"

namespace kirvo::motion {

// q = charge / weight, v2 = |v|^2 and gamma m = m / sqrt(1 - v2 / c2) (as 1 / sqrt(..) times m).
inline void ChargeAndLorentzMass(std::size_t n, const double* charge, const double* weight,
                                 const double* m, const double* vx, const double* vy,
                                 const double* vz, double c2, double* q, double* v2,
                                 double* gm) {
    std::size_t j = 0;
#if KIRVO_WIDE_PUSH_KERNELS
    if (wideKernels()) {
        j = ChargeAndLorentzMass4(n, charge, weight, m, vx, vy, vz, c2, q, v2, gm);
    }
#endif
#if defined(__SSE2__)
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d C2 = _mm_set1_pd(c2);
    for (; j + 2 <= n; j += 2) {
        const __m128d x = _mm_loadu_pd(vx + j);
        const __m128d y = _mm_loadu_pd(vy + j);
        const __m128d z = _mm_loadu_pd(vz + j);
        const __m128d s =
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(x, x), _mm_mul_pd(y, y)), _mm_mul_pd(z, z));
        _mm_storeu_pd(v2 + j, s);
        _mm_storeu_pd(q + j, _mm_div_pd(_mm_loadu_pd(charge + j), _mm_loadu_pd(weight + j)));
        const __m128d gamma = _mm_div_pd(one, _mm_sqrt_pd(_mm_sub_pd(one, _mm_div_pd(s, C2))));
        _mm_storeu_pd(gm + j, _mm_mul_pd(gamma, _mm_loadu_pd(m + j)));
    }
#endif
    for (; j < n; ++j) {
        const double s = vx[j] * vx[j] + vy[j] * vy[j] + vz[j] * vz[j];
        v2[j] = s;
        q[j] = charge[j] / weight[j];
        const double gamma = 1.0 / std::sqrt(1.0 - s / c2);
        gm[j] = gamma * m[j];
    }
}

// The momentum derivatives in the fields E and B (one array per component) of particles of
// charge q, Lorentz mass gm, lab velocity u and speed factor beta: F1 = q (E + u x B), then
// each further derivative turns the last one about B at the rate q / gm (F2 = q / gm F1 x B,
// F3 = q / gm F2 x B), all three finally times beta. F holds F1, F2 and F3, x y z each.
inline void MagneticForceTerms(std::size_t n, const double* q, const double* gm,
                               const double* beta, const double (*E)[motionChunkSize],
                               const double (*B)[motionChunkSize],
                               const double (*u)[motionChunkSize], double (*F)[motionChunkSize]) {
    std::size_t j = 0;
#if KIRVO_WIDE_PUSH_KERNELS
    if (wideKernels()) {
        j = MagneticForceTerms4(n, q, gm, beta, E, B, u, F);
    }
#endif
#if defined(__SSE2__)
    const auto crossPd = [](const __m128d* a, const __m128d* b, __m128d* c) {
        c[0] = _mm_sub_pd(_mm_mul_pd(a[1], b[2]), _mm_mul_pd(a[2], b[1]));
        c[1] = _mm_sub_pd(_mm_mul_pd(a[2], b[0]), _mm_mul_pd(a[0], b[2]));
        c[2] = _mm_sub_pd(_mm_mul_pd(a[0], b[1]), _mm_mul_pd(a[1], b[0]));
    };
    for (; j + 2 <= n; j += 2) {
        const __m128d Q = _mm_loadu_pd(q + j);
        const __m128d rate = _mm_div_pd(Q, _mm_loadu_pd(gm + j));
        const __m128d b = _mm_loadu_pd(beta + j);
        __m128d Bv[3], U[3], uB[3], F1[3], c[3], F2[3], F3[3];
        for (std::size_t a = 0; a < 3; ++a) {
            Bv[a] = _mm_loadu_pd(B[a] + j);
            U[a] = _mm_loadu_pd(u[a] + j);
        }
        crossPd(U, Bv, uB);
        for (std::size_t a = 0; a < 3; ++a) {
            F1[a] = _mm_mul_pd(Q, _mm_add_pd(_mm_loadu_pd(E[a] + j), uB[a]));
        }
        crossPd(F1, Bv, c);
        for (std::size_t a = 0; a < 3; ++a) {
            F2[a] = _mm_mul_pd(rate, c[a]);
        }
        crossPd(F2, Bv, c);
        for (std::size_t a = 0; a < 3; ++a) {
            F3[a] = _mm_mul_pd(rate, c[a]);
        }
        for (std::size_t a = 0; a < 3; ++a) {
            _mm_storeu_pd(F[a] + j, _mm_mul_pd(F1[a], b));
            _mm_storeu_pd(F[3 + a] + j, _mm_mul_pd(F2[a], b));
            _mm_storeu_pd(F[6 + a] + j, _mm_mul_pd(F3[a], b));
        }
    }
#endif
    for (; j < n; ++j) {
        const Vec3 Bv{B[0][j], B[1][j], B[2][j]};
        const Vec3 uB = cross(Vec3{u[0][j], u[1][j], u[2][j]}, Bv);
        Vec3 F1{}, F2{}, F3{};
        for (std::size_t a = 0; a < 3; ++a) {
            F1[a] = q[j] * (E[a][j] + uB[a]);
        }
        const Vec3 c1 = cross(F1, Bv);
        for (std::size_t a = 0; a < 3; ++a) {
            F2[a] = q[j] / gm[j] * c1[a];
        }
        const Vec3 c2 = cross(F2, Bv);
        for (std::size_t a = 0; a < 3; ++a) {
            F3[a] = q[j] / gm[j] * c2[a];
        }
        for (std::size_t a = 0; a < 3; ++a) {
            F[a][j] = F1[a] * beta[j];
            F[3 + a][j] = F2[a] * beta[j];
            F[6 + a][j] = F3[a] * beta[j];
        }
    }
}

// The Taylor step of the momentum, P = gm v + dt F1 + dt^2 F2 / 2 + dt^3 F3 / 6, the velocity
// c P / sqrt((m c)^2 + P^2) in out and its length in speed. F holds F1, F2 and F3, x y z each.
inline void TaylorVelocity(std::size_t n, const double* gm, const double* m, const double* dt,
                           const double* vx, const double* vy, const double* vz,
                           const double (*F)[motionChunkSize], double (*out)[motionChunkSize],
                           double* speed) {
    const double* v[3] = {vx, vy, vz};
    std::size_t j = 0;
#if KIRVO_WIDE_PUSH_KERNELS
    if (wideKernels()) {
        j = TaylorVelocity4(n, gm, m, dt, v, F, out, speed);
    }
#endif
#if defined(__SSE2__)
    // Halving by a product: x * 0.5 is x / 2 to the bit, and a product is the cheaper.
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d six = _mm_set1_pd(6.0);
    const __m128d c = _mm_set1_pd(lightSpeed);
    for (; j + 2 <= n; j += 2) {
        const __m128d t = _mm_loadu_pd(dt + j);
        const __m128d g = _mm_loadu_pd(gm + j);
        const __m128d t2 = _mm_mul_pd(t, t);
        const __m128d t3 = _mm_mul_pd(t2, t);
        __m128d P[3];
        for (std::size_t a = 0; a < 3; ++a) {
            const __m128d lin =
                _mm_add_pd(_mm_mul_pd(g, _mm_loadu_pd(v[a] + j)), _mm_mul_pd(t, _mm_loadu_pd(F[a] + j)));
            const __m128d sq = _mm_mul_pd(_mm_mul_pd(t2, _mm_loadu_pd(F[3 + a] + j)), half);
            const __m128d cu = _mm_div_pd(_mm_mul_pd(t3, _mm_loadu_pd(F[6 + a] + j)), six);
            P[a] = _mm_add_pd(_mm_add_pd(lin, sq), cu);
        }
        const __m128d mc = _mm_mul_pd(_mm_loadu_pd(m + j), c);
        const __m128d PP = _mm_add_pd(_mm_add_pd(_mm_mul_pd(P[0], P[0]), _mm_mul_pd(P[1], P[1])),
                                      _mm_mul_pd(P[2], P[2]));
        const __m128d scale = _mm_div_pd(c, _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(mc, mc), PP)));
        __m128d u[3];
        for (std::size_t a = 0; a < 3; ++a) {
            u[a] = _mm_mul_pd(P[a], scale);
            _mm_storeu_pd(out[a] + j, u[a]);
        }
        _mm_storeu_pd(speed + j,
                      _mm_sqrt_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(u[0], u[0]), _mm_mul_pd(u[1], u[1])),
                                             _mm_mul_pd(u[2], u[2]))));
    }
#endif
    for (; j < n; ++j) {
        const double t = dt[j];
        Vec3 P{};
        for (std::size_t a = 0; a < 3; ++a) {
            P[a] = gm[j] * v[a][j] + t * F[a][j] + t * t * F[3 + a][j] / 2.0 +
                   t * t * t * F[6 + a][j] / 6.0;
        }
        const double mc = m[j] * lightSpeed;
        const double scale = lightSpeed / std::sqrt(mc * mc + dot(P, P));
        const Vec3 u{P[0] * scale, P[1] * scale, P[2] * scale};
        for (std::size_t a = 0; a < 3; ++a) {
            out[a][j] = u[a];
        }
        speed[j] = norm(u);
    }
}

// The move along the Taylor path: x += beta (dt v + (dt^2 F1 / 2 + dt^3 F2 / 6 + dt^4 F3 / 24)
// / (gamma m)), gamma from the velocity v (no move from the force terms when gamma m is not
// positive). F holds F1, F2 and F3, x y z each; x the three coordinates.
inline void TaylorPosition(std::size_t n, const double* m, const double* dt, const double* beta,
                           const double* vx, const double* vy, const double* vz, double c2,
                           const double (*F)[motionChunkSize], double (*x)[motionChunkSize]) {
    const double* v[3] = {vx, vy, vz};
    std::size_t j = 0;
#if KIRVO_WIDE_PUSH_KERNELS
    if (wideKernels()) {
        j = TaylorPosition4(n, m, dt, beta, v, c2, F, x);
    }
#endif
#if defined(__SSE2__)
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d zero = _mm_setzero_pd();
    const __m128d C2 = _mm_set1_pd(c2);
    const __m128d half = _mm_set1_pd(0.5); // x * 0.5 is x / 2 to the bit
    const __m128d six = _mm_set1_pd(6.0);
    const __m128d k24 = _mm_set1_pd(24.0);
    for (; j + 2 <= n; j += 2) {
        const __m128d a0 = _mm_loadu_pd(vx + j);
        const __m128d a1 = _mm_loadu_pd(vy + j);
        const __m128d a2 = _mm_loadu_pd(vz + j);
        const __m128d v2 =
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(a0, a0), _mm_mul_pd(a1, a1)), _mm_mul_pd(a2, a2));
        const __m128d gm =
            _mm_div_pd(_mm_loadu_pd(m + j), _mm_sqrt_pd(_mm_sub_pd(one, _mm_div_pd(v2, C2))));
        const __m128d inv = _mm_and_pd(_mm_cmpgt_pd(gm, zero), _mm_div_pd(one, gm));
        const __m128d t = _mm_loadu_pd(dt + j);
        const __m128d t2 = _mm_mul_pd(t, t);
        const __m128d t3 = _mm_mul_pd(t2, t);
        const __m128d t4 = _mm_mul_pd(t3, t);
        const __m128d b = _mm_loadu_pd(beta + j);
        for (std::size_t a = 0; a < 3; ++a) {
            const __m128d f1 = _mm_mul_pd(_mm_mul_pd(t2, _mm_loadu_pd(F[a] + j)), half);
            const __m128d f2 = _mm_div_pd(_mm_mul_pd(t3, _mm_loadu_pd(F[3 + a] + j)), six);
            const __m128d f3 = _mm_div_pd(_mm_mul_pd(t4, _mm_loadu_pd(F[6 + a] + j)), k24);
            const __m128d path = _mm_add_pd(_mm_mul_pd(t, _mm_loadu_pd(v[a] + j)),
                                            _mm_mul_pd(inv, _mm_add_pd(_mm_add_pd(f1, f2), f3)));
            _mm_storeu_pd(x[a] + j, _mm_add_pd(_mm_loadu_pd(x[a] + j), _mm_mul_pd(b, path)));
        }
    }
#endif
    for (; j < n; ++j) {
        const double t = dt[j];
        const double v2 = vx[j] * vx[j] + vy[j] * vy[j] + vz[j] * vz[j];
        const double gm = m[j] / std::sqrt(1.0 - v2 / c2);
        const double inv = gm > 0.0 ? 1.0 / gm : 0.0;
        for (std::size_t a = 0; a < 3; ++a) {
            x[a][j] += beta[j] * (t * v[a][j] + inv * (t * t * F[a][j] / 2.0 +
                                                       t * t * t * F[3 + a][j] / 6.0 +
                                                       t * t * t * t * F[6 + a][j] / 24.0));
        }
    }
}

} // namespace kirvo::motion
