#include "surface/CurrentKernels.h"

#include "surface/YieldTables.h"

#include <algorithm>
#include <cmath>

namespace kirvo {

using namespace surface_constants;

namespace {

double chargeOf(const EnvironmentSpecies& env) {
    return env.rezediMultiplier * elementaryCharge;
}

double massOf(const EnvironmentSpecies& env) {
    return env.massMultiplier * (env.species == 1 ? electronMass : protonMass);
}

double keV(double eV) {
    return eV * 0.001;
}

} // namespace

void YieldGrid::Build(double sMin, double end) {
    const std::size_t n = static_cast<std::size_t>(intervals);
    // A kept grid asked again for the same grid is the grid it holds.
    if (keepBase && sMin == baseSMin_ && intervals == baseIntervals_ && end == end_ &&
        yieldEnergyGrid.size() == n + 2 && yieldIntegrand.size() == n + 2) {
        return;
    }
    if (!keepBase || sMin != baseSMin_ || intervals != baseIntervals_) {
        baseNodes_.resize(n + 2);
        baseWeights_.resize(n + 2);
        const double t0 = std::tanh(-10.0);
        double u = sMin;
        baseNodes_[0] = u;
        for (std::size_t i = 0; i <= n; ++i) {
            const double s = sMin + (0.1 - sMin) / 2.0 *
                                        (std::tanh(10.0 * (2.0 * static_cast<double>(i) /
                                                               static_cast<double>(intervals) -
                                                           1.0)) -
                                         t0);
            u += s;
            baseNodes_[i + 1] = u;
            baseWeights_[i] = s;
        }
        baseWeights_[n + 1] = baseNodes_[n + 1] - baseNodes_[n];
        baseSMin_ = sMin;
        baseIntervals_ = intervals;
        logStale_ = true;
    }
    end_ = end;
    yieldEnergyGrid.resize(n + 2);
    yieldIntegrand.resize(n + 2);
    const double scale = end / baseNodes_[n + 1];
    for (std::size_t i = 0; i < n + 2; ++i) {
        yieldEnergyGrid[i] = baseNodes_[i] * scale;
        yieldIntegrand[i] = baseWeights_[i] * scale;
    }
    yieldEnergyLower = sMin;
    yieldEnergyUpper = 0.1;
    yieldGridFloor = sMin;
}

// ---- Collected currents -----------------------------------------------------------------------

double MaxwellCurrent(double t, double x, const EnvironmentSpecies& env) {
    const double temp = env.Temperature(t);
    const double q = chargeOf(env);
    const double cm = env.rezediMultiplier;
    const double v = std::sqrt(q / (twoPi * temp * massOf(env)));
    if (env.species == 1) {
        const double zetaDensity = env.ZetaMaxwellDensity(t);
        const double n = zetaDensity > 1e-12 ? zetaDensity : env.Density(t);
        if (x <= 0.0) {
            return -q * n * v * (temp * std::exp(-std::fabs(cm * x) / temp));
        }
        return -q * n * v * (temp + cm * x);
    }
    const double n = env.Density(t);
    if (x >= 0.0) {
        return q * n * v * (temp * std::exp(-std::fabs(cm * x) / temp));
    }
    return q * n * v * (temp - cm * x);
}

double KappaCurrent(double t, double x, const EnvironmentSpecies& env) {
    const double temp = env.Temperature(t);
    const double kappa = env.Kappa(t);
    const double q = chargeOf(env);
    const double cm = env.rezediMultiplier;
    const double n = env.Density(t);
    const double e0 = kappa * temp;
    const double v = std::sqrt(q * kappa * temp / (twoPi * massOf(env)));
    const double gammaRatio = std::exp(std::lgamma(kappa - 1.0) - std::lgamma(kappa - 0.5));
    double s = 0.0;
    double g = 0.0;
    if (env.species == 1) {
        s = -q * n;
        g = x <= 0.0 ? std::pow(1.0 - cm * x / e0, 1.0 - kappa) : 1.0 + cm * x * (kappa - 1.0) / e0;
    } else {
        s = q * n;
        g = x >= 0.0 ? std::pow(1.0 + cm * x / e0, 1.0 - kappa) : 1.0 - cm * x * (kappa - 1.0) / e0;
    }
    return gammaRatio * s * v * g;
}

double GaussCurrent(double t, double x, const EnvironmentSpecies& env) {
    const double n = env.ZetaGaussDensity(t);
    const double c = env.GaussCenter(t);
    const double w = env.GaussWidth(t);
    const double q = chargeOf(env);
    const double a = std::max((-x - c) / w, -c / w);
    return -pi * q * n *
           (w * w / 2.0 * std::exp(-a * a) + sqrtPi * w / 2.0 * (c + x) * std::erfc(a));
}

double PowerLawCurrent(double t, double x, const EnvironmentSpecies& env) {
    const double n = env.ZetaPowerLawDensity(t);
    const double alpha = env.Exponent(t);
    const double upper = env.UpperEnergy(t);
    const double lower = env.LowerEnergy(t);
    const double q = chargeOf(env);
    const double a = std::max(upper, upper - x);
    const double b = std::max(lower, -x);
    const double p = 1.0 - alpha;
    return -pi * q * n *
           ((std::pow(a, p) - std::pow(b, p)) / p - x * std::pow(a, -alpha) / alpha +
            x * std::pow(b, -alpha) / alpha);
}

// ---- Maxwellian family ------------------------------------------------------------------------

double MaxwellElectronPrefactor(double temp, double x) {
    return x > 0.0 ? std::exp(-x / 2.0) / (temp + x) : 1.0 / temp;
}

namespace {

// Q[E Y(E)] with E = shift - temp ln u at the grid's nodes: the laws are called on the whole
// list of impact energies at once, with the bits of one call per node.
double maxwellIntegral(YieldGrid& grid, double temp, const SurfaceMaterial& m, double shift,
                       SEYForm law, bool tabulated) {
    grid.Build(1e-9, 1.0);
    const std::vector<double>& lu = grid.NodeLogs();
    if (const YieldLawTable* table = tabulated ? YieldLawTable::For(law, m) : nullptr) {
        // The sum of ApplyToValues, in its order.
        const std::vector<double>& w = grid.yieldIntegrand;
        const std::size_t last = lu.size() - 1;
        const auto term = [&](std::size_t i) {
            const double energy = shift - temp * lu[i];
            return energy * (*table)(keV(energy));
        };
        double sum = 0.0;
        for (std::size_t i = 1; i < last; ++i) {
            sum += term(i) * w[i];
        }
        return (term(0) * w[0] + term(last) * w[last]) / 2.0 + sum;
    }
    thread_local std::vector<double> energy;
    thread_local std::vector<double> impactKeV;
    thread_local std::vector<double> values;
    const std::size_t n = lu.size();
    energy.resize(n);
    impactKeV.resize(n);
    values.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        energy[i] = shift - temp * lu[i];
        impactKeV[i] = keV(energy[i]);
    }
    YieldLawValues(law, m, impactKeV.data(), values.data(), n);
    for (std::size_t i = 0; i < n; ++i) {
        values[i] = energy[i] * values[i];
    }
    return grid.ApplyToValues(values);
}

} // namespace

