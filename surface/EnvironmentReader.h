#pragma once
// The surface-charging reader of environments.dat: the secondary-yield form, the drift
// velocity with its wake switches, and one EnvironmentSpecies per environment.
#include "surface/SurfaceRezediBase.h"

namespace kirvo {

// Fills surface.environments, wakeFactors, globalVelocity and wakeOn, and seyFormNumber. With
// the particle model on (and not hybrid) no file is read: one default electron environment.
// A missing file gives the same default after the "NO ENVIRONMENTS.DAT FOUND" blocks. False
// when the file holds something that cannot be read as the grammar asks (a number that is not
// one, a count below 0, fewer environments than the count, a wake digit that is not a digit),
// each named in the log by its line. `minDerivativeNominal`, when given, is lowered to a
// hundredth of every electron temperature below it.
bool ReadEnvironments(SurfaceRezediBase& surface, double* minDerivativeNominal = nullptr);

} // namespace kirvo
