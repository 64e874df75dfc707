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
#include "numerics/RowSplit.h"
#include "numerics/VectorOps.h"
#include "run/RunState.h"
#include "run/RunStops.h"

#include <mpi.h>

#include <cmath>
#include <utility>
#include <ostream>

namespace kirvo {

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
    // prev3 <- prev2 <- prev1 <- phi without copying the older two.
    std::swap(potentialPrev3, potentialPrev2);
    std::swap(potentialPrev2, potentialPrev1);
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
    // Each process forms its own rows of the history combination and of the right-hand side;
    // the product reads the whole history. Term by term as the whole-vector sums did.
    detail::RowSplit split(share, potentialPrev1.size());
    std::vector<double>& combined = solveVectors.history;
    const std::vector<double>* history = &potentialPrev1;
    if (n >= 2) {
        // Every row is written here or by the exchange below.
        combined.resize(potentialPrev1.size());
        const double* p1 = potentialPrev1.data();
        const double* p2 = potentialPrev2.data();
        const double* p3 = potentialPrev3.data();
        if (n == 2) {
            for (std::size_t i = split.lo(); i < split.hi(); ++i) {
                combined[i] = p1[i] * (4.0 / 3.0) + p2[i] * (-1.0 / 3.0);
            }
        } else {
            for (std::size_t i = split.lo(); i < split.hi(); ++i) {
                combined[i] =
                    (p1[i] * (18.0 / 11.0) + p2[i] * (-9.0 / 11.0)) + p3[i] * (2.0 / 11.0);
            }
        }
        split.share(combined);
        history = &combined;
    }
    // The potential solve reads only this process's rows of the right-hand side.
    share.SparseMatVec(permittivityMatrix, *history, potentialRhs);
    for (std::size_t i = split.lo(); i < split.hi(); ++i) {
        potentialRhs[i] = potentialRhs[i] + sourceRhs[i] * cn;
    }
    barrier();
    solvePotential();
    if (femSurfaceCharging && surfaceChargingOn) {
        // The root holds the surface model; every process continues from its potential.
        if (assembleAllRows || worldRank == rootRank) {
            LimitSurfacePotentials();
        }
        if (worldRank == rootRank) {
            PotentialsToSurface();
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

void FEMStepperQS::solveForChange(std::vector<double>& phi, const std::vector<double>* divisor) {
    // The system A phi = b is solved for the change d = phi - start, A d = b - A start, from
    // d = 0: the residual test is then relative to the change over the step, which the plate
    // rows of b would otherwise outweigh as the interior settles. Each process forms its own
    // rows of the vectors: b (potentialRhs) is read on them only, as the solvers read theirs.
    // The right-hand side and the change are the stepper's kept vectors.
    ParallelShare& share = model->share;
    detail::RowSplit split(share, phi.size());
    const std::size_t lo = split.lo();
    const std::size_t hi = split.hi();
    // The potential of the solve, put together on every process, divided by the divisor.
    auto finish = [&](std::vector<double>& result) {
        if (divisor != nullptr) {
            for (std::size_t i = lo; i < hi; ++i) {
                result[i] /= (*divisor)[i];
            }
        }
        split.share(result);
    };
    // Only this process's rows of the product are read: no exchange.
    std::vector<double>& rhs = solveVectors.rhs;
    share.SparseMatVecChunk(stepMatrix, phi, rhs);
    bool zero = true;
    for (std::size_t i = lo; i < hi; ++i) {
        rhs[i] = potentialRhs[i] - rhs[i];
        zero = zero && rhs[i] == 0.0;
    }
    // A sum of squares is 0 exactly when every term is, whatever the order of the sum.
    if (split.all(zero)) {
        // The start solves the system exactly.
        *logStream << "Potential unchanged over the step" << std::endl;
        finish(phi);
        return;
    }
    const SolveTally before = solveTally;
    std::vector<double>& change = solveVectors.change;
    change.resize(phi.size());
    if (share.bicgOrder < 2) {
        // From zero, the solve writes this process's rows only.
        share.SolveBiCGstabChunk(stepMatrix, change, rhs);
    } else {
        change.assign(phi.size(), 0.0);
        change = linearSolve(stepMatrix, change, rhs);
    }
    // The potential in place of the change on this process's rows; the exchange below puts
    // every process's rows together.
    std::vector<double>& result = change;
    for (std::size_t i = lo; i < hi; ++i) {
        result[i] = phi[i] + result[i];
    }
    // Every process holds the solver's scalars and therefore takes the same branch.
    if (solveTally.unconverged > before.unconverged) {
        // Once the potential has settled, the change is round-off and no iterate resolves it
        // to the tolerance; the solve still counts as converged when the whole system meets
        // its tolerance relative to b.
        split.share(result);
        std::vector<double> b = potentialRhs;
        split.share(b);
        const std::vector<double> applied = share.SparseMatVec(stepMatrix, result);
        double residual = 0.0;
        double norm = 0.0;
        for (std::size_t i = 0; i < applied.size(); ++i) {
            const double r = b[i] - applied[i];
            residual += r * r;
            norm += b[i] * b[i];
        }
        const double error = norm > 0.0 ? std::sqrt(residual / norm) : 0.0;
        if (error < share.tolerance) {
            solveTally = before;
            *logStream << "Potential settled: the residual of the whole system is " << error
                       << " of its right-hand side" << std::endl;
        }
    }
    finish(result);
    // The potential takes the change's vector; the start's becomes the next change.
    std::swap(phi, result);
}

void FEMStepperQS::solvePotential() {
    const int n = static_cast<int>(fields[0].size());
    // Each process forms its own rows of the scales and of the scaled vectors.
    detail::RowSplit split(model->share, fields[0].size());
    const std::size_t lo = split.lo();
    const std::size_t hi = split.hi();
    std::vector<double> root;
    std::vector<double> signedRoot;
    bool scaled = false;
    // Every process sees every process's changes to the step matrix after the barrier before
    // the solve, so all of them take the same branch.
    const bool kept = model->share.precondition &&
                      split.all(keptScales.valid && keptScales.version == stepMatrix.Version() &&
                                keptScales.scaleVersion == stepMatrix.ScaleVersion() &&
                                keptScales.root.size() == static_cast<std::size_t>(n));
    if (kept) {
        scaled = keptScales.scaled;
        if (scaled) {
            root = std::move(keptScales.root);
            signedRoot = std::move(keptScales.signedRoot);
            for (std::size_t i = lo; i < hi; ++i) {
                potentialRhs[i] /= signedRoot[i];
                fields[0][i] *= root[i];
            }
            split.share(fields[0]);
        }
    } else if (model->share.precondition) {
        root.assign(static_cast<std::size_t>(n), 0.0);
        signedRoot.assign(static_cast<std::size_t>(n), 0.0);
        bool nonzero = true;
        for (std::size_t i = lo; i < hi; ++i) {
            const double d = stepMatrix.Get(static_cast<int>(i), static_cast<int>(i), 0);
            if (d == 0.0) {
                nonzero = false;
                break;
            }
            root[i] = std::sqrt(std::fabs(d));
            signedRoot[i] = d < 0.0 ? -root[i] : root[i];
        }
        // One zero diagonal anywhere leaves the system unscaled on every process.
        scaled = split.all(nonzero);
        if (scaled) {
            // The vectors' own rows need only their own scales.
            for (std::size_t i = lo; i < hi; ++i) {
                potentialRhs[i] /= signedRoot[i];
                fields[0][i] *= root[i];
            }
            split.share({&signedRoot, &fields[0]});
            // |signedRoot| is root to the bit.
            for (std::size_t i = 0; i < signedRoot.size(); ++i) {
                root[i] = std::fabs(signedRoot[i]);
            }
        }
    }
    // Every process has read the diagonal before any scale changes.
    barrier();
    // A matrix of this process's own holds every row's scales here.
    const std::size_t scaleLo = stepMatrix.local ? 0 : lo;
    const std::size_t scaleHi = stepMatrix.local ? fields[0].size() : hi;
    if (scaled) {
        // S^-1 A L^-1 (L x) = S^-1 b: the scaled diagonal is 1 whatever the sign of A's.
        // Each process its own chunk of the scales, one contiguous run (the owners' cyclic
        // rows would put every process on every cache line of the scales).
        stepMatrix.SetScaleRange(scaleLo, scaleHi, &signedRoot, &root);
        barrier();
    }
    barrier();
    *logStream << std::endl << "Starting Potential Solver" << std::endl;
    // Scaled, the potential is L^-1 (L x).
    solveForChange(fields[0], scaled ? &root : nullptr);
    barrier();
    if (scaled) {
        stepMatrix.SetScaleRange(scaleLo, scaleHi, nullptr, nullptr);
        barrier();
    }
    if (model->share.precondition) {
        // The versions after the scales went back to 1, read after the barrier that ends
        // every process's writes.
        keptScales.valid = true;
        keptScales.scaled = scaled;
        keptScales.version = stepMatrix.Version();
        keptScales.scaleVersion = stepMatrix.ScaleVersion();
        keptScales.root = std::move(root);
        keptScales.signedRoot = std::move(signedRoot);
        if (!scaled) {
            keptScales.root.assign(static_cast<std::size_t>(n), 0.0);
        }
    }
    split.requireFinite({&fields[0]}, {"potential"}, time);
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
                detail::addTo(stepMatrix, r, c, eps * integral.laplace(i, j));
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
                detail::addTo(target, r, c, integral.mass(i, j) * w);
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
