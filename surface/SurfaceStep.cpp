// One surface step of a solver object: currents on every process, the advance on the root,
// the root's index and time everywhere, and the illumination period switch.
#include "model/ModelState.h"
#include "numerics/CommHelpers.h"
#include "run/FatalRunError.h"
#include "run/RunState.h"
#include "surface/SurfacePotentials.h"
#include "surface/SurfaceState.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <ostream>
#include <sstream>

namespace kirvo {

void SurfacePotentials::Step(int& index) {
    MPI_Comm comm = share.hostComm;
    if (index < 0 || static_cast<std::size_t>(index) >= stepSizes.size()) {
        // Every process holds the same table and index.
        std::ostringstream msg;
        msg << "Surface step " << index << " is outside the step table of " << stepSizes.size()
            << " steps";
        stopRunWith(msg.str(), true);
    }
    double tau = stepSizes[static_cast<std::size_t>(index)];
    stepLength = tau;

    detail::barrierOn(comm);
    if (sharedSurfaceMatrix && chassisCount >= 2) {
        ComputeCurrentsCoupled();
    } else {
        ComputeCurrents();
    }
    detail::barrierOn(comm);
    // A current that is not finite would be hidden by the limits of the advance: it stops
    // the run at the step that produced it, on every process together.
    std::size_t badCurrent = currents.size();
    if (worldRank == rootRank) {
        for (std::size_t i = 0; i < currents.size() && badCurrent == currents.size(); ++i) {
            badCurrent = std::isfinite(currents[i]) ? badCurrent : i;
        }
    }
    if (!detail::rootSucceeded(comm, badCurrent == currents.size())) {
        std::ostringstream msg;
        msg << "Surface Charging Error\nThe surface current of "
            << (badCurrent + 1 == currents.size() ? std::string("the ground")
                                                  : "element " + std::to_string(badCurrent + 1))
            << " is not a finite number at time " << illumination.time << " s";
        stopRunWith(worldRank == rootRank ? msg.str()
                                          : std::string("A surface current is not finite"),
                    true);
    }

    bool finite = true;
    if (worldRank == rootRank) {
        if (femSurfaceCharging) {
            // The field solver supplies the new potentials, its ground and its clock: the
            // step's time and the illumination period below are the FEM time's.
            potentialsBack3 = potentialsBack2;
            potentialsBack2 = potentialsBack1;
            potentialsBack1 = potentials;
            StorePotentials();
        } else {
            pendingSubSteps = 1;
            if (!analyticFormalism) {
                ChassisIterations(tau);
            } else if (sharedMatrixMode()) {
                AdvanceShared(tau, index);
            } else {
                AdvanceDense(tau, index);
            }
            StorePotentials();
        }
        finite = std::isfinite(illumination.time);
        for (double v : potentials) {
            finite = finite && std::isfinite(v);
        }
    }
    // One broadcast carries the sub-step count and the step length, and for a whole step also
    // whether it stayed finite, the index and the new time.
    const bool several = detail::commSize(comm) > 1;
    std::array<double, 5> head{
        static_cast<double>(worldRank == rootRank ? pendingSubSteps : 1), tau,
        finite ? 1.0 : 0.0, static_cast<double>(index), illumination.time};
    if (several) {
        MPI_Bcast(head.data(), static_cast<int>(head.size()), MPI_DOUBLE, 0, comm);
    }
    const int subSteps = static_cast<int>(head[0]);
    tau = head[1];
    bool allFinite = head[2] != 0.0;
    lastSubSteps = subSteps;
    // A step that would break the potential limits is taken in sub-steps, every process
    // evaluating the currents of each.
    if (subSteps > 1) {
        const double h = tau / subSteps;
        const double start = illumination.time;
        for (int k = 0; k < subSteps; ++k) {
            if (k > 0) {
                detail::barrierOn(comm);
                if (sharedSurfaceMatrix && chassisCount >= 2) {
                    ComputeCurrentsCoupled();
                } else {
                    ComputeCurrents();
                }
                detail::barrierOn(comm);
            }
            if (worldRank == rootRank) {
                AdvanceSubStep(h, !sharedMatrixMode());
                StorePotentials();
                // The next sub-step's currents see this one's fields.
                if (!femFieldCoupling && (normalFieldDense.rows() > 0 || normalFieldMatrix.n > 0)) {
                    NormalEFields();
                }
            }
            detail::barrierOn(comm);
        }
        if (worldRank == rootRank) {
            *logStream << "Step of " << tau << " s at t = " << start << " s taken in " << subSteps
                       << " sub-steps: a whole step would have broken the potential limits"
                       << std::endl;
            finite = std::isfinite(illumination.time);
            for (double v : potentials) {
                finite = finite && std::isfinite(v);
            }
        }
        allFinite = detail::rootSucceeded(comm, finite);
        std::array<double, 2> tail{static_cast<double>(index), illumination.time};
        if (several) {
            MPI_Bcast(tail.data(), static_cast<int>(tail.size()), MPI_DOUBLE, 0, comm);
        }
        head[3] = tail[0];
        head[4] = tail[1];
    }
    // The limits restore every entry that is not finite; what still is not stops the run on
    // every process together.
    if (!allFinite) {
        stopRunWith("Surface Charging Error\nA surface potential or the surface time is not a "
                    "finite number",
                    true);
    }
    index = static_cast<int>(head[3]);
    illumination.time = head[4];

    UpdateIllumination();
    detail::barrierOn(comm);
}

void SurfacePotentials::UpdateIllumination() {
    IlluminationSchedule& s = illumination;
    const auto next = static_cast<std::size_t>(s.period) + 1;
    if (next >= s.periodIntensity.size() || next >= s.periodStart.size() ||
        !(s.time >= s.periodStart[next])) {
        return;
    }
    s.period += 1;
    *logStream << '\n'
               << starLine << '\n'
               << "Updating Illumination: " << s.period + 1 << '\n'
               << "SurfacePotentials::DetermineIllum()" << '\n'
               << starLine << std::endl;
    DetermineIllum();
    detail::barrierOn(share.hostComm);
    const std::size_t n = static_cast<std::size_t>(dielectricElementCount);
    for (std::size_t i = 0; i < elementRecords.size(); ++i) {
        if (i < n) {
            if (i < dielectricRecords.size()) {
                dielectricRecords[i].illumination = elementRecords[i].illumination;
            }
        } else if (i - n < conductorRecords.size()) {
            conductorRecords[i - n].illumination = elementRecords[i].illumination;
        }
    }
    detail::barrierOn(share.hostComm);
}

} // namespace kirvo
