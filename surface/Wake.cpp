#include "surface/Wake.h"

#include "numerics/VectorOps.h"
#include "surface/SurfaceConstants.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kirvo {

using namespace surface_constants;

namespace {

Vec toVec(const Point3& p) {
    return {p[0], p[1], p[2]};
}

bool meets(const Vec& o, const Vec& e, const Triangle3& t) {
    const std::vector<Vec> tri = {toVec(t[0]), toVec(t[1]), toVec(t[2])};
    Vec hit;
    return RayTriangleIntersect(o, e, tri, hit);
}

// The bin whose centre (i + 0.5) width is nearest to angle; the lowest index wins a tie.
int nearestBin(double angle, double width, int bins) {
    int best = 0;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (int i = 0; i < bins; ++i) {
        const double d = std::fabs(angle - (i + 0.5) * width);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

} // namespace

std::vector<Triangle3> BoundingBoxTriangles(const std::vector<Point3>& nodes) {
    if (nodes.empty()) {
        return {};
    }
    Point3 lo = nodes.front();
    Point3 hi = nodes.front();
    for (const auto& n : nodes) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], n[a]);
            hi[a] = std::max(hi[a], n[a]);
        }
    }
    auto corner = [&](int i) {
        return Point3{(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]};
    };
    // Faces by their four corners in cyclic order.
    constexpr int faces[6][4] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4},
                                 {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}};
    std::vector<Triangle3> out;
    for (const auto& f : faces) {
        out.push_back({corner(f[0]), corner(f[1]), corner(f[2])});
        out.push_back({corner(f[0]), corner(f[2]), corner(f[3])});
    }
    return out;
}

double RayVisible(const Point3& p, const Point3& u, const std::vector<Triangle3>& box,
                  const std::vector<Point3>& nodes,
                  const std::vector<std::array<int, 3>>& elements) {
    const Vec o = toVec(p);
    const Vec e = {p[0] + 10000.0 * u[0], p[1] + 10000.0 * u[1], p[2] + 10000.0 * u[2]};
    const bool inBox =
        std::any_of(box.begin(), box.end(), [&](const Triangle3& t) { return meets(o, e, t); });
    if (!inBox) {
        return 1.0;
    }
    const int count = static_cast<int>(nodes.size());
    for (const auto& el : elements) {
        if (el[0] < 1 || el[1] < 1 || el[2] < 1 || el[0] > count || el[1] > count ||
            el[2] > count) {
            continue; // refused by the mesh checks; never a hit
        }
        const Triangle3 t = {nodes[static_cast<std::size_t>(el[0] - 1)],
                             nodes[static_cast<std::size_t>(el[1] - 1)],
                             nodes[static_cast<std::size_t>(el[2] - 1)]};
        if (meets(o, e, t)) {
            return 0.0;
        }
    }
    return 1.0;
}

double WakeFactor(const SurfaceRezediBase& s, const Point3& p, int k,
                  const std::function<double(const Point3&, const Point3&)>& visible) {
    if (!s.wakeOn || k < 0 || static_cast<std::size_t>(k) >= s.wakeFactors.size() ||
        s.wakeFactors[static_cast<std::size_t>(k)] == 0 ||
        static_cast<std::size_t>(k) >= s.environments.size()) {
        return 1.0;
    }
    const EnvironmentSpecies& env = s.environments[static_cast<std::size_t>(k)];
    const double temp = env.Temperature(s.illumination.time);
    if (!(temp > 0.0)) {
        return 1.0; // no thermal spread to shadow; the density is left as it is
    }
    const double mass = env.massMultiplier * (env.species == 1 ? electronMass : protonMass);
    const double twoKT = 2.0 * temp * 11604.525 * 1.38e-23;
    const double vth = std::sqrt(twoKT / mass);
    const double dv = 5.0 * vth / 20.0;
    constexpr int bins = 7;
    const double dphi = twoPi / bins;
    const double dtheta = pi / bins;

    std::array<std::array<double, bins>, bins> table{};
    for (int i = 0; i < bins; ++i) {
        const double phi = (i + 0.5) * dphi;
        for (int j = 0; j < bins; ++j) {
            const double theta = (j + 0.5) * dtheta;
            table[i][j] = visible(p, {std::sin(theta) * std::cos(phi),
                                      std::sin(theta) * std::sin(phi), std::cos(theta)});
        }
    }
    const auto& g = s.globalVelocity;
    double sum = 0.0;
    for (int i = 0; i < bins; ++i) {
        const double phi = (i + 0.5) * dphi;
        for (int j = 0; j < bins; ++j) {
            const double theta = (j + 0.5) * dtheta;
            const double dir[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                                   std::cos(theta)};
            for (int n = 0; n < 20; ++n) {
                const double v = (n + 0.5) * dv;
                const double w[3] = {v * dir[0] - g[0], v * dir[1] - g[1], v * dir[2] - g[2]};
                const double len = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
                const double polar = std::acos(w[2] / len);
                double azimuth = 0.0;
                if (std::fabs(w[0]) < 1e-12 && std::fabs(w[1]) < 1e-12) {
                    azimuth = 0.0;
                } else if (std::fabs(w[0]) < 1e-12) {
                    azimuth = w[1] > 0.0 ? 1.570796325 : 4.7123889750000005;
                } else {
                    azimuth = std::atan(w[1] / w[0]);
                    if (w[0] <= 0.0) {
                        azimuth += pi;
                    } else if (w[1] <= 0.0) {
                        azimuth += twoPi;
                    }
                }
                const int ai = nearestBin(azimuth, dphi, bins);
                const int pj = nearestBin(polar, dtheta, bins);
                sum += v * v * std::exp(-v * v * mass / twoKT) * dv * dphi * dtheta *
                       std::sin(theta) * table[ai][pj];
            }
        }
    }
    return std::min(sum / std::pow(pi * vth * vth, 1.5), 1.0);
}

} // namespace kirvo
