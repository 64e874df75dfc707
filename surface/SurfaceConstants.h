#pragma once
// The physical constants of the surface and particle kernels. The values are the truncated
// ones the charging results have always been computed with; keep them, not full precision.
#include <cmath>

namespace kirvo::surface_constants {

inline constexpr double elementaryCharge = 1.60217662e-19; // C
inline constexpr double electronMass = 9.10938356e-31;     // kg
inline constexpr double protonMass = 1.6726219e-27;        // kg
inline constexpr double pi = 3.14159265;
inline constexpr double twoPi = 6.2831853;
inline const double sqrtPi = std::sqrt(pi);

} // namespace kirvo::surface_constants
