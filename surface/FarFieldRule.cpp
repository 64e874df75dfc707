#include "surface/FarFieldRule.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace kirvo {

namespace {

// The symmetric seven-point rule of degree 5 on a triangle: barycentric nodes and weights
// (the weights sum to 1).
struct RuleNode {
    double a, b, c, w;
};
constexpr double a1 = 0.059715871789769820, b1 = 0.470142064105115090;
constexpr double a2 = 0.797426985353087322, b2 = 0.101286507323456339;
constexpr double w0 = 0.225, w1 = 0.132394152788506181, w2 = 0.125939180544827153;
constexpr RuleNode rule[7] = {{1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0, w0}, {a1, b1, b1, w1},
                              {b1, a1, b1, w1},                      {b1, b1, a1, w1},
                              {a2, b2, b2, w2},                      {b2, a2, b2, w2},
                              {b2, b2, a2, w2}};

// A source's rule nodes (position, weight times area), centroid and squared reach.
struct SourceTerms {
    std::array<double, 7> x, y, z, w;
    double cx, cy, cz, reach2;
};

SourceTerms sourceTerms(const std::array<Point3, 3>& t) {
    SourceTerms s{};
    const Point3 e1{t[1][0] - t[0][0], t[1][1] - t[0][1], t[1][2] - t[0][2]};
    const Point3 e2{t[2][0] - t[0][0], t[2][1] - t[0][1], t[2][2] - t[0][2]};
    const Point3 c{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                   e1[0] * e2[1] - e1[1] * e2[0]};
    const double area = 0.5 * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    for (std::size_t k = 0; k < 7; ++k) {
        const RuleNode& r = rule[k];
        s.x[k] = r.a * t[0][0] + r.b * t[1][0] + r.c * t[2][0];
        s.y[k] = r.a * t[0][1] + r.b * t[1][1] + r.c * t[2][1];
        s.z[k] = r.a * t[0][2] + r.b * t[1][2] + r.c * t[2][2];
        s.w[k] = r.w * area;
    }
    s.cx = (t[0][0] + t[1][0] + t[2][0]) / 3.0;
    s.cy = (t[0][1] + t[1][1] + t[2][1]) / 3.0;
    s.cz = (t[0][2] + t[1][2] + t[2][2]) / 3.0;
    double radius2 = 0.0;
    for (const Point3& v : t) {
        const double dx = v[0] - s.cx, dy = v[1] - s.cy, dz = v[2] - s.cz;
        radius2 = std::max(radius2, dx * dx + dy * dy + dz * dz);
    }
    // A source that is not finite is never far: the exact path reports it.
    s.reach2 = std::isfinite(radius2) ? farFieldRatio * farFieldRatio * radius2
                                      : std::numeric_limits<double>::infinity();
    return s;
}

} // namespace

namespace {

// Triangle t split at its edge midpoints: the corner pieces at a, b and c, then the middle one.
std::array<std::array<Point3, 3>, 4> quarters(const std::array<Point3, 3>& t) {
    const auto middle = [](const Point3& u, const Point3& v) {
        return Point3{(u[0] + v[0]) / 2.0, (u[1] + v[1]) / 2.0, (u[2] + v[2]) / 2.0};
    };
    const Point3 ab = middle(t[0], t[1]);
    const Point3 bc = middle(t[1], t[2]);
    const Point3 ca = middle(t[2], t[0]);
    return {{{t[0], ab, ca}, {ab, t[1], bc}, {ca, bc, t[2]}, {ab, bc, ca}}};
}

} // namespace

std::vector<std::array<Point3, 3>>
quarterTriangles(const std::vector<std::array<Point3, 3>>& triangles) {
    std::vector<std::array<Point3, 3>> out;
    out.reserve(4 * triangles.size());
    for (const auto& t : triangles) {
        for (const auto& piece : quarters(t)) {
            out.push_back(piece);
        }
    }
    return out;
}

namespace {

TriangleOf fromTable(const std::vector<std::array<Point3, 3>>& triangles) {
    return [&triangles](std::size_t j) { return triangles[j]; };
}

} // namespace

FarFieldSources::FarFieldSources(const std::vector<std::array<Point3, 3>>& triangles)
    : count_(triangles.size()) {
    owned_.resize(StorageSize(count_));
    place(owned_.data());
    fill(fromTable(triangles), 0, count_);
}

