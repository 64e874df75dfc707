#pragma once
// The surface input of a charging run as set-up reads it: the element chassis, the
// whole-vehicle mesh and materials, and the environments, with their checks.
#include "surface/MeshInitialize.h"
#include "surface/SurfaceRezediBase.h"

#include <memory>
#include <vector>

namespace kirvo {

struct SurfaceInput {
    std::vector<int> chassisElementIndex;
    // Lives as long as the program-wide tables point into its materials.
    std::unique_ptr<mesh_initialize> wholeVehicle;
    // The environments as the whole-vehicle solver reads them.
    std::unique_ptr<SurfaceRezediBase> environments;
    bool ok = false; // this process's verdict of the checks
};

// Reads and checks it on this process; every process of the world must call it together
// (the mesh input holds world barriers). The caller combines the verdicts.
std::unique_ptr<SurfaceInput> ReadSurfaceInput();

} // namespace kirvo
