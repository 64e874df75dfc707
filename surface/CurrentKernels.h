#pragma once
// Current density that one plasma environment delivers to a surface element at potential x
// (volts), and the flux-averaged electron yields of its impacts. Kernels: no MPI, no files; the
// surface solver, the particle model and radiation transport call them alike.
//
// Every kernel evaluates the environment at the surface-charging time `t` (s). Currents are
// in A/m^2, negative for collected electrons. Yields are dimensionless; the yield laws are
// called with the impact energy in keV.
#include "surface/EnvironmentSpecies.h"
#include "surface/SurfaceMaterial.h"
#include "surface/SurfaceState.h"
#include "surface/Yields.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace kirvo {

// The graded energy grid of the yield kernels and its rule Q[g]. Steps grow from s_min to
// nearly 0.1 through a tanh profile; the grid is then scaled so that its last node is L.
// The storage is kept between calls and only resized.
struct YieldGrid {
    std::vector<double> yieldEnergyGrid; // the N + 2 nodes
    std::vector<double> yieldIntegrand;  // the N + 2 weights
    double yieldEnergyLower = 0.0;       // s_min
    double yieldEnergyUpper = 0.1;       // the largest step
    double yieldGridFloor = 0.0;         // s_min
    int intervals = yieldGridIntervals;  // N

    // The unscaled grid depends on s_min (and N) only. With keepBase the grid of the last
    // s_min is kept and only rescaled, which gives the same bits without the N + 1 tanh.
    bool keepBase = false;

    void Build(double sMin, double end);

    // Q[g] = (g(u_0) w_0 + g(u_N+1) w_N+1) / 2 + sum over i = 1 .. N of g(u_i) w_i.
    template <class F> double Apply(F&& g) const {
        const std::size_t last = yieldEnergyGrid.size() - 1;
        double sum = 0.0;
        for (std::size_t i = 1; i < last; ++i) {
            sum += g(yieldEnergyGrid[i]) * yieldIntegrand[i];
        }
        return (g(yieldEnergyGrid[0]) * yieldIntegrand[0] +
                g(yieldEnergyGrid[last]) * yieldIntegrand[last]) /
                   2.0 +
               sum;
    }

    // Q[g] with g called as g(u, ln u); the logarithms of the nodes are kept until the grid
    // changes, and are those std::log gives.
    template <class F> double ApplyWithLog(F&& g) {
        NodeLogs();
        const std::size_t last = yieldEnergyGrid.size() - 1;
        double sum = 0.0;
        for (std::size_t i = 1; i < last; ++i) {
            sum += g(yieldEnergyGrid[i], logNodes_[i]) * yieldIntegrand[i];
        }
        return (g(yieldEnergyGrid[0], logNodes_[0]) * yieldIntegrand[0] +
                g(yieldEnergyGrid[last], logNodes_[last]) * yieldIntegrand[last]) /
                   2.0 +
               sum;
    }

    // The logarithms of the nodes, as ApplyWithLog passes them.
    const std::vector<double>& NodeLogs() {
        if (logEnd_ != end_ || logNodes_.size() != yieldEnergyGrid.size() || logStale_) {
            logNodes_.resize(yieldEnergyGrid.size());
            for (std::size_t i = 0; i < yieldEnergyGrid.size(); ++i) {
                logNodes_[i] = std::log(yieldEnergyGrid[i]);
            }
            logEnd_ = end_;
            logStale_ = false;
        }
        return logNodes_;
    }

    // Q[g] of the values g(u_i) given node by node: the bits of Apply and ApplyWithLog.
    double ApplyToValues(const std::vector<double>& g) const {
        const std::size_t last = yieldEnergyGrid.size() - 1;
        double sum = 0.0;
        for (std::size_t i = 1; i < last; ++i) {
            sum += g[i] * yieldIntegrand[i];
        }
        return (g[0] * yieldIntegrand[0] + g[last] * yieldIntegrand[last]) / 2.0 + sum;
    }

private:
    std::vector<double> logNodes_;
    double end_ = -1.0;
    double logEnd_ = -2.0;
    bool logStale_ = true;
    std::vector<double> baseNodes_;
    std::vector<double> baseWeights_;
    double baseSMin_ = -1.0;
    int baseIntervals_ = -1;
};

// A grid that keeps its unscaled nodes between calls: what the surface objects use, since
// rebuilding them was about half of every step.
inline YieldGrid KeptYieldGrid() {
    YieldGrid grid;
    grid.keepBase = true;
    return grid;
}

