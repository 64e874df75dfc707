#include "surface/SurfaceState.h"

#include "run/RunState.h"
#include "surface/SurfaceElementRecord.h"

namespace kirvo {

std::mt19937 surfaceRandomEngine;
bool surfaceStepsFinished = false;

std::vector<std::array<double, 3>> surfaceNodes;
std::vector<std::array<std::int32_t, 3>> surfaceElements;
std::vector<SurfaceMaterial*> surfaceElementMaterials;
std::map<int, std::vector<int>> surfaceBoundaryElements;
std::int32_t seyFormNumber = 0;
bool lowConductivityClamp = true;
std::vector<SurfaceElementRecord> surfaceElementRecords;

std::unordered_map<int, int> elementChassis;
int chassisCount = 1;
bool wholeVehicleMatrices = true;
bool buildingWholeVehicle = false;

bool eFieldRezediLimit = true;
bool photoBarrierLimit = false;
int stabilityLevel = 1;
bool shadingOn = true;
bool analyticFormalismSwitch = true;
double fullFieldMatrix = 0.0;
bool frozenNormalFields = false;
bool femFieldCoupling = false;
bool adaptiveTimeStepping = false;
double surfaceConvergenceTolerance = 1.0e-6;
double firstStepSize = 0.0;
double maxStepSize = 0.0;
int stepCount = 0;
double totalSurfaceTime = 0.0;
std::string buildStampedPlotName;
RowMajorMatrix chassisResistance;
std::vector<double> chassisFixedPotential;

bool sharedMatrixMode() {
    return nearestNeighborOrder >= 1 && nearestNeighborOrder <= 3;
}

int surfaceMatrixOrder() {
    return sharedMatrixMode() ? nearestNeighborOrder : 0;
}

void resetSurfaceState() {
    surfaceStepsFinished = false;
    surfaceNodes.clear();
    surfaceElements.clear();
    surfaceElementMaterials.clear();
    surfaceBoundaryElements.clear();
    seyFormNumber = 0;
    lowConductivityClamp = true;
    surfaceElementRecords.clear();
    elementChassis.clear();
    chassisCount = 1;
    wholeVehicleMatrices = true;
    buildingWholeVehicle = false;
    eFieldRezediLimit = true;
    photoBarrierLimit = false;
    stabilityLevel = 1;
    shadingOn = true;
    analyticFormalismSwitch = true;
    fullFieldMatrix = 0.0;
    frozenNormalFields = false;
    femFieldCoupling = false;
    adaptiveTimeStepping = false;
    surfaceConvergenceTolerance = 1.0e-6;
    firstStepSize = 0.0;
    maxStepSize = 0.0;
    stepCount = 0;
    totalSurfaceTime = 0.0;
    buildStampedPlotName.clear();
    chassisResistance.release();
    chassisFixedPotential.clear();
}

} // namespace kirvo
