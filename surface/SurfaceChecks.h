#pragma once
// Whether the surface input read by one mesh_initialize (and its environments) is fit for a
// run.
#include "surface/EnvironmentSpecies.h"
#include "surface/MeshInitialize.h"

#include <vector>

namespace kirvo {

// True when the input passes; otherwise one framed error block in the log (the first test
// that fails) and false. In order: every file opened, the materials, the mesh, the element
// counts of mesh.dat and elements_materials.dat, at most seven chassis unless they share one
// matrix; then chassis numbers of at least 1, dielectrics with a thickness above 0 and a
// finite range law, the environments as read (`environmentsRead`), and kappa above 1.5 for
// every Kappa environment.
bool SurfaceBasicChecks(const mesh_initialize& mesh,
                        const std::vector<EnvironmentSpecies>& environments, bool environmentsRead);

} // namespace kirvo