FarFieldSources::FarFieldSources(const std::vector<std::array<Point3, 3>>& triangles,
                                 double* storage, std::size_t first, std::size_t last)
    : FarFieldSources(triangles.size(), fromTable(triangles), storage, first, last) {}

FarFieldSources::FarFieldSources(std::size_t count, const TriangleOf& triangle, double* storage,
                                 std::size_t first, std::size_t last)
    : count_(count) {
    place(storage);
    fill(triangle, first, std::min(last, count_));
}

void FarFieldSources::place(double* storage) {
    const std::size_t m = static_cast<std::size_t>(nodes) * count_;
    x_ = storage;
    y_ = x_ + m;
    z_ = y_ + m;
    w_ = z_ + m;
    cx_ = w_ + m;
    cy_ = cx_ + count_;
    cz_ = cy_ + count_;
    reach2_ = cz_ + count_;
}

void FarFieldSources::fill(const TriangleOf& triangle, std::size_t first, std::size_t last) {
    for (std::size_t j = first; j < last; ++j) {
        const SourceTerms s = sourceTerms(triangle(j));
        for (int k = 0; k < nodes; ++k) {
            const std::size_t at = static_cast<std::size_t>(k) * count_ + j;
            x_[at] = s.x[k];
            y_[at] = s.y[k];
            z_[at] = s.z[k];
            w_[at] = s.w[k];
        }
        cx_[j] = s.cx;
        cy_[j] = s.cy;
        cz_[j] = s.cz;
        reach2_[j] = s.reach2;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The estimate's argument is kept inside single precision (the entries of larger distances are
// never used: Far() refuses them).
constexpr double singleRange = 1e38;

// 1 / sqrt(r2) from the single-precision estimate and two Newton steps in double: about 1e-13
// relative, for r2 within single precision's range (Far() keeps pairs inside it).
__attribute__((target("avx2,fma"))) inline __m256d reciprocalRoot(__m256d r2, __m256d half,
                                                                  __m256d threeHalves) {
    __m256d y = _mm256_cvtps_pd(
        _mm_rsqrt_ps(_mm256_cvtpd_ps(_mm256_min_pd(r2, _mm256_set1_pd(singleRange)))));
    const __m256d h = _mm256_mul_pd(half, r2);
    y = _mm256_mul_pd(y, _mm256_fnmadd_pd(h, _mm256_mul_pd(y, y), threeHalves));
    y = _mm256_mul_pd(y, _mm256_fnmadd_pd(h, _mm256_mul_pd(y, y), threeHalves));
    return y;
}

__attribute__((target("avx2,fma"))) inline double reciprocalRoot(double r2) {
    double y = static_cast<double>(
        _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(static_cast<float>(std::min(r2, singleRange))))));
    const double h = 0.5 * r2;
    y = y * std::fma(-h, y * y, 1.5);
    y = y * std::fma(-h, y * y, 1.5);
    return y;
}

