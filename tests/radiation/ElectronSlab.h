#pragma once
// Slabs for the electron tests: a laterally infinite slab along z, a tally of what leaves it
// and of where charge and energy stay, and a run of a normal pencil beam onto it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "radiation/RadiationState.h"
#include "radiation/engine/BuiltinEngine.h"
#include "radiation/engine/GdmlModel.h"
#include "run/RunState.h"
#include "tests/harness/TestSupport.h"
#include "tests/radiation/RadiationFixtures.h"

namespace kirvo::test {

// A slab of `layers` cells along z from z = 0 to depth (mm), 1 x 1 cells of 200 mm across so
// that the slab is laterally infinite for the electrons; the beam starts at z = -0.5 mm.
inline std::vector<int> wideSlab(double depthMm, int layers) {
    SlabSpec s;
    s.lx = s.ly = 0.2;
    s.lz = depthMm * 1e-3;
    s.nx = s.ny = 1;
    s.nz = layers;
    return loadTransportMesh(hexSlab(s));
}

// Counts what leaves the slab and where charge and energy end up, per event and by depth.
class SlabTally : public TransportObserver {
public:
    explicit SlabTally(double depth, int bins) : depth_(depth), charge(bins), energy(bins) {}
    void UserSteppingAction(const StepView& s) override {
        deposited += s.totalEnergyDeposit;
        if (s.totalEnergyDeposit > 0.0) {
            // Split the deposit along the straight step.
            const int n = 8;
            for (int k = 0; k < n; ++k) {
                const double f = (k + 0.5) / n;
                const double z = s.pre.position[2] + f * (s.post.position[2] - s.pre.position[2]);
                add(energy, z, s.totalEnergyDeposit / n);
            }
        }
    }
    void PreUserTrackingAction(const TrackEndView& t) override {
        if (t.parentId > 0) {
            add(charge, t.vertex[2], -t.charge);
        }
    }
    void PostUserTrackingAction(const TrackEndView& t) override {
        if (t.stopped) {
            add(charge, t.position[2], t.charge);
            return;
        }
        escapedEnergy += t.kineticEnergy;
        escapedCharge += t.charge;
        if (t.particleName == "gamma") {
            return;
        }
        if (t.position[2] < 0.0) {
            ++(t.trackId == 1 ? backPrimary : backSecondary);
        } else if (t.position[2] > depth_) {
            ++(t.trackId == 1 ? throughPrimary : throughSecondary);
        }
    }
    void UserSteppingActionGamma() {}
    double depth_;
    std::vector<double> charge, energy;
    double deposited = 0.0, escapedEnergy = 0.0, escapedCharge = 0.0;
    long backPrimary = 0, backSecondary = 0, throughPrimary = 0, throughSecondary = 0;

private:
    void add(std::vector<double>& v, double z, double w) const {
        // Points a rounding error outside the slab count in its first or last bin.
        const int last = static_cast<int>(v.size()) - 1;
        const int k = static_cast<int>(std::floor(z / depth_ * static_cast<double>(v.size())));
        v[static_cast<std::size_t>(std::clamp(k, 0, last))] += w;
    }
};

inline void apply(BuiltinEngine& e, const std::vector<std::string>& lines) {
    for (const auto& l : lines) {
        const CommandResult r = e.Apply(l);
        ASSERT_TRUE(r.ok) << l << ": " << r.message;
    }
}

struct SlabRun {
    std::string material;
    double depthMm;
    int bins;
    std::string particle;
    double energyMeV;
    long events;
    std::string physics = "";
    double cutMm = 1e-3;
    bool deepSteps = true; // the far split where no face is within the residual range
};

// extra: another observer of the same run, when given.
inline SlabTally runSlab(const SlabRun& r, std::uint64_t seed = 7, TransportObserver* extra = nullptr) {
    const double saved = defaultProductionCut;
    defaultProductionCut = r.cutMm;
    const auto volumes = wideSlab(r.depthMm, 1);
    BuiltinEngine engine(*logStream);
    engine.SetGeometry(ParseGdml(gdmlText({{"Absorber", r.material, 1}}), "slab.gdml"), volumes);
    SlabTally tally(r.depthMm, r.bins);
    engine.AddObserver(&tally);
    if (extra != nullptr) {
        engine.AddObserver(extra);
    }
    engine.SetDeepSteps(r.deepSteps);
    engine.SetSeed(seed);
    if (!r.physics.empty()) {
        apply(engine, {"/testem/phys/addPhysics " + r.physics});
    }
    apply(engine, {"/gps/particle " + r.particle, "/gps/pos/type Point", "/gps/pos/centre 100 100 -0.5 mm",
                   "/gps/direction 0 0 1", "/gps/ene/type Mono",
                   "/gps/ene/mono " + std::to_string(r.energyMeV) + " MeV"});
    engine.BeamOn(r.events);
    defaultProductionCut = saved;
    return tally;
}

// Binomial standard error of a fraction p from n trials.
inline double sigma(double p, long n) { return std::sqrt(std::max(p * (1.0 - p), 1e-6) / static_cast<double>(n)); }

} // namespace kirvo::test
