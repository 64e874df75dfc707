#pragma once
// Program-wide state of the particle model.
#include <random>

namespace kirvo {

// Default-seeded at load; the particle model reseeds it before first use.
extern std::mt19937_64 picRandomEngine;

} // namespace kirvo
