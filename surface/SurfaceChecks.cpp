#include "surface/SurfaceChecks.h"

#include "model/ModelState.h"
#include "run/RunState.h"
#include "surface/SurfaceState.h"

#include <cmath>
#include <initializer_list>
#include <sstream>
#include <string>

namespace kirvo {
namespace {

bool block(std::initializer_list<std::string> lines) {
    std::ostream& out = *logStream;
    out << starLine << '\n';
    for (const auto& l : lines) {
        out << l << '\n';
    }
    out << starLine << '\n' << '\n';
    return false;
}

template <class T> std::string text(const T& v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// The materials of the elements of this conductor set.
const std::vector<SurfaceMaterial*>& usedMaterials(const mesh_initialize& mesh) {
    return mesh.index() == -1 ? surfaceElementMaterials : mesh.elementMaterials;
}

// The smallest kappa an environment is evaluated as a Kappa with, or 0 when none is.
double smallestKappa(const EnvironmentSpecies& e) {
    if (e.kind != EnvironmentKind::General && e.kind != EnvironmentKind::Derived) {
        return 0.0;
    }
    if (!e.dataFileFlags[EnvironmentSpecies::kappaFlag] || e.kappaTable.empty()) {
        return e.kappa > 0.0 ? e.kappa : 0.0;
    }
    double smallest = 0.0;
    for (const auto& row : e.kappaTable) {
        if (row[1] >= 1.0 && (smallest == 0.0 || row[1] < smallest)) {
            smallest = row[1];
        }
    }
    return smallest;
}

} // namespace

bool SurfaceBasicChecks(const mesh_initialize& mesh,
                        const std::vector<EnvironmentSpecies>& environments,
                        bool environmentsRead) {
    if (!mesh.filesOk) {
        return block({"Error Opening Surface Charging File(s)"});
    }
    if (!mesh.materialsOk) {
        return block(
            {"Error in Surface Charging Materials",
             std::string("Please ensure every element is assigned ") + "a valid material"});
    }
    if (!mesh.meshOk) {
        return block(
            {"Error in Surface Charging Simulation Files", "nodes.dat Quality Check Failed"});
    }
    if (mesh.meshElementCount != mesh.materialLineCount) {
        return block({"Error in Surface Charging Simulation Files",
                      "Elements_Materials Size: " + text(mesh.materialLineCount) +
                          " , Mesh.dat Size " + text(mesh.meshElementCount)});
    }
    if (chassisCount > 7 && !sharedSurfaceMatrix) {
        return block({text(chassisCount) + " chassis are defined.",
                      "Up to seven chassis are currently supported."});
    }
    // Chassis numbers are 1-based; a smaller one would index chassis -1 further on.
    for (int e = 0; e < mesh.meshElementCount; ++e) {
        const auto it = elementChassis.find(e);
        if (it != elementChassis.end() && it->second < 1) {
            return block({"Error in Surface Charging Simulation Files",
                          "elements_chassis.dat line " + text(e + 1) + ": chassis number " +
                              text(it->second) + " is below 1"});
        }
    }
    for (const SurfaceMaterial* m : usedMaterials(mesh)) {
        if (m == nullptr || m->conductor) {
            continue;
        }
        if (!(m->thickness > 0.0)) {
            return block({"Error in Surface Charging Materials",
                          "Material " + m->name + ": thickness " + text(m->thickness) +
                              " m; a dielectric needs a thickness above 0"});
        }
        if (seyFormNumber == 1 && (!std::isfinite(m->range2) || !std::isfinite(m->exponent2))) {
            return block({"Error in Surface Charging Materials",
                          "Material " + m->name + ": density " + text(m->density) +
                              " kg/m^3 gives no finite secondary-yield range law"});
        }
    }
    if (!environmentsRead) {
        return block({"Error in Surface Charging Environments",
                      "environments.dat could not be read as written (see above)"});
    }
    for (std::size_t i = 0; i < environments.size(); ++i) {
        const double kappa = smallestKappa(environments[i]);
        if (kappa > 0.0 && kappa <= 1.5) {
            return block(
                {"Error in Surface Charging Environments",
                 "Environment " + text(i + 1) + ": kappa " + text(kappa) + " must be above 1.5"});
        }
    }
    return true;
}

} // namespace kirvo
