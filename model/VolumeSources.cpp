// Volume and current sources at a node of an element, and the plasma terms that couple the
// field to the particle, fluid and surface-charging models.
#include "model/CouplingViews.h"
#include "model/SurfaceChargingLink.h"
#include "model/ModelState.h"
#include "model/SourceSupport.h"
#include "model/femRezedi.h"
#include "run/RunState.h"

#include <algorithm>
#include <cmath>

namespace kirvo {
namespace {

using sources::at;
using sources::kindFlags;
using sources::MaterialPair;
using sources::relaxed;

constexpr double fourPi = 12.5663706;

std::size_t elementNodeCount(const femRezedi& m, int e) {
    const auto& list = m.elements[static_cast<std::size_t>(e)];
    return list.empty() ? 0 : list.size() - 1;
}

std::size_t nodeElementCount(const femRezedi& m, int n) {
    const auto it = m.nodeElements.find(n);
    return it == m.nodeElements.end() ? 0 : it->second.size();
}

void recordIncrement(std::vector<std::vector<double>>& inc, std::size_t entry, int n, double d,
                     std::size_t nodeTotal) {
    if (inc.size() < 2 * entry + 2) {
        inc.resize(2 * entry + 2);
    }
    const std::size_t length = std::max(nodeTotal, static_cast<std::size_t>(n) + 1);
    for (std::size_t row : {2 * entry, 2 * entry + 1}) {
        if (inc[row].size() < length) {
            inc[row].resize(length, 0.0);
        }
    }
    inc[2 * entry][static_cast<std::size_t>(n)] += d;
    inc[2 * entry + 1][static_cast<std::size_t>(n)] += 1.0;
}

// Node-based sources: a charge S spread over the N nodes of the source, each node's share
// divided among the M elements around it and their K nodes each.
double nodeBasedTerms(const femRezedi& m, int n, int e, double t, MaterialPair material,
                      std::vector<std::vector<double>>* increments) {
    if (m.sourceNodes.empty()) {
        return 0.0;
    }
    const MaterialPair nodeMaterial =
        m.nodeBasedC ? MaterialPair{femRezedi::nodeBasedCValue0, femRezedi::nodeBasedCValue1}
                     : material;
    double result = 0.0;
    const std::size_t entries = std::min(m.sourceKinds.size(), m.sourceNodes.size());
    for (std::size_t i = 0; i < entries; ++i) {
        const auto& set = m.sourceNodes[i];
        if (set.find(n) == set.end()) {
            continue;
        }
        const double k = static_cast<double>(elementNodeCount(m, e));
        const double c = k > 0.0 ? static_cast<double>(nodeElementCount(m, n)) *
                                       static_cast<double>(set.size()) / k
                                 : 0.0;
        double s = 0.0;
        const SourceKindFlags& kinds = kindFlags(m, i);
        if (kinds.nodeBased) {
            s = kinds.nodeBasedValue;
        } else if (kinds.nodeBFile) {
            s = sources::tableValue(m, static_cast<int>(i), t);
        } else {
            continue;
        }
        // A node-based source adds nothing in a non-conducting element.
        if (nodeMaterial.sigma <= 1e-20) {
            continue;
        }
        const double spread = m.GetVolume(e) * c;
        if (!(spread > 0.0)) {
            continue;
        }
        const double q = s / spread;
        if (lorenzGauge) {
            const double d = relaxed(q, m.timeStep, nodeMaterial);
            if (increments != nullptr) {
                recordIncrement(*increments, i, n, d, m.nodes.size());
            }
            result += d + at(m.nodeBasedRezedi, i, n);
        } else {
            result += q;
        }
    }
    return result;
}

double fluidChargeDensity(const femRezedi& m, int n) {
    double sum = 0.0;
    for (std::size_t c = 0; c < m.fluidRezediDensity.size(); ++c) {
        sum += at(m.fluidRezediDensity[c], n);
    }
    return sum;
}

double weightedLevels(const std::array<std::vector<double>, 3>& levels,
                      const std::array<double, 3>& w, int n) {
    return w[0] * at(levels[0], n) + w[1] * at(levels[1], n) + w[2] * at(levels[2], n);
}

// The kinds of one source entry in an element, in their fixed order.
double entryTerms(const femRezedi& m, const SourceKindFlags& kinds, int i, int n, int e,
                  double t, double screening, MaterialPair material) {
    const double dt = m.timeStep;
    const bool lorenz = lorenzGauge;
    double result = 0.0;
    if (kinds.coupled) {
        const double r = m.radiationResults ? m.radiationResults->DepositedRezedi(e) : 0.0;
        result += lorenz ? relaxed(r, dt, material) : r;
    }
    if (kinds.regFile) {
        const double v = sources::tableValue(m, i, t);
        result += lorenz ? relaxed(v, dt, material) : v;
    }
    if (kinds.analytic) {
        const double a = kinds.analyticValue;
        if (lorenz) {
            result += relaxed(a, dt, material);
        } else {
            result += std::abs(a) < 1e-20 ? 1e-20 : a;
        }
    }
    if (kinds.picSource) {
        if (m.picAverageSource) {
            if (m.picAverageCount != 0) {
                result += at(m.picAverageRezedi, n) / m.picAverageCount;
            }
        } else {
            result += screening * at(m.picRezedi, e);
        }
    }
    if (kinds.particlePic) {
        const double q = at(m.elementSourceRezedi, e);
        result += lorenz ? relaxed(q, dt, material) : q;
    }
    if (kinds.fluidSource) {
        result += screening * fluidChargeDensity(m, n);
    }
    const double p = m.sheathPotential;
    if (kinds.picNonlinear && surfaceChargingOn && dt > 0.0) {
        result += weightedLevels(m.nonlinearHistory, m.nonlinearWeights, n) -
                  p * at(m.nonlinearCoefficient, n);
    }
    if (kinds.rfNonlinear && dt > 0.0 && (m.picSource || m.fluidSource)) {
        result += -p * at(m.nonlinearCoefficient, n);
    }
    if (kinds.picBarometric && surfaceChargingOn && dt > 0.0) {
        result += weightedLevels(m.barometricHistory, m.barometricWeights, n) -
                  p * at(m.barometricCoefficient, n);
    }
    return result;
}

double elementModeSource(const femRezedi& m, int n, int e, double t,
                         std::vector<std::vector<double>>* increments) {
    if (e < 0 || static_cast<std::size_t>(e) >= m.elements.size()) {
        return 0.0;
    }
    const double screening = m.ScreeningFactor(n, e);
    const MaterialPair material = sources::materialOf(m, e);
    double result = nodeBasedTerms(m, n, e, t, material, increments);
    // The stored charge of the element counts once per evaluation, whatever the number of
    // entries of its volume definition.
    if (lorenzGauge) {
        result += at(m.elementVolumeRezedi, e);
    }
    const std::vector<int>* def = sources::definitionOf(m, e);
    if (def == nullptr) {
        return result;
    }
    for (std::size_t k = 0; k < def->size(); ++k) {
        if ((*def)[k] < 1) {
            result += 1e-20;
        }
        const int i = sources::entryAt(m, *def, k);
        if (i < 0) {
            continue;
        }
        result += entryTerms(m, kindFlags(m, static_cast<std::size_t>(i)), i, n, e, t, screening,
                             material);
    }
    return result;
}

// Mean radiation-deposited charge rate of the node's elements whose volume names source s.
double nodeDeposited(const femRezedi& m, int n, int s) {
    if (m.radiationResults == nullptr) {
        return 0.0;
    }
    const auto it = m.nodeElements.find(n);
    if (it == m.nodeElements.end()) {
        return 0.0;
    }
    double sum = 0.0;
    int count = 0;
    for (const auto& [e, position] : it->second) {
        (void)position;
        const std::vector<int>* def = sources::definitionOf(m, e);
        if (def == nullptr) {
            continue;
        }
        for (std::size_t k = 0; k < def->size(); ++k) {
            if (k != 1 && (*def)[k] == s) {
                sum += m.radiationResults->DepositedRezedi(e);
                ++count;
                break;
            }
        }
    }
    return count > 0 ? sum / count : 0.0;
}

double nodeModeSource(const femRezedi& m, int n, double t) {
    if (n < 0 || static_cast<std::size_t>(n) >= m.nodeSourceNumbers.size()) {
        return 0.0;
    }
    double sum = 0.0;
    int count = 0;
    for (int s : m.nodeSourceNumbers[static_cast<std::size_t>(n)]) {
        const int i = s - 1;
        if (i < 0 || static_cast<std::size_t>(i) >= m.sourceKinds.size()) {
            continue;
        }
        const SourceKindFlags& kinds = kindFlags(m, static_cast<std::size_t>(i));
        if (kinds.analytic) {
            sum += kinds.analyticValue;
            ++count;
        } else if (kinds.regFile) {
            sum += sources::tableValue(m, i, t);
            ++count;
        }
        if (kinds.coupled) {
            sum += nodeDeposited(m, n, s);
            ++count;
        }
    }
    return count > 0 ? sum / count : 0.0;
}


} // namespace

double femRezedi::VolumeSource(int node, int element, double time) {
    if (element == -1) {
        return nodeModeSource(*this, node, time);
    }
    return elementModeSource(*this, node, element, time, &nodeBasedIncrement);
}

double femRezedi::VolumeSourceValue(int node, int element, double time) const {
    if (element == -1) {
        return nodeModeSource(*this, node, time);
    }
    return elementModeSource(*this, node, element, time, nullptr);
}

double femRezedi::CurrentSource(int node, int element, int axis, double time) const {
    if (axis < 1 || axis > 3) {
        return 0.0;
    }
    double wave = 0.0;
    if (emWaveBoundary >= 0 && axis == emWaveComponent) {
        const auto it = vectorNodeIndexX.find(node);
        if (it != vectorNodeIndexX.end() && it->second == emWaveBoundary - 1) {
            wave = emWaveAmplitude * std::sin(6.283185307179586 * emWaveFrequency * time);
        }
    }
    // Axis 1 reads "CurrentX" and "CurrFileX", 2 the Y kinds, 3 the Z kinds.
    const auto a = static_cast<std::size_t>(axis - 1);
    if (element == -1) {
        if (node < 0 || static_cast<std::size_t>(node) >= nodeSourceNumbers.size()) {
            return wave;
        }
        double sum = wave;
        int count = 0;
        for (int s : nodeSourceNumbers[static_cast<std::size_t>(node)]) {
            const int i = s - 1;
            if (i < 0 || static_cast<std::size_t>(i) >= sourceKinds.size()) {
                continue;
            }
            const SourceKindFlags& kinds = kindFlags(*this, static_cast<std::size_t>(i));
            if (kinds.current[a]) {
                sum += kinds.currentValue[a];
                ++count;
            } else if (kinds.currentFile[a]) {
                sum += sources::tableValue(*this, i, time);
                ++count;
            }
        }
        return count != 0 ? sum / count : sum;
    }
    double result = wave;
    const std::vector<int>* def = sources::definitionOf(*this, element);
    if (def == nullptr) {
        return result;
    }
    const std::vector<std::vector<double>>& momentum = axis == 1   ? picMomentumX
                                                       : axis == 2 ? picMomentumY
                                                                   : picMomentumZ;
    for (std::size_t k = 0; k < def->size(); ++k) {
        const int i = sources::entryAt(*this, *def, k);
        if (i < 0) {
            continue;
        }
        const SourceKindFlags& kinds = kindFlags(*this, static_cast<std::size_t>(i));
        if (kinds.current[a]) {
            result += kinds.currentValue[a];
        } else if (kinds.currentFile[a]) {
            result += sources::tableValue(*this, i, time);
        }
        if (kinds.picSource && !picDensity.empty()) {
            const double d = at(picDensity[0], element);
            if (d != 0.0) {
                result += at(momentum, 0, element) * at(picRezedi, element) / d;
            }
        }
    }
    return result;
}

double femRezedi::ScreeningFactor(int node, int element) const {
    if (!picSource && !fluidSource) {
        return 1.0;
    }
    double length = at(nodeSpacing, node);
    if (std::abs(length) < 1e-16) {
        length = std::pow(3.0 * at(nodeVolumes, node) / fourPi, 0.33);
    }
    const double x = length * rfNonlinearFactor2 / DebyeLength(node, element);
    return std::exp(-x) * (x + 1.0);
}

double femRezedi::DebyeLength(int node, int element) const {
    if (fixedDebye) {
        return fixedDebyeLength;
    }
    if (!picOn && !fluidOn) {
        return 1e6;
    }
    double s = at(debyeNodeTerm, node);
    if (element != -1) {
        s += at(debyeElementTerm, element);
    } else {
        const auto it = nodeElements.find(node);
        if (it != nodeElements.end() && !it->second.empty()) {
            double sum = 0.0;
            for (const auto& [e, position] : it->second) {
                (void)position;
                sum += at(debyeElementTerm, e);
            }
            s += sum / static_cast<double>(it->second.size());
        }
    }
    return 1.0 / std::sqrt(s);
}

double femRezedi::DebyeScreeningTerm(int node, int element) const {
    const double length = DebyeLength(node, element);
    return -sources::vacuumPermittivity / (length * length);
}

double femRezedi::BarometricDerivative(int node, double a) const {
    if (surfaceLink == nullptr) {
        return 0.0;
    }
    const auto& species = surfaceLink->Species();
    const double p = sheathPotential;
    double result = 0.0;
    for (std::size_t s = 0; s < species.size(); ++s) {
        if (species[s].species != 1) {
            continue;
        }
        const double temperature = species[s].temperature + 1e-12;
        const double barrier = temperature * std::log(at(wakeDensities, s, node));
        const double h = p >= barrier ? 1.0 : std::exp((p - barrier) / temperature);
        result -= a * h / temperature;
    }
    return result;
}

double femRezedi::NonlinearSheathTerm(int node) const {
    if (surfaceLink == nullptr) {
        return 0.0;
    }
    const auto& species = surfaceLink->Species();
    const double p = sheathPotential;
    const double field = sheathFieldMagnitude;
    const double rootFourPi = std::sqrt(fourPi);
    double sum = 0.0;
    for (std::size_t s = 0; s < species.size(); ++s) {
        if (species[s].zetaGauss > 0.0 || species[s].zetaPowerLaw > 0.0) {
            continue;
        }
        const double temperature = species[s].temperature + 1e-12;                // eV
        const double density = (species[s].density + 1e-12) * 1e-6;               // cm^-3
        const double lambda = 7.43 * std::sqrt(temperature) / std::sqrt(density); // m
        const double rho = std::abs(p / temperature);
        const double rho15 = std::pow(rho, 1.5);
        const double d = 1.0 + rootFourPi * rho15;
        const double f = std::max(
            1.0, std::min(3.545 * rho15, 2.29 * std::pow(std::abs(temperature / p), -0.509) *
                                             std::pow(lambda * field / temperature, 1.262)));
        const double u =
            f * sources::vacuumPermittivity * at(wakeDensities, s, node) / (lambda * lambda) / d;
        sum += std::max((1.0 - 1.5 * rootFourPi * rho15 / d) * u, std::abs(u));
    }
    return -sum;
}

} // namespace kirvo
