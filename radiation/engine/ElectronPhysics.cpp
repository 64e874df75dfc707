#include "radiation/engine/ElectronPhysics.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kirvo {

namespace {

constexpr double me = kElectronMass;
constexpr double re = 2.8179403262e-12;      // classical electron radius, mm
constexpr double alpha = 1.0 / 137.035999;   // fine-structure constant
constexpr double avogadro = 6.02214076e23;   // 1/mol
constexpr double hbarc = 1.973269804e-10;    // MeV mm
constexpr double bohrRadius = 5.29177210903e-8; // mm
constexpr double pi = std::numbers::pi;
constexpr double emax = 1e4; // MeV, top of the tables
constexpr int perDecade = 20;

double uniform(std::mt19937_64& rng) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng); }

// Restricted collision stopping power, MeV/mm (Seltzer and Berger 1982, ICRU 37 eq. 2.8/2.9).
double restrictedCollision(const TransportMaterial& m, double electronsPerMm3, bool positron,
                           double T, double cut) {
    const double tau = T / me;
    const double gamma = tau + 1.0;
    const double beta2 = 1.0 - 1.0 / (gamma * gamma);
    const double I = MeanExcitation(m) * 1e-6 / me;
    const double C = 2.0 * pi * re * re * me * electronsPerMm3 / beta2;
    double F = 0.0;
    if (positron) {
        const double d = std::min(cut, T) / me;
        const double y = 1.0 / (gamma + 1.0);
        F = std::log(tau * d) -
            beta2 / tau *
                (tau + 2.0 * d - 1.5 * d * d * y - (d - d * d * d / 3.0) * y * y -
                 (0.5 * d * d - tau * d * d * d / 3.0 + 0.25 * d * d * d * d) * y * y * y);
    } else {
        const double d = std::min(cut, 0.5 * T) / me;
        F = -1.0 - beta2 + std::log((tau - d) * d) + tau / (tau - d) +
            (0.5 * d * d + (2.0 * tau + 1.0) * std::log(1.0 - d / tau)) / (gamma * gamma);
    }
    const double L = std::log(2.0 * (tau + 2.0) / (I * I)) + F - DensityEffect(m, std::sqrt(beta2) * gamma);
    // The floor keeps slow electrons stopping where the Bethe form runs out (a few keV in
    // heavy elements), as the CSDA tables do.
    return C * std::max(L, 0.1);
}

// Moller (e-) or Bhabha (e+) cross-section above the cut, 1/mm.
double deltaCrossSection(double electronsPerMm3, bool positron, double T, double cut) {
    const double gamma = T / me + 1.0;
    const double beta2 = 1.0 - 1.0 / (gamma * gamma);
    const double C = 2.0 * pi * re * re * me * electronsPerMm3 / (beta2 * T);
    const double x = cut / T;
    if (positron) {
        if (x >= 1.0) {
            return 0.0;
        }
        const double y = 1.0 / (gamma + 1.0);
        const double b = 1.0 - 2.0 * y;
        const double B1 = 2.0 - y * y;
        const double B2 = b * (3.0 + y * y);
        const double B4 = b * b * b;
        const double B3 = B4 + b * b;
        return C * ((1.0 / x - 1.0) / beta2 + B1 * std::log(x) + B2 * (1.0 - x) -
                    B3 * (1.0 - x * x) / 2.0 + B4 * (1.0 - x * x * x) / 3.0);
    }
    if (x >= 0.5) {
        return 0.0;
    }
    const double g2 = gamma * gamma;
    const double a = (gamma - 1.0) * (gamma - 1.0) / g2;
    const double b = (2.0 * gamma - 1.0) / g2;
    return C * (a * (0.5 - x) + 1.0 / x - 1.0 / (1.0 - x) - b * std::log((1.0 - x) / x));
}

// Thomas-Fermi screening functions in Butcher and Messel's fit.
void screening(double delta, double& phi1, double& phi2) {
    if (delta <= 1.0) {
        phi1 = 20.867 - 3.242 * delta + 0.625 * delta * delta;
        phi2 = 20.209 - 1.930 * delta - 0.086 * delta * delta;
    } else {
        phi1 = phi2 = 21.12 - 4.184 * std::log(delta + 0.952);
    }
}

} // namespace

