#pragma once
#include "run/RunModels.h"
#include "run/RunStops.h"

namespace kirvo {

// The whole program with the given models: start-up, then the object-cast run, the run with
// the FEM model (construction, time loop, shutdown) or the run without it, and the final
// report. Returns the exit status: 0 for a completed run in which every solve reached its
// tolerance, 3 for a completed run with solves that ended at their iteration limit, 2 after a
// stop on bad input, a layout the run cannot use, a model the build lacks, a result that is
// not finite or a file that cannot be written, 130 or 143 after SIGINT or SIGTERM.
int runProgramWith(RunModels& models, int argc, char** argv);

} // namespace kirvo