double MaxwellElectronIntegral(YieldGrid& grid, double temp, const SurfaceMaterial& m, double shift,
                               SEYForm law, bool tabulated) {
    return maxwellIntegral(grid, temp, m, shift, law, tabulated);
}

double MaxwellElectronYield(YieldGrid& grid, double t, const EnvironmentSpecies& env,
                            const SurfaceMaterial& m, double x, SEYForm law) {
    if (env.species != 1) {
        return 0.0;
    }
    const double temp = env.Temperature(t);
    return MaxwellElectronPrefactor(temp, x) *
           MaxwellElectronIntegral(grid, temp, m, MaxwellElectronShift(x), law);
}

double MaxwellBackscatterYield(YieldGrid& grid, double t, const EnvironmentSpecies& env,
                               const SurfaceMaterial& m, double x) {
    return MaxwellElectronYield(grid, t, env, m, x, &Backscatter_base_form);
}

double MaxwellSecondaryYield(YieldGrid& grid, double t, const EnvironmentSpecies& env,
                             const SurfaceMaterial& m, double x, SEYForm sey) {
    return MaxwellElectronYield(grid, t, env, m, x, sey);
}

double MaxwellProtonPrefactor(double temp, double x) {
    return -(x >= 0.0 ? std::exp(-x / 2.0) / temp : 1.0 / (temp - x));
}