double BremsstrahlungKDsigma(int Z, double T, double k) {
    if (k >= T || k < 0.0) {
        return 0.0;
    }
    const double E0 = T + me;
    const double E = E0 - k;
    const double eps = E / E0;
    const double z13 = std::cbrt(static_cast<double>(Z));
    const double delta = 136.0 * me * k / (z13 * E0 * E);
    double phi1 = 0.0;
    double phi2 = 0.0;
    screening(delta, phi1, phi2);
    const double lnZ3 = std::log(static_cast<double>(Z)) / 3.0;
    const double bracket =
        (1.0 + eps * eps) * (0.25 * phi1 - lnZ3) - 2.0 / 3.0 * eps * (0.25 * phi2 - lnZ3);
    return 4.0 * alpha * re * re * Z * (Z + 1.0) * std::max(bracket, 0.0);
}

double ScreeningParameter(int Z, double T) {
    const double pc2 = T * (T + 2.0 * me);
    const double beta2 = pc2 / ((T + me) * (T + me));
    const double a = 0.88534 * bohrRadius / std::cbrt(static_cast<double>(Z));
    const double az = alpha * Z;
    return 0.25 * hbarc * hbarc / (pc2 * a * a) * (1.13 + 3.76 * az * az / beta2);
}

double AnnihilationPerElectron(double T) {
    const double g = T / me + 1.0;
    if (g <= 1.0 + 1e-9) {
        return 0.0;
    }
    const double s = std::sqrt(g * g - 1.0);
    return pi * re * re / (g + 1.0) *
           ((g * g + 4.0 * g + 1.0) / (g * g - 1.0) * std::log(g + s) - (g + 3.0) / s);
}

double ElectronCutEnergy(const TransportMaterial& m, double cutRangeMm) {
    const RangeTable csda(m, RangeTable::Kind::Electron, me, -1.0);
    const double e = csda.Energy(cutRangeMm);
    return std::clamp(e, ElectronTables::LowestEnergy(), emax);
}