// Four sources at a time where the processor has AVX2 (the same sums in the same order, with
// fused multiply-adds): a whole row costs about half the two-at-a-time loop.
__attribute__((target("avx2,fma"))) std::size_t FarFieldSources::rowWide(
    const Point3& p, const Point3& n, std::size_t first, std::size_t last, double* potential,
    double* field) const {
    const __m256d px = _mm256_set1_pd(p[0]), py = _mm256_set1_pd(p[1]), pz = _mm256_set1_pd(p[2]);
    const __m256d nx = _mm256_set1_pd(n[0]), ny = _mm256_set1_pd(n[1]), nz = _mm256_set1_pd(n[2]);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d threeHalves = _mm256_set1_pd(1.5);
    std::size_t j = first;
    for (; j + 4 <= last; j += 4) {
        __m256d c = _mm256_setzero_pd();
        __m256d f = _mm256_setzero_pd();
        for (int k = 0; k < nodes; ++k) {
            const std::size_t at = static_cast<std::size_t>(k) * count_ + j;
            const __m256d dx = _mm256_sub_pd(px, _mm256_loadu_pd(&x_[at]));
            const __m256d dy = _mm256_sub_pd(py, _mm256_loadu_pd(&y_[at]));
            const __m256d dz = _mm256_sub_pd(pz, _mm256_loadu_pd(&z_[at]));
            const __m256d r2 =
                _mm256_fmadd_pd(dz, dz, _mm256_fmadd_pd(dy, dy, _mm256_mul_pd(dx, dx)));
            const __m256d inv = reciprocalRoot(r2, half, threeHalves);
            const __m256d wi = _mm256_mul_pd(_mm256_loadu_pd(&w_[at]), inv);
            const __m256d q =
                _mm256_fmadd_pd(dz, nz, _mm256_fmadd_pd(dy, ny, _mm256_mul_pd(dx, nx)));
            c = _mm256_add_pd(c, wi);
            f = _mm256_fmadd_pd(_mm256_mul_pd(wi, _mm256_mul_pd(inv, inv)), q, f);
        }
        _mm256_storeu_pd(potential + (j - first), c);
        _mm256_storeu_pd(field + (j - first), f);
    }
    return j;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// rowWide for four field points at once: each source node is loaded once for the four, which
// cuts the memory traffic that otherwise bounds a row. Each entry is the same sum as rowWide's.
__attribute__((target("avx2,fma"))) std::size_t FarFieldSources::rowsWide4(
    const Point3* p, const Point3* n, std::size_t first, std::size_t last,
    double* const* potential, double* const* field) const {
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d threeHalves = _mm256_set1_pd(1.5);
    std::size_t j = first;
    for (; j + 4 <= last; j += 4) {
        __m256d c[4], f[4];
        for (int t = 0; t < 4; ++t) {
            c[t] = _mm256_setzero_pd();
            f[t] = _mm256_setzero_pd();
        }
        for (int k = 0; k < nodes; ++k) {
            const std::size_t at = static_cast<std::size_t>(k) * count_ + j;
            const __m256d sx = _mm256_loadu_pd(&x_[at]);
            const __m256d sy = _mm256_loadu_pd(&y_[at]);
            const __m256d sz = _mm256_loadu_pd(&z_[at]);
            const __m256d sw = _mm256_loadu_pd(&w_[at]);
            for (int t = 0; t < 4; ++t) {
                const __m256d dx = _mm256_sub_pd(_mm256_set1_pd(p[t][0]), sx);
                const __m256d dy = _mm256_sub_pd(_mm256_set1_pd(p[t][1]), sy);
                const __m256d dz = _mm256_sub_pd(_mm256_set1_pd(p[t][2]), sz);
                const __m256d r2 =
                    _mm256_fmadd_pd(dz, dz, _mm256_fmadd_pd(dy, dy, _mm256_mul_pd(dx, dx)));
                const __m256d inv = reciprocalRoot(r2, half, threeHalves);
                const __m256d wi = _mm256_mul_pd(sw, inv);
                const __m256d q = _mm256_fmadd_pd(
                    dz, _mm256_set1_pd(n[t][2]),
                    _mm256_fmadd_pd(dy, _mm256_set1_pd(n[t][1]),
                                    _mm256_mul_pd(dx, _mm256_set1_pd(n[t][0]))));
                c[t] = _mm256_add_pd(c[t], wi);
                f[t] = _mm256_fmadd_pd(_mm256_mul_pd(wi, _mm256_mul_pd(inv, inv)), q, f[t]);
            }
        }
        for (int t = 0; t < 4; ++t) {
            _mm256_storeu_pd(potential[t] + (j - first), c[t]);
            _mm256_storeu_pd(field[t] + (j - first), f[t]);
        }
    }
    return j;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// FarFlags four sources at a time, with the scalar loop's operations in its order (no fused
// multiply-add), so the flags are the same.
__attribute__((target("avx2"))) static std::size_t farFlagsWide(const Point3& p, const double* cx,
                                                         const double* cy, const double* cz,
                                                         const double* reach2, std::size_t first,
                                                         std::size_t last, unsigned char* far) {
    const __m256d px = _mm256_set1_pd(p[0]);
    const __m256d py = _mm256_set1_pd(p[1]);
    const __m256d pz = _mm256_set1_pd(p[2]);
    const __m256d limit = _mm256_set1_pd(farthest);
    std::size_t j = first;
    for (; j + 4 <= last; j += 4) {
        const __m256d dx = _mm256_sub_pd(px, _mm256_loadu_pd(cx + j));
        const __m256d dy = _mm256_sub_pd(py, _mm256_loadu_pd(cy + j));
        const __m256d dz = _mm256_sub_pd(pz, _mm256_loadu_pd(cz + j));
        const __m256d d2 = _mm256_add_pd(
            _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy)), _mm256_mul_pd(dz, dz));
        const __m256d is = _mm256_and_pd(_mm256_cmp_pd(d2, _mm256_loadu_pd(reach2 + j), _CMP_GT_OQ),
                                         _mm256_cmp_pd(d2, limit, _CMP_LT_OQ));
        const int bits = _mm256_movemask_pd(is);
        for (int q = 0; q < 4; ++q) {
            far[j - first + static_cast<std::size_t>(q)] = static_cast<unsigned char>((bits >> q) & 1);
        }
    }
    return j;
}
#endif

