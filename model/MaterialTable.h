#pragma once
// The material table materials_defined.dat (with the tribo-charging files it names) and the
// check of each material's secondary-electron-yield fit.
#include "surface/SurfaceMaterial.h"

namespace kirvo {

class femRezedi;

// Reads materials_defined.dat of the working directory into model.surfaceMaterials, one
// record per material, each checked with CheckSEYFit. False when the file does not open, its
// count is unusable, or a material fails its check (reading stops there).
bool ReadMaterialsDefined(femRezedi& model);

// Validates the yield parameters of one record and stores the scale for which the yield curve
// of its range law peaks at its E-Max. A rejected record gets Delta-Max and the scale 0; a fit
// that does not converge is reported and leaves the scale as it was. Both give false.
bool CheckSEYFit(SurfaceMaterial& material);

} // namespace kirvo