ElectronTables::ElectronTables(const TransportMaterial& m, bool positron, double cutEnergy,
                               double hardFraction, const std::vector<MottTable>* mott)
    : positron_(positron), cut_(cutEnergy), hardFraction_(hardFraction), density_(m.density) {
    double nel = 0.0;
    for (const auto& c : m.components) {
        Element e;
        e.Z = c.Z;
        e.atomsPerMm3 = m.density * avogadro * c.massFraction / c.A * 1e-3;
        nel += e.atomsPerMm3 * c.Z;
        elements_.push_back(e);
    }
    electronsPerMm3_ = nel;
    meanExcitation_ = MeanExcitation(m) * 1e-6;
    if (mott != nullptr && mott->size() == elements_.size()) {
        mott_ = *mott;
    } else {
        for (const auto& e : elements_) {
            mott_.emplace_back(e.Z, positron_);
        }
    }
    const double emin = LowestEnergy();
    const int n = static_cast<int>(std::lround(std::log10(emax / emin) * perDecade)) + 1;
    logEmin_ = std::log(emin);
    logStep_ = std::log(emax / emin) / (n - 1);
    const auto N = static_cast<std::size_t>(n);
    logE_.resize(N);
    logDedx_.resize(N);
    logRange_.resize(N);
    logDelta_.resize(N);
    logBrem_.resize(N);
    logAnnih_.resize(N);
    logLambda1_.resize(N);
    logLambda0_.resize(N);
    logHard_.resize(N);
    logLambda1Soft_.resize(N);
    logMuc_.resize(N);
    logHardOf_.assign(elements_.size(), std::vector<double>(N));
    auto safeLog = [](double v) { return std::log(std::max(v, 1e-300)); };
    std::vector<double> dedx(N);
    for (std::size_t i = 0; i < N; ++i) {
        const double lx = logEmin_ + logStep_ * static_cast<double>(i);
        const double T = std::exp(lx);
        logE_[i] = lx;
        // Bremsstrahlung: radiative loss below the cut and the cross-section above it.
        double radLoss = 0.0;
        double brem = 0.0;
        const double kc = std::min(cut_, T);
        for (const auto& e : elements_) {
            const int nk = 16;
            double s = 0.0;
            for (int j = 0; j <= nk; ++j) { // Simpson on [0, kc] in k
                const double w = (j == 0 || j == nk) ? 1.0 : (j % 2 ? 4.0 : 2.0);
                s += w * BremsstrahlungKDsigma(e.Z, T, kc * j / nk);
            }
            radLoss += e.atomsPerMm3 * s * kc / (3.0 * nk);
            if (cut_ < T) {
                const int nl = 32;
                const double h = std::log(T / cut_) / nl;
                double b = 0.0;
                for (int j = 0; j <= nl; ++j) { // Simpson in ln k
                    const double w = (j == 0 || j == nl) ? 1.0 : (j % 2 ? 4.0 : 2.0);
                    b += w * BremsstrahlungKDsigma(e.Z, T, cut_ * std::exp(h * j));
                }
                brem += e.atomsPerMm3 * b * h / 3.0;
            }
        }
        dedx[i] = restrictedCollision(m, nel, positron_, T, cut_) + radLoss;
        logDedx_[i] = std::log(dedx[i]);
        logDelta_[i] = safeLog(deltaCrossSection(nel, positron_, T, cut_));
        logBrem_[i] = safeLog(brem);
        logAnnih_[i] = safeLog(positron_ ? nel * AnnihilationPerElectron(T) : 0.0);
        // Screened Rutherford times the Mott ratio R: sigma0 and the transport cross-section
        // sigma1 = int 2 mu dsigma. Per atom dsigma/dmu = pi K R(mu) / (mu + eta)^2; the
        // Rutherford parts in closed form, R - 1 by Simpson (in u = sqrt(mu) towards small
        // angles, in ln(mu + eta) above the hard cut).
        const double pc2 = T * (T + 2.0 * me);
        const double pcBeta2 = pc2 * pc2 / ((T + me) * (T + me));
        // The nucleus scatters with Z^2. The atomic electrons deflect by the collisions that
        // lose energy: above the cut the delta rays turn the track, below it the soft
        // collisions add (1 - cos theta) = m W / p^2 at energy loss W, a transport
        // cross-section Z ln(W_c / I) against the nucleus's Z^2 ln(1 / eta). Counting them as
        // Z(Z+1) screened Rutherford scattering instead would let the atomic electrons
        // backscatter, which they cannot, and count the delta rays' deflection twice.
        auto kOf = [&](const Element& e) { return e.Z * e.Z * re * re * me * me / pcBeta2; };
        const double eeLog = softElectronLog(T);
        // int_0^top mu (R - 1) / (mu + eta)^2 dmu
        auto mottTransport = [&](std::size_t k, double eta, double top) {
            if (top <= 0.0) {
                return 0.0;
            }
            const int nu = 64;
            const double ut = std::sqrt(top);
            double sum = 0.0;
            for (int j = 0; j <= nu; ++j) {
                const double w = (j == 0 || j == nu) ? 1.0 : (j % 2 ? 4.0 : 2.0);
                const double u = ut * j / nu;
                const double mu = u * u;
                sum += w * mu * (mott_[k].Ratio(T, mu) - 1.0) / ((mu + eta) * (mu + eta)) * 2.0 * u;
            }
            return sum * ut / (3.0 * nu);
        };
        double s0 = 0.0;
        double s1 = 0.0;
        for (std::size_t k = 0; k < elements_.size(); ++k) {
            const auto& e = elements_[k];
            const double K = kOf(e);
            const double eta = ScreeningParameter(e.Z, T);
            s0 += e.atomsPerMm3 * pi * K * (1.0 + electronShare(e.Z, T) / e.Z) / (eta * (1.0 + eta));
            s1 += e.atomsPerMm3 * 2.0 * pi * K *
                  (std::log1p(1.0 / eta) - 1.0 / (1.0 + eta) + mottTransport(k, eta, 1.0) + eeLog / e.Z);
        }
        logLambda0_[i] = -std::log(s0);
        logLambda1_[i] = -std::log(s1);
        // The hard cut mu_c: the Rutherford cross-section above it is 1 / (f lambda1).
        auto hardAbove = [&](double muc) {
            double h = 0.0;
            for (const auto& e : elements_) {
                const double eta = ScreeningParameter(e.Z, T);
                h += e.atomsPerMm3 * pi * kOf(e) * (1.0 / (muc + eta) - 1.0 / (1.0 + eta));
            }
            return h;
        };
        const double target = s1 / hardFraction_;
        double muc = 0.0;
        if (hardAbove(0.0) > target) {
            double lo = std::log(1e-14);
            double hi = 0.0;
            for (int it = 0; it < 60; ++it) {
                const double mid = 0.5 * (lo + hi);
                (hardAbove(std::exp(mid)) > target ? lo : hi) = mid;
            }
            muc = std::exp(hi);
        }
        // Above mu_c each element's hard cross-section with the Mott ratio; below it the soft
        // transport cross-section.
        double hard = 0.0;
        double soft1 = 0.0;
        for (std::size_t k = 0; k < elements_.size(); ++k) {
            const auto& e = elements_[k];
            const double K = kOf(e);
            const double eta = ScreeningParameter(e.Z, T);
            const int nt = 64;
            const double t0 = std::log(muc + eta);
            const double h = (std::log(1.0 + eta) - t0) / nt;
            double extra = 0.0; // int_muc^1 (R - 1) / (mu + eta)^2 dmu, in t = ln(mu + eta)
            for (int j = 0; j <= nt; ++j) {
                const double w = (j == 0 || j == nt) ? 1.0 : (j % 2 ? 4.0 : 2.0);
                const double x = std::exp(t0 + h * j);
                extra += w * (mott_[k].Ratio(T, std::clamp(x - eta, 0.0, 1.0)) - 1.0) / x;
            }
            extra *= h / 3.0;
            const double hk =
                e.atomsPerMm3 * pi * K * std::max(1.0 / (muc + eta) - 1.0 / (1.0 + eta) + extra, 0.0);
            logHardOf_[k][i] = safeLog(hk);
            hard += hk;
            soft1 += e.atomsPerMm3 * 2.0 * pi * K *
                     (std::log((muc + eta) / eta) - muc / (muc + eta) + mottTransport(k, eta, muc) +
                      eeLog / e.Z);
        }
        logHard_[i] = safeLog(hard);
        logLambda1Soft_[i] = -safeLog(soft1);
        logMuc_[i] = safeLog(muc);
    }
    // Range: below the lowest energy the loss is taken constant; above, trapezoids in ln E.
    double range = emin / dedx[0];
    logRange_[0] = std::log(range);
    for (std::size_t i = 1; i < N; ++i) {
        const double ea = std::exp(logE_[i - 1]);
        const double eb = std::exp(logE_[i]);
        range += 0.5 * logStep_ * (ea / dedx[i - 1] + eb / dedx[i]);
        logRange_[i] = std::log(range);
    }
}

