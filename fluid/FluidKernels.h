#pragma once
// Pure pieces of the fluid solves, free of MPI and files so that other models and the tests
// can call them.
#include <array>
#include <cmath>

namespace kirvo::fluid {

// One backward-difference step: the system carries M + alpha (operators), the right-hand side
// M (w1 level1 + w2 level2 + w3 level3) + alpha source. The order ramps with the number of
// sub-steps since the last switch: 1 backward Euler, 2 second order, anything else third.
struct BdfScheme {
    double alphaFactor; // alpha = alphaFactor * dt
    double w1, w2, w3;
};

inline BdfScheme bdfScheme(int stepsSinceSwitch) {
    if (stepsSinceSwitch == 1) {
        return {1.0, 1.0, 0.0, 0.0};
    }
    if (stepsSinceSwitch == 2) {
        return {2.0 / 3.0, 4.0 / 3.0, -1.0 / 3.0, 0.0};
    }
    return {6.0 / 11.0, 18.0 / 11.0, -9.0 / 11.0, 2.0 / 11.0};
}

// The wall velocity from the mean velocity u of the wall element and the wall normal nu: the
// tangential part of u with the length of u; zero when u or its tangential part vanishes.
inline std::array<double, 3> tangentialWallVelocity(const std::array<double, 3>& u,
                                                    std::array<double, 3> nu) {
    const double uu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    if (uu < 1e-12) {
        return {0.0, 0.0, 0.0};
    }
    double un = u[0] * nu[0] + u[1] * nu[1] + u[2] * nu[2];
    if (un < 0.0) {
        nu = {-nu[0], -nu[1], -nu[2]};
        un = -un;
    }
    const std::array<double, 3> w = {u[0] - un * nu[0], u[1] - un * nu[1], u[2] - un * nu[2]};
    const double ww = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    if (ww < 1e-12) {
        return {0.0, 0.0, 0.0};
    }
    const double s = uu / ww;
    return {w[0] * s, w[1] * s, w[2] * s};
}

// Fraction of the restoring correction q <- f q_ref + (1 - f) q after a clamp: the integral
// gained (after - before) over the excess over the bound, never above 0.99. A zero excess
// leaves the nodes as they are.
inline double restoreFraction(double after, double before, double excess) {
    if (excess == 0.0) {
        return 0.0;
    }
    const double f = (after - before) / excess;
    return f < 0.99 ? f : 0.99;
}

} // namespace kirvo::fluid

namespace kirvo::fluid {

// 1 / lambda^2 (m^-2) of one charged component at a node, lambda = 7.43 sqrt(T_eV) / sqrt(n_cm3)
// with T in K and the mass density rho in kg/m^3 of particles of mass m (kg).
inline double inverseDebyeSquare(double temperature, double rho, double mass) {
    const double tEv = temperature / 11604.525 + 1e-12;
    const double nCm3 = rho / mass * 1e-6 + 1e-12;
    const double lambda = 7.43 * std::sqrt(tEv) / std::sqrt(nCm3);
    return 1.0 / (lambda * lambda);
}

// Square of the mixing length at a node of total number density n (m^-3); the exponent is the
// one the coefficients were fitted with.
inline double mixingLengthSquare(double n) {
    const double l = 0.23873241491063457 * std::pow(1.0 / n, 0.333);
    return l * l;
}

// One relaxation of x toward the mean by the fraction f, never past the mean.
inline double relaxToward(double x, double mean, double f) {
    const double y = x + (mean - x) * f;
    if ((x < mean && mean < y) || (x > mean && mean > y)) {
        return mean;
    }
    return y;
}

// The semi-equilibrium ratio sqrt(N) / D of the weighted density sums.
inline double equilibriumRatio(double weightedSquares, double weightedDensity) {
    return std::sqrt(weightedSquares) / weightedDensity;
}

} // namespace kirvo::fluid

#include <utility>
#include <vector>

namespace kirvo::fluid {

// Arrhenius ionization rate coefficient times the target density: K N Te^X exp(-Y / Te), with
// the electron temperature Te in K.
inline double arrheniusRate(double k, double target, double x, double y, double teK) {
    return k * target * std::pow(teK, x) * std::exp(-y / teK);
}

// Fraction of the nominal deposition rate at temperature T: a step of width W at T0.
inline double depositionFraction(double t, double t0, double w) {
    return 0.5 * (1.0 + std::tanh((t - t0) / w));
}

// The energy loss per electron at Te (eV) from rows (Te, loss): the end rows outside the table,
// linear inside the first bracketing interval. A table whose temperatures do not rise gives
// the loss of the row nearest in temperature.
inline double energyLossAt(const std::vector<std::pair<double, double>>& rows, double te) {
    if (rows.empty()) {
        return 0.0;
    }
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        if (!(rows[i].first < rows[i + 1].first)) {
            std::size_t nearest = 0;
            for (std::size_t j = 1; j < rows.size(); ++j) {
                if (std::abs(rows[j].first - te) < std::abs(rows[nearest].first - te)) {
                    nearest = j;
                }
            }
            return rows[nearest].second;
        }
    }
    if (rows.size() == 1 || te <= rows.front().first) {
        return rows.front().second;
    }
    if (te >= rows.back().first) {
        return rows.back().second;
    }
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        const auto& [t0, l0] = rows[i];
        const auto& [t1, l1] = rows[i + 1];
        if (t0 <= te && te < t1) {
            return l0 + (l1 - l0) * (te - t0) / (t1 - t0);
        }
    }
    return rows.back().second; // not a number
}

} // namespace kirvo::fluid
