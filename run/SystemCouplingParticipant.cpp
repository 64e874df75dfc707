#include "run/SystemCouplingParticipant.h"

#include "run/RunModels.h"
#include "run/RunState.h"

#include <algorithm>
#include <stdexcept>

namespace kirvo {
namespace {

void logFramed(const std::string& text) {
    *logStream << '\n' << starLine << '\n' << text << '\n' << starLine << '\n' << '\n';
}

[[noreturn]] void unknownVariable(const char* tag, const std::string& region,
                                  const std::string& variable) {
    throw std::runtime_error(std::string(tag) + "unknown variable " + variable + " on region " +
                             region);
}

// The species entry whose indexed name, stem followed by the environment index, is the
// variable; -1 when none is.
int speciesIndex(const std::string& stem, const std::string& variable) {
    const std::size_t count = scSpeciesArrays.density.size();
    for (std::size_t e = 0; e < count; ++e) {
        if (variable == stem + std::to_string(e)) {
            return static_cast<int>(e);
        }
    }
    return -1;
}

std::vector<double>& member(std::vector<std::vector<double>>& arrays, int e,
                            const std::string& variable, const char* tag,
                            const std::string& region) {
    // The coupling members are sized together; a shorter one means the name has no data.
    if (static_cast<std::size_t>(e) >= arrays.size()) {
        unknownVariable(tag, region, variable);
    }
    return arrays[static_cast<std::size_t>(e)];
}

void resizeKeep(std::vector<double>& v, std::size_t n) {
    v.resize(n, 0.0);
}

bool inFem() {
    return femComm != MPI_COMM_NULL;
}

} // namespace

bool sysCouplingOn() {
    return systemCoupling != nullptr;
}

void registerMeshAccess(const std::vector<std::vector<double>>& nodes,
                        const std::vector<std::vector<int>>& elements) {
    if (!sysCouplingOn()) {
        return;
    }
    for (const auto& n : nodes) {
        for (std::size_t c = 0; c < 3; ++c) {
            scNodeCoordinates.push_back(c < n.size() ? n[c] : 0.0);
        }
    }
    std::vector<bool> coupled(elements.size(), false);
    for (std::size_t e = 0; e < elements.size(); ++e) {
        const std::size_t count = elements[e].empty() ? 0 : elements[e].size() - 1;
        if (count == 4) {
            scElementTypes.push_back(sysc::tetrahedronCode);
            coupled[e] = true;
        } else if (count == 8) {
            scElementTypes.push_back(sysc::hexahedronCode);
            coupled[e] = true;
        } else {
            *logStream << "Error in Element Size: code 43zj" << '\n';
        }
    }
    for (std::size_t e = 0; e < elements.size(); ++e) {
        if (coupled[e]) {
            scConnectivity.insert(scConnectivity.end(), elements[e].begin(), elements[e].end() - 1);
        }
    }
    systemCoupling->registerVolumeMeshAccess(getVolumeMesh);
}

void registerEmptyMeshAccess() {
    if (!sysCouplingOn()) {
        return;
    }
    *logStream << "System Coupling: this run has no FEM model; an empty volume mesh is registered"
               << '\n';
    systemCoupling->registerVolumeMeshAccess(getVolumeMesh);
}

sysc::VolumeMesh getVolumeMesh(const std::string& /*region*/) {
    const sysc::NodeData nodes{sysc::OutputIntegerData(),
                               sysc::OutputVectorData(scNodeCoordinates)};
    const sysc::ElementTypeData types{
        sysc::OutputIntegerData(sysc::OutputScalarData(scElementTypes))};
    const sysc::ElementNodeConnectivityData connectivity{
        sysc::OutputIntegerData(sysc::OutputScalarData(scConnectivity))};
    return sysc::VolumeMesh(nodes, types, connectivity);
}

sysc::InputScalarData getInputScalarData(const std::string& region, const std::string& variable) {
    static const char* tag = "getInputScalarData error: ";
    logFramed("Solver Read In " + variable);
    int e = speciesIndex("density_in_", variable);
    if (e >= 0) {
        return sysc::InputScalarData(member(scSpeciesArrays.density, e, variable, tag, region));
    }
    e = speciesIndex("mobility_in_", variable);
    if (e >= 0) {
        return sysc::InputScalarData(member(scSpeciesArrays.mobility, e, variable, tag, region));
    }
    e = speciesIndex("temp_in_", variable);
    if (e >= 0) {
        return sysc::InputScalarData(member(scSpeciesArrays.temperature, e, variable, tag, region));
    }
    unknownVariable(tag, region, variable);
}

sysc::InputVectorData getInputVectorData(const std::string& region, const std::string& variable) {
    static const char* tag = "getInputVectorData error: ";
    logFramed("Solver Read In " + variable);
    if (variable == "efield_in") {
        return sysc::InputVectorData(scEfield);
    }
    if (variable == "bfield_in") {
        return sysc::InputVectorData(scBfield);
    }
    const int e = speciesIndex("momentum_density_in_", variable);
    if (e >= 0) {
        return sysc::InputVectorData(
            member(scSpeciesArrays.momentumDensity, e, variable, tag, region));
    }
    unknownVariable(tag, region, variable);
}

sysc::OutputScalarData getOutputScalarData(const std::string& region, const std::string& variable) {
    static const char* tag = "getOutputScalarData error: ";
    logFramed("Solver Output " + variable);
    int e = speciesIndex("density_out_", variable);
    if (e >= 0) {
        return sysc::OutputScalarData(member(scSpeciesArrays.density, e, variable, tag, region));
    }
    e = speciesIndex("temp_out_", variable);
    if (e >= 0) {
        return sysc::OutputScalarData(
            member(scSpeciesArrays.temperature, e, variable, tag, region));
    }
    unknownVariable(tag, region, variable);
}

sysc::OutputVectorData getOutputVectorData(const std::string& region, const std::string& variable) {
    static const char* tag = "getOutputVectorData error: ";
    logFramed("Solver Output " + variable);
    if (variable == "efield_out") {
        return sysc::OutputVectorData(scEfield);
    }
    if (variable == "bfield_out") {
        return sysc::OutputVectorData(scBfield);
    }
    const int e = speciesIndex("momentum_density_out_", variable);
    if (e >= 0) {
        return sysc::OutputVectorData(
            member(scSpeciesArrays.momentumDensity, e, variable, tag, region));
    }
    unknownVariable(tag, region, variable);
}

void registerDataAccess(bool scalarIn, bool scalarOut, bool vectorIn, bool vectorOut) {
    if (!sysCouplingOn()) {
        return;
    }
    if (scalarIn) {
        systemCoupling->registerInputScalarDataAccess(getInputScalarData);
    }
    if (scalarOut) {
        systemCoupling->registerOutputScalarDataAccess(getOutputScalarData);
    }
    if (vectorIn) {
        systemCoupling->registerInputVectorDataAccess(getInputVectorData);
    }
    if (vectorOut) {
        systemCoupling->registerOutputVectorDataAccess(getOutputVectorData);
    }
}

void sizeCouplingArrays(int nodeCount) {
    const std::size_t n = nodeCount > 0 ? static_cast<std::size_t>(nodeCount) : 0;
    auto sizeSpecies = [n](std::vector<std::vector<double>>& arrays, std::size_t perNode) {
        for (auto& a : arrays) {
            resizeKeep(a, perNode * n);
        }
    };
    if (sysCouplingOn()) {
        if (femRezediOn) {
            resizeKeep(scEfield, 3 * n);
            resizeKeep(scBfield, 3 * n);
        }
        if (picOn) {
            sizeSpecies(scSpeciesArrays.density, 1);
            sizeSpecies(scSpeciesArrays.temperature, 1);
            sizeSpecies(scSpeciesArrays.mobility, 1);
            sizeSpecies(scSpeciesArrays.momentumDensity, 3);
        }
    }
    if (fluidPicCoupled) {
        sizeSpecies(scSpeciesArrays.density, 1);
        sizeSpecies(scSpeciesArrays.temperature, 1);
        sizeSpecies(scSpeciesArrays.mobility, 1);
        sizeSpecies(scSpeciesArrays.momentumDensity, 3);
        sizeSpecies(scSpeciesArrays.densityChange, 1);
        sizeSpecies(scSpeciesArrays.temperatureChange, 1);
    }
}

void updateCouplingInputs(RunModels& models) {
    if (!sysCouplingOn()) {
        return;
    }
    systemCoupling->updateInputs();
    if (!models.fullWave()) {
        return;
    }
    const std::size_t n = static_cast<std::size_t>(std::max(models.nodeCount(), 0));
    for (int c = 0; c < 3; ++c) {
        std::vector<double>& previous = models.stepperInputField(c, true);
        std::vector<double>& current = models.stepperInputField(c, false);
        // Only processes that set up the stepper's matrices hold these vectors in full.
        const std::size_t m = std::min({n, previous.size(), current.size(), scEfield.size() / 3});
        for (std::size_t i = 0; i < m; ++i) {
            previous[i] = current[i];
            current[i] = scEfield[3 * i + static_cast<std::size_t>(c)];
        }
    }
}

void updateCouplingOutputs(RunModels& models) {
    if (!sysCouplingOn()) {
        return;
    }
    // The fields exist only where the stepper solves, on the processes of femComm.
    if (inFem()) {
        const int n = models.nodeCount();
        if (femRezediOn && scEfield.size() >= 3 * static_cast<std::size_t>(std::max(n, 0)) &&
            scBfield.size() >= 3 * static_cast<std::size_t>(std::max(n, 0))) {
            for (int j = 0; j < n; ++j) {
                for (int c = 0; c < 3; ++c) {
                    const std::size_t k =
                        3 * static_cast<std::size_t>(j) + static_cast<std::size_t>(c);
                    scEfield[k] = models.stepperNodeValue(j, c + 1);
                    scBfield[k] = models.stepperNodeMagneticField(j, c + 1);
                }
            }
        }
        if (picOn) {
            auto& s = scSpeciesArrays;
            for (std::size_t e = 0; e < s.density.size(); ++e) {
                const int row = static_cast<int>(e) + 1;
                for (int i = 0; i < n; ++i) {
                    const std::size_t u = static_cast<std::size_t>(i);
                    if (u < s.density[e].size()) {
                        s.density[e][u] = models.nodePicDensity(i, row);
                    }
                    if (e < s.momentumDensity.size() && 3 * u + 2 < s.momentumDensity[e].size()) {
                        for (int a = 0; a < 3; ++a) {
                            s.momentumDensity[e][3 * u + static_cast<std::size_t>(a)] =
                                models.nodePicMomentum(i, row, a);
                        }
                    }
                    if (e < s.temperature.size() && u < s.temperature[e].size()) {
                        s.temperature[e][u] = models.nodePicTemperature(i, row);
                    }
                }
            }
        }
    }
    systemCoupling->updateOutputs(sysc::ConvergenceStatus::Converged);
}

} // namespace kirvo
