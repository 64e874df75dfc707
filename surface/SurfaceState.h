#pragma once
// Program-wide state of surface charging.
#include <random>

namespace kirvo {

// Default-seeded at load; surface charging reseeds it before first use.
extern std::mt19937 surfaceRandomEngine;

// Set when the surface steps left at the end of a run have been taken; cleared by the FEM
// exchange reset.
extern bool surfaceStepsFinished;

} // namespace kirvo