void FarFieldSources::FarFlags(const Point3& p, std::size_t first, std::size_t last,
                               unsigned char* far) const {
    const double* cx = cx_;
    const double* cy = cy_;
    const double* cz = cz_;
    const double* reach2 = reach2_;
    std::size_t j = first;
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide) {
        j = farFlagsWide(p, cx, cy, cz, reach2, first, last, far);
    }
#endif
    for (; j < last; ++j) {
        const double dx = p[0] - cx[j];
        const double dy = p[1] - cy[j];
        const double dz = p[2] - cz[j];
        const double d2 = dx * dx + dy * dy + dz * dz;
        far[j - first] = static_cast<unsigned char>((d2 > reach2[j]) & (d2 < farthest));
    }
}

void FarFieldSources::Rows(const Point3* p, const Point3* n, int targets, std::size_t first,
                           std::size_t last, double* const* potential,
                           double* const* field) const {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (wide && targets == 4) {
        const std::size_t j = rowsWide4(p, n, first, last, potential, field);
        for (int t = 0; t < 4; ++t) {
            for (std::size_t k = j; k < last; ++k) {
                rowWide1(p[t], n[t], k, potential[t] + (k - first), field[t] + (k - first));
            }
        }
        return;
    }
#endif
    for (int t = 0; t < targets; ++t) {
        Row(p[t], n[t], first, last, potential[t], field[t]);
    }
}

void FarFieldSources::Row(const Point3& p, const Point3& n, std::size_t first, std::size_t last,
                          double* potential, double* field) const {
    std::size_t j = first;
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (wide) {
        j = rowWide(p, n, first, last, potential, field);
        // The rest one by one through the same arithmetic.
        for (; j < last; ++j) {
            rowWide1(p, n, j, potential + (j - first), field + (j - first));
        }
        return;
    }
#endif
#if defined(__SSE2__)
    const __m128d px = _mm_set1_pd(p[0]), py = _mm_set1_pd(p[1]), pz = _mm_set1_pd(p[2]);
    const __m128d nx = _mm_set1_pd(n[0]), ny = _mm_set1_pd(n[1]), nz = _mm_set1_pd(n[2]);
    const __m128d one = _mm_set1_pd(1.0);
    for (; j + 2 <= last; j += 2) {
        __m128d c = _mm_setzero_pd();
        __m128d f = _mm_setzero_pd();
        for (int k = 0; k < nodes; ++k) {
            const std::size_t at = static_cast<std::size_t>(k) * count_ + j;
            const __m128d dx = _mm_sub_pd(px, _mm_loadu_pd(&x_[at]));
            const __m128d dy = _mm_sub_pd(py, _mm_loadu_pd(&y_[at]));
            const __m128d dz = _mm_sub_pd(pz, _mm_loadu_pd(&z_[at]));
            const __m128d r2 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)),
                                          _mm_mul_pd(dz, dz));
            const __m128d inv = _mm_div_pd(one, _mm_sqrt_pd(r2));
            const __m128d wi = _mm_mul_pd(_mm_loadu_pd(&w_[at]), inv);
            const __m128d q = _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx, nx), _mm_mul_pd(dy, ny)),
                                         _mm_mul_pd(dz, nz));
            c = _mm_add_pd(c, wi);
            f = _mm_add_pd(f, _mm_mul_pd(_mm_mul_pd(wi, _mm_mul_pd(inv, inv)), q));
        }
        _mm_storeu_pd(potential + (j - first), c);
        _mm_storeu_pd(field + (j - first), f);
    }
