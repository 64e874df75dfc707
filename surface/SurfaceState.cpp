#include "surface/SurfaceState.h"

namespace kirvo {

std::mt19937 surfaceRandomEngine;
bool surfaceStepsFinished = false;

std::vector<std::array<double, 3>> surfaceNodes;
std::vector<std::array<int, 3>> surfaceElements;
std::vector<SurfaceMaterial*> surfaceElementMaterials;
std::map<int, std::vector<int>> surfaceBoundaryElements;
int seyFormNumber = 0;
bool lowConductivityClamp = true;

int chassisCount = 1;
std::unordered_map<int, int> elementChassis;

void resetSurfaceState() {
    surfaceStepsFinished = false;
    surfaceNodes.clear();
    surfaceElements.clear();
    surfaceElementMaterials.clear();
    surfaceBoundaryElements.clear();
    seyFormNumber = 0;
    lowConductivityClamp = true;
    chassisCount = 1;
    elementChassis.clear();
}

} // namespace kirvo