// ---- Collected currents -------------------------------------------------------------------
double MaxwellCurrent(double t, double x, const EnvironmentSpecies& env);
// Gamma ratio through lgamma, so that large kappa stays finite; kappa at or below 1.5 is
// refused by the input checks.
double KappaCurrent(double t, double x, const EnvironmentSpecies& env);
double GaussCurrent(double t, double x, const EnvironmentSpecies& env);
double PowerLawCurrent(double t, double x, const EnvironmentSpecies& env);

// ---- Yields of the Maxwellian family (also zeta Maxwellians) -------------------------------
double MaxwellBackscatterYield(YieldGrid& grid, double t, const EnvironmentSpecies& env,
                               const SurfaceMaterial& material, double x);
double MaxwellSecondaryYield(YieldGrid& grid, double t, const EnvironmentSpecies& env,
                             const SurfaceMaterial& material, double x, SEYForm sey);
double MaxwellProtonYield(YieldGrid& grid, double t, const EnvironmentSpecies& env,
                          const SurfaceMaterial& material, double x);

// The Maxwellian yields split as prefactor(x) times an integral over the fixed grid that
// depends on the potential x only through the energy shift: max(x, 0) for electrons, max(-x, 0)
// for protons. Every element below 0 V thus shares one electron integral per step. The named
// kernels are this product, so a kept integral gives their bits. The proton prefactor carries
// the kernel's sign.
inline double MaxwellElectronShift(double x) {
    return x > 0.0 ? x : 0.0;
}
inline double MaxwellProtonShift(double x) {
    return x < 0.0 ? -x : 0.0;
}
// With `tabulated` the laws are read from their tables (YieldTables.h), which keeps each
// integral within 1e-8 relative of the one over the laws (every term is >= 0); without it the
// laws are called at every node.
double MaxwellElectronPrefactor(double temp, double x);
double MaxwellElectronIntegral(YieldGrid& grid, double temp, const SurfaceMaterial& material,
                               double shift, SEYForm law, bool tabulated = false);
double MaxwellProtonPrefactor(double temp, double x);
double MaxwellProtonIntegral(YieldGrid& grid, double temp, const SurfaceMaterial& material,
                             double shift, bool tabulated = false);

// ---- Kappa family -------------------------------------------------------------------------------
double KappaBackscatterYield(YieldGrid& grid, double t, const EnvironmentSpecies& env,
                             const SurfaceMaterial& material, double x);
double KappaSecondaryYield(YieldGrid& grid, double t, const EnvironmentSpecies& env,
                           const SurfaceMaterial& material, double x, SEYForm sey);
double KappaProtonYield(YieldGrid& grid, double t, const EnvironmentSpecies& env,
                        const SurfaceMaterial& material, double x);

// ---- Gaussian and power-law families (electrons) -----------------------------------------------
// Both are flux-weighted means whose value for a constant law is that constant (times
// exp(-x/2) for an attracting Gaussian, as for the Maxwellian and Kappa kernels).
double GaussBackscatterYield(YieldGrid& grid, double t, const EnvironmentSpecies& env,
                             const SurfaceMaterial& material, double x);
double GaussSecondaryYield(YieldGrid& grid, double t, const EnvironmentSpecies& env,
                           const SurfaceMaterial& material, double x, SEYForm sey);
double PowerLawBackscatterYield(YieldGrid& grid, double t, const EnvironmentSpecies& env,
                                const SurfaceMaterial& material, double x);
double PowerLawSecondaryYield(YieldGrid& grid, double t, const EnvironmentSpecies& env,
                              const SurfaceMaterial& material, double x, SEYForm sey);

// The generic yield kernels behind the named ones: Y is any law of (material, keV).
double MaxwellElectronYield(YieldGrid& grid, double t, const EnvironmentSpecies& env,
                            const SurfaceMaterial& material, double x, SEYForm law);
double KappaElectronYield(YieldGrid& grid, double t, const EnvironmentSpecies& env,
                          const SurfaceMaterial& material, double x, SEYForm law);
double GaussElectronYield(YieldGrid& grid, double t, const EnvironmentSpecies& env,
                          const SurfaceMaterial& material, double x, SEYForm law);
double PowerLawElectronYield(YieldGrid& grid, double t, const EnvironmentSpecies& env,
                             const SurfaceMaterial& material, double x, SEYForm law);

} // namespace kirvo