#endif
    for (; j < last; ++j) {
        double c = 0.0;
        double f = 0.0;
        for (int k = 0; k < nodes; ++k) {
            const std::size_t at = static_cast<std::size_t>(k) * count_ + j;
            const double dx = p[0] - x_[at];
            const double dy = p[1] - y_[at];
            const double dz = p[2] - z_[at];
            const double inv = 1.0 / std::sqrt(dx * dx + dy * dy + dz * dz);
            const double wi = w_[at] * inv;
            c += wi;
            f += (wi * (inv * inv)) * (dx * n[0] + dy * n[1] + dz * n[2]);
        }
        potential[j - first] = c;
        field[j - first] = f;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2,fma"))) void FarFieldSources::rowWide1(const Point3& p,
                                                                   const Point3& n,
                                                                   std::size_t j, double* c,
                                                                   double* f) const {
    // One lane of rowWide: the fused products written out.
    double cs = 0.0;
    double fs = 0.0;
    for (int k = 0; k < nodes; ++k) {
        const std::size_t at = static_cast<std::size_t>(k) * count_ + j;
        const double dx = p[0] - x_[at];
        const double dy = p[1] - y_[at];
        const double dz = p[2] - z_[at];
        const double r2 = std::fma(dz, dz, std::fma(dy, dy, dx * dx));
        const double inv = reciprocalRoot(r2);
        const double wi = w_[at] * inv;
        const double q = std::fma(dz, n[2], std::fma(dy, n[1], dx * n[0]));
        cs += wi;
        fs = std::fma(wi * (inv * inv), q, fs);
    }
    *c = cs;
    *f = fs;
}
#endif

PieceRule::PieceRule(const std::vector<std::array<Point3, 3>>& triangles) {
    owned_.resize(StorageSize(triangles.size()));
    data_ = owned_.data();
    fill(fromTable(triangles), 0, triangles.size());
}

PieceRule::PieceRule(const std::vector<std::array<Point3, 3>>& triangles, double* storage,
                     std::size_t first, std::size_t last)
    : PieceRule(triangles.size(), fromTable(triangles), storage, first, last) {}

PieceRule::PieceRule(std::size_t count, const TriangleOf& triangle, double* storage,
                     std::size_t first, std::size_t last)
    : data_(storage) {
    fill(triangle, first, std::min(last, count));
}

PieceRule::PieceRule(TriangleOf triangle, std::size_t slots)
    : sets_(std::max<std::size_t>((slots + ways - 1) / ways, 1)),
      // Default-initialised: the pages of slots never used stay unmapped.
      cache_(new double[stride * ways * sets_]),
      tags_(ways * sets_, static_cast<std::size_t>(-1)), used_(ways * sets_, 0),
      cacheTriangle_(std::move(triangle)) {}

const double* PieceRule::block(std::size_t j) const {
    if (!cache_) {
        return data_ + stride * j;
    }
    // Source j's set of ways slots; the one used longest ago takes a source not held.
    const std::size_t first = ways * (j % sets_);
    std::size_t oldest = first;
    for (std::size_t s = first; s < first + ways; ++s) {
        if (tags_[s] == j) {
            used_[s] = ++clock_;
            return cache_.get() + stride * s;
        }
        oldest = used_[s] < used_[oldest] ? s : oldest;
    }
    double* const at = cache_.get() + stride * oldest;
    fillBlock(cacheTriangle_(j), at);
    tags_[oldest] = j;
    used_[oldest] = ++clock_;
    return at;
}

void PieceRule::fill(const TriangleOf& triangle, std::size_t first, std::size_t last) const {
    for (std::size_t j = first; j < last; ++j) {
        fillBlock(triangle(j), data_ + stride * j);
    }
}

