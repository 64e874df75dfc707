#pragma once

namespace kirvo {

// The program with the models of this build. Returns the process exit status: 0 for a
// completed run, 2 after a stop on bad input, layout, or a model the build lacks.
int runProgram(int argc, char** argv);

} // namespace kirvo
