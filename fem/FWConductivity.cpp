// Full-wave stepper: the conduction stiffness and mass terms rebuilt when conductivities change
// (radiation-induced conductivity, discharge channels, post-arc conductivity), and the
// collision-based conductivity estimate from plasma densities, which is only logged.
#include "fem/ElementAccess.h"
#include "fem/FEMStepperFW.h"
#include "fem/StepperSupport.h"
#include "model/ModelState.h"
#include "model/TimeTable.h"
#include "model/femRezedi.h"
#include "run/RunState.h"

#include <cmath>
#include <ostream>
#include <vector>

namespace kirvo {

namespace {

constexpr double conductorConductivity = 1e8; // S/m

using detail::addTo;

std::ostream& log() {
    return *logStream;
}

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

namespace {

// Electron-neutral momentum-transfer cross-section (energy in eV, m^2).
const TimeTable& crossSections() {
    static const TimeTable table = [] {
        TimeTable t;
        const double rows[20][2] = {{0.1, 5.84e-20},  {0.35, 8.09e-20}, {0.55, 8.96e-20},
                                    {0.7, 9.48e-20},  {0.9, 9.91e-20},  {1.0, 1.003e-19},
                                    {1.5, 1.053e-19}, {2.0, 1.793e-19}, {2.2, 1.95e-19},
                                    {2.35, 2.05e-19}, {2.5, 2.1e-19},   {2.7, 1.75e-19},
                                    {3.0, 1.5e-19},   {4.0, 1.16e-19},  {5.0, 1.075e-19},
                                    {6.0, 1.06e-19},  {8.0, 1.06e-19},  {10.0, 1.14e-19},
                                    {15.0, 1.18e-19}, {20.0, 1.115e-19}};
        for (const auto& r : rows) {
            t.add(r[0], r[1]);
        }
        return t;
    }();
    return table;
}

double component(const std::vector<std::vector<double>>* v, std::size_t c, int i) {
    if (v == nullptr || c >= v->size()) {
        return 0.0;
    }
    const auto& row = (*v)[c];
    const auto k = static_cast<std::size_t>(i);
    return k < row.size() ? row[k] : 0.0;
}

} // namespace

// The collision-based conductivity estimate from fluid and particle densities, logged per node;
// no matrix changes. A node without neutral gas gives an infinite or undefined value.
void FEMStepperFW::UpdateConductivity2() {
    constexpr double kelvinToEv = 8.617e-5;
    constexpr double charge = 1.6022e-19;
    constexpr double electronMass = 9.109e-31;
    femRezedi& m = *model;
    const std::size_t components = m.fluidParticleMass.size();
    const auto zOf = [&](std::size_t c) {
        return c < m.fluidParticleRezedi.size() ? m.fluidParticleRezedi[c] : 0.0;
    };
    const int n = static_cast<int>(m.nodes.size());
    for (int i = 0; i < n; ++i) {
        double gas = 0.0;
        for (std::size_t c = 0; c < components; ++c) {
            if (zOf(c) == 0.0) {
                gas += component(m.fluidDensities, c, i) / m.fluidParticleMass[c];
            }
        }
        double sigma = 0.0;
        for (std::size_t c = 0; c < components; ++c) {
            const double z = zOf(c);
            if (z == 0.0) {
                continue;
            }
            const double mass = m.fluidParticleMass[c];
            const double density = component(m.fluidDensities, c, i) / mass;
            const double energy = component(m.fluidTemperatures, c, i) * kelvinToEv;
            const double cross = femRezedi::TimeTableValue(energy, crossSections());
            const double speed = std::sqrt(6.0 * energy * charge * mass);
            const double q = std::abs(z * charge);
            sigma += q * q * density / (cross * gas * speed);
        }
        log() << "Node conductivity after fluid: " << sigma << '\n';
        for (std::size_t j = 1; j < m.picDensity.size(); ++j) {
            const int row = static_cast<int>(j);
            const double energy = m.NodePICTemperature(i, row);
            const double density = m.NodePICDensity(i, row, 1);
            const double cross = femRezedi::TimeTableValue(energy, crossSections());
            const double speed = std::sqrt(6.0 * energy * charge * electronMass);
            const double q = std::abs(m.NodePICRezedi(i)) / density;
            sigma += q * q * density / (cross * gas * speed);
        }
        log() << "Node conductivity after pic: " << sigma << '\n';
    }
}

void FEMStepperFW::UpdateConductivity() {
    rebuildConduction();
}

void FEMStepperFW::RebuildDischarged() {
    rebuildConduction();
}

} // namespace kirvo