double ElectronTables::lookup(const std::vector<double>& logY, double T) const {
    const double x = (std::log(std::max(T, 1e-300)) - logEmin_) / logStep_;
    if (x <= 0.0) {
        return std::exp(logY.front());
    }
    const auto last = logY.size() - 1;
    if (x >= static_cast<double>(last)) {
        return std::exp(logY.back());
    }
    const auto k = static_cast<std::size_t>(x);
    const double f = x - static_cast<double>(k);
    return std::exp(logY[k] + f * (logY[k + 1] - logY[k]));
}

double ElectronTables::Range(double T) const {
    if (T <= 0.0) {
        return 0.0;
    }
    const double x = (std::log(T) - logEmin_) / logStep_;
    if (x <= 0.0) { // constant loss below the grid
        return std::exp(logRange_.front()) * T / LowestEnergy();
    }
    return lookup(logRange_, T);
}

double ElectronTables::EnergyAtRange(double range) const {
    if (range <= 0.0) {
        return 0.0;
    }
    const double lr = std::log(range);
    if (lr <= logRange_.front()) {
        return LowestEnergy() * range / std::exp(logRange_.front());
    }
    if (lr >= logRange_.back()) {
        return emax;
    }
    const auto it = std::upper_bound(logRange_.begin(), logRange_.end(), lr);
    const auto k = static_cast<std::size_t>(it - logRange_.begin());
    const double f = (lr - logRange_[k - 1]) / (logRange_[k] - logRange_[k - 1]);
    return std::exp(logE_[k - 1] + f * (logE_[k] - logE_[k - 1]));
}

double ElectronTables::EventCrossSectionBound(double T0, double T1, bool singleScattering) const {
    // The elastic rates fall monotonically with energy and the others vary slowly: the
    // largest of the ends and the middle, with a margin for the curvature between them.
    T1 = std::max(T1, LowestEnergy());
    double top = 0.0;
    for (double T : {T0, 0.5 * (T0 + T1), T1}) {
        top = std::max(top, EventCrossSection(T, singleScattering));
    }
    return 1.02 * top;
}

double ElectronTables::StragglingVariance(double T) const {
    const double gamma = T / me + 1.0;
    const double beta2 = 1.0 - 1.0 / (gamma * gamma);
    const double tmax = std::min(cut_, positron_ ? T : 0.5 * T);
    return 2.0 * pi * re * re * me * electronsPerMm3_ / beta2 * tmax * (1.0 - 0.5 * beta2);
}

