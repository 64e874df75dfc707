// The condensed-history step of electrons and positrons, the photon step and the secondary
// stack of the built-in engine.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "radiation/EmConstructors.h"
#include "radiation/engine/BuiltinEngine.h"

namespace kirvo {

namespace {

using V3 = std::array<double, 3>;
constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double twoPi = 2.0 * std::numbers::pi;
// Largest multiple-scattering step in transport mean free paths: short enough that the
// random-hinge deflection, lateral displacement and path-length correction stay accurate.
constexpr double mscStepFraction = 0.2;
// The same where no face is within the residual range: there only the depth and energy the
// track reaches matter, which the random hinge keeps over longer steps.
constexpr double farMscStepFraction = 0.5;

V3 along(const V3& p, const V3& d, double s) {
    return {p[0] + s * d[0], p[1] + s * d[1], p[2] + s * d[2]};
}

// std::generate_canonical takes the long way round through long double.
double uniform(std::mt19937_64& rng) { return UniformDraw(rng); }

const ParticleDef& particleNamed(const char* name) {
    static const ParticleDef gamma = [] {
        ParticleDef p;
        FindParticle("gamma", p);
        return p;
    }();
    static const ParticleDef electron = [] {
        ParticleDef p;
        FindParticle("e-", p);
        return p;
    }();
    return std::string_view(name) == "gamma" ? gamma : electron;
}

double momentum(double T) { return std::sqrt(T * (T + 2.0 * kElectronMass)); }

} // namespace

const ElectronStepTables& BuiltinEngine::electronTables(bool positron, int r) {
    auto& slot = electronTables_[static_cast<std::size_t>(r)][positron ? 1 : 0];
    if (!slot) {
        const TransportMaterial& m = *region(r).material;
        const double cutEnergy = ElectronCutEnergy(m, physicsList_->productionCut());
        slot = std::make_unique<ElectronStepTables>(m, positron, cutEnergy);
        if (!positron) {
            log_ << "Transport production cut in " << m.name << ": "
                 << physicsList_->productionCut() << " mm, " << cutEnergy * 1e3 << " keV"
                 << std::endl;
        }
    }
    return *slot;
}

std::size_t BuiltinEngine::electronTableBytes() const {
    std::size_t bytes = 0;
    for (const auto& pair : electronTables_) {
        for (const auto& t : pair) {
            bytes += t ? t->bytes() : 0;
        }
    }
    return bytes;
}

void BuiltinEngine::pushSecondary(const Track& parent, const ParticleDef& p, double T,
                                  const V3& dir) {
    Track s;
    s.particle = p;
    s.pos = parent.pos;
    s.vertex = parent.pos;
    s.dir = dir;
    s.T = T;
    s.element = parent.element;
    s.eventId = parent.eventId;
    s.trackId = nextTrackId_++;
    s.parentId = parent.trackId;
    s.sourceIntensity = parent.sourceIntensity;
    stack_.push_back(std::move(s));
    peakStack_ = std::max(peakStack_, stack_.size());
}

void BuiltinEngine::annihilateAtRest(const Track& t) {
    const double c = 2.0 * uniform(rng_) - 1.0;
    const double phi = twoPi * uniform(rng_);
    const double s = std::sqrt(std::max(0.0, 1.0 - c * c));
    const V3 d = {s * std::cos(phi), s * std::sin(phi), c};
    pushSecondary(t, particleNamed("gamma"), kElectronMass, d);
    pushSecondary(t, particleNamed("gamma"), kElectronMass, {-d[0], -d[1], -d[2]});
}

bool BuiltinEngine::electronStep(Track& t) {
    const int r0 = regionOf(t.element);
    const Region& reg = region(r0);
    const V3 from = t.pos;
    const double T0 = t.T;
    const double maxStep = stepMax_.PostStepLimit(reg.volumeName);
    if (reg.material == nullptr) {
        int endElement = t.element;
        bool leaves = false;
        const double travelled = walk(t.pos, t.dir, t.element, maxStep, endElement, leaves);
        t.pos = along(t.pos, t.dir, travelled);
        t.length += travelled;
        t.element = leaves ? -1 : endElement;
        emitStep(t, from, T0, r0, travelled, 0.0, leaves);
        return !leaves;
    }
    const bool positron = t.particle.physicsName == "e+";
    const ElectronStepTables& steps = electronTables(positron, r0);
    const ElectronTables& tab = steps.direct();
    const double cutRange = physicsList_->productionCut();
    auto stopHere = [&]() {
        t.T = 0.0;
        t.stopped = true;
        emitStep(t, from, T0, r0, 0.0, T0, true);
        if (positron) {
            annihilateAtRest(t);
        }
        return false;
    };
    // Everything the step reads at its start, from one place in the step tables.
    const ElectronStepTables::At a0 = steps.at(T0);
    const double R = a0.range;
    if (T0 <= ElectronTables::LowestEnergy() || R <= cutRange) {
        return stopHere();
    }
    const bool single = physics_ == Physics::SingleScattering;
    // Where the residual range cannot take the track to a face of its element, neither the
    // tallies nor a boundary read the fine structure of its path: the hard elastic collisions
    // take the far split, a few times fewer steps. (The safety only shrinks along the track, so
    // a track that comes within reach of a face takes the near split again.)
    bool far = false;
    bool safetyFresh = false;
    if (!single && deepSteps_) {
        if (t.safety < R) {
            t.safety = elementSafety(t.element, t.pos);
            safetyFresh = true;
        }
        far = R <= t.safety;
    }
    if (t.mfpLeft < 0.0) {
        t.mfpLeft = -std::log(1.0 - uniform(rng_));
    }
    // The rate of the events tracked one by one: the discrete losses and the elastic
    // collisions (all of them with single scattering, the hard ones otherwise).
    using Events = ElectronStepTables::Events;
    const Events events = single ? Events::Single : far ? Events::Far : Events::Near;
    // Step: the continuous-loss step function, the multiple-scattering limit, the user's
    // largest step, the next discrete event and the residual range.
    const StepFunction& sf = steps.stepFunction();
    double s = R > sf.finalRange
                   ? sf.fraction * R + sf.finalRange * (1.0 - sf.fraction) * (2.0 - sf.finalRange / R)
                   : R;
    if (!single) {
        s = std::min(s, far ? farMscStepFraction * a0.softLambda1Far : mscStepFraction * a0.softLambda1);
    }
    s = std::min(s, maxStep);
    // The discrete events grow as the electron slows: candidates at a rate that bounds theirs
    // over the whole step, each kept with the share of the rate at the mean energy reached
    // there (thinning), so the rate at the start of a long step does not thin them out.
    // The elastic rates fall monotonically with energy and the others vary slowly: the largest
    // of the ends and the middle, with a margin for the curvature between them.
    // The energies at the ends of the longest step and of an event's, kept for the mean loss.
    const double sLimit = s;
    const double TatLimit = s >= R ? 0.0 : steps.EnergyAtRange(R - s);
    const double Tlow = std::max(TatLimit, ElectronTables::LowestEnergy());
    const double sigma = 1.02 * std::max({ElectronStepTables::EventRate(a0, events),
                                          steps.EventRate(0.5 * (T0 + Tlow), events),
                                          steps.EventRate(Tlow, events)});
    std::array<double, 64> candidates; // only the first nc are read
    std::size_t nc = 0;
    double sEvent = infinity;
    double TatEvent = 0.0;
    if (sigma > 0.0) {
        double d = t.mfpLeft / sigma;
        while (nc < candidates.size()) {
            candidates[nc++] = d;
            if (d >= s) {
                break;
            }
            const double Td = steps.EnergyAtRange(R - d);
            if (uniform(rng_) * sigma <= steps.EventRate(Td, events)) {
                sEvent = d;
                TatEvent = Td;
                break;
            }
            d -= std::log(1.0 - uniform(rng_)) / sigma;
        }
    }
    bool event = sEvent < s;
    s = std::min(s, sEvent);
    if (R - s <= cutRange) {
        s = R;
        event = false;
    }
    // Random hinge: straight to a uniformly chosen point of the step, the whole step's
    // deflection there, straight on for the rest. Each segment stops exactly on a region
    // boundary, which ends the step.
    std::array<V3, 3> points = {t.pos, t.pos, t.pos};
    std::array<int, 2> elements = {t.element, t.element};
    std::array<double, 2> lengths = {0.0, 0.0};
    bool truncated = false;
    bool leaves = false;
    const double hinge = single ? s : uniform(rng_) * s;
    // Neither segment leaves a ball of radius s about the start: within the distance to the
    // element's nearest face the step needs no walk. Nearer, each segment walks to the exact
    // boundary crossing.
    if (t.safety < s && !safetyFresh) {
        t.safety = elementSafety(t.element, t.pos);
    }
    const bool inside = s <= t.safety;
    auto segment = [&](const V3& p, int element, double limit, int& endElement) {
        if (inside) {
            endElement = element;
            return limit;
        }
        return walk(p, t.dir, element, limit, endElement, leaves);
    };
    {
        int e = t.element;
        const double d = segment(t.pos, t.element, hinge, e);
        lengths[0] = d;
        points[1] = along(t.pos, t.dir, d);
        points[2] = points[1];
        elements[0] = elements[1] = leaves ? -1 : e;
        truncated = leaves || d < hinge;
    }
    // Mean loss over the path actually walked: the step is integrated in range.
    auto meanLoss = [&](double path) {
        if (path >= R) {
            return T0;
        }
        const double T = path == sLimit   ? TatLimit
                         : path == sEvent ? TatEvent
                                          : steps.EnergyAtRange(R - path);
        return std::max(0.0, T0 - T);
    };
    double lossOverS = -1.0;
    if (!truncated && !single) {
        lossOverS = meanLoss(s);
        const double Tmid = T0 - 0.5 * lossOverS;
        const double Tsoft = std::max(Tmid, 0.5 * T0);
        const double w = SampleMscDeflection(
            s, far ? steps.SoftTransportMfpFar(Tsoft) : steps.SoftTransportMfp(Tsoft), rng_);
        RotateDirection(t.dir, 1.0 - w, twoPi * uniform(rng_));
        if (s > hinge) {
            int e = elements[0];
            const double d = segment(points[1], e, s - hinge, e);
            lengths[1] = d;
            points[2] = along(points[1], t.dir, d);
            elements[1] = leaves ? -1 : e;
            truncated = leaves || d < s - hinge;
        }
    }
    const double path = lengths[0] + lengths[1];
    // The track is at most path from where the safety was known.
    t.safety = inside ? t.safety - path : 0.0;
    // Energy loss with straggling of the soft collisions: Gaussian when the mean loss is
    // large against its spread, a gamma law of the same mean and variance when it is not.
    const double mean = path == s && lossOverS >= 0.0 ? lossOverS : meanLoss(path);
    double loss = mean;
    bool stops = path >= R - 1e-12 * R;
    if (!stops && mean > 0.0) {
        const double var = tab.StragglingVariance(T0 - 0.5 * mean) * path;
        const double sd = std::sqrt(var);
        if (sd < 0.5 * mean) {
            do {
                loss = mean + sd * StandardNormal(rng_);
            } while (loss < 0.0 || loss > 2.0 * mean);
        } else {
            loss = SampleGamma(mean * mean / var, rng_) * (var / mean);
        }
        loss = std::min(loss, T0);
    }
    double T1 = T0 - loss;
    if (!stops && (T1 <= ElectronTables::LowestEnergy() || steps.Range(T1) <= cutRange)) {
        stops = true;
    }
    if (stops) {
        loss = T0;
        T1 = 0.0;
    }
    // One step view per straight segment, the loss shared by length.
    const double share0 = path > 0.0 ? lengths[0] / path : 1.0;
    const bool ends = stops || leaves;
    t.pos = points[1];
    t.element = elements[0];
    t.T = T0 - loss * share0;
    t.length += lengths[0];
    const bool twoSegments = lengths[1] > 0.0;
    emitStep(t, from, T0, r0, lengths[0], loss * share0, ends && !twoSegments);
    if (twoSegments) {
        const double Tm = t.T;
        t.pos = points[2];
        t.element = elements[1];
        t.T = T1;
        t.length += lengths[1];
        emitStep(t, points[1], Tm, r0, lengths[1], loss - loss * share0, ends);
    }
    t.T = T1;
    if (leaves) {
        t.element = -1;
        return false;
    }
    if (stops) {
        t.stopped = true;
        if (positron) {
            annihilateAtRest(t);
        }
        return false;
    }
    if (!event || truncated) {
        // What is left to the first candidate past the point reached.
        t.mfpLeft = -1.0;
        for (std::size_t i = 0; i < nc; ++i) {
            if (candidates[i] > path) {
                t.mfpLeft = (candidates[i] - path) * sigma;
                break;
            }
        }
        return true;
    }
    t.mfpLeft = -1.0;
    // The discrete event, its channel by the cross-sections at the energy reached.
    const ElectronStepTables::At a1 = steps.at(T1);
    const double sd = a1.delta;
    const double sb = a1.brem;
    const double sa = a1.annihilation;
    const double se = single ? a1.elastic : far ? a1.hardElasticFar : a1.hardElastic;
    double pick = uniform(rng_) * (sd + sb + sa + se);
    if ((pick -= se) < 0.0) {
        const double w = single ? tab.SampleSingleElastic(T1, rng_)
                                : (far ? steps.far() : tab).SampleHardElastic(T1, rng_);
        if (w > 0.0) {
            RotateDirection(t.dir, 1.0 - w, twoPi * uniform(rng_));
        }
        return true;
    }
    if ((pick -= sd) < 0.0) {
        if (T1 <= (positron ? 1.0 : 2.0) * tab.cutEnergy()) {
            return true;
        }
        const double Td = tab.SampleDelta(T1, rng_);
        const double cosd = std::sqrt(std::clamp(
            Td * (T1 + 2.0 * kElectronMass) / (T1 * (Td + 2.0 * kElectronMass)), 0.0, 1.0));
        const double phi = twoPi * uniform(rng_);
        V3 dd = t.dir;
        RotateDirection(dd, cosd, phi);
        const double p0 = momentum(T1);
        const double pd = momentum(Td);
        V3 p1 = {p0 * t.dir[0] - pd * dd[0], p0 * t.dir[1] - pd * dd[1], p0 * t.dir[2] - pd * dd[2]};
        const double n = std::sqrt(p1[0] * p1[0] + p1[1] * p1[1] + p1[2] * p1[2]);
        pushSecondary(t, particleNamed("e-"), Td, dd);
        t.T = T1 - Td;
        if (n > 0.0) {
            t.dir = {p1[0] / n, p1[1] / n, p1[2] / n};
        }
        return true;
    }
    if ((pick -= sb) < 0.0) {
        if (T1 <= tab.cutEnergy()) {
            return true;
        }
        const double k = tab.SampleBremPhoton(T1, rng_);
        // Photon polar angle: Tsai's distribution in u = theta E / m, as modified by Urban.
        const double a = uniform(rng_) < 0.25 ? 0.625 : 1.875;
        const double u = -std::log(std::max(uniform(rng_) * uniform(rng_), 1e-300)) / a;
        const double theta = std::min(u * kElectronMass / (T1 + kElectronMass), std::numbers::pi);
        V3 dg = t.dir;
        RotateDirection(dg, std::cos(theta), twoPi * uniform(rng_));
        pushSecondary(t, particleNamed("gamma"), k, dg);
        t.T = T1 - k;
        return true;
    }
    // Annihilation in flight: two photons share the positron's energy and two electron masses.
    const AnnihilationPhotons ph = SampleAnnihilation(T1, rng_);
    const double phi = twoPi * uniform(rng_);
    V3 d1 = t.dir;
    RotateDirection(d1, ph.cos1, phi);
    // The second photon carries the rest of the momentum.
    const double p0 = momentum(T1);
    V3 p2 = {p0 * t.dir[0] - ph.k1 * d1[0], p0 * t.dir[1] - ph.k1 * d1[1],
             p0 * t.dir[2] - ph.k1 * d1[2]};
    const double n2 = std::sqrt(p2[0] * p2[0] + p2[1] * p2[1] + p2[2] * p2[2]);
    const V3 d2 = n2 > 0.0 ? V3{p2[0] / n2, p2[1] / n2, p2[2] / n2} : V3{-d1[0], -d1[1], -d1[2]};
    pushSecondary(t, particleNamed("gamma"), ph.k1, d1);
    pushSecondary(t, particleNamed("gamma"), ph.k2, d2);
    // The positron is gone, with its charge left where it annihilated; it deposits nothing
    // more, its energy is in the photons.
    t.T = 0.0;
    t.stopped = true;
    emitStep(t, t.pos, T1, r0, 0.0, 0.0, true);
    return false;
}

const PhotonTables& BuiltinEngine::photonTables(int r) {
    auto& slot = photonTables_[static_cast<std::size_t>(r)];
    if (!slot) {
        slot = std::make_unique<PhotonTables>(*region(r).material);
    }
    return *slot;
}

bool BuiltinEngine::photonStep(Track& t) {
    const int r0 = regionOf(t.element);
    const Region& reg = region(r0);
    const V3 from = t.pos;
    const double E0 = t.T;
    // Photons below the lowest tracked energy are absorbed where they are.
    if (reg.material != nullptr && E0 <= ElectronTables::LowestEnergy()) {
        t.T = 0.0;
        t.stopped = true;
        emitStep(t, from, E0, r0, 0.0, E0, true);
        return false;
    }
    double limit = infinity;
    const PhotonTables* tab = nullptr;
    PhotonCrossSections mu;
    if (reg.material != nullptr) {
        tab = &photonTables(r0);
        mu = tab->Attenuation(E0);
        // Distance to the next interaction; the exponential law forgets a boundary crossing.
        limit = mu.total() > 0.0 ? -std::log(1.0 - uniform(rng_)) / mu.total() : infinity;
    }
    int endElement = t.element;
    bool leaves = false;
    const double travelled = walk(t.pos, t.dir, t.element, limit, endElement, leaves);
    t.pos = along(t.pos, t.dir, travelled);
    t.length += travelled;
    t.element = leaves ? -1 : endElement;
    if (leaves || tab == nullptr || travelled < limit) {
        emitStep(t, from, E0, r0, travelled, 0.0, leaves);
        return !leaves;
    }
    const PhotonTables::Outcome o = tab->Interact(E0, rng_);
    const double phi = twoPi * uniform(rng_);
    // The photon is absorbed: its flight, then what stays in the atom at the point itself.
    auto emitEnd = [&](double deposit) {
        emitStep(t, from, E0, r0, travelled, 0.0, false);
        t.T = 0.0;
        t.stopped = true;
        emitStep(t, t.pos, E0, r0, 0.0, deposit, true);
        return false;
    };
    switch (o.kind) {
    case PhotonTables::Outcome::Photo: {
        if (o.electronEnergy > 0.0) {
            pushSecondary(t, particleNamed("e-"), o.electronEnergy, t.dir);
        }
        if (o.fluorescence > 0.0) {
            const double c = 2.0 * uniform(rng_) - 1.0;
            const double s = std::sqrt(std::max(0.0, 1.0 - c * c));
            pushSecondary(t, particleNamed("gamma"), o.fluorescence,
                          {s * std::cos(phi), s * std::sin(phi), c});
        }
        return emitEnd(o.localDeposit);
    }
    case PhotonTables::Outcome::Compton: {
        const V3 d0 = t.dir;
        RotateDirection(t.dir, o.cosTheta, phi);
        // The electron takes the momentum the photon gave up.
        const double k0 = E0;
        const double k1 = o.scatteredEnergy;
        const V3 pe = {k0 * d0[0] - k1 * t.dir[0], k0 * d0[1] - k1 * t.dir[1],
                       k0 * d0[2] - k1 * t.dir[2]};
        const double n = std::sqrt(pe[0] * pe[0] + pe[1] * pe[1] + pe[2] * pe[2]);
        if (o.electronEnergy > 0.0 && n > 0.0) {
            pushSecondary(t, particleNamed("e-"), o.electronEnergy, {pe[0] / n, pe[1] / n, pe[2] / n});
        }
        t.T = k1;
        emitStep(t, from, E0, r0, travelled, 0.0, false);
        return true;
    }
    case PhotonTables::Outcome::Rayleigh:
        RotateDirection(t.dir, o.cosTheta, phi);
        emitStep(t, from, E0, r0, travelled, 0.0, false);
        return true;
    case PhotonTables::Outcome::Pair: {
        static const ParticleDef positron = [] {
            ParticleDef p;
            FindParticle("e+", p);
            return p;
        }();
        V3 de = t.dir;
        RotateDirection(de, o.electronCos, phi);
        V3 dp = t.dir;
        RotateDirection(dp, o.positronCos, phi + std::numbers::pi);
        pushSecondary(t, particleNamed("e-"), o.electronEnergy, de);
        pushSecondary(t, positron, o.positronEnergy, dp);
        return emitEnd(0.0);
    }
    }
    return emitEnd(0.0);
}

} // namespace kirvo
