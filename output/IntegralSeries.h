#pragma once
// The output step of the field solver: the field results of the step (femREZEDI), with
// SOLN_BIN their binary records, the radiation results of a radiation-coupled model
// (radREZEDI) with the running dose totals, and one row of every integral series with its
// report in the log. Only the root writes.

namespace kirvo {

class FEMStepperBase;

// Nothing with "Minimal File Writing = True".
void writeIntegrals(FEMStepperBase& stepper);

} // namespace kirvo