double ElectronTables::SampleDelta(double T, std::mt19937_64& rng) const {
    const double gamma = T / me + 1.0;
    const double g2 = gamma * gamma;
    const double beta2 = 1.0 - 1.0 / g2;
    const double x = cut_ / T;
    if (positron_) {
        const double y = 1.0 / (gamma + 1.0);
        const double b = 1.0 - 2.0 * y;
        const double B1 = 2.0 - y * y;
        const double B2 = b * (3.0 + y * y);
        const double B4 = b * b * b;
        const double B3 = B4 + b * b;
        const double gmax = 1.0 / beta2 + B2 + B4;
        for (;;) {
            const double e = x / (1.0 - uniform(rng) * (1.0 - x));
            const double g = 1.0 / beta2 - e * (B1 - e * (B2 - e * (B3 - e * B4)));
            if (uniform(rng) * gmax <= g) {
                return e * T;
            }
        }
    }
    const double a = (gamma - 1.0) * (gamma - 1.0) / g2;
    const double b = (2.0 * gamma - 1.0) / g2;
    for (;;) {
        const double e = x / (1.0 - uniform(rng) * (1.0 - 2.0 * x));
        const double r = e / (1.0 - e);
        const double g = a * e * e + 1.0 - b * e + r * r - b * e * r;
        if (uniform(rng) * 2.25 <= g) {
            return e * T;
        }
    }
}

double ElectronTables::SampleBremPhoton(double T, std::mt19937_64& rng) const {
    // The element by its Z(Z+1) share, then k from 1/k with the screened shape as rejection.
    double total = 0.0;
    for (const auto& e : elements_) {
        total += e.atomsPerMm3 * e.Z * (e.Z + 1.0);
    }
    double pick = uniform(rng) * total;
    int Z = elements_.back().Z;
    for (const auto& e : elements_) {
        pick -= e.atomsPerMm3 * e.Z * (e.Z + 1.0);
        if (pick <= 0.0) {
            Z = e.Z;
            break;
        }
    }
    const double bound = 1.05 * BremsstrahlungKDsigma(Z, T, 0.0);
    const double ratio = T / cut_;
    for (int tries = 0; tries < 1000; ++tries) {
        const double k = cut_ * std::pow(ratio, uniform(rng));
        if (uniform(rng) * bound <= BremsstrahlungKDsigma(Z, T, k)) {
            return k;
        }
    }
    return cut_;
}

double ElectronTables::softElectronLog(double T) const {
    const double wc = std::min(cut_, positron_ ? T : 0.5 * T);
    return std::max(std::log(wc / meanExcitation_), 0.0);
}

double ElectronTables::electronShare(int Z, double T) const {
    const double eta = ScreeningParameter(Z, T);
    return softElectronLog(T) / std::max(std::log1p(1.0 / eta) - 1.0 / (1.0 + eta), 1.0);
}

double ElectronTables::sampleMott(std::size_t k, double T, double muc, std::mt19937_64& rng) const {
    const double eta = ScreeningParameter(elements_[k].Z, T);
    const double a = 1.0 / (muc + eta);
    const double b = 1.0 / (1.0 + eta);
    const double bound = mott_[k].Max(T);
    double mu = muc;
    for (int tries = 0; tries < 1000; ++tries) {
        mu = std::clamp(1.0 / (a - uniform(rng) * (a - b)) - eta, muc, 1.0);
        if (uniform(rng) * bound <= mott_[k].Ratio(T, mu)) {
            break;
        }
    }
    return mu;
}

double ElectronTables::SampleSingleElastic(double T, std::mt19937_64& rng) const {
    // The element by its screened Rutherford share (the Mott ratio is 1 at the small angles
    // that make the total); the soft collisions with the atomic electrons ride on the nuclear
    // law with the same transport cross-section, Z(Z + xi).
    double total = 0.0;
    for (const auto& e : elements_) {
        const double eta = ScreeningParameter(e.Z, T);
        total += e.atomsPerMm3 * e.Z * (e.Z + electronShare(e.Z, T)) / (eta * (1.0 + eta));
    }
    double pick = uniform(rng) * total;
    std::size_t k = elements_.size() - 1;
    for (std::size_t i = 0; i < elements_.size(); ++i) {
        const auto& e = elements_[i];
        const double eta = ScreeningParameter(e.Z, T);
        pick -= e.atomsPerMm3 * e.Z * (e.Z + electronShare(e.Z, T)) / (eta * (1.0 + eta));
        if (pick <= 0.0) {
            k = i;
            break;
        }
    }
    return 2.0 * sampleMott(k, T, 0.0, rng);
}

