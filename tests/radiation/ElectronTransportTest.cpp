// Electron and positron condensed history of the built-in engine on slabs, against published
// measurements and evaluated data (each reference table and its source beside its test).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numeric>
#include <numbers>

#include "radiation/RadiationState.h"
#include "run/RunState.h"
#include "radiation/engine/BuiltinEngine.h"
#include "radiation/engine/ElectronPhysics.h"
#include "radiation/engine/GdmlModel.h"
#include "radiation/engine/MottScattering.h"
#include "tests/harness/TestSupport.h"
#include "tests/radiation/ElectronSlab.h"
#include "tests/radiation/RadiationFixtures.h"

namespace kirvo::test {
namespace {

TEST(ElectronTransport, SecondariesKeepTheChargeAndEnergyBooksAndTheirTrackIds) {
    ScopedLogCapture log;
    // Electrons (delta rays, bremsstrahlung), positrons (annihilation) and photons (Compton,
    // photoelectric, pair production) in gold: fired = deposited + escaped, with the rest
    // energy that annihilation frees and pair production binds.
    struct Case {
        std::string particle;
        double energy;
        double charge;
    };
    for (const Case& c : {Case{"e-", 2.0, -1.0}, Case{"e+", 2.0, 1.0}, Case{"gamma", 10.0, 0.0}}) {
        SCOPED_TRACE(c.particle);
        const long n = 200;
        const SlabRun run{"G4_Au", 2.0, 20, c.particle, c.energy, n};
        const double saved = defaultProductionCut;
        defaultProductionCut = run.cutMm;
        const auto volumes = wideSlab(run.depthMm, 1);
        BuiltinEngine engine(*logStream);
        engine.SetGeometry(ParseGdml(gdmlText({{"Absorber", "G4_Au", 1}}), "slab.gdml"), volumes);
        SlabTally tally(run.depthMm, run.bins);
        struct Ids : TransportObserver {
            std::map<int, std::map<int, int>> parents; // event -> track -> parent
            long annihilations = 0, pairs = 0, secondaries = 0;
            bool orderOk = true;
            void PreUserTrackingAction(const TrackEndView& t) override {
                auto& ev = parents[t.eventId];
                if (ev.count(t.trackId) != 0 || (t.parentId != 0 && ev.count(t.parentId) == 0)) {
                    orderOk = false; // repeated ID, or a parent not tracked before its child
                }
                ev[t.trackId] = t.parentId;
                if (t.parentId != 0) {
                    ++secondaries;
                    pairs += t.particleName == "e+";
                }
            }
            void PostUserTrackingAction(const TrackEndView& t) override {
                annihilations += t.particleName == "e+" && t.stopped;
            }
        } ids;
        engine.AddObserver(&tally);
        engine.AddObserver(&ids);
        apply(engine, {"/gps/particle " + c.particle, "/gps/pos/type Point",
                       "/gps/pos/centre 100 100 -0.5 mm", "/gps/direction 0 0 1",
                       "/gps/ene/type Mono", "/gps/ene/mono " + std::to_string(c.energy) + " MeV"});
        engine.BeamOn(n);
        defaultProductionCut = saved;
        EXPECT_TRUE(ids.orderOk);
        EXPECT_GT(ids.secondaries, n);
        const double restMass = 2.0 * kElectronMass;
        const double fired = n * c.energy + restMass * static_cast<double>(ids.annihilations - ids.pairs);
        EXPECT_NEAR(tally.deposited + tally.escapedEnergy, fired, 1e-9 * fired);
        double charge = tally.escapedCharge;
        for (double q : tally.charge) {
            charge += q;
        }
        EXPECT_NEAR(charge, n * c.charge, 1e-9 * n);
        if (c.particle == "gamma") {
            EXPECT_GT(ids.pairs, 0);
        }
        if (c.particle == "e+") {
            EXPECT_GE(ids.annihilations, n / 2);
        }
    }
}

TEST(ElectronTransport, SingleScatteringAgreesWithCondensedHistory) {
    ScopedLogCapture log;
    // Event-by-event elastic scattering has no step-size artefacts; on a thin foil it must give
    // the transmission and backscatter of the condensed history within statistics.
    const long n = 600;
    const SlabTally mixed = runSlab({"G4_Al", 0.6, 1, "e-", 1.0, n});
    const SlabTally single = runSlab({"G4_Al", 0.6, 1, "e-", 1.0, n, "standardSSM"});
    const double a = static_cast<double>(mixed.throughPrimary) / n;
    const double b = static_cast<double>(single.throughPrimary) / n;
    EXPECT_NEAR(a, b, std::max(0.03, 3.0 * std::hypot(sigma(a, n), sigma(b, n))));
    const double ba = static_cast<double>(mixed.backPrimary) / n;
    const double bb = static_cast<double>(single.backPrimary) / n;
    EXPECT_NEAR(ba, bb, std::max(0.02, 3.0 * std::hypot(sigma(ba, n), sigma(bb, n))));
}

TEST(ElectronTransport, DeepStepsKeepTheDepthProfilesOfEveryStepNearAFace) {
    ScopedLogCapture log;
    // Where the residual range cannot reach a face the hard elastic collisions are farther
    // apart. The slab's profiles of deposited energy and stopped charge, tallied along the
    // steps themselves (so the fine structure of the path shows), must match the run that takes
    // every step with the near split, within statistics; the books are the same to round-off.
    const double depth = 2.4; // mm of aluminium, past every 1 MeV electron
    const int bins = 24;
    const int batches = 10;
    const long perBatch = 300;
    struct Profiles {
        std::vector<double> sum, sum2;
        double meanDepth = 0.0, meanDepth2 = 0.0, back = 0.0;
    };
    auto run = [&](bool deep) {
        Profiles p;
        p.sum.assign(2 * bins, 0.0);
        p.sum2.assign(2 * bins, 0.0);
        for (int b = 0; b < batches; ++b) {
            SlabRun r{"G4_Al", depth, bins, "e-", 1.0, perBatch};
            r.deepSteps = deep;
            const SlabTally t = runSlab(r, 200 + static_cast<std::uint64_t>(b));
            EXPECT_NEAR(t.deposited + t.escapedEnergy, 1.0 * perBatch, 1e-9 * perBatch);
            EXPECT_NEAR(t.escapedCharge + std::accumulate(t.charge.begin(), t.charge.end(), 0.0),
                        -1.0 * perBatch, 1e-9 * perBatch);
            double first = 0.0;
            double total = 0.0;
            for (int k = 0; k < bins; ++k) {
                const auto K = static_cast<std::size_t>(k);
                const double e = t.energy[K] / perBatch;
                const double q = -t.charge[K] / perBatch;
                p.sum[K] += e;
                p.sum2[K] += e * e;
                p.sum[K + bins] += q;
                p.sum2[K + bins] += q * q;
                first += (k + 0.5) * depth / bins * t.energy[K];
                total += t.energy[K];
            }
            p.meanDepth += first / total;
            p.meanDepth2 += first / total * first / total;
            p.back += static_cast<double>(t.backPrimary) / perBatch;
        }
        return p;
    };
    const Profiles deep = run(true);
    const Profiles near = run(false);
    auto meanAndError = [&](double sum, double sum2) {
        const double m = sum / batches;
        return std::array<double, 2>{m, std::sqrt(std::max(sum2 / batches - m * m, 0.0) / (batches - 1))};
    };
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which == 0 ? "energy" : "charge");
        double peak = 0.0;
        for (int k = 0; k < bins; ++k) {
            peak = std::max(peak, near.sum[static_cast<std::size_t>(k + which * bins)] / batches);
        }
        for (int k = 0; k < bins; ++k) {
            const auto K = static_cast<std::size_t>(k + which * bins);
            const auto a = meanAndError(deep.sum[K], deep.sum2[K]);
            const auto b = meanAndError(near.sum[K], near.sum2[K]);
            EXPECT_NEAR(a[0], b[0], 0.02 * peak + 3.5 * std::hypot(a[1], b[1])) << "bin " << k;
        }
    }
    const auto a = meanAndError(deep.meanDepth, deep.meanDepth2);
    const auto b = meanAndError(near.meanDepth, near.meanDepth2);
    std::printf("mean depth of the deposit: %.4f +- %.4f mm deep steps, %.4f +- %.4f mm near split\n", a[0],
                a[1], b[0], b[1]);
    EXPECT_NEAR(a[0], b[0], 0.005 * b[0] + 3.0 * std::hypot(a[1], b[1]));
    // The backscattered electrons never go where no face is in reach: the same histories.
    EXPECT_EQ(deep.back, near.back);
}

