#pragma once
// Reasons to end a run that turn up in the middle of its work: a solve result that is not
// finite, a result or log file that cannot be written, an interrupt signal. Each is noted on
// the process that finds it; run control combines the notes of every process at fixed points
// of the set-up and the time loop, so all processes stop at the same point and none is left
// waiting in a collective call.
#include <mpi.h>

#include <string>
#include <vector>

namespace kirvo {

// Exit statuses of the program.
inline constexpr int statusCompleted = 0;
inline constexpr int statusStopped = 2;
// Completed, but at least one solve ended at its iteration limit.
inline constexpr int statusUnconverged = 3;
// Ended by SIGINT or SIGTERM: 128 + the signal number (130, 143).
int interruptStatus(int signalNumber);

// Notes a stop with the lines of its message; the first note of a process is kept.
void noteRunStop(std::vector<std::string> lines);
bool runStopNoted();
const std::vector<std::string>& notedRunStopLines();

// SIGINT and SIGTERM only set a flag; the time loop polls it.
void installInterruptHandlers();
// Back to the default action: once a process has made its stop or its end known, mpirun
// ends the others with SIGTERM as soon as one leaves with a non-zero status.
void restoreDefaultInterruptHandling();
// The signal number received, or 0.
int interruptSignal();
// Raises the flag as the handler would (tests).
void raiseInterruptFlag(int signalNumber);

// Forgets every note and the interrupt flag (tests).
void clearRunStops();

struct StopDecision {
    bool stop = false;
    int status = statusCompleted;
    std::vector<std::string> lines;
};

// Collective over comm: combines the notes and the interrupt flags of every process of comm.
// A noted stop wins over an interrupt (status 2, the message of the lowest rank that noted
// one); an interrupt alone gives "Interrupted" and status 128 + the signal.
StopDecision combineRunStops(MPI_Comm comm);

// Solves of the whole run that ended at their iteration limit and the largest final error
// among them; every iterative solver feeds it. Such a run completes with exit status 3.
struct SolveTally {
    long long unconverged = 0;
    double largestError = 0.0;
};
extern SolveTally solveTally;
// A solve returned its last iterate with this error ratio, above its tolerance. An error that
// is not a number counts as the largest.
void noteUnconvergedSolve(double finalError);

// The sub-iteration of the time loop in progress, counted from 1 over the whole run (0 during
// the set-up); stop messages name it.
extern long long currentRunStep;

} // namespace kirvo
