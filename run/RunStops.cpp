#include "run/RunStops.h"

#include <csignal>
#include <cstring>

namespace kirvo {
namespace {

std::vector<std::string> noted;
bool haveNote = false;
volatile std::sig_atomic_t interruptFlag = 0;

extern "C" void onInterrupt(int signalNumber) {
    interruptFlag = signalNumber;
}

const char* signalName(int s) {
    if (s == SIGINT) {
        return "SIGINT";
    }
    return s == SIGTERM ? "SIGTERM" : "a signal";
}

// The lines of rank `from`, on every process of comm.
std::vector<std::string> broadcastLines(const std::vector<std::string>& lines, int from,
                                        MPI_Comm comm) {
    std::string joined;
    for (const auto& l : lines) {
        joined += l;
        joined += '\n';
    }
    int length = static_cast<int>(joined.size());
    MPI_Bcast(&length, 1, MPI_INT, from, comm);
    joined.resize(static_cast<std::size_t>(length));
    MPI_Bcast(joined.data(), length, MPI_CHAR, from, comm);
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t k = 0; k < joined.size(); ++k) {
        if (joined[k] == '\n') {
            out.push_back(joined.substr(start, k - start));
            start = k + 1;
        }
    }
    return out;
}

} // namespace

long long currentRunStep = 0;
SolveTally solveTally;

void noteUnconvergedSolve(double finalError) {
    ++solveTally.unconverged;
    if (!(finalError <= solveTally.largestError)) {
        solveTally.largestError = finalError;
    }
}

int interruptStatus(int signalNumber) {
    return 128 + signalNumber;
}

void noteRunStop(std::vector<std::string> lines) {
    if (haveNote) {
        return;
    }
    if (lines.empty()) {
        lines.push_back("The run cannot go on");
    }
    noted = std::move(lines);
    haveNote = true;
}

bool runStopNoted() {
    return haveNote;
}

const std::vector<std::string>& notedRunStopLines() {
    return noted;
}

void installInterruptHandlers() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: after SIGTERM mpirun stops reading the console pipe, and a console write
    // blocked on the full pipe must give up (the console goes bad) so that the loop reaches
    // its next poll. Before any signal nothing is interrupted.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void restoreDefaultInterruptHandling() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

int interruptSignal() {
    return static_cast<int>(interruptFlag);
}

void raiseInterruptFlag(int signalNumber) {
    interruptFlag = signalNumber;
}

void clearRunStops() {
    noted.clear();
    haveNote = false;
    interruptFlag = 0;
}

StopDecision combineRunStops(MPI_Comm comm) {
    StopDecision d;
    if (comm == MPI_COMM_NULL) {
        return d;
    }
    int rank = 0;
    int size = 1;
    MPI_Comm_rank(comm, &rank);
    MPI_Comm_size(comm, &size);
    // Lowest rank with a note, and the largest signal number seen.
    int local[2] = {haveNote ? rank : size, interruptSignal()};
    int lowest = size;
    int signal = 0;
    MPI_Allreduce(&local[0], &lowest, 1, MPI_INT, MPI_MIN, comm);
    MPI_Allreduce(&local[1], &signal, 1, MPI_INT, MPI_MAX, comm);
    if (lowest < size) {
        d.stop = true;
        d.status = statusStopped;
        d.lines = broadcastLines(noted, lowest, comm);
        return d;
    }
    if (signal != 0) {
        d.stop = true;
        d.status = interruptStatus(signal);
        d.lines = {std::string("Interrupted by ") + signalName(signal),
                   "The run stopped at step " + std::to_string(currentRunStep) +
                       "; the results hold the steps before it."};
    }
    return d;
}

} // namespace kirvo
