// The construction of a surface solver from a read mesh and the control files of the run.
#include "model/ModelState.h"
#include "numerics/CommHelpers.h"
#include "numerics/NumericsState.h"
#include "run/FatalRunError.h"
#include "run/RunState.h"
#include "surface/EnvironmentReader.h"
#include "surface/SurfaceChecks.h"
#include "surface/SurfacePotentials.h"
#include "surface/SurfaceState.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <ostream>
#include <string>

namespace kirvo {

namespace {

// The whole-vehicle object works on the program-wide tables; a whole-vehicle mesh keeps none
// of its own, so it takes them too.
bool wholeVehicleTables(const mesh_initialize* m) {
    return buildingWholeVehicle || m == nullptr || m->index() == -1;
}

SurfaceNodeTable& nodeTable(mesh_initialize* m) {
    return wholeVehicleTables(m) ? surfaceNodes : m->nodes;
}

SurfaceElementTable& elementTable(mesh_initialize* m) {
    return wholeVehicleTables(m) ? surfaceElements : m->elements;
}

std::vector<SurfaceMaterial*>& materialTable(mesh_initialize* m) {
    return wholeVehicleTables(m) ? surfaceElementMaterials : m->elementMaterials;
}

std::vector<SurfaceElementRecord>& recordTable(mesh_initialize* m) {
    return wholeVehicleTables(m) ? surfaceElementRecords : m->elementRecords;
}

// "Jan 10 2024" and "09:31:31" give Jan_10_2024_09_31_31.dat.
std::string stampedName(const char* date, const char* time) {
    std::string name(date);
    name += "_";
    name += time;
    name += ".dat";
    std::replace(name.begin(), name.end(), ' ', '_');
    std::replace(name.begin(), name.end(), ':', '_');
    return name;
}

void banner(const char* text) {
    *logStream << '\n' << starLine << '\n' << text << '\n' << starLine << '\n' << '\n';
}

} // namespace

SurfacePotentials::SurfacePotentials(std::unique_ptr<mesh_initialize>& meshHandle,
                                     bool buildMatrices)
    : nodes(nodeTable(meshHandle.get())), elements(elementTable(meshHandle.get())),
      elementMaterials(materialTable(meshHandle.get())),
      elementRecords(recordTable(meshHandle.get())) {
    std::ostream& log = *logStream;
    ++surfaceGeometryCounter;
    if (buildStampedPlotName.empty()) {
        buildStampedPlotName = stampedName(__DATE__, __TIME__);
    }
    surfaceEngine.seed(static_cast<std::uint32_t>(
        static_cast<std::uint64_t>(std::rand() % 1000) + static_cast<std::uint64_t>(worldRank) +
        static_cast<std::uint64_t>(std::time(nullptr))));

    picMode = false;
    hybridMode = false;
    if (picOn) {
        if (picHybrid) {
            hybridMode = true;
            banner("Surface Charging: Hybrid Particle in Cell");
        } else {
            picMode = true;
            banner("Surface Charging: Particle in Cell");
        }
    }

    localMatrices = true;
    analyticFormalism = true;
    nanMatrix = false;
    fieldSlotNew = 1;
    fieldSlotOld = 0;
    share.iterative = false;
    share.precondition = false;
    share.tolerance = 1e-10;
    share.maxIterations = 100;
    share.bicgOrder = 2;
    unitArea = !femSurfaceCharging;
    perAreaCurrents = unitArea;
    illumination.time = 0.0;
    groundChange = 0.0;
    groundPotential = 0.0;
    vehicleCapacitance = 0.0;
    const auto chassisSlots = static_cast<std::size_t>(std::max(chassisCount, 0));
    if (sharedSurfaceMatrix) {
        chassisGroundChange.assign(chassisSlots, 0.0);
    }

    // Fresh result files for this run.
    resultsName = "kirvoSURF_results.dat";
    bool truncated = true;
    if (worldRank == rootRank) {
        for (const std::string& name : {resultsName, buildStampedPlotName,
                                        std::string("simple_plot.dat")}) {
            std::ofstream file(name, std::ios::trunc);
            file.close();
            truncated = truncated && !file.fail();
        }
    }
    if (!detail::rootSucceeded(MPI_COMM_WORLD, truncated)) {
        stopRunWith("The surface result files (" + resultsName + ", " + buildStampedPlotName +
                        ", simple_plot.dat) could not be written",
                    true);
    }

    ReadControlFiles();

    environmentsRead = ReadEnvironments(*this, &minDerivativeNominal);
    if (!picMode) {
        seyForm = seyFormNumber == 1   ? &SEY_base_form1
                  : seyFormNumber == 2 ? &SEY_base_form2
                                       : &SEY_base_form3;
    }
    if (sharedSurfaceMatrix) {
        chassisGround.assign(chassisSlots, 0.0);
        chassisCapacitance.assign(chassisSlots, 0.0);
    }
    groundPotential = 0.0;
    vehicleCapacitance = 0.0;

    const bool whole = wholeVehicleTables(meshHandle.get());
    mesh = std::move(meshHandle);
    elementRecords.resize(whole ? surfaceElements.size() : elements.size());

    if (femComm == MPI_COMM_NULL) {
        return;
    }
    log << "SurfacePotentials::BasicChecks()" << std::endl;
    inputOk = mesh != nullptr && SurfaceBasicChecks(*mesh, environments, environmentsRead);
    if (!inputOk) {
        return;
    }

    const int h = static_cast<int>(elements.size());
    share.hostComm = femComm;
    share.hostSize = detail::commSize(femComm);
    share.rowCount = h;
    share.sharedLength = h;
    elementCount = mesh->dielectricCount == h ? h + 1 : h;
    // Root-only products stay local: the other processes do not take part in the advances,
    // so the share's exchange vector is not used for them.
    if (worldSize > 1) {
        share.CreateSurfMatrixShare();
        detail::barrierOn(share.hostComm);
        share.AttachSurfMatrixShare();
        detail::barrierOn(share.hostComm);
    }
    detail::barrierOn(share.hostComm);

    BuildStepTable();

    detail::barrierOn(share.hostComm);
    share.PartitionOwners(false);
    detail::barrierOn(share.hostComm);
    share.PartitionOwnersSurf();
    detail::barrierOn(share.hostComm);

    log << "SurfacePotentials::DetermineCapacitance()" << std::endl;
    DetermineCapacitance();
    detail::barrierOn(share.hostComm);
    log << "SurfacePotentials::DetermineIllum()" << std::endl;
    DetermineIllum();
    detail::barrierOn(share.hostComm);
    detail::barrierOn(share.hostComm);
    if (!buildMatrices) {
        return;
    }

    BuildMatrices();
    detail::barrierOn(share.hostComm);
    share.PartitionOwners(true);
    detail::barrierOn(share.hostComm);

    const auto hu = static_cast<std::size_t>(h);
    // Per-element potentials: those the currents read and those the normal field reads.
    allPotentials.resize(hu, 0.0);
    elementPotentials.resize(hu, 0.0);
    previousElementPotentials.resize(hu, 0.0);
    analyticFormalism = analyticFormalismSwitch;
    detail::barrierOn(share.hostComm);

    elementLength.assign(hu, 0.0);
    fieldLength.assign(hu, 0.0);
    detail::barrierOn(share.hostComm);
    if (worldRank == rootRank) {
        FieldLengths();
    }
    minPotential = 0.0;
    detail::barrierOn(share.hostComm);
    share.NodeCopyVector(elementLength, 0);
    share.NodeCopyVector(fieldLength, 0);

    for (std::vector<double>& v : fluxVectors) {
        v.assign(hu, 0.0);
    }
    normalFields.resize(2);
    normalFields[static_cast<std::size_t>(fieldSlotNew)].resize(hu, 0.0);
    normalFields[static_cast<std::size_t>(fieldSlotOld)].resize(hu, 0.0);
    detail::barrierOn(share.hostComm);
}

} // namespace kirvo
