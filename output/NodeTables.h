#pragma once
// The per-node result writers that use the Simulation Update node table (or, with ELMER_OUT,
// an ElmerPost time block) and nothing else: the flux tables, the particle moments and the
// pre-run table of boundaries, bodies and materials. Only the root writes.

namespace kirvo {

class FEMStepperBase;

// One block of flux table m (0 to 2) on its flux result stream; with ELMER_OUT its block
// number is the current femOutputCount.
void writeFluxTable(FEMStepperBase& stepper, int m);
// One block of particle moments on the particle result stream; nothing with
// "Minimal File Writing = True".
void writePicTable(FEMStepperBase& stepper);
// The whole of preREZEDI_results.dat: boundary, body and material of every node of the
// volume elements.
void writePreResults(FEMStepperBase& stepper);

} // namespace kirvo
