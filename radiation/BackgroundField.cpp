#include "radiation/BackgroundField.h"

#include "numerics/SpatialTree.h"
#include "numerics/TreeState.h"
#include "run/RunState.h"

namespace kirvo {

void TALBackgroundField::GetFieldValue(const std::array<double, 4>& point,
                                       std::array<double, 6>& field) const {
    field.fill(0.0);
    const double x = point[0] * 0.001;
    const double y = point[1] * 0.001;
    const double z = point[2] * 0.001;
    if (!in_mesh_box(x, y, z) || !elementTree) {
        return;
    }
    const int e = find_element(elementTree.get(), x, y, z);
    if (e < 0 || static_cast<std::size_t>(e) >= record_.elementNodes.size()) {
        return;
    }
    const auto& nodes = record_.elementNodes[static_cast<std::size_t>(e)];
    if (nodes.empty()) {
        return;
    }
    const double c = static_cast<double>(nodes.size());
    std::array<double, 3> sum{};
    for (int n : nodes) {
        const auto k = static_cast<std::size_t>(n - 1);
        for (std::size_t a = 0; a < 3; ++a) {
            const auto& component = nodeFieldForTransport[a];
            sum[a] += (k < component.size() ? component[k] : 0.0) / c;
        }
    }
    for (std::size_t a = 0; a < 3; ++a) {
        field[3 + a] = sum[a] * 1e-9; // V/m to MV/mm
    }
}

BackgroundFieldSetup SetupBackgroundField(const Extract& record, std::ostream& log) {
    BackgroundFieldSetup setup;
    log << "********Background field info**************" << std::endl;
    if (!backgroundFieldOn) {
        log << "********Background field is OFF**************" << std::endl;
        return setup;
    }
    log << "********Background field is ON**************" << std::endl;
    setup.field = std::make_unique<TALBackgroundField>(record);
    setup.accuracy.minimumStep = 0.01;
    if (kminEps > 0.0) {
        setup.accuracy.epsilonMin = kminEps;
        setup.accuracy.minimumStep = kminEps;
    }
    if (kmaxEps > 0.0 && kmaxEps >= setup.accuracy.epsilonMin) {
        setup.accuracy.epsilonMax = kmaxEps;
    }
    if (kDeltaOneStep > 0.0) {
        setup.accuracy.deltaOneStep = kDeltaOneStep;
    }
    return setup;
}

void InstallBackgroundField(TransportEngine& engine, const BackgroundFieldSetup& setup) {
    if (!setup.field) {
        return;
    }
    const TALBackgroundField* field = setup.field.get();
    engine.SetField([field](const std::array<double, 4>& p,
                            std::array<double, 6>& f) { field->GetFieldValue(p, f); },
                    setup.accuracy);
}

} // namespace kirvo
