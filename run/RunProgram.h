#pragma once
#include "run/RunModels.h"

namespace kirvo {

inline constexpr int statusCompleted = 0;
inline constexpr int statusStopped = 2;

// The whole program with the given models: start-up, then the object-cast run, the run with
// the FEM model (construction, time loop, shutdown) or the run without it, and the final
// report. Returns the exit status: 0 for a completed run, 2 after a stop on bad input, a
// layout the run cannot use, or a model the build lacks.
int runProgramWith(RunModels& models, int argc, char** argv);

} // namespace kirvo
