#include "run/RunProgram.h"

#include "platform/sysc/SystemCoupling.h"
#include "run/FatalRunError.h"
#include "run/GlobalSim.h"
#include "run/ProcessLayout.h"
#include "run/RunSequence.h"
#include "run/RunState.h"
#include "run/SharedMemoryNames.h"

#include <chrono>
#include <exception>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace kirvo {
namespace {

// Every stop leaves with status 2, and mpirun ends the other processes as soon as one of them
// exits with a non-zero status: so everything is written and flushed before MPI ends, and the
// barrier keeps any process from leaving before all have flushed.
void endMpi() {
    logStream->flush();
    consoleStream->flush();
    std::cerr.flush();
    MPI_Barrier(MPI_COMM_WORLD);
    freeCommunicators();
    MPI_Finalize();
}

// The orderly stop: the models are dropped without any shutdown of theirs, the framed message
// goes to the log and the console, "Exiting...", MPI ends.
int stopRun(RunModels& models, const std::vector<std::string>& lines) {
    models.releaseModels();
    logStopFrame(lines);
    logBoth("Exiting...");
    endMpi();
    return statusStopped;
}

// The end of every completed run: the participant leaves, MPI ends, the report.
void finalReport() {
    if (systemCoupling && systemCoupling->isConnected()) {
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

// Every process builds its participant from its own copy of the step script; the run goes on
// only when all of them could.
bool createParticipant(std::string& message) {
    bool ok = true;
    try {
        systemCoupling = std::make_unique<sysc::SystemCoupling>(
            commandLine.scHost, commandLine.scPort, commandLine.scName,
            "Sytems Coupling for KIRVO_Rezedi");
    } catch (const std::exception& e) {
        ok = false;
        message = e.what();
        if (worldRank != rootRank) {
            std::cerr << "[process " << worldRank << "] " << message << '\n';
        }
    }
    int local = ok ? 1 : 0;
    int all = 0;
    MPI_Allreduce(&local, &all, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (all == 0 && message.empty()) {
        message = "System Coupling: the participant could not be created on every process";
    }
    return all == 1;
}

// One process per host takes the lock of the run's shared-memory names; the run goes on only
// when every host's could. The names are removed (by the caller) only after that.
bool claimSharedMemoryNames() {
    MPI_Comm host = MPI_COMM_NULL;
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &host);
    int hostRank = 0;
    MPI_Comm_rank(host, &hostRank);
    MPI_Comm_free(&host);
    int locked = hostRank == 0 ? (takeRunLock() ? 1 : 0) : 1;
    int all = 0;
    MPI_Allreduce(&locked, &all, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (all == 1) {
        setNameOwnership(NameOwnership::Owned);
    }
    return all == 1;
}

} // namespace

static int runModels(RunModels& models, RunSequence& run, std::ofstream& logFile);

int runProgramWith(RunModels& models, int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);

    // Until MPI says which process is the root, log lines are kept in memory; only the root
    // then writes them to "rezedi.out", so no two processes ever write that file.
    std::ostringstream early;
    logStream = &early;

    // Until this run holds the lock of its names, they may belong to a run still going.
    setNameOwnership(NameOwnership::Foreign);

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
    // Restores the console stream before the log file goes out of scope.
    struct LogReset {
        ~LogReset() { logStream = &std::cout; }
    } logReset;
    if (!claimSharedMemoryNames()) {
        if (worldRank == rootRank) {
            logStopFrame({"The shared-memory names of this run (" +
                          (commandLine.shmemSuffix.empty() ? std::string("without a suffix")
                                                           : "suffix " + commandLine.shmemSuffix) +
                          ") belong to a run that is still going on this host.",
                          "Start this run with --shmem SUFFIX, a suffix no running run uses."});
            logBoth("Exiting...");
        }
        endMpi();
        return statusStopped;
    }
    removeSharedMemory();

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
        std::string why;
        const bool ok = createParticipant(why);
        MPI_Barrier(MPI_COMM_WORLD);
        if (!ok) {
            // The other processes are not silenced yet; the root speaks for all.
            systemCoupling.reset();
            if (worldRank == rootRank) {
                logStopFrame({why});
            }
            if (worldRank == rootRank) {
                logBoth("Exiting...");
            }
            endMpi();
            return statusStopped;
        }
    }
    MPI_Barrier(MPI_COMM_WORLD);

    broadcastRootProcessorName();
    buildHostMap();
    broadcastHostRanks();

    if (tooFewHostProcesses()) {
        logBoth("Not enough processes allocatedto the Main Host Computer.");
        logBoth("Exiting kirvo_rezedi...");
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
        logBoth("Error opening globalSim.dat");
        logBoth("globalSim.dat is required to run KIRVO-Rezedi");
        logBoth("Exiting...");
        endMpi();
        return statusStopped;
    }
    // Every process read its own copy; any refusal stops all of them.
    {
        int refused = globalSimRefusal().empty() ? 0 : 1;
        int anyRefused = 0;
        MPI_Allreduce(&refused, &anyRefused, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
        if (anyRefused != 0) {
            logBoth(refused != 0 ? globalSimRefusal()
                                 : std::string("globalSim.dat was refused on another process"));
            logBoth("Exiting...");
            endMpi();
            return statusStopped;
        }
    }
    if (worldRank == rootRank) {
        models.createResultsWriter(solnBin);
    }
    formCommunicators();
    logModelBanners();
    readOptionalSwitchFiles();

    RunSequence run(models);
    try {
        return runModels(models, run, logFile);
    } catch (const FatalRunError& e) {
        // Raised where a model cannot go on (a full shared segment, too many shared matrices,
        // ...); the thrower has logged why. When only this process raised it the others are
        // waiting in a collective call, so only an abort ends them.
        if (!e.collective()) {
            std::cerr << "[process " << worldRank << "] " << e.what() << std::endl;
            logStream->flush();
            MPI_Abort(MPI_COMM_WORLD, statusStopped);
        }
        return stopRun(models, {e.what()});
    }
}

// The models the switches ask for, from construction to shutdown, and the final report.
static int runModels(RunModels& models, RunSequence& run, std::ofstream& logFile) {

    // The object-cast run wins over every other switch.
    if (objectCast) {
        if (RunStop s = run.objectCastRun(); s.stopped) {
            return stopRun(models, s.lines);
        }
        *logStream << "Exiting..." << '\n';
        endMpi();
        models.destroyTransportObjects();
        return statusCompleted;
    }

    if (femRezediOn) {
        if (RunStop s = run.construct(); s.stopped) {
            return stopRun(models, s.lines);
        }
        run.timeLoop();
        run.shutdownModels();
    } else if (RunStop s = run.surfaceOnlyRun(); s.stopped) {
        return stopRun(models, s.lines);
    }

    finalReport();
    if (logFile.is_open()) {
        logFile.close();
    }
    logStream = &std::cout;
    models.destroyTransportObjects();
    return statusCompleted;
}

} // namespace kirvo
