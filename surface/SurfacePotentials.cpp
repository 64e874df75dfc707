#include "surface/SurfacePotentials.h"

#include "numerics/CommHelpers.h"
#include "run/FatalRunError.h"
#include "run/RunState.h"
#include "surface/SurfaceGeometry.h"
#include "surface/SurfaceState.h"

#include <cmath>
#include <fstream>
#include <iomanip>
#include <ostream>

namespace kirvo {

namespace {

constexpr double vacuumPermittivity = 8.854e-12;
constexpr double fourPi = 12.5663706;

} // namespace

SurfacePotentials::SurfacePotentials(SurfaceNodeTable& nodeTable,
                                     SurfaceElementTable& elementTable,
                                     std::vector<SurfaceMaterial*>& materialTable,
                                     std::vector<SurfaceElementRecord>& recordTable)
    : nodes(nodeTable), elements(elementTable), elementMaterials(materialTable),
      elementRecords(recordTable) {}

SurfaceElementRecord& SurfacePotentials::solverRecord(int e) {
    if (e < dielectricElementCount) {
        return dielectricRecords.at(static_cast<std::size_t>(e));
    }
    return conductorRecords.at(static_cast<std::size_t>(e - dielectricElementCount));
}

const SurfaceElementRecord& SurfacePotentials::solverRecord(int e) const {
    if (e < dielectricElementCount) {
        return dielectricRecords.at(static_cast<std::size_t>(e));
    }
    return conductorRecords.at(static_cast<std::size_t>(e - dielectricElementCount));
}

void SurfacePotentials::DetermineCapacitance() {
    const bool root = worldRank == rootRank;
    const std::size_t h = elements.size();
    elementRecords.resize(h);
    double sum = 0.0;
    for (std::size_t i = 0; i < h; ++i) {
        const surface::Triangle t = surface::vertices(nodes, elements[i]);
        auto& r = elementRecords[i];
        r.area = surface::area(t);
        r.normal = surface::unitNormal(t);
        r.centroid = surface::centroid(t);
        r.transportCurrent = 0.0;
        r.fluxSourceCurrent = 0.0;
        sum += r.area;
    }
    totalArea = sum;
    defaultLength = std::sqrt(totalArea / fourPi);

    std::ofstream file;
    bool written = true;
    if (root) {
        file.open("diagnostic_information.dat", std::ios::trunc);
        written = file.is_open();
        file << "Element # Capacitance\n";
    }
    // One element's line and its material's layer capacitance; returns its sphere share.
    const auto element = [&](std::size_t i) {
        SurfaceMaterial& m = *elementMaterials.at(i);
        const double a = elementRecords[i].area;
        const double layer =
            m.conductor ? 0.0 : m.dielectricConstant * vacuumPermittivity * a / m.thickness;
        if (root) {
            file << "Element " << i + 1 << " " << layer << "\n";
        }
        if (m.conductor) {
            m.layerCapacitance = 0.0;
        } else {
            m.layerCapacitance = m.dielectricConstant * vacuumPermittivity / m.thickness;
            if (!unitArea) {
                m.layerCapacitance *= a;
            }
        }
        return a / defaultLength * vacuumPermittivity;
    };
    if (sharedSurfaceMatrix) {
        chassisCapacitance.assign(static_cast<std::size_t>(std::max(chassisCount, 0)), 0.0);
        for (int j = 1; j <= chassisCount; ++j) {
            double shares = 0.0;
            for (std::size_t i = 0; i < h; ++i) {
                const auto it = elementChassis.find(static_cast<int>(i));
                if (it != elementChassis.end() && it->second == j) {
                    shares += element(i);
                }
            }
            chassisCapacitance[static_cast<std::size_t>(j - 1)] = shares;
            *logStream << "Vehicle Capacitance associated with Chassis " << j << ": "
                       << std::scientific << std::setprecision(4) << shares << std::defaultfloat
                       << std::endl;
        }
    } else {
        chassisIndex = 0;
        double shares = 0.0;
        for (std::size_t i = 0; i < h; ++i) {
            shares += element(i);
        }
        vehicleCapacitance = shares;
        *logStream << "Vehicle Capacitance associated with Chassis " << chassisIndex + 1 << ": "
                   << std::scientific << std::setprecision(4) << shares << std::defaultfloat
                   << std::endl;
    }
    if (root) {
        file.flush();
        written = written && file.good();
        file.close();
        written = written && !file.fail();
    }
    // A lost diagnostics file stops every process of the object together.
    if (!detail::rootSucceeded(share.hostComm, written)) {
        stopRunWith("diagnostic_information.dat could not be written", true);
    }
    *logStream << "leaving capacitance" << std::endl;
}

void RequireUsableSurfaceObjects(const std::vector<const SurfacePotentials*>& objects,
                                 MPI_Comm comm) {
    // Each process judges the objects it holds; the root alone holds the matrices.
    int bad[2] = {0, 0};
    for (const SurfacePotentials* object : objects) {
        if (object == nullptr) {
            continue;
        }
        bad[0] = bad[0] || object->nanMatrix;
        bad[1] = bad[1] || !object->inputOk;
    }
    if (comm != MPI_COMM_NULL) {
        MPI_Allreduce(MPI_IN_PLACE, bad, 2, MPI_INT, MPI_MAX, comm);
    }
    if (bad[0] != 0) {
        stopRunWith("Surface Charging Error\nNaN Matrix Elements", true);
    }
    if (bad[1] != 0) {
        stopRunWith("Surface Charging Error\nSurface input checks failed", true);
    }
}

} // namespace kirvo
