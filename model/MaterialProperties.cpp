#include "model/EvaluatorSupport.h"
#include "model/femRezedi.h"

namespace kirvo {
namespace {

constexpr double conductorConductivity = 1e8; // S/m
// Node mode averages permittivity, conductivity, breakdown field and the two coefficients of
// the radiation-induced conductivity; the permeability is not averaged.
constexpr std::size_t averagedValues = 5;

// The row of material number m, counted from 1.
const std::vector<double>* materialRow(const femRezedi& model, int m) {
    return evaluate::entry(model.materials, static_cast<long long>(m) - 1);
}

} // namespace

std::vector<double> femRezedi::MaterialProperties(int node, int element, double t) const {
    std::vector<double> values(averagedValues, 0.0);
    if (element == -1) {
        if (const auto* numbers = evaluate::entry(nodeMaterialNumbers, node)) {
            const double share =
                numbers->empty() ? 0.0 : 1.0 / static_cast<double>(numbers->size());
            for (int m : *numbers) {
                if (const auto* row = materialRow(*this, m)) {
                    for (std::size_t k = 0; k < averagedValues && k < row->size(); ++k) {
                        values[k] += (*row)[k] * share;
                    }
                }
            }
        }
    } else if (const auto* definition =
                   evaluate::entry(volumeDefinitions, evaluate::volumeOf(*this, element))) {
        if (definition->size() > 1) {
            if (const auto* row = materialRow(*this, (*definition)[1])) {
                values = *row;
                if (values.size() < averagedValues) {
                    values.resize(averagedValues, 0.0);
                }
            }
        }
    }
    if (ConductorNode(node, t)) {
        values[1] = conductorConductivity;
    }
    return values;
}

bool femRezedi::ConductorNode(int node, double /*t*/) const {
    if (conductorNodes.count(node) != 0) {
        return true;
    }
    const auto* kinds = evaluate::entry(boundaryKinds, evaluate::boundaryOf(*this, node));
    return kinds != nullptr && evaluate::hasKind(*kinds, "Conductive");
}

} // namespace kirvo
