// Quasistatic stepper: the potential solve in its two modes, the step-matrix rebuilds and the
// diagonal scaling of the system.
#include "fem/ElementAccess.h"
#include "fem/FEMStepperQS.h"
#include "fem/StepperSupport.h"
#include "fem/FemState.h"
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "numerics/FiniteResult.h"
#include "numerics/ParallelShare.h"
#include "numerics/VectorOps.h"
#include "run/RunState.h"
#include "run/RunStops.h"

#include <mpi.h>

#include <cmath>
#include <ostream>

namespace kirvo {

using detail::setScales;

bool FEMStepperQS::spaceChargeMode() const {
    if (model->picConductivity || model->fluidConductivity) {
        return false;
    }
    return model->picNonlinear || model->picBarometric || model->rfNonlinear ||
           model->fluidSource || picOn || lorenzGauge;
}

void FEMStepperQS::SolveFields(double stepLength, int) {
    if (fieldsOff) {
        time += stepLength;
        return;
    }
    if (conductiveScaling) {
        barrier();
        for (int k = 0; k < conductiveSubSteps; ++k) {
            PotentialSolver(conductiveSubStep);
        }
        barrier();
        dt = stepLength;
        if (!fieldTimeFrozen) {
            // Each sub-step advanced the time by its own length; the step as a whole by x.
            time = time - conductiveSubSteps * conductiveSubStep + stepLength;
        }
        barrier();
        return;
    }
    PotentialSolver(stepLength);
}

void FEMStepperQS::PotentialSolver(double x) {
    if (!fieldTimeFrozen) {
        time += x;
    }
    dt = x;
    solveCount += 1;
    const int n = solveCount;
    potentialPrev3 = potentialPrev2;
    potentialPrev2 = potentialPrev1;
    potentialPrev1 = fields[0];
    barrier();
    ParallelShare& share = model->share;

    if (spaceChargeMode()) {
        if (model->picNonlinear || model->picBarometric || model->rfNonlinear) {
            RebuildPotentialMatrix();
            RebuildBarometricMatrix();
        } else if (n == 1) {
            RebuildPotentialMatrix();
        }
        if (model->picBarometric) {
            share.AddScaledSparse(stepMatrix, barometricMatrix, 1.0);
        }
        if (model->picNonlinear || model->rfNonlinear) {
            share.AddScaledSparse(stepMatrix, nonlinearMatrix, 1.0);
        }
        potentialRhs = sourceRhs;
        barrier();
        solvePotential();
        conductivityChanged = false;
        return;
    }

    const double c1 = x;
    const double c2 = 2.0 * x / 3.0;
    const double c3 = 6.0 * x / 11.0;
    const double cn = n == 1 ? c1 : (n == 2 ? c2 : c3);
    // The in-place updates turn x K_sigma into (2x/3) K_sigma and (6x/11) K_sigma only while
    // x stays the same; a changed step length (coupled runs) rebuilds the matrix instead.
    const bool rebuild = conductivityChanged || (n >= 2 && x != stepMatrixStepLength);
    if (rebuild) {
        RebuildStepMatrix();
        share.AddScaledSparse(stepMatrix, conductivityMatrix, cn);
    } else if (n == 1) {
        RebuildStepMatrix();
        share.AddScaledSparse(stepMatrix, conductivityMatrix, c1);
    } else if (n == 2) {
        share.AddScaledSparse(stepMatrix, conductivityMatrix, -x / 3.0);
    } else if (n == 3) {
        share.AddScaledSparse(stepMatrix, conductivityMatrix, -4.0 * x / 33.0);
    }
    stepMatrixStepLength = x;
    std::vector<double> history;
    if (n == 1) {
        history = potentialPrev1;
    } else if (n == 2) {
        history = VecAdd(VecScale(potentialPrev1, 4.0 / 3.0), VecScale(potentialPrev2, -1.0 / 3.0));
    } else {
        history = VecAdd(
            VecAdd(VecScale(potentialPrev1, 18.0 / 11.0), VecScale(potentialPrev2, -9.0 / 11.0)),
            VecScale(potentialPrev3, 2.0 / 11.0));
    }
    potentialRhs = VecAdd(share.SparseMatVec(permittivityMatrix, history), VecScale(sourceRhs, cn));
    barrier();
    solvePotential();
    if (femSurfaceCharging && surfaceChargingOn) {
        // The root holds the surface model; every process continues from its potential.
        if (assembleAllRows || worldRank == rootRank) {
            LimitSurfacePotentials();
        }
        if (!assembleAllRows && femComm != MPI_COMM_NULL) {
            MPI_Bcast(fields[0].data(), static_cast<int>(fields[0].size()), MPI_DOUBLE, 0,
                      femComm);
            MPI_Bcast(groundPotential.data(), 1, MPI_DOUBLE, 0, femComm);
        }
    }
    barrier();
    conductivityChanged = false;
    barrier();
}

std::vector<double> FEMStepperQS::linearSolve(const SparseMatrix& a, std::vector<double>& x,
                                              const std::vector<double>& b) {
    ParallelShare& share = model->share;
    if (share.bicgOrder < 2) {
        return share.SolveBiCGstab(a, x, b);
    }
    return share.SolveBiCGstabL(a, x, b, share.bicgOrder);
}

std::vector<double> FEMStepperQS::solveForChange(const std::vector<double>& start) {
    // The system A phi = b is solved for the change d = phi - start, A d = b - A start, from
    // d = 0: the residual test is then relative to the change over the step, which the plate
    // rows of b would otherwise outweigh as the interior settles.
    ParallelShare& share = model->share;
    std::vector<double> rhs = share.SparseMatVec(stepMatrix, start);
    double squares = 0.0;
    for (std::size_t i = 0; i < rhs.size(); ++i) {
        rhs[i] = potentialRhs[i] - rhs[i];
        squares += rhs[i] * rhs[i];
    }
    if (squares == 0.0) {
        // start solves the system exactly (every process holds the same vectors).
        *logStream << "Potential unchanged over the step" << std::endl;
        return start;
    }
    const SolveTally before = solveTally;
    std::vector<double> change(start.size(), 0.0);
    change = linearSolve(stepMatrix, change, rhs);
    std::vector<double> result(start.size());
    for (std::size_t i = 0; i < start.size(); ++i) {
        result[i] = start[i] + change[i];
    }
    if (solveTally.unconverged > before.unconverged) {
        // Once the potential has settled, the change is round-off and no iterate resolves it
        // to the tolerance; the solve still counts as converged when the whole system meets
        // its tolerance relative to b. Every process holds the same vectors.
        const std::vector<double> applied = share.SparseMatVec(stepMatrix, result);
        double residual = 0.0;
        double norm = 0.0;
        for (std::size_t i = 0; i < applied.size(); ++i) {
            const double r = potentialRhs[i] - applied[i];
            residual += r * r;
            norm += potentialRhs[i] * potentialRhs[i];
        }
        const double error = norm > 0.0 ? std::sqrt(residual / norm) : 0.0;
        if (error < share.tolerance) {
            solveTally = before;
            *logStream << "Potential settled: the residual of the whole system is " << error
                       << " of its right-hand side" << std::endl;
        }
    }
    return result;
}

void FEMStepperQS::solvePotential() {
    const int n = static_cast<int>(fields[0].size());
    const std::vector<char> mine = assembledRows();
    std::vector<double> root;
    std::vector<double> signedRoot;
    bool scaled = false;
    if (model->share.precondition) {
        root.assign(static_cast<std::size_t>(n), 0.0);
        signedRoot.assign(static_cast<std::size_t>(n), 0.0);
        scaled = true;
        for (int i = 0; i < n; ++i) {
            const double d = stepMatrix.Get(i, i, 0);
            if (d == 0.0) {
                scaled = false;
                break;
            }
            root[static_cast<std::size_t>(i)] = std::sqrt(std::fabs(d));
            signedRoot[static_cast<std::size_t>(i)] =
                d < 0.0 ? -root[static_cast<std::size_t>(i)] : root[static_cast<std::size_t>(i)];
        }
    }
    // Every process has read the diagonal before any scale changes.
    barrier();
    if (scaled) {
        // S^-1 A L^-1 (L x) = S^-1 b: the scaled diagonal is 1 whatever the sign of A's.
        for (int i = 0; i < n; ++i) {
            if (mine[static_cast<std::size_t>(i)] != 0) {
                setScales(stepMatrix, i, 1.0 / signedRoot[static_cast<std::size_t>(i)],
                          1.0 / root[static_cast<std::size_t>(i)]);
            }
        }
        barrier();
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
            potentialRhs[i] /= signedRoot[i];
            fields[0][i] *= root[i];
        }
    }
    barrier();
    *logStream << std::endl << "Starting Potential Solver" << std::endl;
    fields[0] = solveForChange(fields[0]);
    barrier();
    if (scaled) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
            fields[0][i] /= root[i];
        }
        for (int i = 0; i < n; ++i) {
            if (mine[static_cast<std::size_t>(i)] != 0) {
                setScales(stepMatrix, i, 1.0, 1.0);
            }
        }
        barrier();
    }
    requireFiniteResult(fields[0], "potential", time);
}