// Where the primary electron stops, from a point deep inside one element.
struct EndPoints : TransportObserver {
    std::array<double, 3> origin{};
    double sum[2] = {0.0, 0.0}, sum2[2] = {0.0, 0.0};
    long n = 0;
    void PostUserTrackingAction(const TrackEndView& t) override {
        if (t.trackId != 1) {
            return;
        }
        const double z = t.position[2] - origin[2];
        const double r2 = std::pow(t.position[0] - origin[0], 2) + std::pow(t.position[1] - origin[1], 2);
        sum[0] += z;
        sum2[0] += z * z;
        sum[1] += r2;
        sum2[1] += r2 * r2;
        ++n;
    }
};

TEST(ElectronTransport, DeepStepsKeepWhereElectronsStopInsideAnElement) {
    ScopedLogCapture log;
    // A pencil beam of 1 MeV electrons starting at the centre of a 10 mm aluminium slab: no
    // face within the range, so nearly every step takes the far split. The mean depth and the
    // mean squared lateral distance at which the primaries stop measure the deflection the
    // steps give; they must match the run with the near split everywhere.
    const double saved = defaultProductionCut;
    defaultProductionCut = 1.3e-3;
    const auto volumes = wideSlab(10.0, 1);
    auto run = [&](bool deep, long n) {
        BuiltinEngine engine(*logStream);
        engine.SetGeometry(ParseGdml(gdmlText({{"Absorber", "G4_Al", 1}}), "slab.gdml"), volumes);
        EndPoints ends;
        ends.origin = {100.0, 100.0, 5.0};
        engine.AddObserver(&ends);
        engine.SetSeed(31);
        engine.SetDeepSteps(deep);
        apply(engine, {"/gps/particle e-", "/gps/pos/type Point", "/gps/pos/centre 100 100 5 mm",
                       "/gps/direction 0 0 1", "/gps/ene/type Mono", "/gps/ene/mono 1 MeV"});
        engine.BeamOn(n);
        return ends;
    };
    const long n = 4000;
    const EndPoints deep = run(true, n);
    const EndPoints near = run(false, n);
    defaultProductionCut = saved;
    for (int k = 0; k < 2; ++k) {
        const double a = deep.sum[k] / n;
        const double b = near.sum[k] / n;
        const double ea = std::sqrt((deep.sum2[k] / n - a * a) / n);
        const double eb = std::sqrt((near.sum2[k] / n - b * b) / n);
        std::printf("%s: %.4f +- %.4f deep steps, %.4f +- %.4f near split\n",
                    k == 0 ? "mean depth (mm)" : "mean squared lateral distance (mm^2)", a, ea, b, eb);
        EXPECT_NEAR(a, b, 3.0 * std::hypot(ea, eb)) << k;
    }
}

