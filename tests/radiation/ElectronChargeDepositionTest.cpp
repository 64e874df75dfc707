// The depth profiles of the charge that normally incident electrons leave in thick aluminium,
// copper and gold, against Tabata, Ito, Okabe and Fujita's measurements and the same group's
// extrapolated-range formulas. About ten seconds in Release; the sanitizer stage skips this
// file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "tests/radiation/ElectronSlab.h"
#include "tests/radiation/TabataFormulas.h"

namespace kirvo::test {
namespace {

// The extrapolated range of a charge-deposition profile q (per absorbed electron, cm^2/g) given
// at depths x (g/cm^2): the share absorbed beyond a depth stands for the transmission through a
// foil that thick, and the tangent at its steepest point (central differences) meets zero.
double extrapolatedRange(const std::vector<double>& x, const std::vector<double>& q) {
    std::vector<double> beyond(x.size(), 0.0);
    for (std::size_t i = x.size() - 1; i-- > 0;) {
        beyond[i] = beyond[i + 1] + 0.5 * (q[i] + q[i + 1]) * (x[i + 1] - x[i]);
    }
    double best = 0.0;
    double zero = 0.0;
    for (std::size_t i = 1; i + 1 < x.size(); ++i) {
        const double slope = (beyond[i + 1] - beyond[i - 1]) / (x[i + 1] - x[i - 1]);
        if (slope < best) {
            best = slope;
            zero = x[i] - beyond[i] / slope;
        }
    }
    return zero;
}

// The measured profile at depth z: linear between the measured depths, the end values held
// beyond them.
double interpolate(const std::vector<double>& x, const std::vector<double>& q, double z) {
    if (z <= x.front()) {
        return q.front();
    }
    if (z >= x.back()) {
        return q.back();
    }
    const std::size_t i =
        static_cast<std::size_t>(std::upper_bound(x.begin(), x.end(), z) - x.begin());
    const double f = (z - x[i - 1]) / (x[i] - x[i - 1]);
    return q[i - 1] + f * (q[i] - q[i - 1]);
}

double meanOf(const std::vector<double>& v) {
    double s = 0.0;
    for (double a : v) {
        s += a;
    }
    return s / static_cast<double>(v.size());
}

// Standard error of the mean of v.
double standardError(const std::vector<double>& v) {
    const double m = meanOf(v);
    double s2 = 0.0;
    for (double a : v) {
        s2 += (a - m) * (a - m);
    }
    const double n = static_cast<double>(v.size());
    return std::sqrt(s2 / (n - 1.0) / n);
}

TEST(ElectronChargeDeposition, ProfilesOfFourMevElectronsMatchTabatasMeasurements) {
    ScopedLogCapture log;
    // Charge deposited per unit mass depth, per absorbed electron (each profile integrates to
    // 1), by 4.09 MeV electrons normally incident on stacks of plates: Tabata, Ito, Okabe and
    // Fujita, "Charge distribution produced by 4- to 24-MeV electrons in elemental materials"
    // (1971; Phys. Rev. B 3 (1971) 572 as recalled), the 4.09 MeV tables as transcribed in a
    // public benchmark data file, not read from the paper itself. Depth in
    // g/cm^2, charge in cm^2/g; the quoted uncertainty is 3.8 % of the value plus 1e-4 cm^2/g.
    // The negative values at the surface are the knock-on electrons driven out of the first
    // layer. No charge-deposition fit or table at 1 MeV was found; these measurements, at the
    // lowest energy the paper covers, stand in for it.
    struct Profile {
        const char* material;
        double Z, A, I, rho; // as the engine's material: Z, g/mol, eV, g/cm^3
        long perBatch;
        std::vector<double> x, q;
    };
    const std::vector<Profile> profiles = {
        {"G4_Al",
         13,
         26.98,
         166,
         2.699,
         1500,
         {0.072, 0.124, 0.207, 0.344, 0.479, 0.614, 0.749, 0.886, 1.02, 1.16, 1.29, 1.45,
          1.59,  1.72,  1.86,  1.99,  2.05,  2.13,  2.18,  2.27,  2.32, 2.40, 2.45, 2.54},
         {-0.073, 0.0183, 0.0794, 0.158, 0.237,  0.304,  0.421,  0.510,
          0.608,  0.679,  0.742,  0.772, 0.755,  0.686,  0.549,  0.413,
          0.333,  0.237,  0.188,  0.112, 0.0789, 0.0383, 0.0229, 0.0027}},
        {"G4_Cu",
         29,
         63.546,
         322,
         8.96,
         1000,
         {0.065, 0.083, 0.156, 0.335, 0.511, 0.621, 0.781, 0.949, 1.13, 1.40, 1.57, 1.84, 2.01,
          2.11, 2.28, 2.37, 2.46, 2.55, 2.72},
         {-0.072, 0.0475, 0.206, 0.389, 0.534, 0.616, 0.714, 0.760, 0.747, 0.606, 0.479, 0.257,
          0.121, 0.0769, 0.0258, 0.0124, 0.0070, 0.0032, 0.0022}},
        {"G4_Au",
         79,
         196.97,
         790,
         19.32,
         800,
         {0.073, 0.167, 0.272, 0.366, 0.449, 0.543, 0.648, 0.742, 0.825, 1.05, 1.25, 1.42, 1.62,
          1.80, 2.01, 2.21, 2.39, 2.59, 2.77},
         {0.048, 0.506, 0.753, 0.887, 0.972, 1.007, 1.008, 0.934, 0.858, 0.633, 0.414, 0.239, 0.123,
          0.0520, 0.0205, 0.0052, 0.0033, 0.0026, 0.0015}},
    };
    const double energy = 4.09;
    const double depth = 3.0;          // g/cm^2, past every electron
    const int bins = 240;              // 0.0125 g/cm^2 each
    const double width = depth / bins; // g/cm^2
    // A 0.05 mm production cut: the knock-ons that carry charge out of the surface layer are
    // far above it, and the ones below it stop within a bin.
    const double cutMm = 0.05;
    const int batches = 8;
    for (const auto& p : profiles) {
        SCOPED_TRACE(p.material);
        const auto& x = p.x;
        const auto& q = p.q;
        // Each batch, with its own seed: the profile on the fine bins, per absorbed electron
        // (the net charge left in the slab is minus the electrons absorbed), then averaged over
        // a window of +-0.05 g/cm^2 about each measured depth (about a plate; narrowed at the
        // surface).
        std::vector<std::vector<double>> atX(x.size());
        std::vector<double> rexOfBatch;
        for (int b = 0; b < batches; ++b) {
            const SlabTally t = runSlab(
                {p.material, depth / p.rho * 10.0, bins, "e-", energy, p.perBatch, "", cutMm},
                300 + static_cast<std::uint64_t>(b));
            double absorbed = 0.0;
            for (double c : t.charge) {
                absorbed -= c;
            }
            ASSERT_GT(absorbed, 0.5 * static_cast<double>(p.perBatch));
            std::vector<double> engine(x.size());
            for (std::size_t i = 0; i < x.size(); ++i) {
                const double half = std::min(0.05, x[i]);
                const int k0 = std::max(static_cast<int>(std::lround((x[i] - half) / width)), 0);
                const int k1 =
                    std::max(static_cast<int>(std::lround((x[i] + half) / width)), k0 + 1);
                double d = 0.0;
                for (int k = k0; k < k1; ++k) {
                    d -= t.charge[static_cast<std::size_t>(k)];
                }
                engine[i] = d / (absorbed * width * (k1 - k0));
                atX[i].push_back(engine[i]);
            }
            rexOfBatch.push_back(extrapolatedRange(x, engine));
        }
        // Every measured depth: within 5 % of the peak (the measurement's 3.8 % and the plates'
        // depth resolution) plus 3 standard errors, of the measured profile taken anywhere
        // within 3 % of the CSDA range in depth (distance to agreement, the depth counterpart
        // of the band: on the steep distal edge a 3 % shift in depth moves the value by a
        // tenth of the peak).
        const double r0 = tabataCsdaRange(energy, p.Z, p.A, p.I);
        const double dta = 0.03 * r0;
        const double peak = *std::max_element(q.begin(), q.end());
        double worstShift = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double d = meanOf(atX[i]);
            const double err = standardError(atX[i]);
            const double band = 0.05 * peak + 3.0 * err;
            double shift =
                2.0 * dta; // the smallest depth shift that brings the measurement within the band
            for (int j = 0; j <= 60; ++j) {
                for (int sign : {1, -1}) {
                    const double s = sign * dta * j / 60.0;
                    if (std::abs(s) < shift && std::abs(d - interpolate(x, q, x[i] + s)) <= band) {
                        shift = std::abs(s);
                    }
                }
            }
            worstShift = std::max(worstShift, shift);
            std::printf("charge %s %.2f MeV at %.3f g/cm^2: %.4f +- %.4f (Tabata %.4f; in the band "
                        "%.3f g/cm^2 "
                        "off, %.3f allowed)\n",
                        p.material, energy, x[i], d, err, q[i], shift, dta);
            EXPECT_LE(shift, dta) << "at " << x[i] << " g/cm^2: " << d << " against " << q[i];
        }
        // The extrapolated range of the engine's profile against the same group's two values:
        // the measured profile's own and the evaluated one (2002 detour factor times the 1996
        // CSDA range, about 2 % from their Monte Carlo), which lies 2.5 to 5 % deeper. Within 2 %
        // of the span between them, plus 3 standard errors (from the spread of the batches'
        // own).
        const double rexFormula = tabataDetourFactor(energy, p.Z) * r0;
        std::vector<double> mean(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            mean[i] = meanOf(atX[i]);
        }
        const double rex = extrapolatedRange(x, mean);
        const double rexErr = standardError(rexOfBatch);
        std::printf("extrapolated range %s: engine %.3f +- %.3f, measured profile %.3f, formula "
                    "%.3f g/cm^2 "
                    "(largest depth shift %.3f g/cm^2)\n",
                    p.material, rex, rexErr, extrapolatedRange(x, q), rexFormula, worstShift);
        const double rexMeasured = extrapolatedRange(x, q);
        const double lo = std::min(rexMeasured, rexFormula);
        const double hi = std::max(rexMeasured, rexFormula);
        EXPECT_NEAR(rex, std::clamp(rex, lo, hi), 0.02 * hi + 3.0 * rexErr);
    }
}

} // namespace
} // namespace kirvo::test
