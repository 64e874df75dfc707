#pragma once

namespace kirvo {

// The whole program: start-up, the models the switches ask for, the final report.
// Returns the process exit status: 0 for a completed run, 2 after a stop on bad input
// or layout.
int runProgram(int argc, char** argv);

} // namespace kirvo