double ElectronTables::SampleHardElastic(double T, std::mt19937_64& rng) const {
    const double muc = lookup(logMuc_, T);
    if (elements_.size() == 1) {
        uniform(rng); // the element's draw, so that the stream stays that of several elements
        return 2.0 * sampleMott(0, T, muc, rng);
    }
    double total = 0.0;
    for (const auto& h : logHardOf_) {
        total += lookup(h, T);
    }
    double pick = uniform(rng) * total;
    std::size_t k = elements_.size() - 1;
    for (std::size_t i = 0; i < logHardOf_.size(); ++i) {
        pick -= lookup(logHardOf_[i], T);
        if (pick <= 0.0) {
            k = i;
            break;
        }
    }
    return 2.0 * sampleMott(k, T, muc, rng);
}

double SampleMscDeflection(double s, double lambda1, std::mt19937_64& rng) {
    const double mean = -0.5 * std::expm1(-s / lambda1); // <(1 - cos)/2>
    const double u = static_cast<double>(rng() >> 11) * 0x1.0p-53; // one draw, in [0, 1)
    if (mean >= 0.4999) {
        return 2.0 * u; // isotropic
    }
    if (!(mean > 1e-15)) {
        return 0.0; // a step too short to turn the track
    }
    // mu = 1 - (1 - u)^(1/b), written so that a small mean keeps its digits.
    return -2.0 * std::expm1(mean / (1.0 - mean) * std::log1p(-u));
}

void RotateDirection(std::array<double, 3>& d, double cosTheta, double phi) {
    cosTheta = std::clamp(cosTheta, -1.0, 1.0);
    const double sinTheta = std::sqrt(std::max(0.0, 1.0 - cosTheta * cosTheta));
    const double cp = std::cos(phi);
    const double sp = std::sin(phi);
    const double perp = std::sqrt(d[0] * d[0] + d[1] * d[1]);
    std::array<double, 3> r{};
    if (perp < 1e-10) {
        const double sgn = d[2] >= 0.0 ? 1.0 : -1.0;
        r = {sinTheta * cp, sinTheta * sp, sgn * cosTheta};
    } else {
        // Local frame: u1 = (d x z) normalised, u2 = d x u1.
        const double ux = d[0] * d[2] / perp;
        const double uy = d[1] * d[2] / perp;
        const double uz = -perp;
        const double vx = -d[1] / perp;
        const double vy = d[0] / perp;
        r = {d[0] * cosTheta + sinTheta * (cp * ux + sp * vx),
             d[1] * cosTheta + sinTheta * (cp * uy + sp * vy),
             d[2] * cosTheta + sinTheta * cp * uz};
    }
    const double n = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    d = {r[0] / n, r[1] / n, r[2] / n};
}

AnnihilationPhotons SampleAnnihilation(double T, std::mt19937_64& rng) {
    AnnihilationPhotons a;
    const double g = T / me + 1.0;
    if (g <= 1.0 + 1e-9) {
        a.k1 = a.k2 = me;
        a.cos1 = 2.0 * uniform(rng) - 1.0;
        a.cos2 = -a.cos1;
        return a;
    }
    // Heitler's distribution of the energy share eps of the first photon: 1/eps with the
    // rejection 1 - eps + (2 gamma eps - 1) / (eps (gamma + 1)^2).
    const double s = std::sqrt(g * g - 1.0);
    const double e0 = 1.0 / (g + 1.0 + s);
    const double e1 = 1.0 - e0;
    double eps = 0.5;
    for (int tries = 0; tries < 1000; ++tries) {
        eps = e0 * std::pow(e1 / e0, uniform(rng));
        const double rej = 1.0 - eps + (2.0 * g * eps - 1.0) / (eps * (g + 1.0) * (g + 1.0));
        if (uniform(rng) <= rej) {
            break;
        }
    }
    const double total = T + 2.0 * me;
    a.k1 = eps * total;
    a.k2 = (1.0 - eps) * total;
    a.cos1 = std::clamp((eps * (g + 1.0) - 1.0) / (eps * s), -1.0, 1.0);
    a.cos2 = std::clamp(((1.0 - eps) * (g + 1.0) - 1.0) / ((1.0 - eps) * s), -1.0, 1.0);
    return a;
}

} // namespace kirvo