void FEMStepperQS::rebuildFromPermittivity(bool identityRows) {
    barrier();
    const std::vector<char> mine = assembledRows();
    const int n = stepMatrix.n;
    for (int r = 0; r < n; ++r) {
        if (mine[static_cast<std::size_t>(r)] != 0) {
            stepMatrix.ClearRow(r);
        }
    }
    barrier();
    const std::vector<char> fixed = constrainedFlags();
    const auto& elements = model->elements;
    for (std::size_t ei = 0; ei < elements.size(); ++ei) {
        const int e = static_cast<int>(ei);
        const auto& el = elements[ei];
        const int k = static_cast<int>(el.size()) - 1;
        const double eps = elementPermittivity(e);
        const detail::ElementAccess integral(*model, e);
        for (int i = 0; i < k; ++i) {
            const int r = el[static_cast<std::size_t>(i)];
            if (mine[static_cast<std::size_t>(r)] == 0) {
                continue;
            }
            if (fixed[static_cast<std::size_t>(r)] != 0) {
                if (identityRows) {
                    stepMatrix.Set(r, r, 1.0);
                }
                continue;
            }
            for (int j = 0; j < k; ++j) {
                const int c = el[static_cast<std::size_t>(j)];
                stepMatrix.Set(r, c, stepMatrix.Get(r, c, 0) + eps * integral.laplace(i, j));
            }
        }
    }
    barrier();
}

