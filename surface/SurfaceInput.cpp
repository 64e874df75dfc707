#include "surface/SurfaceInput.h"

#include "surface/ElementChassis.h"
#include "surface/EnvironmentReader.h"
#include "surface/SurfaceChecks.h"

namespace kirvo {

std::unique_ptr<SurfaceInput> ReadSurfaceInput() {
    auto input = std::make_unique<SurfaceInput>();
    ReadElementChassis(input->chassisElementIndex);
    input->wholeVehicle = std::make_unique<mesh_initialize>(-1);
    input->environments = std::make_unique<SurfaceRezediBase>();
    const bool environmentsRead = ReadEnvironments(*input->environments);
    input->ok = SurfaceBasicChecks(*input->wholeVehicle, input->environments->environments,
                                   environmentsRead);
    return input;
}

} // namespace kirvo
