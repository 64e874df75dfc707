#include "run/program/Program.h"

#include "output/SolnBinWriter.h"
#include "platform/sysc/SystemCoupling.h"
#include "run/GlobalSim.h"
#include "run/ProcessLayout.h"
#include "run/RunState.h"

#include <chrono>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace kirvo {
namespace {

constexpr int statusCompleted = 0;
constexpr int statusStopped = 2;

void both(const std::string& line) {
    *logStream << line << '\n';
    *consoleStream << line << '\n';
}

void marker(const char* text) {
    if (verbose > 0) {
        *logStream << text << '\n';
    }
}

void endMpi() {
    MPI_Barrier(MPI_COMM_WORLD);
    freeCommunicators();
    MPI_Finalize();
}

// The orderly stop after a failed check: framed message on log and console, MPI ends,
// "Exiting...".
int stopRun(const std::vector<std::string>& lines) {
    both("");
    both(starLine);
    for (const auto& l : lines) {
        both(l);
    }
    both(starLine);
    both("");
    endMpi();
    both("Exiting...");
    return statusStopped;
}

int missingModel(const std::string& what) {
    return stopRun({"This build of KIRVO-Rezedi does not include " + what + ".",
                    "Switch it off in globalSim.dat to run the other models."});
}

void finalReport(double totalPicTime) {
    if (systemCoupling) {
        systemCoupling->disconnect();
    }
    MPI_Barrier(MPI_COMM_WORLD);
    freeCommunicators();
    MPI_Finalize();
    std::ostream& log = *logStream;
    log << starLine << '\n';
    log << std::scientific << std::setprecision(4) << "Total PIC Time " << totalPicTime << '\n';
    log << starLine << '\n' << '\n';
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - runStartTime).count();
    log << "Finished...total time is " << wall << " seconds " << '\n';
    *consoleStream << "Finished...total time is " << wall << " seconds " << '\n';
}

} // namespace

int runProgram(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);

    // Until MPI says which process is the root, log lines are kept in memory; only the root
    // then writes them to "rezedi.out", so no two processes ever write that file.
    std::ostringstream early;
    logStream = &early;

    std::string message;
    if (!scanShmemOption(args, message)) {
        std::cerr << message << '\n' << "Exiting..." << '\n';
        return statusStopped;
    }
    if (commandLine.shmemGiven) {
        *logStream << "shared memory name update" << '\n';
        appendNameSuffix(commandLine.shmemSuffix);
    }
    *logStream << starLine << '\n' << "Initial Shared Memory Check" << '\n' << starLine << '\n';
    removeSharedMemory();

    MPI_Init(nullptr, nullptr);
    MPI_Comm_size(MPI_COMM_WORLD, &worldSize);
    MPI_Comm_rank(MPI_COMM_WORLD, &worldRank);

    std::ofstream logFile;
    std::ostream discard(nullptr);
    if (worldRank == rootRank) {
        logFile.open("rezedi.out", std::ios::out | std::ios::trunc);
        if (logFile.is_open()) {
            logFile << early.str();
            logStream = &logFile;
        } else {
            std::cout << "Error opening rezedi.out; the log goes to the console" << '\n';
            std::cout << early.str();
            logStream = &std::cout;
        }
    } else {
        logStream = &discard;
    }
    if (worldRank == rootRank) {
        *logStream << starLine << '\n' << "PROCESS INFORMATION" << '\n';
    }
    *logStream << "Process " << worldRank << " out of " << worldSize << '\n';

    scanSysCouplingOptions(args);
    if (commandLine.sysCoupling) {
        if (worldRank == rootRank) {
            *logStream << starLine << '\n'
                       << "SYSTEMS COUPLING: ON" << '\n'
                       << starLine << '\n'
                       << "Host: " << commandLine.scHost << '\n'
                       << "Port: " << commandLine.scPort << '\n'
                       << "Name: " << commandLine.scName << '\n';
        }
        systemCoupling = std::make_unique<sysc::SystemCoupling>(
            commandLine.scHost, commandLine.scPort, commandLine.scName,
            "Sytems Coupling for KIRVO_Rezedi");
        MPI_Barrier(MPI_COMM_WORLD);
    }
    MPI_Barrier(MPI_COMM_WORLD);

    broadcastRootProcessorName();
    buildHostMap();
    broadcastHostRanks();

    if (tooFewHostProcesses()) {
        both("Not enough processes allocatedto the Main Host Computer.");
        both("Exiting kirvo_rezedi...");
        endMpi();
        return statusStopped;
    }
    seedAndSilence();

    *logStream << starLine << '\n' << '\n';
    runStartTime = std::chrono::steady_clock::now();
    *logStream << starLine << '\n'
               << "KIRVO-Rezedi: Compiled on " << __DATE__ << " at " << __TIME__ << '\n'
               << starLine << '\n'
               << '\n';

    if (!readGlobalSimFile("globalSim.dat")) {
        both("Error opening globalSim.dat");
        both("globalSim.dat is required to run KIRVO-Rezedi");
        both("Exiting...");
        endMpi();
        return statusStopped;
    }
    if (worldRank == rootRank) {
        resultsWriter = std::make_unique<SolnBinWriter>(solnBin);
    }
    formCommunicators();
    logModelBanners();
    readOptionalSwitchFiles();

    if (objectCast) {
        return missingModel("the surface model export (OBJECT CAST)");
    }
    if (femRezediOn) {
        return missingModel("the femRezedi FEM field model");
    }

    // A run without the FEM model: surface charging alone, or nothing but the report.
    marker("Main Test A101");
    marker("Main Test A102");
    MPI_Barrier(MPI_COMM_WORLD);
    MPI_Barrier(MPI_COMM_WORLD);
    marker("Main Test A103");
    if (surfaceChargingOn) {
        return missingModel("the surface charging model");
    }
    marker("Main Test A104");
    marker("Main Test A105");
    MPI_Barrier(MPI_COMM_WORLD);
    marker("Main Test B104");
    MPI_Barrier(MPI_COMM_WORLD);

    finalReport(0.0);
    resultsWriter.reset();
    if (logFile.is_open()) {
        logFile.close();
    }
    logStream = &std::cout;
    return statusCompleted;
}

} // namespace kirvo
