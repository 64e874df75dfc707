// Full-wave stepper: the conduction stiffness and mass terms rebuilt when conductivities change
// (radiation-induced conductivity, discharge channels, post-arc conductivity), and the
// collision-based conductivity estimate from plasma densities, which is only logged.
#include "fem/ElementAccess.h"
#include "fem/FEMStepperFW.h"
#include "fem/StepperSupport.h"
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "run/RunState.h"

#include <cmath>
#include <ostream>
#include <vector>

namespace kirvo {

namespace {

constexpr double conductorConductivity = 1e8; // S/m

using detail::addTo;

} // namespace

// The node rule of the quasistatic stepper with the conductor value: a conductor node takes
// 1e8 S/m for its whole row; the discharge states win over it.
double FEMStepperFW::nodeConductivity(int e, int node, double base,
                                      const std::vector<double>* row, bool conductor) const {
    const double sigma =
        conductor ? conductorConductivity : base + detail::radiationConductivity(*model, e, row);
    return detail::dischargeConductivity(*this, node, sigma, channelConductivity,
                                         postArcConductivity);
}

void FEMStepperFW::rebuildConduction() {
    conductivityChanged = true;
    barrier();
    const std::vector<char> mine = assembledRows();
    const std::vector<char> fixed = constrainedFlags();
    const auto n = static_cast<int>(model->nodes.size());
    std::vector<char> conductor(static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
        conductor[static_cast<std::size_t>(i)] = model->ConductorNode(i, time) ? 1 : 0;
    }
    SparseMatrix& stiffness = stiffnessMatrices[2];
    for (int r = 0; r < n; ++r) {
        if (mine[static_cast<std::size_t>(r)] != 0) {
            stiffness.ClearRow(r);
        }
    }
    barrier();
    const auto& elements = model->elements;
    // Per element and owned row node: the conductivity of that node alone.
    auto forEachRow = [&](auto&& body) {
        for (std::size_t ei = 0; ei < elements.size(); ++ei) {
            const int e = static_cast<int>(ei);
            const auto& el = elements[ei];
            const int k = static_cast<int>(el.size()) - 1;
            const std::vector<double>* row = detail::materialRow(*model, e);
            const double base = elementConductivity(e);
            const detail::ElementAccess integral(*model, e);
            for (int i = 0; i < k; ++i) {
                const int r = el[static_cast<std::size_t>(i)];
                const auto ru = static_cast<std::size_t>(r);
                if (mine[ru] == 0) {
                    continue;
                }
                body(el, k, i, r, integral,
                     nodeConductivity(e, r, base, row, conductor[ru] != 0));
            }
        }
    };
    forEachRow([&](const std::vector<int>& el, int k, int i, int r,
                   const detail::ElementAccess& integral, double s) {
        if (fixed[static_cast<std::size_t>(r)] != 0) {
            stiffness.Set(r, r, 1.0);
            return;
        }
        if (s == 0.0) {
            return;
        }
        for (int j = 0; j < k; ++j) {
            addTo(stiffness, r, el[static_cast<std::size_t>(j)], s * integral.laplace(i, j));
        }
    });
    barrier();
    if (lumpedMatrices) {
        lumpedMasses[2].assign(static_cast<std::size_t>(n), 0.0);
    } else {
        for (int r = 0; r < n; ++r) {
            if (mine[static_cast<std::size_t>(r)] != 0) {
                massMatrices[2].ClearRow(r);
            }
        }
    }
    barrier();
    forEachRow([&](const std::vector<int>& el, int k, int i, int r,
                   const detail::ElementAccess& integral, double s) {
        for (int j = 0; j < k; ++j) {
            const double m = s * integral.mass(i, j);
            if (lumpedMatrices) {
                lumpedMasses[2][static_cast<std::size_t>(r)] += m;
            } else {
                addTo(massMatrices[2], r, el[static_cast<std::size_t>(j)], m);
            }
        }
    });
    barrier();
    if (lumpedMatrices && !assembleAllRows) {
        AssembleRhs(lumpedMasses[2], false);
    }
    barrier();
}

void FEMStepperFW::UpdateConductivity() {
    rebuildConduction();
}

void FEMStepperFW::RebuildDischarged() {
    rebuildConduction();
}

} // namespace kirvo