double MaxwellProtonIntegral(YieldGrid& grid, double temp, const SurfaceMaterial& m, double shift,
                             bool tabulated) {
    return maxwellIntegral(grid, temp, m, shift, &PEY_base_form, tabulated);
}

double MaxwellProtonYield(YieldGrid& grid, double t, const EnvironmentSpecies& env,
                          const SurfaceMaterial& m, double x) {
    if (env.species != 2) {
        return 0.0;
    }
    const double temp = env.Temperature(t);
    return MaxwellProtonPrefactor(temp, x) *
           MaxwellProtonIntegral(grid, temp, m, MaxwellProtonShift(x));
}

// ---- Kappa family
// ---------------------------------------------------------------------------------

namespace {

// The two-grid rule of the Kappa yields: (e Q1[Y(E1)] + d Q2[Y(E2)]) / h, E1 and E2 shifted by
// `shift` (x for electrons, -x for protons).
template <class Y>
double kappaQuadrature(YieldGrid& grid, double e0, double kappa, double shift, double f, double g,
                       double e, double d, double h, Y&& y) {
    grid.Build(1e-9, f);
    const double first = grid.Apply(
        [&](double u) { return y((std::pow(u, -1.0 / (kappa - 1.0)) - 1.0) * e0 + shift); });
    grid.Build(1e-9, g);
    const double second =
        grid.Apply([&](double u) { return y((std::pow(u, -1.0 / kappa) - 1.0) * e0 + shift); });
    return (e * first + d * second) / h;
}

} // namespace

double KappaElectronYield(YieldGrid& grid, double t, const EnvironmentSpecies& env,
                          const SurfaceMaterial& m, double x, SEYForm law) {
    if (env.species != 1) {
        return 0.0;
    }
    const double kappa = env.Kappa(t);
    const double e0 = kappa * env.Temperature(t);
    double e = e0 / (1.0 - kappa);
    double d = (e0 - x) / kappa;
    double f = 1.0;
    double g = 1.0;
    double h = 0.0;
    if (x <= 0.0) {
        f = std::pow(1.0 - x / e0, -(kappa - 1.0));
        g = std::pow(1.0 - x / e0, -kappa);
        h = f * e + d * g;
    } else {
        h = d + e;
        d *= std::exp(-x / 2.0);
        e *= std::exp(-x / 2.0);
    }
    return kappaQuadrature(grid, e0, kappa, x, f, g, e, d, h,
                           [&](double energy) { return law(m, keV(energy)); });
}

double KappaBackscatterYield(YieldGrid& grid, double t, const EnvironmentSpecies& env,
                             const SurfaceMaterial& m, double x) {
    return KappaElectronYield(grid, t, env, m, x, &Backscatter_base_form);
}

double KappaSecondaryYield(YieldGrid& grid, double t, const EnvironmentSpecies& env,
                           const SurfaceMaterial& m, double x, SEYForm sey) {
    return KappaElectronYield(grid, t, env, m, x, sey);
}

double KappaProtonYield(YieldGrid& grid, double t, const EnvironmentSpecies& env,
                        const SurfaceMaterial& m, double x) {
    if (env.species != 2) {
        return 0.0;
    }
    const double kappa = env.Kappa(t);
    const double e0 = kappa * env.Temperature(t);
    double e = e0 / (1.0 - kappa);
    double d = (e0 + x) / kappa;
    double f = 1.0;
    double g = 1.0;
    double h = 0.0;
    if (x >= 0.0) {
        f = std::pow(1.0 + x / e0, -(kappa - 1.0));
        g = std::pow(1.0 + x / e0, -kappa);
        h = f * e + d * g;
        d *= std::exp(-x / 2.0);
        e *= std::exp(-x / 2.0);
    } else {
        h = e + d;
    }
    return -kappaQuadrature(grid, e0, kappa, -x, f, g, e, d, h,
                            [&](double energy) { return PEY_base_form(m, keV(energy)); });
}

