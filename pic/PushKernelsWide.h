#pragma once
// The push kernels four particles per instruction (AVX2, without fused multiply-adds), for
// processors that have it: each returns how many particles of the chunk it did (a multiple
// of four), and the two-particle path of PushKernels.h does the rest. Every operation is the
// two-particle path's, in its order, so the bits are the same on every processor.
#include <cstddef>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KIRVO_WIDE_PUSH_KERNELS 1
#else
#define KIRVO_WIDE_PUSH_KERNELS 0
#endif

#include "pic/MotionKernels.h"

namespace kirvo::motion {

// Particles per chunk of the staged push and move.
inline constexpr std::size_t motionChunkSize = 64;

// Whether the kernels take four particles at a time: AVX2 found at run time. A test switches
// it off to check the two-particle path as well.
inline bool& wideKernels() {
#if KIRVO_WIDE_PUSH_KERNELS
    static bool on = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
#else
    static bool on = false;
#endif
    return on;
}

#if KIRVO_WIDE_PUSH_KERNELS

#define KIRVO_WIDE __attribute__((target("avx2")))

KIRVO_WIDE inline std::size_t ChargeAndLorentzMass4(std::size_t n, const double* charge,
                                                    const double* weight, const double* m,
                                                    const double* vx, const double* vy,
                                                    const double* vz, double c2, double* q,
                                                    double* v2, double* gm) {
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d C2 = _mm256_set1_pd(c2);
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m256d x = _mm256_loadu_pd(vx + j);
        const __m256d y = _mm256_loadu_pd(vy + j);
        const __m256d z = _mm256_loadu_pd(vz + j);
        const __m256d s = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(x, x), _mm256_mul_pd(y, y)),
                                        _mm256_mul_pd(z, z));
        _mm256_storeu_pd(v2 + j, s);
        _mm256_storeu_pd(q + j,
                         _mm256_div_pd(_mm256_loadu_pd(charge + j), _mm256_loadu_pd(weight + j)));
        const __m256d gamma =
            _mm256_div_pd(one, _mm256_sqrt_pd(_mm256_sub_pd(one, _mm256_div_pd(s, C2))));
        _mm256_storeu_pd(gm + j, _mm256_mul_pd(gamma, _mm256_loadu_pd(m + j)));
    }
    return j;
}

KIRVO_WIDE inline void cross4(const __m256d* a, const __m256d* b, __m256d* c) {
    c[0] = _mm256_sub_pd(_mm256_mul_pd(a[1], b[2]), _mm256_mul_pd(a[2], b[1]));
    c[1] = _mm256_sub_pd(_mm256_mul_pd(a[2], b[0]), _mm256_mul_pd(a[0], b[2]));
    c[2] = _mm256_sub_pd(_mm256_mul_pd(a[0], b[1]), _mm256_mul_pd(a[1], b[0]));
}

KIRVO_WIDE inline std::size_t
MagneticForceTerms4(std::size_t n, const double* q, const double* gm, const double* beta,
                    const double (*E)[motionChunkSize], const double (*B)[motionChunkSize],
                    const double (*u)[motionChunkSize], double (*F)[motionChunkSize]) {
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m256d Q = _mm256_loadu_pd(q + j);
        const __m256d rate = _mm256_div_pd(Q, _mm256_loadu_pd(gm + j));
        const __m256d b = _mm256_loadu_pd(beta + j);
        __m256d Bv[3], U[3], uB[3], F1[3], c[3], F2[3], F3[3];
        for (std::size_t a = 0; a < 3; ++a) {
            Bv[a] = _mm256_loadu_pd(B[a] + j);
            U[a] = _mm256_loadu_pd(u[a] + j);
        }
        cross4(U, Bv, uB);
        for (std::size_t a = 0; a < 3; ++a) {
            F1[a] = _mm256_mul_pd(Q, _mm256_add_pd(_mm256_loadu_pd(E[a] + j), uB[a]));
        }
        cross4(F1, Bv, c);
        for (std::size_t a = 0; a < 3; ++a) {
            F2[a] = _mm256_mul_pd(rate, c[a]);
        }
        cross4(F2, Bv, c);
        for (std::size_t a = 0; a < 3; ++a) {
            F3[a] = _mm256_mul_pd(rate, c[a]);
        }
        for (std::size_t a = 0; a < 3; ++a) {
            _mm256_storeu_pd(F[a] + j, _mm256_mul_pd(F1[a], b));
            _mm256_storeu_pd(F[3 + a] + j, _mm256_mul_pd(F2[a], b));
            _mm256_storeu_pd(F[6 + a] + j, _mm256_mul_pd(F3[a], b));
        }
    }
    return j;
}

