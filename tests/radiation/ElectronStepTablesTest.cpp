// The step tables of the electron condensed history against the direct evaluation they are built
// from (ElectronTables): every quantity a step reads to 2e-4 relative over
// 1 keV to 1 GeV, the range and its inverse as exact partners, and the moments of the draws the
// step makes for its straggling.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "radiation/engine/ElectronStepTables.h"
#include "radiation/engine/GdmlModel.h"

namespace kirvo::test {
namespace {

// The direct tables are straight in log-log between their nodes (20 per decade) and bend at
// them; the fine grid's straight lines across such a bend come within 2e-4, elsewhere within a
// few 1e-5.
constexpr double tolerance = 2e-4;

// Energies between 1.05 keV and 1 GeV that do not sit on the grid's nodes.
std::vector<double> probes() {
    std::vector<double> T;
    for (double x = std::log(1.05e-3); x < std::log(1e3); x += 0.0137) {
        T.push_back(std::exp(x));
    }
    return T;
}

TEST(ElectronStepTables, EveryStepQuantityMatchesTheDirectTables) {
    struct Case {
        const char* material;
        bool positron;
        double cut; // MeV
    };
    for (const Case& c : {Case{"G4_Al", false, 0.01}, Case{"G4_Al", true, 0.01},
                          Case{"G4_Au", false, 0.001}, Case{"G4_WATER", false, 0.1}}) {
        SCOPED_TRACE(std::string(c.material) + (c.positron ? " e+" : " e-"));
        TransportMaterial m;
        ASSERT_TRUE(CommonMaterial(c.material, m));
        const ElectronStepTables steps(m, c.positron, c.cut);
        const ElectronTables& d = steps.direct();
        // Compared where the direct tables are smooth over one of their own bins (20 per
        // decade) either side: at a threshold (delta rays, bremsstrahlung) they jump from zero
        // and where hard elastic collisions set in their slope breaks, and there the fine grid
        // follows a straight line through the bin instead. Such places stay few.
        long compared = 0;
        long skipped = 0;
        auto nearIn = [&](const ElectronTables& src, const char* what, double table, double direct, double T,
                          double (ElectronTables::*f)(double) const) {
            const double lo = (src.*f)(T / 1.13);
            const double hi = (src.*f)(T * 1.13);
            if (!(lo > 0.0 && hi > 0.0 && direct > 0.0) ||
                std::fabs(std::log(hi) - 2.0 * std::log(direct) + std::log(lo)) > 0.02) {
                ++skipped;
                return;
            }
            ++compared;
            EXPECT_NEAR(table, direct, tolerance * direct) << what << " " << T;
        };
        auto near = [&](const char* what, double table, double direct, double T,
                        double (ElectronTables::*f)(double) const) { nearIn(d, what, table, direct, T, f); };
        const ElectronTables& far = steps.far();
        EXPECT_EQ(far.hardFraction(), ElectronStepTables::farFraction);
        for (double T : probes()) {
            const ElectronStepTables::At a = steps.at(T);
            near("range", a.range, d.Range(T), T, &ElectronTables::Range);
            near("delta", a.delta, d.DeltaCrossSection(T), T, &ElectronTables::DeltaCrossSection);
            near("brem", a.brem, d.BremCrossSection(T), T, &ElectronTables::BremCrossSection);
            if (c.positron) {
                near("annihilation", a.annihilation, d.AnnihilationCrossSection(T), T,
                     &ElectronTables::AnnihilationCrossSection);
            } else {
                EXPECT_EQ(a.annihilation, 0.0);
            }
            near("hardElastic", a.hardElastic, d.HardElasticCrossSection(T), T, &ElectronTables::HardElasticCrossSection);
            EXPECT_NEAR(a.elastic, 1.0 / d.ElasticMfp(T), tolerance / d.ElasticMfp(T)) << T;
            near("softLambda1", a.softLambda1, d.SoftTransportMfp(T), T, &ElectronTables::SoftTransportMfp);
            EXPECT_NEAR(a.discrete, a.delta + a.brem + a.annihilation, 1e-14 * a.discrete);
            EXPECT_EQ(steps.Range(T), a.range);
            EXPECT_EQ(steps.SoftTransportMfp(T), a.softLambda1);
            // The far split, from the same physics with hard collisions farther apart.
            nearIn(far, "hardElasticFar", a.hardElasticFar, far.HardElasticCrossSection(T), T,
                   &ElectronTables::HardElasticCrossSection);
            nearIn(far, "softLambda1Far", a.softLambda1Far, far.SoftTransportMfp(T), T,
                   &ElectronTables::SoftTransportMfp);
            EXPECT_EQ(steps.SoftTransportMfpFar(T), a.softLambda1Far);
            using Events = ElectronStepTables::Events;
            for (Events kind : {Events::Near, Events::Far, Events::Single}) {
                const double rate = ElectronStepTables::EventRate(a, kind);
                EXPECT_NEAR(steps.EventRate(T, kind), rate, 1e-12 * rate) << T;
            }
            EXPECT_EQ(ElectronStepTables::EventRate(a, Events::Far), a.discrete + a.hardElasticFar);
            // Fewer hard collisions leave more to the soft deflection (where every collision is
            // hard in both splits they agree to the quadrature's noise).
            EXPECT_LE(a.hardElasticFar, a.hardElastic * (1.0 + 1e-3));
            EXPECT_LE(a.softLambda1Far, a.softLambda1 * (1.0 + 1e-3));
        }
        EXPECT_LT(skipped, compared / 10) << skipped << " of " << compared + skipped;
    }
}

TEST(ElectronStepTables, TheEnergyAtARangeInvertsTheRange) {
    TransportMaterial m;
    ASSERT_TRUE(CommonMaterial("G4_Al", m));
    const ElectronStepTables steps(m, false, 0.01);
    const ElectronTables& d = steps.direct();
    for (double T : probes()) {
        SCOPED_TRACE(T);
        const ElectronStepTables::At a = steps.at(T);
        // A step of no length comes back to its own energy.
        EXPECT_NEAR(steps.EnergyAtRange(a.range), T, 1e-12 * T);
        // Steps of a thousandth to nine tenths of the range, looked up from the start's bin:
        // the energy reached as from the direct inverse.
        for (double share : {1e-3, 0.05, 0.3, 0.9}) {
            const double R1 = a.range * (1.0 - share);
            const double T1 = steps.EnergyAtRange(R1);
            EXPECT_NEAR(T1, d.EnergyAtRange(R1), tolerance * T1) << share;
            EXPECT_LE(T1, T);
        }
    }
    // No range, no energy; beyond the table's top the direct inverse answers.
    EXPECT_EQ(steps.EnergyAtRange(0.0), 0.0);
    EXPECT_EQ(steps.EnergyAtRange(1e9), d.EnergyAtRange(1e9));
}

TEST(ElectronStepTables, TheStragglingDrawsHaveTheirLawsMoments) {
    // Mean, variance and third central moment of the normal law (0, 1, 0) and of the gamma law
    // of shape k (k, k, 2k), on both sides of shape 1; and the uniform draw stays in [0, 1).
    std::mt19937_64 rng(9);
    const int n = 400000;
    auto moments = [&](auto draw) {
        double s1 = 0.0;
        double s2 = 0.0;
        double s3 = 0.0;
        for (int i = 0; i < n; ++i) {
            const double x = draw();
            s1 += x;
            s2 += x * x;
            s3 += x * x * x;
        }
        const double m = s1 / n;
        const double v = s2 / n - m * m;
        return std::array<double, 3>{m, v, s3 / n - 3.0 * m * v - m * m * m};
    };
    const auto g = moments([&] { return StandardNormal(rng); });
    EXPECT_NEAR(g[0], 0.0, 0.01);
    EXPECT_NEAR(g[1], 1.0, 0.01);
    EXPECT_NEAR(g[2], 0.0, 0.03);
    for (double k : {0.05, 0.5, 1.0, 3.7}) {
        SCOPED_TRACE(k);
        const auto m = moments([&] { return SampleGamma(k, rng); });
        EXPECT_NEAR(m[0], k, 0.01 * k + 4.0 * std::sqrt(k / n));
        EXPECT_NEAR(m[1], k, 0.03 * k);
        EXPECT_NEAR(m[2], 2.0 * k, 0.1 * 2.0 * k);
    }
    double lo = 1.0;
    double hi = 0.0;
    for (int i = 0; i < n; ++i) {
        const double u = UniformDraw(rng);
        lo = std::min(lo, u);
        hi = std::max(hi, u);
    }
    EXPECT_GE(lo, 0.0);
    EXPECT_LT(hi, 1.0);
    EXPECT_LT(lo, 1e-4);
    EXPECT_GT(hi, 1.0 - 1e-4);
}

} // namespace
} // namespace kirvo::test
