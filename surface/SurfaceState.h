#pragma once
// Program-wide state of surface charging.
#include <random>

namespace kirvo {

// Default-seeded at load; surface charging reseeds it before first use.
extern std::mt19937 surfaceRandomEngine;

} // namespace kirvo