TEST(ElectronTransport, TheSeedFixesTheShowers) {
    ScopedLogCapture log;
    const SlabTally a = runSlab({"G4_Cu", 1.0, 10, "e-", 1.0, 50}, 11);
    const SlabTally b = runSlab({"G4_Cu", 1.0, 10, "e-", 1.0, 50}, 11);
    EXPECT_EQ(a.energy, b.energy);
    EXPECT_EQ(a.charge, b.charge);
    EXPECT_EQ(a.backPrimary, b.backPrimary);
}

TEST(ElectronTransport, SoftMultipleScatteringKeepsTheGoudsmitSaundersonMoments) {
    // The soft collisions each turn the track by less than the hard cut, so over a path s their
    // l-th transport cross-section is l(l + 1) / 2 times the first, and Goudsmit and Saunderson
    // give <1 - cos theta> = d = 1 - exp(-s / lambda1) and <(1 - cos theta)^2> = 2 d^2 - 2 d^3 / 3,
    // from nearly no deflection to isotropy. The mean is kept exactly, the second moment within
    // 5 %. A soft law with a single-scattering tail (a Wentzel law of the right mean, which gave
    // aluminium +13 to +31 % backscatter) has a second moment 10 to 40 times too large on the
    // short steps and turns the track past 90 degrees at a rate close to the hard collisions'.
    std::mt19937_64 rng(3);
    for (double ratio : {1e-4, 1e-2, 0.05, 0.2, 1.0, 3.0}) {
        SCOPED_TRACE(ratio);
        const int n = 200000;
        double sum = 0.0;
        double sum2 = 0.0;
        double sum4 = 0.0;
        long backwards = 0;
        for (int i = 0; i < n; ++i) {
            const double w = SampleMscDeflection(ratio, 1.0, rng);
            ASSERT_TRUE(w >= 0.0 && w <= 2.0);
            sum += w;
            sum2 += w * w;
            sum4 += w * w * w * w;
            backwards += w > 1.0 ? 1 : 0;
        }
        const double mean = sum / n;
        const double err = std::sqrt(std::max(sum2 / n - mean * mean, 0.0) / n);
        const double d = -std::expm1(-ratio);
        EXPECT_NEAR(mean, d, std::max(4.0 * err, 1e-3 * d));
        const double second = sum2 / n;
        const double err2 = std::sqrt(std::max(sum4 / n - second * second, 0.0) / n);
        const double expected2 = 2.0 * d * d - 2.0 / 3.0 * d * d * d;
        EXPECT_NEAR(second, expected2, 0.05 * expected2 + 4.0 * err2);
        if (ratio <= 0.05) { // diffusion over a short step never reaches 90 degrees
            EXPECT_EQ(backwards, 0);
        }
    }
}