void PieceRule::fillBlock(const std::array<Point3, 3>& source, double* block) {
    // On the stack: a fill serves the pairs of a few rows, and comes often.
    const std::array<std::array<Point3, 3>, 4> pieces = quarters(source);
    for (std::size_t q = 0; q < 4; ++q) {
        const SourceTerms s = sourceTerms(pieces[q]);
        for (std::size_t k = 0; k < static_cast<std::size_t>(nodes); ++k) {
            double* node = block + 16 * k;
            node[q] = s.x[k];
            node[4 + q] = s.y[k];
            node[8 + q] = s.z[k];
            node[12 + q] = s.w[k];
        }
        double* centre = block + 16 * nodes;
        centre[q] = s.cx;
        centre[4 + q] = s.cy;
        centre[8 + q] = s.cz;
        centre[12 + q] = s.reach2;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// rowWide's arithmetic with the four pieces as the four lanes.
__attribute__((target("avx2,fma"))) bool PieceRule::wideEntry(const double* block,
                                                              const Point3& p, const Point3& n,
                                                              double& c, double& f) const {
    const __m256d px = _mm256_set1_pd(p[0]), py = _mm256_set1_pd(p[1]), pz = _mm256_set1_pd(p[2]);
    const __m256d nx = _mm256_set1_pd(n[0]), ny = _mm256_set1_pd(n[1]), nz = _mm256_set1_pd(n[2]);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d threeHalves = _mm256_set1_pd(1.5);
    __m256d cs = _mm256_setzero_pd();
    __m256d fs = _mm256_setzero_pd();
    for (int k = 0; k < nodes; ++k) {
        const double* node = block + 16 * k;
        const __m256d dx = _mm256_sub_pd(px, _mm256_loadu_pd(node));
        const __m256d dy = _mm256_sub_pd(py, _mm256_loadu_pd(node + 4));
        const __m256d dz = _mm256_sub_pd(pz, _mm256_loadu_pd(node + 8));
        const __m256d r2 = _mm256_fmadd_pd(dz, dz, _mm256_fmadd_pd(dy, dy, _mm256_mul_pd(dx, dx)));
        const __m256d inv = reciprocalRoot(r2, half, threeHalves);
        const __m256d wi = _mm256_mul_pd(_mm256_loadu_pd(node + 12), inv);
        const __m256d q = _mm256_fmadd_pd(dz, nz, _mm256_fmadd_pd(dy, ny, _mm256_mul_pd(dx, nx)));
        cs = _mm256_add_pd(cs, wi);
        fs = _mm256_fmadd_pd(_mm256_mul_pd(wi, _mm256_mul_pd(inv, inv)), q, fs);
    }
    alignas(32) double pc[4];
    alignas(32) double pf[4];
    _mm256_store_pd(pc, cs);
    _mm256_store_pd(pf, fs);
    c = (pc[0] + pc[1]) + (pc[2] + pc[3]);
    f = (pf[0] + pf[1]) + (pf[2] + pf[3]);
    return true;
}
#else
bool PieceRule::wideEntry(const double*, const Point3&, const Point3&, double&, double&) const {
    return false;
}
#endif

bool PieceRule::Entry(const Point3& p, const Point3& n, std::size_t j, double& potential,
                      double& field) const {
    const double* block = this->block(j);
    const double* centre = block + 16 * nodes;
    for (std::size_t q = 0; q < 4; ++q) {
        const double dx = p[0] - centre[q];
        const double dy = p[1] - centre[4 + q];
        const double dz = p[2] - centre[8 + q];
        const double d2 = dx * dx + dy * dy + dz * dz;
        if (!(d2 > centre[12 + q] && d2 < farthest)) {
            return false;
        }
    }
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (wide) {
        return wideEntry(block, p, n, potential, field);
    }
#endif
    // Row's arithmetic without AVX2, piece by piece.
    double pc[4];
    double pf[4];
    for (std::size_t q = 0; q < 4; ++q) {
        double cs = 0.0;
        double fs = 0.0;
        for (int k = 0; k < nodes; ++k) {
            const double* node = block + 16 * static_cast<std::size_t>(k);
            const double dx = p[0] - node[q];
            const double dy = p[1] - node[4 + q];
            const double dz = p[2] - node[8 + q];
            const double inv = 1.0 / std::sqrt(dx * dx + dy * dy + dz * dz);
            const double wi = node[12 + q] * inv;
            cs += wi;
            fs += (wi * (inv * inv)) * (dx * n[0] + dy * n[1] + dz * n[2]);
        }
        pc[q] = cs;
        pf[q] = fs;
    }
    potential = (pc[0] + pc[1]) + (pc[2] + pc[3]);
    field = (pf[0] + pf[1]) + (pf[2] + pf[3]);
    return true;
}

} // namespace kirvo