void FEMStepperQS::RebuildPotentialMatrix() {
    rebuildFromPermittivity(true);
}

void FEMStepperQS::RebuildStepMatrix() {
    rebuildFromPermittivity(false);
}

void FEMStepperQS::assembleCoefficientMass(SparseMatrix& target,
                                           const std::vector<double>& coefficient) {
    const std::vector<char> mine = assembledRows();
    for (int r = 0; r < target.n; ++r) {
        if (mine[static_cast<std::size_t>(r)] != 0) {
            target.ClearRow(r);
        }
    }
    barrier();
    const std::vector<char> fixed = constrainedFlags();
    const auto& elements = model->elements;
    for (std::size_t ei = 0; ei < elements.size(); ++ei) {
        const auto& el = elements[ei];
        const int k = static_cast<int>(el.size()) - 1;
        const detail::ElementAccess integral(*model, static_cast<int>(ei));
        for (int i = 0; i < k; ++i) {
            const int r = el[static_cast<std::size_t>(i)];
            if (mine[static_cast<std::size_t>(r)] == 0 || fixed[static_cast<std::size_t>(r)] != 0) {
                continue;
            }
            for (int j = 0; j < k; ++j) {
                const int c = el[static_cast<std::size_t>(j)];
                const double w = static_cast<std::size_t>(c) < coefficient.size()
                                     ? coefficient[static_cast<std::size_t>(c)]
                                     : 0.0;
                target.Set(r, c, target.Get(r, c, 0) + integral.mass(i, j) * w);
            }
        }
    }
    barrier();
}

void FEMStepperQS::RebuildBarometricMatrix() {
    barrier();
    if (model->picBarometric) {
        assembleCoefficientMass(barometricMatrix, model->barometricCoefficient);
    }
    if (model->picNonlinear || model->rfNonlinear) {
        assembleCoefficientMass(nonlinearMatrix, model->nonlinearCoefficient);
    }
    barrier();
}

// The multi-host global iteration is never run: one model per run.
double FEMStepperQS::GlobalIterate(int) {
    return 1.0;
}

double FEMStepperQS::GlobalError() {
    return 1.0;
}

} // namespace kirvo
