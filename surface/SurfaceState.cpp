#include "surface/SurfaceState.h"

namespace kirvo {

std::mt19937 surfaceRandomEngine;
bool surfaceStepsFinished = false;

} // namespace kirvo