TEST(ElectronTransport, MottRatioReducesToMcKinleyFeshbachAndGrowsForHeavyNuclei) {
    // The exact point-nucleus Mott ratio against its first-order limit, McKinley and Feshbach
    // (Phys. Rev. 74 (1948) 1759): for hydrogen the two agree to O((alpha Z)^2) at every angle
    // and speed, for electrons and positrons, so a wrong spin term (1 - beta^2 mu) or Coulomb
    // phase (pi alpha Z beta) fails here.
    for (bool positron : {false, true}) {
        for (double beta : {0.3, 0.7, 0.94, 0.995}) {
            for (double theta : {15.0, 45.0, 90.0, 135.0, 180.0}) {
                SCOPED_TRACE(std::to_string(beta) + " " + std::to_string(theta) + (positron ? " e+" : " e-"));
                const double mu = std::pow(std::sin(theta * std::numbers::pi / 360.0), 2);
                EXPECT_NEAR(MottRatioExact(1, beta, mu, positron),
                            MottRatioMcKinleyFeshbach(1, beta, mu, positron), 5e-4);
            }
        }
    }
    // Gold at 1 MeV (beta = 0.941): the higher orders in alpha Z lift the large-angle ratio
    // well above the first-order form, which falls to 1 - beta^2 = 0.116 backwards (the
    // underestimate that left gold backscatter 16-26 % low); positrons are scattered less.
    const double beta = 0.941;
    EXPECT_GT(MottRatioExact(79, beta, 0.5), 1.7);
    EXPECT_LT(MottRatioMcKinleyFeshbach(79, beta, 0.5), 1.0);
    EXPECT_GT(MottRatioExact(79, beta, 1.0), 2.0 * MottRatioMcKinleyFeshbach(79, beta, 1.0));
    EXPECT_LT(MottRatioExact(79, beta, 0.5, true), 0.6);
    // The table the transport reads follows the series.
    const MottTable gold(79, false);
    for (double mu : {0.02, 0.25, 0.5, 0.9}) {
        EXPECT_NEAR(gold.Ratio(1.0, mu), MottRatioExact(79, beta, mu), 0.03 * MottRatioExact(79, beta, mu));
    }
    EXPECT_GE(gold.Max(1.0), gold.Ratio(1.0, 0.5));
}

TEST(PhotonTransport, AttenuationCoefficientsMatchEvaluatedTotals) {
    // Total mass attenuation coefficients with coherent scattering, cm^2/g: Hubbell and
    // Seltzer, NISTIR 5632 (1995), Table 3 (the XCOM totals), every tabulated energy from
    // 10 keV to 20 MeV away from an absorption edge; all within 2 %. Photoelectric, Compton and
    // Rayleigh come from xraylib below 1 MeV; above, pair production dominates, whose
    // low-energy correction was fitted to the pair cross-sections of Z = 13, 29 and 82, so
    // tungsten (Z = 74), left out of that fit, checks it from 1.25 to 20 MeV.
    const std::vector<double> energies = {0.01, 0.015, 0.02, 0.03, 0.04, 0.05, 0.06, 0.08, 0.1,
                                          0.15, 0.2,   0.3,  0.4,  0.5,  0.6,  0.8,  1.0,  1.25,
                                          1.5,  2.0,   3.0,  4.0,  5.0,  6.0,  8.0,  10.0, 15.0,
                                          20.0};
    const std::map<std::string, std::vector<double>> mu = {
        {"G4_Al", {26.23,   7.955,   3.441,   1.128,   0.5685,  0.3681,  0.2778,  0.2018,  0.1704,  0.1378,
                   0.1223,  0.1042,  0.09276, 0.08445, 0.07802, 0.06841, 0.06146, 0.05496, 0.05006, 0.04324,
                   0.03541, 0.03106, 0.02836, 0.02655, 0.02437, 0.02318, 0.02195, 0.02168}},
        {"G4_Pb", {130.6,   111.6,   86.36,   30.32,   14.36,   8.041,   5.021,   2.419,   5.549,   2.014,
                   0.9985,  0.4031,  0.2323,  0.1614,  0.1248,  0.08870, 0.07102, 0.05876, 0.05222, 0.04606,
                   0.04234, 0.04197, 0.04272, 0.04391, 0.04675, 0.04972, 0.05658, 0.06206}},
        // Tungsten from 1.25 MeV on; 0 marks an energy not compared.
        {"G4_W", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.05577, 0.05000, 0.04433, 0.04075,
                  0.04038, 0.04103, 0.04210, 0.04472, 0.04747, 0.05384, 0.05893}},
    };
    for (const auto& [material, values] : mu) {
        TransportMaterial m;
        ASSERT_TRUE(CommonMaterial(material, m));
        const PhotonTables tables(m);
        for (std::size_t i = 0; i < energies.size(); ++i) {
            if (values[i] == 0.0) {
                continue;
            }
            SCOPED_TRACE(material + " " + std::to_string(energies[i]) + " MeV");
            const double got = tables.Attenuation(energies[i]).total() * 10.0 / m.density;
            EXPECT_NEAR(got, values[i], 0.02 * values[i]);
        }
    }
}

