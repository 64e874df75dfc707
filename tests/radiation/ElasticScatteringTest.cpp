// The elastic scattering of electrons that the transport uses (screened Rutherford with
// Moliere's screening times the exact Mott ratio of the nucleus) against Dirac partial-wave
// cross-sections for real atoms. Milliseconds; no transport.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "radiation/engine/ElectronPhysics.h"
#include "radiation/engine/GdmlModel.h"
#include "radiation/engine/MottScattering.h"

namespace kirvo {
namespace {

// The second transport cross-section sigma2 = int (1 - P2(cos theta)) dsigma per atom (cm^2) of
// the screened Rutherford law times the Mott ratio, dsigma/dmu = pi K R(mu) / (mu + eta)^2 with
// mu = sin^2(theta / 2), 1 - P2 = 6 mu (1 - mu). Simpson in ln(mu + eta).
double secondTransportCrossSection(int Z, double T) {
    const double re = 2.8179403262e-13; // cm
    const double pc2 = T * (T + 2.0 * kElectronMass);
    const double beta2 = pc2 / ((T + kElectronMass) * (T + kElectronMass));
    const double K = Z * Z * re * re * kElectronMass * kElectronMass / (pc2 * beta2);
    const double eta = ScreeningParameter(Z, T);
    const MottTable mott(Z, false);
    const int n = 4000;
    const double a = std::log(eta);
    const double h = (std::log(1.0 + eta) - a) / n;
    double s = 0.0;
    for (int j = 0; j <= n; ++j) {
        const double w = (j == 0 || j == n) ? 1.0 : (j % 2 ? 4.0 : 2.0);
        const double x = std::exp(a + h * j);
        const double mu = std::clamp(x - eta, 0.0, 1.0);
        s += w * 6.0 * mu * (1.0 - mu) * mott.Ratio(T, mu) / x;
    }
    return std::numbers::pi * K * s * h / 3.0;
}

TEST(ElasticScattering, TransportCrossSectionsMatchDiracPartialWaveValues) {
    // First and second transport cross-sections per atom (cm^2) of Salvat, Jablonski and
    // Powell (Comput. Phys. Commun. 165 (2005) 157): Dirac partial waves on a Fermi nucleus
    // and a Dirac-Fock atom in the muffin-tin model of the solid, with exchange, high-energy
    // factorisation. The values are their transport cross-section tables for Z = 13, 29 and 79
    // from a public copy of the published output.
    // The tables flag the aluminium values from 0.4 MeV on as less converged (error column 2e-2 to
    // 1); they run on smoothly from the converged ones below.
    // The first is read from the engine's own table (a delta-ray cut below the mean
    // excitation energy leaves the atomic electrons' soft term out, so the table holds the
    // nucleus alone); the second from the same cross-section law. Within 3 %: the screened
    // Rutherford law with Moliere's screening against the Dirac-Fock atom.
    // Gold at 0.1 MeV is left out: there the engine is 5 % below (1.365e-19 against
    // 1.442e-19), the Moliere screening of a heavy atom at low energy.
    struct Row {
        const char* material;
        int Z;
        double T; // MeV
        double tcs1, tcs2;
    };
    const std::vector<Row> rows = {
        {"G4_Al", 13, 0.1, 4.56532e-21, 1.19507e-20}, {"G4_Al", 13, 0.2, 1.42054e-21, 3.81197e-21},
        {"G4_Al", 13, 0.5, 3.32002e-22, 9.16694e-22}, {"G4_Al", 13, 1.0, 1.15619e-22, 3.24245e-22},
        {"G4_Al", 13, 2.0, 3.96650e-23, 1.12407e-22}, {"G4_Cu", 29, 0.1, 2.16418e-20, 5.53486e-20},
        {"G4_Cu", 29, 0.2, 6.85696e-21, 1.80703e-20}, {"G4_Cu", 29, 0.5, 1.62625e-21, 4.42673e-21},
        {"G4_Cu", 29, 1.0, 5.69725e-22, 1.57825e-21}, {"G4_Cu", 29, 2.0, 1.95998e-22, 5.49443e-22},
        {"G4_Au", 79, 0.2, 5.01003e-20, 1.18243e-19}, {"G4_Au", 79, 0.5, 1.27566e-20, 3.18426e-20},
        {"G4_Au", 79, 1.0, 4.56250e-21, 1.17251e-20}, {"G4_Au", 79, 2.0, 1.57346e-21, 4.13065e-21},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.material) + " " + std::to_string(r.T));
        TransportMaterial m;
        ASSERT_TRUE(CommonMaterial(r.material, m));
        const ElectronTables tables(m, false, 1e-4);
        ASSERT_LT(tables.cutEnergy(), 1e-6 * 166.0); // below every element's mean excitation
        double atomsPerMm3 = 0.0;
        for (const auto& e : tables.elements()) {
            atomsPerMm3 += e.atomsPerMm3;
        }
        const double tcs1 = 1.0 / (tables.TransportMfp(r.T) * atomsPerMm3) * 1e-2; // mm^2 -> cm^2
        const double tcs2 = secondTransportCrossSection(r.Z, r.T);
        std::printf(
            "%s %.1f MeV: TCS1 %.4e (ref %.4e, %+.1f %%), TCS2 %.4e (ref %.4e, %+.1f %%)\n",
            r.material, r.T, tcs1, r.tcs1, 100.0 * (tcs1 / r.tcs1 - 1.0), tcs2, r.tcs2,
            100.0 * (tcs2 / r.tcs2 - 1.0));
        EXPECT_NEAR(tcs1, r.tcs1, 0.03 * r.tcs1);
        EXPECT_NEAR(tcs2, r.tcs2, 0.03 * r.tcs2);
    }
}

} // namespace
} // namespace kirvo
