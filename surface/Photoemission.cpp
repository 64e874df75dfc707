#include "surface/Photoemission.h"

#include "surface/SurfaceConstants.h"

#include <algorithm>
#include <cmath>

namespace kirvo {

double PhotoEscapeFraction(double e) {
    if (e <= 0.0) {
        return 1.0;
    }
    return (84.80000000000001 * std::exp(-e / 1.6) + 63.0 * std::exp(-e / 3.0) +
            35.6 * std::exp(-e / 8.9)) /
           183.4;
}

double SolveCubicNewton(double a, double b, double c, double d, double y0) {
    double y = y0;
    for (int updates = 0;; ++updates) {
        const double p = a * y * y * y + b * y * y + c * y + d;
        if (std::fabs(p) <= 1e-8 || updates == 1000) {
            return y;
        }
        y -= p / (3.0 * a * y * y + 2.0 * b * y + c);
    }
}

double PhotoCurrent(const SurfaceMaterial& material, double cosTheta, double intensity, double x,
                    PhotoBarrier& barrier, bool barrierOff) {
    using surface_constants::elementaryCharge;
    const double beta = x >= 0.0 ? std::exp(-x / 2.0) : 1.0;
    if (cosTheta > 0.0 || intensity < 1e-6) {
        barrier[0] = 1.0;
        return 0.0;
    }
    const double y = material.photoemission;
    if (barrierOff) {
        barrier[0] = 1.0;
        return y * intensity * (-cosTheta) * beta;
    }
    const double j0 = intensity * (-cosTheta) * y;
    const double ne = barrier[1];
    const double length = barrier[2];

    // Barrier from the fit in the field length, and from the cubic in the density ratio.
    double f = 0.0;
    if (!(0.02 * ne > j0 * 7000000.0 / 7.8e-5)) {
        f = (13.755 * length + 24.772 - 7.6419 * length * length) *
            std::pow(j0, 0.4291 - 0.1542 * length);
    }
    const double h = j0 * 1.436e-5 / (ne * elementaryCharge);
    const double l = (61.3 - h) * 37.64;
    const double edge = (-39.7) * (-39.7);
    double m = 0.0;
    if (!(l > edge)) {
        const double s = std::sqrt(edge - l);
        const double y1 = SolveCubicNewton(0.378, 2.04, 0.199, 9.71 - h, (39.7 - s) / 18.82);
        const double y2 =
            SolveCubicNewton(0.378, 2.04, 0.199, 9.71 - h, std::max(0.0, (s + 39.7) / 18.82));
        m = y1 > 0.0 && y2 > 0.0 ? std::min(y1, y2) : y2;
    }
    double o = std::min(m, f);

    if (x > 0.0 && x > o && o > 0.0) {
        // The surface potential itself is the larger barrier.
        const double fraction = PhotoEscapeFraction(x);
        barrier[0] = fraction;
        barrier[4] = x;
        return fraction * (-cosTheta) * intensity * beta * y;
    }
    auto returning = [&](double barrierPotential) {
        if (!(barrierPotential > x)) {
            return 0.0;
        }
        return ne * elementaryCharge *
               std::sqrt((barrierPotential - x) * 3.20435324e-19 / 9.10938356e-31);
    };
    double fraction = PhotoEscapeFraction(o);
    if (returning(o) >= fraction * j0) {
        // Lower the barrier until the escaping photoelectrons outweigh the returning ambient
        // electrons.
        while (o >= 0.0) {
            o -= 0.02;
            if (returning(o) < PhotoEscapeFraction(o) * j0) {
                break;
            }
        }
    }
    fraction = PhotoEscapeFraction(o);
    barrier[0] = fraction;
    barrier[4] = o;
    return fraction * (-cosTheta) * intensity * beta * y;
}

} // namespace kirvo