KIRVO_WIDE inline std::size_t TaylorVelocity4(std::size_t n, const double* gm, const double* m,
                                              const double* dt, const double* const* v,
                                              const double (*F)[motionChunkSize],
                                              double (*out)[motionChunkSize], double* speed) {
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d six = _mm256_set1_pd(6.0);
    const __m256d c = _mm256_set1_pd(lightSpeed);
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m256d t = _mm256_loadu_pd(dt + j);
        const __m256d g = _mm256_loadu_pd(gm + j);
        const __m256d t2 = _mm256_mul_pd(t, t);
        const __m256d t3 = _mm256_mul_pd(t2, t);
        __m256d P[3];
        for (std::size_t a = 0; a < 3; ++a) {
            const __m256d lin = _mm256_add_pd(_mm256_mul_pd(g, _mm256_loadu_pd(v[a] + j)),
                                              _mm256_mul_pd(t, _mm256_loadu_pd(F[a] + j)));
            const __m256d sq =
                _mm256_mul_pd(_mm256_mul_pd(t2, _mm256_loadu_pd(F[3 + a] + j)), half);
            const __m256d cu = _mm256_div_pd(_mm256_mul_pd(t3, _mm256_loadu_pd(F[6 + a] + j)), six);
            P[a] = _mm256_add_pd(_mm256_add_pd(lin, sq), cu);
        }
        const __m256d mc = _mm256_mul_pd(_mm256_loadu_pd(m + j), c);
        const __m256d PP =
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(P[0], P[0]), _mm256_mul_pd(P[1], P[1])),
                          _mm256_mul_pd(P[2], P[2]));
        const __m256d scale =
            _mm256_div_pd(c, _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(mc, mc), PP)));
        __m256d w[3];
        for (std::size_t a = 0; a < 3; ++a) {
            w[a] = _mm256_mul_pd(P[a], scale);
            _mm256_storeu_pd(out[a] + j, w[a]);
        }
        _mm256_storeu_pd(speed + j,
                         _mm256_sqrt_pd(_mm256_add_pd(
                             _mm256_add_pd(_mm256_mul_pd(w[0], w[0]), _mm256_mul_pd(w[1], w[1])),
                             _mm256_mul_pd(w[2], w[2]))));
    }
    return j;
}

KIRVO_WIDE inline std::size_t TaylorPosition4(std::size_t n, const double* m, const double* dt,
                                              const double* beta, const double* const* v, double c2,
                                              const double (*F)[motionChunkSize],
                                              double (*x)[motionChunkSize]) {
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d C2 = _mm256_set1_pd(c2);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d six = _mm256_set1_pd(6.0);
    const __m256d k24 = _mm256_set1_pd(24.0);
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m256d a0 = _mm256_loadu_pd(v[0] + j);
        const __m256d a1 = _mm256_loadu_pd(v[1] + j);
        const __m256d a2 = _mm256_loadu_pd(v[2] + j);
        const __m256d v2 = _mm256_add_pd(
            _mm256_add_pd(_mm256_mul_pd(a0, a0), _mm256_mul_pd(a1, a1)), _mm256_mul_pd(a2, a2));
        const __m256d gm = _mm256_div_pd(_mm256_loadu_pd(m + j),
                                         _mm256_sqrt_pd(_mm256_sub_pd(one, _mm256_div_pd(v2, C2))));
        const __m256d inv =
            _mm256_and_pd(_mm256_cmp_pd(gm, zero, _CMP_GT_OS), _mm256_div_pd(one, gm));
        const __m256d t = _mm256_loadu_pd(dt + j);
        const __m256d t2 = _mm256_mul_pd(t, t);
        const __m256d t3 = _mm256_mul_pd(t2, t);
        const __m256d t4 = _mm256_mul_pd(t3, t);
        const __m256d b = _mm256_loadu_pd(beta + j);
        for (std::size_t a = 0; a < 3; ++a) {
            const __m256d f1 = _mm256_mul_pd(_mm256_mul_pd(t2, _mm256_loadu_pd(F[a] + j)), half);
            const __m256d f2 = _mm256_div_pd(_mm256_mul_pd(t3, _mm256_loadu_pd(F[3 + a] + j)), six);
            const __m256d f3 = _mm256_div_pd(_mm256_mul_pd(t4, _mm256_loadu_pd(F[6 + a] + j)), k24);
            const __m256d path =
                _mm256_add_pd(_mm256_mul_pd(t, _mm256_loadu_pd(v[a] + j)),
                              _mm256_mul_pd(inv, _mm256_add_pd(_mm256_add_pd(f1, f2), f3)));
            _mm256_storeu_pd(x[a] + j,
                             _mm256_add_pd(_mm256_loadu_pd(x[a] + j), _mm256_mul_pd(b, path)));
        }
    }
    return j;
}

#undef KIRVO_WIDE

#endif

} // namespace kirvo::motion
