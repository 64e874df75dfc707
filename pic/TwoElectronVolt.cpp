#include "pic/femPIC.h"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <ostream>

#include "fem/FEMStepperBase.h"
#include "model/femRezedi.h"
#include "pic/MotionKernels.h"
#include "pic/PicState.h"
#include "pic/PicSupport.h"
#include "run/RunState.h"

namespace kirvo {

using picdetail::femBarrier;

namespace {

using motion::lightSpeed;
constexpr double electronMass = 9.10938356e-31;

} // namespace

std::uint64_t femPIC::TwoEvReserve() const {
    return twoElectronVoltEnvironmentOn() ? static_cast<std::uint64_t>(twoEvParticleCount * 1.5)
                                          : 0;
}

double femPIC::TwoEvSpeed() const {
    const EnvironmentSpecies& e = environments.back();
    const double T = e.Temperature(currentTime());
    const double m = e.massMultiplier * electronMass;
    const double E = T * 11604.525 * 1.38e-23;
    if (m == 0.0) {
        return 1e-15;
    }
    const double mc2 = m * lightSpeed * lightSpeed;
    return lightSpeed * std::sqrt((2.0 * mc2 + E) * E) / (mc2 + E);
}

void femPIC::InitTwoElectronVolt() {
    if (!twoElectronVoltEnvironmentOn() || environments.empty()) {
        return;
    }
    const std::size_t L = environments.size() - 1;
    // 1. The reserve, guarded by the store's one capacity check.
    const std::uint64_t R = TwoEvReserve();
    store.reserve(slotCount, R, "The two-eV electron reserve");
    femBarrier();
    const std::size_t envs = environments.size();
    environmentMaxSpeed.resize(envs, 0.0);
    environmentMinSpeed.resize(envs, 1e12);
    picEnvironmentTimeSteps.resize(envs, 1e-6);
    // 2. Every process advances the count; the owner of a slot writes it.
    const double v = TwoEvSpeed();
    const bool meshHasElements = !rezedi->elements.empty();
    for (std::uint64_t j = 0; j < R; ++j) {
        const std::uint64_t s = slotCount;
        if (store.owns(s)) {
            const auto si = static_cast<std::size_t>(s);
            rankParticles.insert(s);
            (*store.kenv)[si] = static_cast<int>(L);
            if (meshHasElements) {
                (*store.elemnow)[si] = 0;
                const Vec3 p = RandomPointInElement(0);
                (*store.xpos)[si] = p[0];
                (*store.ypos)[si] = p[1];
                (*store.zpos)[si] = p[2];
            }
        }
        environmentMaxSpeed[L] = std::max(environmentMaxSpeed[L], v);
        environmentMinSpeed[L] = std::min(environmentMinSpeed[L], v);
        slotCount += 1;
    }
    // 3.
    const double D = std::min({gridBoxMax[0] - gridBoxMin[0], gridBoxMax[1] - gridBoxMin[1],
                               gridBoxMax[2] - gridBoxMin[2]});
    femBarrier();
    const double u = std::sqrt(driftVelocity[0] * driftVelocity[0] +
                               driftVelocity[1] * driftVelocity[1] +
                               driftVelocity[2] * driftVelocity[2]);
    // 4. The largest speed of any process, the same everywhere.
    double fastest = environmentMaxSpeed[L];
    MPI_Allreduce(&environmentMaxSpeed[L], &fastest, 1, MPI_DOUBLE, MPI_MAX, femComm);
    environmentMaxSpeed[L] = fastest;
    picEnvironmentTimeSteps[L] = D * twoEvStepFraction / motion::ComposeSpeeds(fastest, u);
    femBarrier();
    // 5.
    femBarrier();
    picSlotCountMirror = slotCount;
    std::ostream& log = *logStream;
    log << "\n" << starLine << "\n" << "PIC MAX DT ALLOWED: " << "\n" << "2eV electrons: " << " "
        << std::scientific << std::setprecision(4) << picEnvironmentTimeSteps[L]
        << std::defaultfloat << std::setprecision(6) << "\n"
        << starLine << "\n\n";
    log.flush();
    femBarrier();
}

} // namespace kirvo
