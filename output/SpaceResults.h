#pragma once
// spaceREZEDI_results.dat: the per-node space-charge quantities of a "PIC_Nonlinear" or
// "PIC_Barometric" model at every output step, as an ElmerPost result file (with its own
// header on the first call) or as Simulation Update node tables. Only the root writes.
namespace kirvo {

class FEMStepperBase;

// One block on spaceRezediResultsStream; stepCount is the fourth number of the header's count
// line. The ElmerPost block carries the number of the femREZEDI block of the same step.
void writeElmerSpaceRezedi(FEMStepperBase& stepper, long long stepCount);

} // namespace kirvo
