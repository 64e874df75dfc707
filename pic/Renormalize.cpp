// The renormalisation: the population is drawn anew, element by element, from the moments of
// the last sub-step, so that every element keeps the particle number, kinetic energy and
// momentum of each environment.
#include <algorithm>
#include <cmath>
#include <ostream>
#include <sstream>

#include "model/femRezedi.h"
#include "pic/MotionKernels.h"
#include "pic/PicRandom.h"
#include "pic/PicState.h"
#include "pic/PicSupport.h"
#include "pic/femPIC.h"
#include "run/RunState.h"

namespace kirvo {

using picdetail::femBarrier;
using namespace motion;

void femPIC::Renormalize() {
    const std::size_t nEnv = environments.size();
    const int nP = std::max(0, PlasmaEnvironmentCount());
    resetSpeedTables();
    femBarrier();
    const double t = currentTime();
    const std::size_t elements = rezedi->elements.size();
    // Every process counts the same slots, so the capacity stop is collective.
    std::uint64_t wanted = 0;
    for (std::size_t e = 0; e < elements; ++e) {
        for (int j = 0; j < nP; ++j) {
            if (static_cast<std::size_t>(j) < sourceParticlesPerElement.size() &&
                EnvironmentInElement(j, static_cast<int>(e))) {
                wanted += static_cast<std::uint64_t>(
                    std::max(0, sourceParticlesPerElement[static_cast<std::size_t>(j)]) / 2 * 2);
            }
        }
    }
    store.reserve(0, wanted, "The renormalised particle population");
    auto& st = store;
    slotCount = 0;
    for (std::size_t e = 0; e < elements; ++e) {
        const int ei = static_cast<int>(e);
        const double vol = rezedi->GetVolume(ei);
        for (int j = 0; j < nP; ++j) {
            const auto ju = static_cast<std::size_t>(j);
            const int u = ju < sourceParticlesPerElement.size() && EnvironmentInElement(j, ei)
                              ? sourceParticlesPerElement[ju]
                              : 0;
            if (u < 2) {
                continue;
            }
            const EnvironmentSpecies& env = environments[ju];
            const double m = RestMass(env.species, env.massMultiplier);
            const double q = RealCharge(env.species, env.rezediMultiplier);
            const double n = rezedi->picDensity[ju + 1][e];
            double w = vol * n / u;
            double K = 0.0;
            Vec3 p{};
            if (n > 0.0) {
                K = rezedi->picEnergyContent[ju + 1][e] / (vol * n);
                p = {rezedi->picMomentumX[ju + 1][e] / n, rezedi->picMomentumY[ju + 1][e] / n,
                     rezedi->picMomentumZ[ju + 1][e] / n};
            } else {
                K = ThermalEnergy(env.Temperature(t));
                w = 0.0;
            }
            const Vec3 Ppair{2.0 * p[0], 2.0 * p[1], 2.0 * p[2]};
            const bool randomDirection = renormalizeRequested || norm(Ppair) == 0.0;
            const double s = K == 0.0 ? 1e-6 : std::min(KineticSpeed(K, m), speedCap);
            const double gamma = 1.0 / std::sqrt(1.0 - s * s / (lightSpeed * lightSpeed));
            for (int pair = 0; pair < u / 2; ++pair) {
                const std::uint64_t tSlot = slotCount;
                slotCount += 2;
                for (std::uint64_t slot = tSlot; slot < tSlot + 2; ++slot) {
                    // Every written slot is live and belongs to its owner.
                    if (st.owns(slot)) {
                        rankParticles.insert(slot);
                    }
                }
                // The owner of the pair's first slot writes the pair (runs of slots have an
                // even length, so mostly it owns both).
                if (!st.owns(tSlot)) {
                    continue;
                }
                Vec3 p1{}, p2{};
                if (randomDirection) {
                    Vec3 d{};
                    for (double& a : d) {
                        a = picdetail::signedUniform();
                    }
                    const double dl = norm(d);
                    const double pm = dl > 0.0 ? gamma * m * s / dl : 0.0;
                    const Vec3 pr{pm * d[0], pm * d[1], pm * d[2]};
                    PairMomenta(Ppair, pr, p1, p2);
                } else {
                    p1 = p2 = p;
                }
                for (int k = 0; k < 2; ++k) {
                    const std::size_t i = static_cast<std::size_t>(tSlot) + static_cast<std::size_t>(k);
                    const Vec3& pi = k == 0 ? p1 : p2;
                    (*st.kenv)[i] = j;
                    environmentCounts[ju] += 1.0;
                    const Vec3 x = RandomPointInElement(ei);
                    (*st.xpos)[i] = x[0];
                    (*st.ypos)[i] = x[1];
                    (*st.zpos)[i] = x[2];
                    (*st.elemnow)[i] = ei;
                    (*st.mass)[i] = m;
                    (*st.rezedi)[i] = q * w;
                    (*st.densFrac)[i] = w;
                    (*st.onoff)[i] = 1;
                    const double mc = m * lightSpeed;
                    const double scale = lightSpeed / std::sqrt(mc * mc + dot(pi, pi));
                    (*st.xvel)[i] = pi[0] * scale;
                    (*st.yvel)[i] = pi[1] * scale;
                    (*st.zvel)[i] = pi[2] * scale;
                    // Sums and counts per slot, so their quotient is a mean speed.
                    environmentMaxSpeed[ju] = std::max(environmentMaxSpeed[ju], s);
                    environmentMinSpeed[ju] = std::min(environmentMinSpeed[ju], s);
                    environmentSpeedSum[ju] += s;
                }
            }
        }
    }
    (void)nEnv;
    picSlotCountMirror = slotCount;
    rangeBegin = 0;
    rangeEnd = slotCount;
    if (elementChanged.size() < slotCount) {
        elementChanged.resize(static_cast<std::size_t>(slotCount), -1);
    }
    femBarrier();
}

} // namespace kirvo
