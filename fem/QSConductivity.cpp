// Quasistatic stepper: the conduction matrix rebuilt when conductivities change (radiation-
// induced conductivity, discharge channels, post-arc conductivity, plasma densities).
#include "fem/DischargePath.h"
#include "fem/ElementAccess.h"
#include "fem/FEMStepperQS.h"
#include "fem/StepperSupport.h"
#include "model/CouplingViews.h"
#include "model/femRezedi.h"
#include "run/RunState.h"

#include <mpi.h>

#include <cmath>
#include <ctime>
#include <ostream>

namespace kirvo {

namespace {

std::ostream& log() {
    return *logStream;
}

using detail::addTo;

} // namespace

void FEMStepperQS::MarkDischargedNodes() {
    markDischargedNodes(*this);
}

// One rule for every re-assembly after set-up: the element's base conductivity with the same
// conductive scaling as the initial assembly, plus k D^p of its material at the element's dose
// rate; a channel node takes the channel conductivity, a node broken down before the post-arc
// one. The discharge rebuild runs after the channel is emptied, so it keeps the radiation term.
double FEMStepperQS::nodeConductivity(int e, int node, double base,
                                      const std::vector<double>* row) const {
    return detail::dischargeConductivity(*this, node,
                                         base + detail::radiationConductivity(*model, e, row),
                                         channelConductivity, postArcConductivity);
}

void FEMStepperQS::rebuildConduction(const std::vector<double>* fixedNodeConductivity) {
    const std::vector<char> fixed = constrainedFlags();
    const std::vector<char> mine = assembledRows();
    const auto n = static_cast<int>(model->nodes.size());
    for (int r = 0; r < n; ++r) {
        if (mine[static_cast<std::size_t>(r)] != 0) {
            conductivityMatrix.ClearRow(r);
        }
    }
    barrier();
    const auto& elements = model->elements;
    for (std::size_t ei = 0; ei < elements.size(); ++ei) {
        const int e = static_cast<int>(ei);
        const auto& el = elements[ei];
        const int k = static_cast<int>(el.size()) - 1;
        const std::vector<double>* row = detail::materialRow(*model, e);
        const double base = elementConductivity(e);
        const detail::ElementAccess integral(*model, e);
        for (int i = 0; i < k; ++i) {
            const int r = el[static_cast<std::size_t>(i)];
            if (mine[static_cast<std::size_t>(r)] == 0) {
                continue;
            }
            if (fixed[static_cast<std::size_t>(r)] != 0) {
                conductivityMatrix.Set(r, r, 1.0);
                continue;
            }
            const double s = fixedNodeConductivity != nullptr
                                 ? (*fixedNodeConductivity)[static_cast<std::size_t>(r)]
                                 : nodeConductivity(e, r, base, row);
            if (s == 0.0) {
                continue;
            }
            for (int j = 0; j < k; ++j) {
                addTo(conductivityMatrix, r, el[static_cast<std::size_t>(j)],
                      s * integral.laplace(i, j));
            }
        }
    }
    barrier();
}

void FEMStepperQS::UpdateConductivity() {
    conductivityChanged = true;
    barrier();
    rebuildConduction(nullptr);
}

void FEMStepperQS::RebuildDischarged() {
    conductivityChanged = true;
    barrier();
    rebuildConduction(nullptr);
}

// Plasma-density conductivity: a fixed node conductivity for every node.
void FEMStepperQS::UpdateConductivity2() {
    log() << worldRank << " In UpdateConductivity2" << '\n';
    const std::vector<double> nodeSigma(model->nodes.size(), 1e-12);
    const std::time_t now = std::time(nullptr);
    log() << worldRank << " Computed node conductivity " << std::ctime(&now) << '\n'
          << worldRank << " elements: " << model->elements.size() << '\n';
    rebuildConduction(&nodeSigma);
    log() << worldRank << " Sync 4" << '\n' << worldRank << " Updated conductivities" << '\n';
    barrier();
}

} // namespace kirvo
