// Quasistatic stepper under FEM surface charging: the arrays and matrices grown to the mesh
// with its coating layers, the surface elements' currents as a volume source, and the ground
// potential and rise limit after each relaxation-mode solve.
#include "fem/FEMStepperQS.h"
#include "fem/FemState.h"
#include "model/ModelState.h"
#include "model/SurfaceChargingLink.h"
#include "model/femRezedi.h"
#include "numerics/NumericsState.h"
#include "run/RunState.h"

#include <mpi.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace kirvo {

void FEMStepperQS::RebuildAfterLayers() {
    const std::size_t n = model->nodes.size();
    // 1. Entries below the old node count keep their values; the layer nodes start at 0.
    barrier();
    for (auto& component : fields) {
        component.resize(n, 0.0);
    }
    potentialPrev1.resize(n, 0.0);
    potentialPrev2.resize(n, 0.0);
    potentialPrev3.resize(n, 0.0);
    if (!powerNodeValues.empty()) {
        powerNodeValues.resize(n, 0.0);
    }
    barrier();
    if (fieldsOff) {
        return;
    }
    buildMatricesProgress = true;
    // 2. The owned rows of the mesh as it was are emptied (the row owners of the new mesh
    // are those of the old one below the old count).
    const std::vector<char> mine = assembledRows();
    auto clearOwned = [&](SparseMatrix& a) {
        for (int r = 0; r < a.n; ++r) {
            if (static_cast<std::size_t>(r) < mine.size() && mine[static_cast<std::size_t>(r)] != 0) {
                a.ClearRow(r);
                a.SetScales(r, 1.0, 1.0);
            }
        }
    };
    const bool nonlinear = model->picNonlinear || model->rfNonlinear;
    clearOwned(conductivityMatrix);
    clearOwned(permittivityMatrix);
    clearOwned(stepMatrix);
    if (!lumpedMatrices) {
        clearOwned(massMatrix);
    }
    if (nonlinear) {
        clearOwned(nonlinearMatrix);
    }
    if (model->picBarometric) {
        clearOwned(barometricMatrix);
    }
    barrier();
    // 3.
    const int rows = static_cast<int>(n);
    auto grow = [&](SparseMatrix& a) {
        a.Grow(rows);
        barrier();
    };
    grow(permittivityMatrix);
    grow(conductivityMatrix);
    if (!lumpedMatrices) {
        grow(massMatrix);
    }
    grow(stepMatrix);
    if (nonlinear) {
        grow(nonlinearMatrix);
    }
    if (model->picBarometric) {
        grow(barometricMatrix);
    }
    // 4, 5. The layer wedges take their coating's permittivity and conductivity. The step and
    // space-charge matrices are filled by the first solve, which rebuilds them.
    assembleMatrices();
    stepMatrixStepLength = 0.0;
    buildMatricesProgress = false;
    // 6.
    barrier();
}

void FEMStepperQS::SurfaceToField() {
    const SurfaceChargingLink* surface = model->surfaceLink;
    if (firstSourceUpdate || !femSurfaceCharging || surface == nullptr ||
        !surface->HasElementFields()) {
        return;
    }
    const std::vector<double>& current = surface->ElementCurrents();
    if (current.empty()) {
        return;
    }
    // 1. The ground current spread over the ground volume.
    const auto& elements = model->elements;
    if (model->groundVolume > 0.0) {
        const double density = current.back() / model->groundVolume;
        for (std::size_t e = 0; e < elements.size(); ++e) {
            if (!elements[e].empty() && elements[e].back() == groundBoundary) {
                surfaceElementSource[e] = density;
            }
        }
    }
    // 2. Each surface element's current spread over its wedges; a wedge listed for several
    // surface elements keeps the last one's.
    for (std::size_t a = 0; a + 1 < current.size(); ++a) {
        const int key = surface->ElementFace(static_cast<int>(a));
        const auto it = model->layerElements.find(key);
        if (it == model->layerElements.end() || it->second.empty()) {
            continue;
        }
        const double c = static_cast<double>(it->second.size());
        for (int h : it->second) {
            const double volume = model->GetVolume(h);
            if (h >= 0 && static_cast<std::size_t>(h) < surfaceElementSource.size() &&
                volume > 0.0) {
                surfaceElementSource[static_cast<std::size_t>(h)] = current[a] / (volume * c);
            }
        }
    }
}

void FEMStepperQS::LimitSurfacePotentials() {
    std::vector<double>& phi = fields[0];
    // a. The mean over the node entries of the ground volume's elements.
    double sum = 0.0;
    double count = 0.0;
    for (const auto& el : model->elements) {
        if (el.empty() || el.back() != groundBoundary) {
            continue;
        }
        for (std::size_t i = 0; i + 1 < el.size(); ++i) {
            sum += phi[static_cast<std::size_t>(el[i])];
            count += 1.0;
        }
    }
    groundPotential[0] = count > 0.0 ? sum / count : 0.0;

    // b. A surface element may not rise in one solve by more than 5 V (1 V above 5 V), nor
    // leave a strongly negative potential for a positive one.
    SurfaceChargingLink* surface = model->surfaceLink;
    const int elementCount = surface == nullptr ? 0 : surface->SurfaceElementCount();
    for (int k = 0; k < elementCount; ++k) {
        std::vector<int> listed = surface->ElementVolumeNodes(k);
        if (listed.empty()) {
            continue;
        }
        double previous = 0.0;
        double present = 0.0;
        for (int& node : listed) {
            if (const auto it = model->layerNodeMap.find(node); it != model->layerNodeMap.end()) {
                node = it->second;
            }
            if (node < 0 || static_cast<std::size_t>(node) >= phi.size()) {
                node = -1;
                continue;
            }
            previous += potentialPrev1[static_cast<std::size_t>(node)];
            present += phi[static_cast<std::size_t>(node)];
        }
        // The element's nodes are three: its corners.
        const double p = previous / 3.0;
        const double v = present / 3.0;
        bool limit = false;
        double value = 0.0;
        if (p < -10.0 && v > 0.0) {
            limit = true;
            value = 0.0;
        } else if (p >= -10.0 && p <= 5.0 && v - p > 5.0) {
            limit = true;
            value = p + 5.0;
        } else if (p > 5.0 && v - p > 1.0) {
            limit = true;
            value = p + 1.0;
        }
        if (!limit) {
            continue;
        }
        for (int node : listed) {
            if (node >= 0) {
                phi[static_cast<std::size_t>(node)] = value;
            }
        }
    }
}

} // namespace kirvo
