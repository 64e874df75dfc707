#include "surface/SurfaceState.h"

namespace kirvo {

std::mt19937 surfaceRandomEngine;

} // namespace kirvo
