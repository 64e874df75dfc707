#pragma once
// Electron and positron interactions for class II condensed history in one material:
// - collisions: the restricted collision stopping power below the delta-ray cut (Seltzer and
//   Berger's restricted form of the Bethe formula, with the Sternheimer density effect) and
//   Moller (e-) / Bhabha (e+) delta rays above it;
// - bremsstrahlung: the screened Bethe-Heitler cross-section (Thomas-Fermi screening functions
//   of Butcher and Messel) with the electron-electron term Z(Z+1); photons below the photon cut
//   are a restricted radiative loss, photons above it are produced;
// - positron annihilation in flight (Heitler's two-photon cross-section);
// - elastic scattering: the screened Rutherford cross-section with Moliere's screening angle
//   times the exact Mott-to-Rutherford ratio of the nucleus (MottScattering.h), used both for
//   the multiple-scattering transport mean free path and for single scattering;
// - soft-collision straggling: Bohr's variance of the restricted losses.
// Tables are on a logarithmic energy grid and interpolated in log-log. No MPI, no files.
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "radiation/engine/MottScattering.h"
#include "radiation/engine/StoppingPower.h"

namespace kirvo {

inline constexpr double kElectronMass = 0.51099895; // MeV

// The kinetic energy (MeV) of an electron whose CSDA range in the material is cutRangeMm,
// kept within [lowest tracked energy, 10 GeV].
double ElectronCutEnergy(const TransportMaterial& m, double cutRangeMm);

class ElectronTables {
public:
    ElectronTables() = default;
    // cutEnergy: the delta-ray and bremsstrahlung production threshold, MeV; hardFraction:
    // the spacing of the hard elastic collisions in transport mean free paths; mott: the Mott
    // tables of the material's elements where another table of the same material and particle
    // has made them (they take about 13 ms an element).
    ElectronTables(const TransportMaterial& m, bool positron, double cutEnergy,
                   double hardFraction = mixedFraction,
                   const std::vector<MottTable>* mott = nullptr);

    static double LowestEnergy() { return 1e-3; } // MeV: below it an electron is stopped
    bool positron() const { return positron_; }
    double cutEnergy() const { return cut_; }
    double hardFraction() const { return hardFraction_; }
    const std::vector<MottTable>& mottTables() const { return mott_; }
    double density() const { return density_; }

    // Restricted continuous loss (collision + radiative below the cut), MeV/mm.
    double Dedx(double T) const { return lookup(logDedx_, T); }
    // Range from the restricted continuous loss, mm, and its inverse.
    double Range(double T) const;
    double EnergyAtRange(double range) const;
    // Macroscopic cross-sections, 1/mm.
    double DeltaCrossSection(double T) const { return lookup(logDelta_, T); }
    double BremCrossSection(double T) const { return lookup(logBrem_, T); }
    double AnnihilationCrossSection(double T) const { return positron_ ? lookup(logAnnih_, T) : 0.0; }
    double TotalCrossSection(double T) const {
        return DeltaCrossSection(T) + BremCrossSection(T) + AnnihilationCrossSection(T);
    }
    // The rate of discrete events (delta rays, photons, annihilation and the elastic
    // collisions tracked one by one: all of them with single scattering, the hard ones
    // otherwise), 1/mm, and a bound of it over a step from T0 down to T1.
    double EventCrossSection(double T, bool singleScattering) const {
        return TotalCrossSection(T) + (singleScattering ? 1.0 / ElasticMfp(T) : HardElasticCrossSection(T));
    }
    double EventCrossSectionBound(double T0, double T1, bool singleScattering) const;
    // Elastic (screened Rutherford) transport mean free path, mm, and total elastic mean free
    // path, mm.
    double TransportMfp(double T) const { return lookup(logLambda1_, T); }
    double ElasticMfp(double T) const { return lookup(logLambda0_, T); }
    // Mixed elastic scattering: deflections above the cut mu_c (mu = sin^2(theta/2)), chosen
    // so that hard collisions are hardFraction (by default mixedFraction) transport mean free
    // paths apart, happen one by one; the soft ones below it make the multiple-scattering
    // deflection.
    static constexpr double mixedFraction = 0.05;
    double HardElasticCrossSection(double T) const { return lookup(logHard_, T); } // 1/mm
    double SoftTransportMfp(double T) const { return lookup(logLambda1Soft_, T); }  // mm
    // 1 - cos(theta) of a hard collision: the element by its share of the hard cross-section,
    // the angle from the screened Rutherford law above mu_c with the Mott ratio by rejection.
    double SampleHardElastic(double T, std::mt19937_64& rng) const;
    // Variance per mm of the restricted soft-collision losses (Bohr), MeV^2/mm.
    double StragglingVariance(double T) const;

