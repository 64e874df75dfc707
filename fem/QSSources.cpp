// Quasistatic stepper: the stored "Power" values, the space-charge coefficients and the element
// assembly of the source right-hand side.
#include "fem/ElementAccess.h"
#include "fem/ElementSourceTable.h"
#include "fem/FEMStepperQS.h"
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "numerics/CommHelpers.h"
#include "numerics/RowSplit.h"
#include "run/RunState.h"

#include <mpi.h>

#include <cmath>

namespace kirvo {

void FEMStepperQS::UpdateSources() {
    if (fieldsOff) {
        return;
    }
    UpdateLocalSources();
    firstSourceUpdate = false;
}

void FEMStepperQS::AttachRezedi(femRezedi&) {}

void FEMStepperQS::BeginStep() {}

namespace {

// Every constrained row of rhs its Dirichlet value, as AssembleRhs sets it on the root.
template <class Stepper> void applyDirichletRows(Stepper& s, std::vector<double>& rhs) {
    const int n = static_cast<int>(rhs.size());
    for (int node : s.model->boundaryNodes) {
        if (node >= 0 && node < n && s.ConstrainedNode(node)) {
            rhs[static_cast<std::size_t>(node)] = s.NodeBoundaryValue(node);
        }
    }
}

} // namespace

void FEMStepperQS::shareSourceRows() {
    const std::size_t n = sourceRhs.size();
    ParallelShare& share = model->share;
    // The same on every process: the share, the communicator and the partition are common.
    const bool copyOwned = share.sharedActive && share.sharedValues != nullptr &&
                           detail::commSize(femComm) > 1 &&
                           static_cast<std::size_t>(share.rowCount) == n;
    if (!copyOwned) {
        AssembleRhs(sourceRhs, true);
        return;
    }
    // Each row is its owner's: its value is copied to every process instead of summed with the
    // others' zeros, which would turn a -0.0 into +0.0 and set the row apart from one
    // process's.
    detail::RowSplit split(share, n);
    split.shareOwnedRows({&sourceRhs}, share.ownedRows);
    applyDirichletRows(*this, sourceRhs);
}

void FEMStepperQS::UpdateLocalSources() {
    const std::size_t n = model->nodes.size();
    // 1. A "Power" boundary keeps the value it has at the first update.
    if (firstSourceUpdate && model->hasPowerBoundary) {
        if (powerNodeValues.size() < n) {
            powerNodeValues.resize(n, 0.0);
        }
        for (const auto& entry : model->powerNodes) {
            const int node = entry.first;
            if (node >= 0 && static_cast<std::size_t>(node) < n && model->PowerBoundaryNode(node)) {
                powerNodeValues[static_cast<std::size_t>(node)] = model->BoundaryValue(node, time);
            }
        }
    }
    // 2. The volume source taken from FEM surface charging: the surface model lives on the
    // root, which shares what it gives.
    surfaceElementSource.assign(model->elements.size(), 0.0);
    barrier();
    if (assembleAllRows || worldRank == rootRank) {
        SurfaceToField();
    }
    // Without FEM surface charging the root gives nothing, and every process holds its zeros.
    if (femSurfaceCharging && !assembleAllRows && femComm != MPI_COMM_NULL &&
        !surfaceElementSource.empty()) {
        MPI_Bcast(surfaceElementSource.data(), static_cast<int>(surfaceElementSource.size()),
                  MPI_DOUBLE, 0, femComm);
    }
    barrier();
    // 3.
    sourceRhs.assign(n, 0.0);
    barrier();
    // 4, 5. The "PIC_Barometric" and "PIC_Nonlinear" coefficients and histories change only
    // with surface charging on; without it they keep their set-up values.
    UpdateSpaceChargeCoefficients();
    barrier();
    // 6. "RF_Nonlinear" screening, with or without surface charging.
    if (model->rfNonlinear) {
        if (model->nonlinearCoefficient.size() < n) {
            model->nonlinearCoefficient.resize(n, 0.0);
        }
        for (std::size_t i = 0; i < n; ++i) {
            model->sheathPotential = NodeValue(static_cast<int>(i), 0);
            model->nonlinearCoefficient[i] =
                -model->DebyeScreeningTerm(static_cast<int>(i), -1) * model->rfNonlinearFactor;
        }
    }
    barrier();
    // 7.
    const double d =
        conductiveScaling ? model->timeStep / (conductiveSubSteps * conductiveSubStep) : 1.0;
    // 8. Mass-weighted sources of the rows this process assembles; a constrained row holds its
    // Dirichlet value.
    const std::vector<char> fixed = constrainedFlags();
    const std::vector<char> mine = assembledRows();
    const bool sheath = model->picBarometric || model->picNonlinear || model->rfNonlinear;
    const bool fieldSheath = model->picNonlinear || model->rfNonlinear;
    auto sourceAt = [&](int c, int e) {
        if (sheath && !fields.empty()) {
            model->sheathPotential = NodeValue(c, 0);
            if (fieldSheath) {
                const double ex = NodeValue(c, 1);
                const double ey = NodeValue(c, 2);
                const double ez = NodeValue(c, 3);
                model->sheathFieldMagnitude = std::sqrt(ex * ex + ey * ey + ez * ez);
            }
        }
        return model->VolumeSource(c, e, time);
    };
    const auto& elements = model->elements;
    // Under the Lorenz gauge the evaluator records every (row, node) pair it is asked for, so
    // it is asked once per pair by the row's process; otherwise its value depends on the
    // element and node alone, and each value is computed once, by one process
    // (detail::ElementSourceTable).
    const bool perPair = lorenzGauge;
    detail::ElementSourceTable table(*model, perPair ? nullptr : &mine);
    if (!perPair) {
        table.Fill(sourceAt);
        if (sheath && !fields.empty() && table.LastNode() >= 0) {
            // The evaluator's inputs left as a single process leaves them.
            sourceAt(table.LastNode(), table.LastElement());
        }
    }
    for (std::size_t ei = 0; ei < elements.size(); ++ei) {
        const int e = static_cast<int>(ei);
        const auto& el = elements[ei];
        const int k = static_cast<int>(el.size()) - 1;
        bool anyRow = false;
        for (int i = 0; i < k; ++i) {
            anyRow = anyRow || mine[static_cast<std::size_t>(el[static_cast<std::size_t>(i)])] != 0;
        }
        if (!anyRow) {
            continue;
        }
        const double* source = perPair ? nullptr : table.Values(ei);
        const detail::ElementAccess integral(*model, e);
        for (int i = 0; i < k; ++i) {
            const int r = el[static_cast<std::size_t>(i)];
            const auto ru = static_cast<std::size_t>(r);
            if (mine[ru] == 0) {
                continue;
            }
            if (fixed[ru] != 0) {
                sourceRhs[ru] = NodeBoundaryValue(r);
                continue;
            }
            for (int j = 0; j < k; ++j) {
                const int c = el[static_cast<std::size_t>(j)];
                if (femSurfaceCharging) {
                    sourceRhs[ru] += integral.mass(i, j) * d * surfaceElementSource[ei];
                }
                const double s = perPair ? sourceAt(c, e) : source[j];
                sourceRhs[ru] += integral.mass(i, j) * d * s;
            }
        }
    }
    table.Release();
    // 9. One rule for every process count: the partial rows put together, every constrained
    // row the Dirichlet value of NodeBoundaryValue ("Power" nodes their stored value).
    barrier();
    shareSourceRows();
    // 10.
    barrier();
    model->AccumulateVolumeRezedi(time);
    barrier();
}

} // namespace kirvo