// ---- Gaussian family ----------------------------------------------------------------------------

double GaussElectronYield(YieldGrid& grid, double t, const EnvironmentSpecies& env,
                          const SurfaceMaterial& m, double x, SEYForm law) {
    if (env.species != 1) {
        return 0.0;
    }
    const double c = env.GaussCenter(t);
    const double w = env.GaussWidth(t);
    const double a = std::max((-x - c) / w, -c / w);
    const double aShifted = a > 0.0 ? a : a + 0.001;
    const double b = x <= 0.0 ? w / 2.0 : std::exp(-x / 2.0) * w / 2.0;
    const double r = (w / 2.0) * sqrtPi * (c + x) * std::erfc(a) + (w * w / 2.0) * std::exp(-a * a);
    // The part of the distribution below the grid's range (sigma in [a', -a'] when a <= 0),
    // with the yield taken at the centre: its odd term cancels, leaving
    // 2 b sqrt(pi) (c + x) erf(-a') Y(c + x). (A quarter of it with the opposite sign, as once
    // written, makes the mean yield of a constant law -1/4 of that constant.)
    const double p =
        a <= 0.0 ? std::erf(-aShifted) * 2.0 * b * sqrtPi * (c + x) * law(m, keV(c + x)) : 0.0;
    grid.Build(1e-9, std::exp(-aShifted * aShifted));
    const double sum = grid.Apply([&](double u) {
        const double sigma = std::sqrt(-std::log(u));
        return law(m, keV(c + x + w * sigma)) * ((c + x) / sigma + w);
    });
    return (b * sum + p) / r;
}

double GaussBackscatterYield(YieldGrid& grid, double t, const EnvironmentSpecies& env,
                             const SurfaceMaterial& m, double x) {
    return GaussElectronYield(grid, t, env, m, x, &Backscatter_base_form);
}

double GaussSecondaryYield(YieldGrid& grid, double t, const EnvironmentSpecies& env,
                           const SurfaceMaterial& m, double x, SEYForm sey) {
    return GaussElectronYield(grid, t, env, m, x, sey);
}

// ---- Power-law family
// -----------------------------------------------------------------------------

double PowerLawElectronYield(YieldGrid& grid, double t, const EnvironmentSpecies& env,
                             const SurfaceMaterial& m, double x, SEYForm law) {
    const double alpha = env.Exponent(t);
    const double upper = env.UpperEnergy(t);
    const double lower = env.LowerEnergy(t);
    const double a = std::max(upper, upper - x);
    const double b = std::max(lower, -x);
    const double p = 1.0 - alpha;
    const double h = (std::pow(a, p) - std::pow(b, p)) / p - x * std::pow(a, -alpha) / alpha +
                     x * std::pow(b, -alpha) / alpha;
    // Flux-weighted mean over energies E in [B, A] at infinity, impact energy E + x, weight
    // (E + x) E^(-alpha - 1): with u = E^-alpha the integral runs over [A^-alpha, B^-alpha],
    // which the grid covers from its start as u - A^-alpha. (The grid over (0, A^-alpha] once
    // used lies above the upper energy bound and gave a mean yield near 0 for any law.)
    const double top = std::pow(a, -alpha);
    grid.Build(std::pow(b, -alpha), std::pow(b, -alpha) - top);
    const double sum = grid.Apply([&](double v) {
        const double impact = std::pow(v + top, -1.0 / alpha) + x;
        return law(m, keV(impact)) * impact;
    });
    return (1.0 / alpha) * sum / h;
}

double PowerLawBackscatterYield(YieldGrid& grid, double t, const EnvironmentSpecies& env,
                                const SurfaceMaterial& m, double x) {
    return PowerLawElectronYield(grid, t, env, m, x, &Backscatter_base_form);
}

double PowerLawSecondaryYield(YieldGrid& grid, double t, const EnvironmentSpecies& env,
                              const SurfaceMaterial& m, double x, SEYForm sey) {
    return PowerLawElectronYield(grid, t, env, m, x, sey);
}

} // namespace kirvo