TEST(PhotonTransport, NarrowBeamTransmissionFollowsTheAttenuationLaw) {
    ScopedLogCapture log;
    // Photons that cross one mean free path of aluminium or lead unscattered: exp(-mu d).
    for (const char* mat : {"G4_Al", "G4_Pb"}) {
        for (double E : {0.1, 1.0}) {
            SCOPED_TRACE(std::string(mat) + " " + std::to_string(E));
            TransportMaterial m;
            ASSERT_TRUE(CommonMaterial(mat, m));
            const double mu = PhotonTables(m).Attenuation(E).total(); // 1/mm
            const double d = 1.0 / mu;
            const long n = 3000;
            const double saved = defaultProductionCut;
            defaultProductionCut = 1e-2; // the secondaries do not matter here
            const auto volumes = wideSlab(d, 1);
            BuiltinEngine engine(*logStream);
            engine.SetGeometry(ParseGdml(gdmlText({{"Absorber", mat, 1}}), "slab.gdml"), volumes);
            struct Unscattered : TransportObserver {
                double d = 0.0, E = 0.0;
                long count = 0;
                void PostUserTrackingAction(const TrackEndView& t) override {
                    count += t.trackId == 1 && t.position[2] > d && t.kineticEnergy == E &&
                             std::hypot(t.position[0] - 100.0, t.position[1] - 100.0) < 1e-9;
                }
            } u;
            u.d = d;
            u.E = E;
            engine.AddObserver(&u);
            apply(engine, {"/gps/particle gamma", "/gps/pos/type Point", "/gps/pos/centre 100 100 -0.5 mm",
                           "/gps/direction 0 0 1", "/gps/ene/type Mono",
                           "/gps/ene/mono " + std::to_string(E) + " MeV"});
            engine.BeamOn(n);
            defaultProductionCut = saved;
            const double T = static_cast<double>(u.count) / n;
            EXPECT_NEAR(T, std::exp(-1.0), 3.0 * sigma(std::exp(-1.0), n));
        }
    }
}

TEST(PhotonTransport, OneMevPhotonsDepositTheEnergyAbsorptionShare) {
    ScopedLogCapture log;
    // Past the electron range (about 2 mm) behind the entrance of a thick aluminium block the
    // energy deposited per unit depth is E mu_en exp(-mu z) times a small buildup from
    // scattered photons. NIST (Hubbell and Seltzer 1995): mu_en/rho = 0.02697 cm^2/g and
    // mu/rho = 0.06146 cm^2/g at 1 MeV.
    const long n = 6000;
    const double rho = 2.699;
    const SlabTally t = runSlab({"G4_Al", 60.0, 20, "gamma", 1.0, n});
    // Bin 1 covers 3 to 6 mm.
    const double z = 0.45; // cm
    const double expected = 1.0 * 0.02697 * rho * std::exp(-0.06146 * rho * z) * 0.3; // MeV per photon
    const double measured = t.energy[1] / static_cast<double>(n);
    // The buildup: 1.08 to 1.26 over twelve seeds (mean 1.16), with photons scattered back from
    // the depth of the block.
    EXPECT_GT(measured / expected, 0.95);
    EXPECT_LT(measured / expected, 1.30);
}

} // namespace
} // namespace kirvo::test
