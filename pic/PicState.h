#pragma once
// Program-wide state of the particle model.
#include <random>
#include <vector>

namespace kirvo {

// Default-seeded at load; the particle model reseeds it before first use.
extern std::mt19937_64 picRandomEngine;

// Per environment row (0 all environments, k + 1 environment k) and boundary face, the particle
// flux through the face ("PIC_FEM_Flux = True"); empty until the flux tallies fill it.
extern std::vector<std::vector<double>> picBoundaryFaceFlux;
// Index of the electron environment among the particle environments.
extern int picElectronEnvironmentIndex;

} // namespace kirvo
