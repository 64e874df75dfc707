// The velocity stage of a particle sub-step: per-environment time steps from the fastest
// particles, the relativistic Taylor push in the stepper's fields, and the speed factors of
// the speed-limited scheme.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <ostream>

#include "fem/FEMStepperBase.h"
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "pic/MotionKernels.h"
#include "pic/PushKernels.h"
#include "pic/PicState.h"
#include "pic/PicSupport.h"
#include "pic/femPIC.h"
#include "run/RunState.h"

namespace kirvo {

using picdetail::femBarrier;
using namespace motion;

namespace {

std::size_t idx(std::uint64_t s) { return static_cast<std::size_t>(s); }

} // namespace

bool femPIC::IsActive(std::uint64_t s) const {
    if (!IsLive(s)) {
        return false;
    }
    const int k = (*store.kenv)[idx(s)];
    return k >= 0 && static_cast<std::size_t>(k) < activeEnvironments.size() &&
           activeEnvironments[static_cast<std::size_t>(k)];
}

bool femPIC::EnvironmentInElement(int j, int e) const {
    const std::vector<int>* row = bodyRow(e);
    if (row == nullptr || j < 0) {
        return false;
    }
    if (picLegacyFormat) {
        return std::find(row->begin(), row->end(), j + 1) != row->end();
    }
    return static_cast<std::size_t>(j) < row->size() && (*row)[static_cast<std::size_t>(j)] > 0;
}

femPIC::Vec3 femPIC::LabVelocity(std::uint64_t s) const {
    const Vec3 v{(*store.xvel)[idx(s)], (*store.yvel)[idx(s)], (*store.zvel)[idx(s)]};
    if (!driftOn) {
        return v;
    }
    const Vec3& V = driftVelocity;
    const double V2 = dot(V, V);
    if (V2 < 1e-12) {
        return v;
    }
    const double g = std::sqrt(1.0 - V2 / (lightSpeed * lightSpeed));
    const double vV = dot(v, V);
    const double den = 1.0 + vV / (lightSpeed * lightSpeed);
    Vec3 u{};
    for (std::size_t a = 0; a < 3; ++a) {
        u[a] = (g * v[a] + V[a] + (1.0 - g) * (vV / V2) * V[a]) / den;
    }
    return u;
}

void femPIC::SetSpeedFactor(std::uint64_t s) {
    const double speed = std::hypot((*store.xvel)[idx(s)], (*store.yvel)[idx(s)],
                                    (*store.zvel)[idx(s)]);
    // A bound of 0 (no environment to bound the others) leaves the motion unscaled.
    (*store.beta)[idx(s)] = speedLimit > 0.0 && speed >= speedLimit ? speedLimit / speed : 1.0;
}

void femPIC::reduceSpeeds(std::size_t k) {
    // Maximum and minimum over the processes; the mean from the global sum and count, so a
    // process without particles of k neither divides by 0 nor spoils the others' mean.
    double mx = environmentMaxSpeed[k];
    double mn = environmentMinSpeed[k];
    double sums[2] = {environmentSpeedSum[k], environmentCounts[k]};
    MPI_Allreduce(MPI_IN_PLACE, &mx, 1, MPI_DOUBLE, MPI_MAX, femComm);
    MPI_Allreduce(MPI_IN_PLACE, &mn, 1, MPI_DOUBLE, MPI_MIN, femComm);
    MPI_Allreduce(MPI_IN_PLACE, sums, 2, MPI_DOUBLE, MPI_SUM, femComm);
    environmentMaxSpeed[k] = std::max(mx, 1e-6);
    environmentMinSpeed[k] = mn;
    environmentMeanSpeed[k] = sums[1] > 0.0 ? sums[0] / sums[1] : 0.0;
}

void femPIC::printLimits() const {
    std::ostream& log = *logStream;
    const std::string stars(37, '*');
    log << "\n" << stars << "\n" << "PIC MAX DT ALLOWED: " << "\n" << std::scientific
        << std::setprecision(4);
    const int nP = std::max(0, PlasmaEnvironmentCount());
    for (int k = 0; k < nP; ++k) {
        const auto ku = static_cast<std::size_t>(k);
        log << "Environment: " << k + 1 << " " << picEnvironmentTimeSteps[ku] << "\n"
            << "Velocities: " << k + 1 << " " << environmentMaxSpeed[ku] << " "
            << environmentMinSpeed[ku] << "\n";
    }
    log << std::defaultfloat << std::setprecision(6) << stars << "\n";
    log.flush();
}

void femPIC::resetSpeedTables() {
    const std::size_t nEnv = environments.size();
    environmentCounts.assign(nEnv, 0.0);
    environmentSpeedSum.assign(nEnv, 0.0);
    environmentMaxSpeed.assign(nEnv, 0.0);
    environmentMinSpeed.assign(nEnv, 1e12);
}

void femPIC::TimeStepLimits(double dt, int recount) {
    const std::size_t nEnv = environments.size();
    const std::size_t nP = static_cast<std::size_t>(std::max(0, PlasmaEnvironmentCount()));
    speedLimit = 3e8;
    if (environmentCounts.size() != nEnv || environmentMaxSpeed.size() != nEnv ||
        environmentMinSpeed.size() != nEnv || environmentSpeedSum.size() != nEnv) {
        resetSpeedTables();
    }
    environmentMeanSpeed.resize(nEnv, 0.0);
    if (recount == 1) {
        resetSpeedTables();
        for (std::uint64_t s = store.nextOwned(rangeBegin); s < rangeEnd;
         s = store.nextOwned(s + 1)) {
            if (!rankParticles.count(s)) {
                continue;
            }
            const auto k = static_cast<std::size_t>((*store.kenv)[idx(s)]);
            if (k >= nEnv) {
                continue;
            }
            const double v = std::hypot((*store.xvel)[idx(s)], (*store.yvel)[idx(s)],
                                        (*store.zvel)[idx(s)]);
            environmentMaxSpeed[k] = std::max(environmentMaxSpeed[k], v);
            environmentMinSpeed[k] = std::min(environmentMinSpeed[k], v);
            environmentSpeedSum[k] += v;
            environmentCounts[k] += 1.0;
        }
    }
    femBarrier();
    picEnvironmentTimeSteps.assign(nEnv, 1e-6);
    femBarrier();
    const double L = boxMinSide;
    if (rezedi->picFixedStep) {
        for (std::size_t k = 0; k < nP; ++k) {
            reduceSpeeds(k);
            picEnvironmentTimeSteps[k] = rezedi->picFixedStepLength;
            femBarrier();
        }
        printLimits();
        if (slpic) {
            speedLimit = pushStepFraction * L / rezedi->picFixedStepLength;
        }
        return;
    }
    femBarrier();
    const double D = norm(driftVelocity);
    if (!slpic) {
        for (std::size_t k = 0; k < nP; ++k) {
            reduceSpeeds(k);
            picEnvironmentTimeSteps[k] =
                pushStepFraction * L / ComposeSpeeds(environmentMaxSpeed[k], D);
            femBarrier();
        }
    } else {
        for (std::size_t k = 0; k < nP; ++k) {
            reduceSpeeds(k);
            femBarrier();
        }
        if (nEnv == 1) {
            speedLimit = 0.5 * environmentMeanSpeed[0];
        } else {
            speedLimit = 0.0;
            for (std::size_t k = 0; k < nP; ++k) {
                if (static_cast<int>(k) != picElectronEnvironment) {
                    speedLimit = std::max(speedLimit, 2.0 * environmentMaxSpeed[k]);
                }
            }
        }
        if (speedLimit > 0.0) {
            for (std::size_t k = 0; k < nP; ++k) {
                picEnvironmentTimeSteps[k] =
                    pushStepFraction * L / ComposeSpeeds(speedLimit, D);
            }
        } else {
            // No bound: the step of the unlimited scheme.
            for (std::size_t k = 0; k < nP; ++k) {
                picEnvironmentTimeSteps[k] =
                    pushStepFraction * L / ComposeSpeeds(environmentMaxSpeed[k], D);
            }
        }
        femBarrier();
    }
    femBarrier();
    for (std::size_t k = 0; k < nP; ++k) {
        picEnvironmentTimeSteps[k] = std::min(picEnvironmentTimeSteps[k], dt);
    }
    femBarrier();
    printLimits();
}

std::size_t femPIC::NextMovers(std::uint64_t& s, const int* onoff, const int* kenv,
                               const std::vector<char>& active, const double* densFrac,
                               std::size_t* out, std::size_t capacity) const {
    const std::uint64_t block = store.ownBlock();
    std::size_t n = 0;
    while (s < rangeEnd && n < capacity) {
        const std::uint64_t runEnd = std::min<std::uint64_t>(rangeEnd, (s / block + 1) * block);
        for (; s < runEnd && n < capacity; ++s) {
            const std::size_t i = idx(s);
            if (!MovesInPass(s, i, onoff, kenv, active)) {
                continue;
            }
            if (densFrac != nullptr && densFrac[i] < 1e-20) {
                continue;
            }
            out[n++] = i;
        }
        if (s == runEnd) {
            s = store.nextOwned(runEnd);
        }
    }
    return n;
}

void femPIC::Push() {
    if (rangeEnd <= rangeBegin) {
        return;
    }
    const bool magnetic = fullWave || picBackgroundOn;
    const double c2 = lightSpeed * lightSpeed;
    const bool dvLimit = rezedi->picDvLimit < 1e6;
    const double f = rezedi->picDvLimit + 1.0;
    std::vector<double> x(3, 0.0);
    auto& st = store;
    // The store's arrays as plain pointers, read once: the loop then runs over contiguous
    // arrays without going through the shared vectors on every access.
    const int* onoff = &(*st.onoff)[0];
    const int* kenv = &(*st.kenv)[0];
    const int* elemnow = &(*st.elemnow)[0];
    const double* densFrac = &(*st.densFrac)[0];
    const double* mass = &(*st.mass)[0];
    const double* charge = &(*st.rezedi)[0];
    const double* betaFactor = &(*st.beta)[0];
    const double *xpos = &(*st.xpos)[0], *ypos = &(*st.ypos)[0], *zpos = &(*st.zpos)[0];
    double *xvel = &(*st.xvel)[0], *yvel = &(*st.yvel)[0], *zvel = &(*st.zvel)[0];
    double* force[9] = {&(*st.xforce1)[0], &(*st.yforce1)[0], &(*st.zforce1)[0],
                        &(*st.xforce2)[0], &(*st.yforce2)[0], &(*st.zforce2)[0],
                        &(*st.xforce3)[0], &(*st.yforce3)[0], &(*st.zforce3)[0]};
    const std::vector<char> active(activeEnvironments.begin(), activeEnvironments.end());
    const double* steps = picEnvironmentTimeSteps.data();
    const double* background = picBackgroundValues.data();
    const bool fields = stepper != nullptr;
    constexpr std::size_t N = motionChunk;
    static_assert(N == motion::motionChunkSize);
    std::size_t list[N];
    // Per particle of the chunk, one array per quantity: the field (E then B), the velocity
    // before and after, q, gamma m, m, dt, the force terms.
    double field[N][6];
    double vx[N], vy[N], vz[N], qs[N], gms[N], ms[N], dts[N], v2s[N], chs[N], ws[N];
    double F[9][N];
    double vn[3][N], sns[N];
    double bs[N], Es[3][N], Bs[3][N], us[3][N];
    std::uint64_t s = st.nextOwned(rangeBegin);
    while (s < rangeEnd) {
        const std::size_t n = NextMovers(s, onoff, kenv, active, densFrac, list, N);
        // Stage 1: the field at each particle (one weight pass gives all six components).
        for (std::size_t j = 0; j < n && fields; ++j) {
            for (double& a : field[j]) {
                a = 0.0;
            }
            const std::size_t i = list[j];
            const int e = elemnow[i];
            if (e >= 0) {
                x[0] = xpos[i];
                x[1] = ypos[i];
                x[2] = zpos[i];
                stepper->ElementFieldPass(e, x, magnetic, field[j]);
            }
        }
        // Stage 2: charge over weight, the Lorentz factor and the step.
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t i = list[j];
            chs[j] = charge[i];
            ws[j] = densFrac[i];
            ms[j] = mass[i];
            dts[j] = steps[static_cast<std::size_t>(kenv[i])];
            vx[j] = xvel[i];
            vy[j] = yvel[i];
            vz[j] = zvel[i];
        }
        motion::ChargeAndLorentzMass(n, chs, ws, ms, vx, vy, vz, c2, qs, v2s, gms);
        // Stage 3: the momentum derivatives, scaled by the speed factor.
        // Without a stepper the field is 0 (+0.0 added, as the sum with a zero field gives).
        for (std::size_t j = 0; j < n; ++j) {
            bs[j] = betaFactor[list[j]];
            for (std::size_t a = 0; a < 3; ++a) {
                Es[a][j] = (fields ? field[j][a] : 0.0) + background[a];
            }
        }
        if (magnetic) {
            for (std::size_t j = 0; j < n; ++j) {
                for (std::size_t a = 0; a < 3; ++a) {
                    Bs[a][j] = (fields ? field[j][3 + a] : 0.0) + background[a + 3];
                }
                if (driftOn) {
                    const Vec3 u = LabVelocity(static_cast<std::uint64_t>(list[j]));
                    for (std::size_t a = 0; a < 3; ++a) {
                        us[a][j] = u[a];
                    }
                } else {
                    us[0][j] = vx[j];
                    us[1][j] = vy[j];
                    us[2][j] = vz[j];
                }
            }
            motion::MagneticForceTerms(n, qs, gms, bs, Es, Bs, us, F);
        } else {
            for (std::size_t j = 0; j < n; ++j) {
                for (std::size_t a = 0; a < 3; ++a) {
                    F[a][j] = qs[j] * Es[a][j] * bs[j];
                    F[3 + a][j] = 0.0 * bs[j];
                    F[6 + a][j] = 0.0 * bs[j];
                }
            }
        }
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t i = list[j];
            for (std::size_t a = 0; a < 9; ++a) {
                force[a][i] = F[a][j];
            }
        }
        // Stage 4: the new momentum and velocity, then the cap and the limit.
        motion::TaylorVelocity(n, gms, ms, dts, vx, vy, vz, F, vn, sns);
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t i = list[j];
            Vec3 v{vn[0][j], vn[1][j], vn[2][j]};
            double sn = sns[j];
            if (sn >= speedCap) {
                const double r = speedCap / sn;
                for (double& a : v) {
                    a *= r;
                }
                sn = speedCap;
            }
            if (dvLimit) {
                const double so = std::sqrt(v2s[j]);
                double target = -1.0;
                if (sn > so && sn > f * so) {
                    target = f * so;
                } else if (sn < so && sn < so / f) {
                    target = so / f;
                }
                if (target >= 0.0 && sn > 0.0) {
                    const double r = target / sn;
                    for (double& a : v) {
                        a *= r;
                    }
                }
            }
            xvel[i] = v[0];
            yvel[i] = v[1];
            zvel[i] = v[2];
        }
    }
}

void femPIC::RenormalizeAndPush(double dt) {
    femBarrier();
    if (twoElectronVoltPass) {
        // No renormalisation: it would rewrite the plasma slots and the range of the pass.
        TwoEvPassLimits();
        femBarrier();
        Push();
        femBarrier();
        return;
    }
    if (firstPush || imposedDensityActive) {
        Renormalize();
    }
    femBarrier();
    TimeStepLimits(dt, 0);
    femBarrier();
    if (slpic) {
        for (std::uint64_t s = store.nextOwned(rangeBegin); s < rangeEnd;
         s = store.nextOwned(s + 1)) {
            if (rankParticles.count(s)) {
                SetSpeedFactor(s);
            }
        }
    }
    femBarrier();
    if (!firstPush) {
        Push();
        TimeStepLimits(dt, 1);
    }
    firstPush = false;
    femBarrier();
    if (slpic) {
        for (std::uint64_t s = store.nextOwned(rangeBegin); s < rangeEnd;
         s = store.nextOwned(s + 1)) {
            if (IsLive(s)) {
                SetSpeedFactor(s);
            }
        }
        printLimits();
    }
    femBarrier();
}

} // namespace kirvo
