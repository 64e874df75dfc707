#pragma once
// Program-wide state of the field solver: the per-node field counts of the chosen stepper, the
// ground potential that surface charging reads, the switch with which the particle model holds
// the field time, and the random engine of the discharge-path model.
#include <array>
#include <random>

namespace kirvo {

// Per-node field vectors and derivative operators of the stepper: 5 and 4 for the quasistatic
// stepper; run control raises them to 20 and 16 before it builds the full-wave stepper.
extern int fieldComponentCount;
extern int derivativeOperatorCount;

// Value 0: the mean potential of the ground volume (FEM surface charging); value 1: the field
// time of the latest quasistatic report.
extern std::array<double, 2> groundPotential;

// Set by the particle model while it re-solves the fields at the current time: the steppers
// then solve without advancing their time.
extern bool fieldTimeFrozen;

// Default-seeded at load; the discharge-path model reseeds it before first use.
extern std::mt19937 dischargeRandomEngine;

// Puts the values above (except the random engine) back to their values at program load.
void resetFemState();

} // namespace kirvo