    // Sampling. Each returns the secondary's kinetic energy (MeV).
    double SampleDelta(double T, std::mt19937_64& rng) const;
    double SampleBremPhoton(double T, std::mt19937_64& rng) const;
    // A screened Rutherford polar deflection times the Mott ratio: 1 - cos(theta), the
    // screening taken from the element picked by its share of the elastic cross-section.
    double SampleSingleElastic(double T, std::mt19937_64& rng) const;

    // The atom screening parameter and elastic weight of each element at T.
    struct Element {
        int Z = 0;
        double atomsPerMm3 = 0.0;
    };
    const std::vector<Element>& elements() const { return elements_; }

private:
    double lookup(const std::vector<double>& logY, double T) const;
    // ln(W_c / I) of the soft collisions with atomic electrons (energy loss from I to the cut),
    // and xi, their transport cross-section in units of the nucleus's over Z.
    double softElectronLog(double T) const;
    double electronShare(int Z, double T) const;
    // mu of a screened Rutherford deflection above muc on element k, accepted by its Mott ratio.
    double sampleMott(std::size_t k, double T, double muc, std::mt19937_64& rng) const;

    bool positron_ = false;
    double cut_ = 0.0;
    double hardFraction_ = mixedFraction;
    double density_ = 0.0;
    double electronsPerMm3_ = 0.0;
    double meanExcitation_ = 0.0; // MeV
    std::vector<Element> elements_;
    std::vector<MottTable> mott_;                 // per element
    std::vector<std::vector<double>> logHardOf_; // per element, the hard cross-section, 1/mm
    double logEmin_ = 0.0;
    double logStep_ = 1.0;
    std::vector<double> logE_;
    std::vector<double> logDedx_, logRange_, logDelta_, logBrem_, logAnnih_, logLambda1_,
        logLambda0_, logHard_, logLambda1Soft_, logMuc_;
};

// Screened Bethe-Heitler bremsstrahlung: k dsigma/dk per atom of charge Z (mm^2) for an
// electron of kinetic energy T emitting a photon of energy k (MeV).
double BremsstrahlungKDsigma(int Z, double T, double k);
// Moliere's screening parameter eta of the screened Rutherford cross-section
// (1 - cos theta + 2 eta in the denominator) of an electron of kinetic energy T on charge Z.
double ScreeningParameter(int Z, double T);
// Heitler's two-photon annihilation cross-section per electron, mm^2.
double AnnihilationPerElectron(double T);

// The soft multiple-scattering deflection of a step of path s (mm) whose soft transport mean
// free path is lambda1: 1 - cos(theta) = 2 mu with mu from the law b (1 - mu)^(b - 1) on [0, 1],
// b = (1 - m) / m, whose mean m is the Goudsmit-Saunderson <(1 - cos theta) / 2> =
// (1 - exp(-s / lambda1)) / 2. The soft collisions each turn the track by less than the hard
// cut, so over a step they diffuse the direction (l-th transport cross-section
// l(l + 1) / 2 times the first): this law is that diffusion's exponential (Gaussian in theta)
// limit on short steps and its isotropic limit on long ones, and keeps its second moment
// within 4 % between. It has no single-scattering tail: the large deflections are the hard
// collisions' alone.
double SampleMscDeflection(double s, double lambda1, std::mt19937_64& rng);

// Turns a unit direction by polar angle theta (given as cos) and a uniform azimuth.
void RotateDirection(std::array<double, 3>& dir, double cosTheta, double phi);

// Energies of the two photons of a positron annihilating in flight with kinetic energy T
// (both when T = 0) and the cosines of the first photon's angle to the positron.
struct AnnihilationPhotons {
    double k1 = 0.0, k2 = 0.0;
    double cos1 = 0.0, cos2 = 0.0;
};
AnnihilationPhotons SampleAnnihilation(double T, std::mt19937_64& rng);

} // namespace kirvo
