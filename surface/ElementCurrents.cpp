// The current one surface element collects at a trial potential, and its derivatives with
// respect to the element potential and to the normal field at the element.
#include "surface/CurrentKernels.h"
#include "surface/ParticleCurrentView.h"
#include "surface/Photoemission.h"
#include "surface/SurfacePotentials.h"
#include "surface/SurfaceState.h"
#include "surface/Yields.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

namespace kirvo {

namespace {

// The photo-barrier fit wants the element's length: the shorter of its field length and the
// square root of its area. The limit length is that length; where a caller has none (0, as the
// field lengths are in nearest-neighbour mode), it is rebuilt from what there is, and a
// length of 0 is never handed on, since the fit would then take a zero-size element.
double barrierLength(double limitLength, double fieldLength, double area) {
    if (limitLength > 0.0 && std::isfinite(limitLength)) {
        return limitLength;
    }
    const double side = std::sqrt(std::max(area, 0.0));
    double length = fieldLength > 0.0 && std::isfinite(fieldLength) ? std::min(fieldLength, side)
                                                                    : side;
    // The shortest length the field lengths are clamped to.
    constexpr double shortestLength = 0.3;
    if (!(length > 0.0)) {
        length = shortestLength;
    }
    return length;
}

std::uint64_t bitsOf(double x) {
    std::uint64_t b = 0;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Which yield a memo entry holds.
enum YieldKind : int {
    secondaryYield,
    protonYield,
    backscatterYield,
    maxwellSecondaryIntegral,
    maxwellProtonIntegral,
    maxwellBackscatterIntegral
};

} // namespace

std::size_t SurfacePotentials::YieldKeyHash::operator()(const YieldKey& k) const noexcept {
    std::size_t h = std::hash<std::uint64_t>{}(k.potentialBits);
    h ^= std::hash<const void*>{}(k.material) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<const void*>{}(k.environment) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h ^ static_cast<std::size_t>(k.kind);
}

void SurfacePotentials::refreshYieldMemo() {
    const std::uint64_t t = bitsOf(illumination.time);
    if (t != yieldMemoTimeBits_ || seyForm != yieldMemoForm_ ||
        tabulatedYields != yieldMemoTabulated_ || yieldMemo_.size() > 200000) {
        yieldMemo_.clear();
        yieldMemoTimeBits_ = t;
        yieldMemoForm_ = seyForm;
        yieldMemoTabulated_ = tabulatedYields;
    }
}

// The yield laws of the environment's kind, in the order the flux tries the kinds.
double SurfacePotentials::computeYield(int kind, const SurfaceMaterial& material,
                                       const EnvironmentSpecies& env, double x) {
    YieldGrid& grid = illumination.yieldGrid;
    const double t = illumination.time;
    switch (kind) {
    // The kept yields read the laws from their tables; every element evaluated afresh calls
    // the laws.
    case maxwellSecondaryIntegral:
        return MaxwellElectronIntegral(grid, env.Temperature(t), material, x, seyForm,
                                       shareYields && tabulatedYields);
    case maxwellBackscatterIntegral:
        return MaxwellElectronIntegral(grid, env.Temperature(t), material, x,
                                       &Backscatter_base_form, shareYields && tabulatedYields);
    case maxwellProtonIntegral:
        return MaxwellProtonIntegral(grid, env.Temperature(t), material, x,
                                     shareYields && tabulatedYields);
    default:
        break;
    }
    if (env.Kappa(t) >= 1.0) {
        if (kind == secondaryYield) {
            return KappaSecondaryYield(grid, t, env, material, x, seyForm);
        }
        return kind == protonYield ? KappaProtonYield(grid, t, env, material, x)
                                   : KappaBackscatterYield(grid, t, env, material, x);
    }
    if (env.ZetaGaussDensity(t) > 1e-12) {
        return kind == secondaryYield ? GaussSecondaryYield(grid, t, env, material, x, seyForm)
                                      : GaussBackscatterYield(grid, t, env, material, x);
    }
    return kind == secondaryYield ? PowerLawSecondaryYield(grid, t, env, material, x, seyForm)
                                  : PowerLawBackscatterYield(grid, t, env, material, x);
}

double SurfacePotentials::memoYield(int kind, const SurfaceMaterial& material,
                                    const EnvironmentSpecies& env, double potential) {
    if (!shareYields) {
        return computeYield(kind, material, env, potential);
    }
    const YieldKey key{&material, &env, bitsOf(potential), kind};
    if (yieldSweep_) {
        // Noted once; the value arrives before the evaluation proper.
        if (yieldSweepSeen_.insert(key).second) {
            yieldPending_.push_back(key);
        }
        return std::numeric_limits<double>::quiet_NaN();
    }
    refreshYieldMemo();
    if (const auto it = yieldMemo_.find(key); it != yieldMemo_.end()) {
        return it->second;
    }
    const double y = computeYield(kind, material, env, potential);
    yieldMemo_.emplace(key, y);
    return y;
}

double SurfacePotentials::periodIntensity() const {
    const auto period = static_cast<std::size_t>(illumination.period);
    if (illumination.period < 0 || period >= illumination.periodIntensity.size()) {
        return 0.0;
    }
    return illumination.periodIntensity[period];
}

double SurfacePotentials::RezediLimitPotential(double v) {
    limitShift = 0.0;
    const double e = contextNormalField;
    if (!(e > 0.0)) {
        return v;
    }
    const double t = illumination.time;
    double l = -1.0;
    double result = v;
    for (const EnvironmentSpecies& env : environments) {
        if (env.species != 1 || !(env.ZetaGaussDensity(t) < 1e-12) ||
            !(env.ZetaPowerLawDensity(t) < 1e-12)) {
            continue;
        }
        if (e > l) {
            const double debye =
                7.43 * std::sqrt(env.temperature) / std::sqrt(env.density * 1e-6);
            double length = std::min(std::sqrt(totalArea), contextLimitLength);
            if (!std::isnan(debye)) {
                length = std::min(debye, length);
            }
            l = e * length;
        }
        l = std::min(v - minPotential, l);
        if (l < 0.0) {
            result = v;
        } else if (l == 0.0) {
            result = 0.0;
        } else if (l > 0.0) {
            if (v < 0.0) {
                result = l;
                limitShift = l;
            } else if (v < l) {
                result = l;
                limitShift = l - v;
            } else {
                result = v;
                limitShift = 0.0;
            }
        }
    }
    return result;
}

double SurfacePotentials::ElementFlux(double v, const SurfaceMaterial& material,
                                      const SurfaceElementRecord& record) {
    double a = RezediLimitPotential(v);
    if (!eFieldRezediLimit) {
        a = v;
    }
    const double t = illumination.time;
    double ne = 0.0;
    for (const EnvironmentSpecies& env : environments) {
        if (env.species == 1) {
            ne += env.density;
        }
    }
    if (ne < 1.0) {
        ne = 1.0;
    }
    PhotoBarrier photo{1.0, ne,
                       barrierLength(contextLimitLength, contextFieldLength, record.area),
                       contextNormalField, 0.0};
    const double p = PhotoCurrent(material, record.illumination, periodIntensity(), v, photo,
                                  !photoBarrierLimit);
    const double barrier = photo[4];
    double d = std::max(v, a);
    if (barrier > d && barrier > 1e-6 && d > v) {
        d = barrier;
    }
    double f = 1.0;
    if (v > 0.0 && d > v) {
        f = std::exp(-(d - v) / 2.0);
    } else if (d > 0.0) {
        f = std::exp(-d / 2.0);
    }
    lastPhotoCurrent = p * f;
    fluxTallies.fill(0.0);
    double result = p * f;

    for (const EnvironmentSpecies& env : environments) {
        if (env.Kappa(t) >= 1.0) {
            const double g = KappaCurrent(t, v, env);
            const double h = d == v ? g : KappaCurrent(t, d, env);
            const double s = memoYield(secondaryYield, material, env, d);
            const double y = memoYield(protonYield, material, env, d);
            const double b = memoYield(backscatterYield, material, env, v);
            fluxTallies[collectedTally] += g;
            fluxTallies[seyTally] -= s * h;
            fluxTallies[protonYieldTally] -= y * h;
            fluxTallies[backscatterTally] -= b * g;
            result += (-s - y) * h + (1.0 - b) * g;
        } else if (env.ZetaGaussDensity(t) > 1e-12) {
            const double g = GaussCurrent(t, v, env);
            const double s = memoYield(secondaryYield, material, env, v);
            const double b = memoYield(backscatterYield, material, env, v);
            fluxTallies[collectedTally] += g;
            fluxTallies[seyTally] -= s * g;
            fluxTallies[backscatterTally] -= b * g;
            result += (1.0 - b - s) * g;
        } else if (env.ZetaPowerLawDensity(t) > 1e-12) {
            const double g = PowerLawCurrent(t, v, env);
            const double s = memoYield(secondaryYield, material, env, v);
            const double b = memoYield(backscatterYield, material, env, v);
            fluxTallies[collectedTally] += g;
            fluxTallies[seyTally] -= s * g;
            fluxTallies[backscatterTally] -= b * g;
            result += (1.0 - b - s) * g;
        } else {
            const double g = MaxwellCurrent(t, v, env);
            const double h = d == v ? g : MaxwellCurrent(t, d, env);
            // The integrals depend on the potential only through the shift, so every element
            // below 0 V shares the electron ones; the prefactors make the kernels' bits.
            double s = 0.0;
            double y = 0.0;
            double b = 0.0;
            const double temp = env.Temperature(t);
            if (env.species == 1) {
                const double sd = MaxwellElectronShift(d);
                const double sv = MaxwellElectronShift(v);
                s = MaxwellElectronPrefactor(temp, d) *
                    memoYield(maxwellSecondaryIntegral, material, env, sd);
                b = MaxwellElectronPrefactor(temp, v) *
                    memoYield(maxwellBackscatterIntegral, material, env, sv);
            } else if (env.species == 2) {
                const double sd = MaxwellProtonShift(d);
                y = MaxwellProtonPrefactor(temp, d) *
                    memoYield(maxwellProtonIntegral, material, env, sd);
            }
            fluxTallies[collectedTally] += g;
            fluxTallies[seyTally] -= s * h;
            fluxTallies[protonYieldTally] -= y * h;
            fluxTallies[backscatterTally] -= b * g;
            // Only the photoelectrons that pass the barrier carry the emitted share out.
            result += (-s - y) * h * photo[0] + (1.0 - b) * g;
        }
    }
    return result;
}

double SurfacePotentials::CurrentSlope(double v, const SurfaceMaterial& material,
                                       const SurfaceElementRecord& record,
                                       std::optional<double>* fluxAtV) {
    const double h = std::max(0.01, 0.01 * std::fabs(v));
    double slope = 0.0;
    if (v > -10.0 && v <= -0.01) {
        // The retarding branch is exponential: the secant to 0 V keeps implicit steps stable.
        // The flux at v comes last, so its tallies stand for the element's current.
        const double atZero = ElementFlux(0.0, material, record);
        const double atV = ElementFlux(v, material, record);
        if (fluxAtV != nullptr) {
            *fluxAtV = atV;
        }
        slope = (atV - atZero) / v;
    } else {
        slope = (ElementFlux(v + h, material, record) - ElementFlux(v - h, material, record)) /
                (2.0 * h);
    }
    return slope * areaFactor(record);
}

double SurfacePotentials::FieldLimitTerm(double v, const SurfaceMaterial& material,
                                         const SurfaceElementRecord& record) {
    if (!eFieldRezediLimit || (periodIntensity() < 1e-6 && allFieldsNegative != 0)) {
        return 0.0;
    }
    const double e = contextNormalField;
    const double k = std::max(2.0, 2.0 * std::fabs(e));
    contextNormalField = e - k;
    const double below = ElementFlux(v, material, record);
    contextNormalField = e + k;
    const double above = ElementFlux(v, material, record);
    contextNormalField = e;
    return (above - below) / (2.0 * k) * areaFactor(record);
}

double SurfacePotentials::ElementCurrent(double v, const SurfaceMaterial& material,
                                         const SurfaceElementRecord& record, double groundV,
                                         const double* flux) {
    const double factor = areaFactor(record);
    const auto index = static_cast<std::size_t>(elementIndex);
    std::vector<double>& bulkVector = fluxVectors[bulkCurrent];
    if (bulkVector.size() <= index) {
        bulkVector.resize(index + 1, 0.0);
    }
    double current = flux != nullptr ? *flux : ElementFlux(v, material, record);
    double bulk = 0.0;
    if (!material.conductor) {
        bulk = (groundV - v) * material.bulkConductivity / material.thickness;
        current += bulk;
    }
    bulkVector[index] = bulk;
    if (material.triboCurrent != 0.0 || material.triboFromFile) {
        current += material.TriboCurrent(illumination.time);
    }
    if (record.transportCurrent != 0.0) {
        current += record.transportCurrent;
    }
    if (record.fluxSourceCurrent != 0.0) {
        current += record.fluxSourceCurrent;
    }
    for (const auto& [j, g] : record.neighbourConductance) {
        current += (allPotentials.at(static_cast<std::size_t>(j)) - v) * g / factor;
    }
    if (std::fabs(groundV - groundPotential) < 1e-12) {
        bulkGroundCurrent += -bulk * factor * groundWeight(elementIndex);
    }
    return factor * current;
}

double SurfacePotentials::PICElementCurrent(double v, const SurfaceMaterial& material,
                                            const SurfaceElementRecord& record, double groundV) {
    const double factor = areaFactor(record);
    const int s = elementIndex;
    // 1, 2. Retarded above 0 V; a dark element (positive cosine) emits no photoelectrons.
    const double d = v > 0.0 ? std::exp(-v / 2.0) : 1.0;
    const double P = record.illumination < 0.0
                         ? -d * record.illumination * periodIntensity() * material.photoemission
                         : 0.0;
    // 3.
    double result = 0.0;
    if (!hybridMode) {
        lastPhotoCurrent = P;
        fluxTallies.fill(0.0);
        result = P;
    }
    // 4.
    const ParticleCurrentView* view = particleCurrentView;
    const int e = view != nullptr ? view->MatchedElement(s) : -1;
    const double emissionStep = view != nullptr ? view->EmissionStep() : 0.0;
    constexpr double c = 299792458.0;
    double J = 0.0;
    const std::size_t count = view != nullptr ? view->RecordedCount(s) : 0;
    for (std::size_t k = 0; k < count; ++k) {
        const RecordedParticle p = view->Recorded(s, k);
        if (p.timeStep <= 0.0) {
            continue;
        }
        const double u = p.timeStep;
        const double keV =
            (1.0 / std::sqrt(1.0 - p.speedSquared / (c * c)) - 1.0) * p.mass * c * c * 6.242e18 / 1000.0;
        double D = 0.0, Bk = 0.0, F = 0.0, Y = 0.0;
        if (p.releasesYield && p.rezedi < 0.0) {
            const double sigma = SEY_base_form1(material, keV) * d;
            const double beta = Backscatter_base_form(material, keV) * d;
            D = -p.rezedi * sigma / u;
            Bk = -p.rezedi * beta / u;
            Y = sigma + beta;
        } else if (p.releasesYield) {
            const double gamma = PEY_base_form(material, keV) * d;
            F = gamma * p.rezedi / u;
            Y = gamma;
        }
        J += p.rezedi / u + D + Bk + F;
        fluxTallies[collectedTally] += p.rezedi / u;
        fluxTallies[seyTally] += D;
        fluxTallies[protonYieldTally] += F;
        fluxTallies[backscatterTally] += Bk;
        if (e >= 0 && Y != 0.0) {
            particleCurrentView->AddEmissionWeight(e, p.weight * emissionStep * Y / u);
        }
    }
    // 5.
    if (P > 0.0 && e >= 0) {
        particleCurrentView->AddEmissionWeight(e, P * record.area / 1.60217662e-19 * emissionStep);
    }
    // 6.
    if (perAreaCurrents && record.area > 0.0) {
        J /= record.area;
    }
    result += J;
    // 7, 8: the terms of the analytic element current other than its environment flux.
    if (!hybridMode) {
        const auto index = static_cast<std::size_t>(elementIndex);
        std::vector<double>& bulkVector = fluxVectors[bulkCurrent];
        if (bulkVector.size() <= index) {
            bulkVector.resize(index + 1, 0.0);
        }
        double bulk = 0.0;
        if (!material.conductor) {
            bulk = (groundV - v) * material.bulkConductivity / material.thickness;
            result += bulk;
        }
        bulkVector[index] = bulk;
        if (material.triboCurrent != 0.0 || material.triboFromFile) {
            result += material.TriboCurrent(illumination.time);
        }
        result += record.transportCurrent + record.fluxSourceCurrent;
        for (const auto& [j, g] : record.neighbourConductance) {
            result += (allPotentials.at(static_cast<std::size_t>(j)) - v) * g / factor;
        }
        if (std::fabs(groundV - groundPotential) < 1e-12) {
            bulkGroundCurrent += -bulk * factor * groundWeight(elementIndex);
        }
    }
    // 9.
    return factor * result;
}

void SurfacePotentials::recordFluxes(std::size_t index, double current) {
    for (std::vector<double>& vector : fluxVectors) {
        if (vector.size() <= index) {
            vector.resize(index + 1, 0.0);
        }
    }
    fluxVectors[photoCurrent][index] = lastPhotoCurrent;
    fluxVectors[totalCurrent][index] = current;
    fluxVectors[collectedCurrent][index] = fluxTallies[collectedTally];
    fluxVectors[seyCurrent][index] = fluxTallies[seyTally];
    fluxVectors[limitShiftVector][index] = limitShift;
    fluxVectors[protonYieldCurrent][index] = fluxTallies[protonYieldTally];
    fluxVectors[backscatterCurrent][index] = fluxTallies[backscatterTally];
}

double SurfacePotentials::ElementCurrentAt(int index, const SurfaceMaterial& material,
                                           const SurfaceElementRecord& record, double groundV,
                                           double& slope, double& fieldTerm) {
    const double entryField = contextNormalField;
    const double v = potentials.at(static_cast<std::size_t>(index));
    fieldTerm = picMode || hybridMode ? 0.0 : FieldLimitTerm(v, material, record);
    // Each flux evaluation overwrites the tallies, so the current comes last; the slope's
    // last evaluation, where it is the flux at v, is the current's.
    std::optional<double> fluxAtV;
    slope = CurrentSlope(v, material, record, picMode ? nullptr : &fluxAtV);
    const double* flux = fluxAtV ? &*fluxAtV : nullptr;
    elementIndex = index;
    double current = 0.0;
    if (picMode) {
        current = PICElementCurrent(v, material, record, groundV);
    } else if (hybridMode) {
        current = ElementCurrent(v, material, record, groundV, flux) +
                  PICElementCurrent(v, material, record, groundV);
    } else {
        current = ElementCurrent(v, material, record, groundV, flux);
    }
    recordFluxes(static_cast<std::size_t>(index), current);
    // A conductor has no bulk term, so its current does not depend on the ground through it.
    groundCoefficient = std::fabs(groundV - groundPotential) < 1e-12 && !material.conductor
                            ? -material.bulkConductivity / material.thickness
                            : 0.0;
    contextNormalField = entryField;
    return current;
}

double SurfacePotentials::ElementCurrentsRange(
    const std::vector<int>& conductors, const std::vector<double>& potentialList,
    const std::vector<std::array<double, 2>>& lengths, const std::vector<double>& fields,
    const std::vector<double>& previousFields,
    const std::vector<const SurfaceMaterial*>& materials,
    const std::vector<const SurfaceElementRecord*>& records, std::vector<double>& fieldTerms,
    double& slopeSum, std::pair<std::vector<double>, std::vector<double>>* terms) {
    double currentSum = 0.0;
    slopeSum = 0.0;
    for (std::size_t i = 0; i < conductors.size(); ++i) {
        const int j = conductors[i];
        const double v = potentialList.at(i);
        const SurfaceMaterial& material = *materials.at(i);
        const SurfaceElementRecord& record = *records.at(i);
        contextLimitLength = lengths.at(i)[0];
        contextFieldLength = lengths.at(i)[1];
        contextNormalField = fields.at(i);
        contextPreviousNormalField = previousFields.at(i);
        fieldTerms.at(static_cast<std::size_t>(j)) =
            picMode || hybridMode ? 0.0 : FieldLimitTerm(v, material, record);
        std::optional<double> fluxAtV;
        const double slope = CurrentSlope(v, material, record, picMode ? nullptr : &fluxAtV);
        const double* flux = fluxAtV ? &*fluxAtV : nullptr;
        elementIndex = dielectricElementCount + j;
        double current = 0.0;
        if (picMode) {
            current = PICElementCurrent(v, material, record, 0.0);
        } else if (hybridMode) {
            current = ElementCurrent(v, material, record, 0.0, flux) +
                      PICElementCurrent(v, material, record, 0.0);
        } else {
            current = ElementCurrent(v, material, record, 0.0, flux);
        }
        recordFluxes(static_cast<std::size_t>(elementIndex), current);
        contextNormalField = fields[i];
        // The ground sums currents: each density times its element's area weight.
        const double w = groundWeight(elementIndex);
        currentSum += w * current;
        slopeSum += w * slope;
        if (terms != nullptr) {
            terms->first.at(static_cast<std::size_t>(j)) = w * current;
            terms->second.at(static_cast<std::size_t>(j)) = w * slope;
        }
    }
    return currentSum;
}

} // namespace kirvo
