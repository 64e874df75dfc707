#pragma once
// Program-wide state of the discharge-path model.
#include <random>

namespace kirvo {

// Default-seeded at load; the discharge-path model reseeds it before first use.
extern std::mt19937 dischargeRandomEngine;

} // namespace kirvo
