// Electrons of 0.5 to 2 MeV in thick and thin slabs against published measurements and
// evaluated fits: backscatter, the extrapolated range of the transmission curve, the depth
// profile of the energy deposited and the radiation yield. Each reference table and its source
// stands beside its test; the histories are as many as the tolerances need (seconds each in
// Release; the sanitizer stage skips this file).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "radiation/engine/ElectronPhysics.h"
#include "tests/radiation/ElectronSlab.h"
#include "tests/radiation/TabataFormulas.h"

namespace kirvo::test {
namespace {

constexpr double rhoAl = 2.699; // g/cm^3, the engine's aluminium

TEST(ElectronValidation, BackscatterFromThickTargets) {
    ScopedLogCapture log;
    // Number backscattering coefficients of electrons at normal incidence on thick targets,
    // primaries counted, within 15 % of the reference.
    // - Measured (Lockwood, Miller and Halbleib, "Electron energy and charge albedos -
    //   calorimetric measurement vs Monte Carlo theory", Sandia SAND80-1968 (1981), the 0 degree
    //   column of its number-albedo tables, from a public transcription of them): Al 0.111 /
    //   0.092, Ti 0.203 / 0.180, Ta 0.486 / 0.440 at 0.521 / 1.033 MeV.
    // - Cu and Au at 0.5, 1 and 2 MeV: Tabata, Ito and Okabe's empirical equation
    //   (TabataFormulas.h), fitted to the measurements of its time.
    // Aluminium at 2 MeV is the separate test below: its reference is derived, not measured.
    struct Case {
        const char* material;
        double depthMm; // well past half the CSDA range
        double energy;
        double eta;
        long histories; // enough that the statistics stay well inside the 15 % band
    };
    const std::vector<Case> cases = {
        {"G4_Al", 1.2, 0.521, 0.111, 10000},
        {"G4_Al", 2.2, 1.033, 0.092, 6000},
        {"G4_Ti", 0.6, 0.521, 0.203, 3000},
        {"G4_Ti", 1.0, 1.033, 0.180, 3000},
        {"G4_Ta", 0.3, 0.521, 0.486, 1500},
        {"G4_Ta", 0.5, 1.033, 0.440, 1500},
        {"G4_Cu", 0.5, 0.5, tabataBackscatter(0.5, 29), 3000},
        {"G4_Cu", 0.9, 1.0, tabataBackscatter(1.0, 29), 4000},
        {"G4_Cu", 1.8, 2.0, tabataBackscatter(2.0, 29), 3000},
        {"G4_Au", 0.3, 0.5, tabataBackscatter(0.5, 79), 1500},
        {"G4_Au", 0.6, 1.0, tabataBackscatter(1.0, 79), 2000},
        {"G4_Au", 1.2, 2.0, tabataBackscatter(2.0, 79), 3000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.material) + " " + std::to_string(c.energy));
        const long n = c.histories;
        const SlabTally t = runSlab({c.material, c.depthMm, 1, "e-", c.energy, n});
        const double eta = static_cast<double>(t.backPrimary) / static_cast<double>(n);
        std::printf("backscatter %s %.3f MeV: %.4f (reference %.4f, %+.1f %%)\n", c.material, c.energy,
                    eta, c.eta, 100.0 * (eta / c.eta - 1.0));
        // The band holds the engine's mean; the estimate of it carries its own 3 sigma.
        EXPECT_NEAR(eta, c.eta, 0.15 * c.eta + 3.0 * sigma(eta, n));
    }
}

TEST(ElectronValidation, BackscatterFromThickAluminiumAtTwoMev) {
    ScopedLogCapture log;
    // No measurement at 2 MeV was found. Tabata, Ito and Okabe's equation gives 0.0524, but at
    // 1.033 MeV it gives 0.078 where Lockwood et al. measured 0.092, so for aluminium it reads
    // about 15 % low there. Scaled by that measurement (0.092 times the equation's ratio of
    // 2 MeV to 1.033 MeV) the reference is 0.061; the engine reads 0.058 (100000 histories),
    // between the two. The soft multiple-scattering law once gave the soft collisions a
    // single-scattering tail, and aluminium read 0.070 to 0.080 here.
    const double eqRatio = tabataBackscatter(2.0, 13) / tabataBackscatter(1.033, 13);
    const double ref = 0.092 * eqRatio;
    const long n = 4000;
    const SlabTally t = runSlab({"G4_Al", 4.5, 1, "e-", 2.0, n});
    const double eta = static_cast<double>(t.backPrimary) / static_cast<double>(n);
    std::printf("backscatter G4_Al 2.000 MeV: %.4f (equation %.4f, scaled by the 1.033 MeV "
                "measurement %.4f, %+.1f %%)\n",
                eta, tabataBackscatter(2.0, 13), ref, 100.0 * (eta / ref - 1.0));
    EXPECT_NEAR(eta, ref, 0.15 * ref + 3.0 * sigma(eta, n));
}

// The projected exit angle (on the x-z plane) of every primary that gets through the slab: the
// direction of its last straight segment, which ends on the far face.
class ExitAngles : public TransportObserver {
public:
    void UserSteppingAction(const StepView& s) override {
        if (s.trackId == 1 && s.stepLength > 0.0) {
            dx_ = s.post.position[0] - s.pre.position[0];
            dz_ = s.post.position[2] - s.pre.position[2];
        }
    }
    void PostUserTrackingAction(const TrackEndView& t) override {
        if (t.trackId == 1 && !t.stopped && t.position[2] > 0.0) {
            angles.push_back(std::fabs(std::atan2(dx_, dz_)));
        }
    }
    std::vector<double> angles;

private:
    double dx_ = 0.0, dz_ = 1.0;
};

TEST(ElectronValidation, ThinAluminiumFoilsSpreadTheBeamAsHighlandsFormulaGives) {
    ScopedLogCapture log;
    // The width theta0 of the projected angular distribution behind a thin foil, from Highland's
    // formula as revised by Lynch and Dahl (Nucl. Instrum. Methods B58 (1991) 6):
    // theta0 = 13.6 MeV / (beta c p) sqrt(x/X0) (1 + 0.038 ln(x / (X0 beta^2))), accurate to
    // 11 % for 1e-3 < x/X0 < 100; X0 = 24.01 g/cm^2 for aluminium. The engine's theta0 is the
    // half-width holding 68.27 % of the projected angles (a Gaussian's sigma, blind to the
    // single-scattering tail). A soft-scattering law with a large-angle tail of its own (a
    // Wentzel law of the right mean) left the core 15 to 19 % too narrow on the two thinnest.
    struct Foil {
        double energy;   // MeV
        double xOverX0;
    };
    const double X0 = 24.01; // g/cm^2
    const long n = 10000;
    for (const Foil& f : std::vector<Foil>{{1.0, 1.04e-3}, {1.0, 2.08e-3}, {2.0, 2.08e-3}, {2.0, 4.16e-3}}) {
        SCOPED_TRACE(std::to_string(f.energy) + " MeV, x/X0 " + std::to_string(f.xOverX0));
        const double pc = std::sqrt(f.energy * (f.energy + 2.0 * kElectronMass));
        const double beta = pc / (f.energy + kElectronMass);
        const double highland = 13.6 / (beta * pc) * std::sqrt(f.xOverX0) *
                                (1.0 + 0.038 * std::log(f.xOverX0 / (beta * beta)));
        ExitAngles exits;
        runSlab({"G4_Al", f.xOverX0 * X0 / rhoAl * 10.0, 1, "e-", f.energy, n}, 7, &exits);
        auto& a = exits.angles;
        ASSERT_GT(a.size(), static_cast<std::size_t>(0.95 * n));
        const auto k = static_cast<std::ptrdiff_t>(0.6827 * static_cast<double>(a.size()));
        std::nth_element(a.begin(), a.begin() + k, a.end());
        const double theta0 = a[static_cast<std::size_t>(k)];
        std::printf("foil %.1f MeV, x/X0 %.2e: theta0 %.4f rad (Highland %.4f, %+.1f %%)\n", f.energy,
                    f.xOverX0, theta0, highland, 100.0 * (theta0 / highland - 1.0));
        EXPECT_NEAR(theta0, highland, 0.11 * highland);
    }
}

TEST(ElectronValidation, TransmissionOfOneMevElectronsThroughAluminiumEndsAtTheExtrapolatedRange) {
    ScopedLogCapture log;
    // The extrapolated range (where the tangent at the steepest point of the number-
    // transmission curve meets zero) of 1 MeV electrons in aluminium from Tabata et al.'s
    // analytic formulas (2002 detour factor times the 1996 CSDA range; about 2 % from their
    // Monte Carlo evaluation): 0.398 g/cm^2. Below a tenth of it nearly every electron gets
    // through; at half of it the curve has fallen well below 1. (No empirical transmission-
    // curve fit with its coefficients, nor a measured 1 MeV transmission table, was found to
    // compare the whole curve against.)
    const double csda = tabataCsdaRange(1.0, 13.0, 26.98, 166.0);
    const double rex = tabataDetourFactor(1.0, 13.0) * csda;
    EXPECT_NEAR(csda, 0.5546, 0.01 * 0.5546); // ESTAR's CSDA range, the formula's own check
    const std::vector<double> depths = {0.04, 0.15, 0.2, 0.25, 0.3, 0.35}; // g/cm^2
    std::vector<double> T;
    const long n = 1500;
    for (double x : depths) {
        const SlabTally t = runSlab({"G4_Al", x / rhoAl * 10.0, 1, "e-", 1.0, n});
        T.push_back(static_cast<double>(t.throughPrimary) / static_cast<double>(n));
    }
    EXPECT_GT(T[0], 0.97);
    EXPECT_LT(T[2], 0.85);
    // Steepest chord of the falling part and its zero.
    double best = 0.0;
    double zero = 0.0;
    for (std::size_t i = 2; i + 1 < depths.size(); ++i) {
        const double slope = (T[i + 1] - T[i - 1]) / (depths[i + 1] - depths[i - 1]);
        if (slope < best) {
            best = slope;
            zero = depths[i] - T[i] / slope;
        }
    }
    std::printf("extrapolated range %.4f g/cm^2 (Tabata et al. %.4f)\n", zero, rex);
    EXPECT_NEAR(zero, rex, 0.05 * rex);
}

TEST(ElectronValidation, EnergyDepositionProfilesMatchLockwoodsCalorimetry) {
    ScopedLogCapture log;
    // Energy deposited per unit mass depth (MeV cm^2/g per incident electron) by normally
    // incident electrons in semi-infinite aluminium, measured calorimetrically by Lockwood,
    // Ruggles, Miller and Halbleib, "Calorimetric measurement of electron energy deposition in
    // extended media - theory vs experiment", Sandia SAND79-0414 (1980), the aluminium tables
    // at 0.521 and 1.033 MeV (depth as a fraction of the CSDA range r0, from a public
    // transcription of the report's tables; 1.4 % quoted uncertainty). The profile must follow
    // the measurement within 5 % of its maximum, plus the estimate's 3 standard errors, at every
    // measured depth.
    struct Profile {
        double energy;
        double r0; // g/cm^2
        long histories;
        std::vector<double> x, dose;
    };
    const std::vector<Profile> profiles = {
        {0.521, 0.234, 6000,
         {0.0108, 0.0403, 0.0771, 0.109, 0.143, 0.173, 0.203, 0.242, 0.279, 0.308, 0.345, 0.424,
          0.475, 0.538, 0.615, 0.682, 0.780, 0.908},
         {2.11, 2.58, 3.07, 3.40, 3.81, 3.90, 4.05, 4.08, 3.91, 3.87, 3.66, 3.07, 2.62, 2.10, 1.34,
          0.81, 0.30, 0.04}},
        {1.033, 0.569, 9600,
         {0.0045, 0.0165, 0.0317, 0.0448, 0.0591, 0.0707, 0.0836, 0.0987, 0.115, 0.127, 0.142,
          0.174, 0.195, 0.221, 0.253, 0.280, 0.320, 0.373, 0.391, 0.431, 0.443, 0.511, 0.552,
          0.621, 0.736, 0.846},
         {1.63, 1.87, 2.01, 2.12, 2.28, 2.37, 2.45, 2.64, 2.73, 2.80, 2.88, 3.17, 3.22, 3.28, 3.28,
          3.25, 3.11, 2.87, 2.76, 2.52, 2.43, 1.93, 1.63, 1.09, 0.42, 0.08}},
    };
    for (const auto& p : profiles) {
        SCOPED_TRACE(p.energy);
        // Fine bins, averaged over a window of +-0.0125 r0 about each measured depth (narrowed
        // at the surface, where the deposit builds up within a few micrometres).
        const int bins = 240;
        const double depth = 1.2 * p.r0; // g/cm^2, past every electron
        const double width = depth / bins;
        // Batches with their own seeds give the standard error of each window.
        const int batches = 16;
        const long perBatch = p.histories / batches;
        std::vector<std::vector<double>> batch;
        for (int b = 0; b < batches; ++b) {
            const SlabTally t = runSlab({"G4_Al", depth / rhoAl * 10.0, bins, "e-", p.energy, perBatch},
                                        100 + static_cast<std::uint64_t>(b));
            batch.push_back(t.energy);
        }
        const double peak = *std::max_element(p.dose.begin(), p.dose.end());
        for (std::size_t i = 0; i < p.x.size(); ++i) {
            const double half = std::min(0.0125, p.x[i]) * p.r0;
            const int k0 = std::max(static_cast<int>(std::lround((p.x[i] * p.r0 - half) / width)), 0);
            const int k1 = std::max(static_cast<int>(std::lround((p.x[i] * p.r0 + half) / width)), k0 + 1);
            double sum = 0.0;
            double sum2 = 0.0;
            for (const auto& e : batch) {
                double d = 0.0;
                for (int k = k0; k < k1; ++k) {
                    d += e[static_cast<std::size_t>(k)];
                }
                d /= static_cast<double>(perBatch) * (k1 - k0) * width;
                sum += d;
                sum2 += d * d;
            }
            const double d = sum / batches;
            const double err = std::sqrt(std::max(sum2 / batches - d * d, 0.0) / (batches - 1));
            std::printf("deposit %.3f MeV at %.3f r0: %.3f +- %.3f (Lockwood %.2f)\n", p.energy, p.x[i], d,
                        err, p.dose[i]);
            EXPECT_NEAR(d, p.dose[i], 0.05 * peak + 3.0 * err) << "at x/r0 = " << p.x[i];
        }
    }
}

TEST(ElectronValidation, RadiationYieldOfOneMevElectronsInAluminium) {
    // The radiation yield: the fraction of an electron's kinetic energy radiated as
    // bremsstrahlung while it slows down, Y(T) = (1/T) int_0^T S_rad / S_tot dT'. ESTAR (Berger
    // et al., NIST) gives 7.3e-3 for 1 MeV in aluminium; that value is recalled, not read from
    // the table (the search tool did not return it). Within 15 %.
    TransportMaterial m;
    ASSERT_TRUE(CommonMaterial("G4_Al", m));
    const ElectronTables all(m, false, 1e4); // no production: every loss is continuous
    double atoms = 0.0;
    for (const auto& e : all.elements()) {
        atoms += e.atomsPerMm3;
    }
    ASSERT_GT(atoms, 0.0);
    auto radiative = [&](double T) { // MeV/mm, Simpson in k over [0, T]
        const int nk = 200;
        double s = 0.0;
        for (const auto& e : all.elements()) {
            double q = 0.0;
            for (int j = 0; j <= nk; ++j) {
                const double w = (j == 0 || j == nk) ? 1.0 : (j % 2 ? 4.0 : 2.0);
                q += w * BremsstrahlungKDsigma(e.Z, T, T * j / nk);
            }
            s += e.atomsPerMm3 * q * T / (3.0 * nk);
        }
        return s;
    };
    const double T = 1.0;
    const int n = 400; // midpoints in T'
    double y = 0.0;
    for (int i = 0; i < n; ++i) {
        const double t = (i + 0.5) * T / n;
        y += radiative(t) / all.Dedx(t) * (T / n);
    }
    y /= T;
    std::printf("radiation yield %.3e (ESTAR 7.3e-3)\n", y);
    EXPECT_NEAR(y, 7.3e-3, 0.15 * 7.3e-3);
}

} // namespace
} // namespace kirvo::test
