#include "pic/femPIC.h"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <ostream>

#include "fem/FEMStepperBase.h"
#include "mesh/HexQuadrature.h"
#include "mesh/WedgeQuadrature.h"
#include "model/femRezedi.h"
#include "pic/PicState.h"
#include "pic/PicSupport.h"
#include "run/RunState.h"

namespace kirvo {

using picdetail::femBarrier;

namespace {

constexpr double lightSpeed = 299792458.0;
constexpr double electronMass = 9.10938356e-31;

double uniform() { return static_cast<double>(picRandomEngine()) * 0x1p-64; }

// Two speeds along one axis, composed relativistically; u alone when w is negligible.
double composeSpeeds(double u, double w) {
    if (w * w < 1e-12) {
        return u;
    }
    return (u + w) / (1.0 + u * w / (lightSpeed * lightSpeed));
}

// A point of element e drawn as the relocation draws it: uniform in a tetrahedron, through
// the shape functions in a hexahedron or a wedge; the centroid when the location does not put
// the point back into e.
femPIC::Vec3 startPoint(const femPIC& pic, const femRezedi& m, int e) {
    const auto& el = m.elements[static_cast<std::size_t>(e)];
    const std::size_t n = el.size() - 1;
    const auto node = [&](std::size_t k) -> const std::vector<double>& {
        return m.nodes[static_cast<std::size_t>(el[k])];
    };
    femPIC::Vec3 p{};
    if (n == 4) {
        double s = uniform();
        double t = uniform();
        double u = uniform();
        if (s + t > 1.0) {
            s = 1.0 - s;
            t = 1.0 - t;
        }
        if (t + u > 1.0) {
            const double t0 = t;
            t = 1.0 - u;
            u = 1.0 - s - t0;
        } else if (s + t + u > 1.0) {
            const double s0 = s;
            s = 1.0 - t - u;
            u = s0 + t + u - 1.0;
        }
        const double w[4] = {1.0 - s - t - u, s, t, u};
        for (std::size_t k = 0; k < 4; ++k) {
            for (std::size_t a = 0; a < 3; ++a) {
                p[a] += w[k] * node(k)[a];
            }
        }
    } else if (n == 8) {
        const double a = 2.0 * uniform() - 1.0;
        const double b = 2.0 * uniform() - 1.0;
        const double c = 2.0 * uniform() - 1.0;
        for (std::size_t k = 0; k < 8; ++k) {
            const double w = HexShapeFunction(static_cast<int>(k) + 1, a, b, c);
            for (std::size_t x = 0; x < 3; ++x) {
                p[x] += w * node(k)[x];
            }
        }
    } else if (n == 6) {
        (void)uniform();
        const double eta = 0.2 + 0.6 * uniform();
        const double zeta = 2.0 * uniform() - 1.0;
        const double xi = (1.0 - eta) / 2.0;
        for (std::size_t k = 0; k < 6; ++k) {
            const double w = WedgeShapeFunction(static_cast<int>(k) + 1, xi, eta, zeta);
            for (std::size_t x = 0; x < 3; ++x) {
                p[x] += w * node(k)[x];
            }
        }
    } else {
        *logStream << "Spatial coordinate error: code 071223a" << "\n";
        return pic.elementCentroids[static_cast<std::size_t>(e)];
    }
    if (pic.LocateElement(p) != e) {
        return pic.elementCentroids[static_cast<std::size_t>(e)];
    }
    return p;
}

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
                const Vec3 p = startPoint(*this, *rezedi, 0);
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
    picEnvironmentTimeSteps[L] = D * twoEvStepFraction / composeSpeeds(fastest, u);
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
