#include "run/ProcessLayout.h"

#include "numerics/CommHelpers.h"
#include "run/RunState.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>

namespace kirvo {

const char* const commandLineUsage =
    "Usage: kirvo_rezedi [--shmem SUFFIX] [--syscoupling] [--schost HOST] [--scport PORT]\n"
    "                    [--scname NAME] [--screstart VALUE] [--scsetup]";

bool checkCommandLine(const std::vector<std::string>& args, std::string& message) {
    static const char* const withValue[] = {"--shmem", "--schost", "--scport", "--scname",
                                            "--screstart"};
    static const char* const withoutValue[] = {"--syscoupling", "--scsetup"};
    auto among = [](const std::string& a, const auto& list) {
        return std::find(std::begin(list), std::end(list), a) != std::end(list);
    };
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (among(a, withValue)) {
            if (i + 1 >= args.size()) {
                message = "Option \"" + a + "\" needs a value";
                return false;
            }
            ++i;
        } else if (!among(a, withoutValue)) {
            // A mistyped option would otherwise run the deck as if it were not there.
            message = (a.rfind('-', 0) == 0 ? "Unknown option \"" : "Unexpected argument \"") + a +
                      "\"";
            return false;
        }
    }
    return true;
}

bool scanShmemOption(const std::vector<std::string>& args, std::string& message) {
    if (!checkCommandLine(args, message)) {
        message += std::string("\n") + commandLineUsage;
        return false;
    }
    commandLine.shmemGiven = false;
    commandLine.shmemSuffix.clear();
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--shmem") {
            commandLine.shmemGiven = true;
            commandLine.shmemSuffix = args[i + 1];
            ++i;
        }
    }
    if (commandLine.shmemGiven && !isValidShmemSuffix(commandLine.shmemSuffix)) {
        message = "Invalid --shmem suffix \"" + commandLine.shmemSuffix +
                  "\": use at most " + std::to_string(maxShmemSuffixLength) +
                  " letters, digits, '_', '-' or '.'";
        return false;
    }
    return true;
}

void scanSysCouplingOptions(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--syscoupling") {
            commandLine.sysCoupling = true;
        } else if (a == "--schost" && hasValue) {
            commandLine.scHost = args[++i];
        } else if (a == "--scport" && hasValue) {
            const unsigned long p = std::strtoul(args[++i].c_str(), nullptr, 10);
            commandLine.scPort = static_cast<unsigned short>(p);
        } else if (a == "--scname" && hasValue) {
            commandLine.scName = args[++i];
        } else if ((a == "--screstart" || a == "--shmem") && hasValue) {
            ++i;
        }
    }
}

void broadcastRootProcessorName() {
    if (worldRank == rootRank) {
        rootProcessorName = processorNameSource();
    }
    MPI_Barrier(MPI_COMM_WORLD);
    // One character at a time, as the protocol has always been; the name is cut at 128.
    std::string received;
    for (int l = 0; l < 128; ++l) {
        MPI_Barrier(MPI_COMM_WORLD);
        char c = 0;
        if (worldRank == rootRank && static_cast<std::size_t>(l) < rootProcessorName.size()) {
            c = rootProcessorName[static_cast<std::size_t>(l)];
        }
        MPI_Bcast(&c, 1, MPI_CHAR, rootRank, MPI_COMM_WORLD);
        MPI_Barrier(MPI_COMM_WORLD);
        if (c == 0) {
            break;
        }
        received.push_back(c);
    }
    if (worldRank != rootRank) {
        rootProcessorName = received;
    } else if (rootProcessorName.size() > 128) {
        rootProcessorName.resize(128);
    }
    MPI_Barrier(MPI_COMM_WORLD);
}

void buildHostMap() {
    // Whole-name equality: a host "node12" is not the root's "node1".
    const int onRootHost = (processorNameSource().substr(0, 128) == rootProcessorName) ? 1 : 0;
    MPI_Barrier(MPI_COMM_WORLD);
    if (worldRank != rootRank) {
        int mark = onRootHost;
        MPI_Send(&mark, 1, MPI_INT, rootRank, 0, MPI_COMM_WORLD);
    } else {
        hostRanks.assign(1, rootRank);
        for (int r = 1; r < worldSize; ++r) {
            int mark = 0;
            MPI_Recv(&mark, 1, MPI_INT, r, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
            if (mark == 1) {
                hostRanks.push_back(r);
            }
        }
    }
}

void broadcastHostRanks() {
    MPI_Barrier(MPI_COMM_WORLD);
    int count = static_cast<int>(hostRanks.size());
    MPI_Bcast(&count, 1, MPI_INT, rootRank, MPI_COMM_WORLD);
    if (worldRank != rootRank) {
        hostRanks.assign(static_cast<std::size_t>(count), 0);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    rankPositions.assign(static_cast<std::size_t>(worldSize), 0);
    MPI_Barrier(MPI_COMM_WORLD);
    MPI_Bcast(hostRanks.data(), count, MPI_INT, rootRank, MPI_COMM_WORLD);
    hostRanksCopy = hostRanks;
    MPI_Barrier(MPI_COMM_WORLD);
    std::ostream& log = *logStream;
    if (worldRank == rootRank) {
        log << starLine << '\n' << "Main Host Computer: " << rootProcessorName << '\n';
        log << "With Processes ID's:" << '\n';
        for (int r : hostRanks) {
            log << r << " ";
        }
        log << '\n';
    }
}

bool tooFewHostProcesses() { return worldSize > 1 && hostRanks.size() < 2; }

void seedAndSilence() {
    MPI_Barrier(MPI_COMM_WORLD);
    const auto seed = static_cast<unsigned int>(
        static_cast<long long>(worldSize - worldRank) * static_cast<long long>(std::time(nullptr)));
    std::srand(seed);
    MPI_Barrier(MPI_COMM_WORLD);
    if (worldRank != rootRank) {
        detachedLogBuffer = logStream->rdbuf(nullptr);
        detachedConsoleBuffer = consoleStream->rdbuf(nullptr);
    }
}

void formCommunicators() {
    MPI_Group world;
    MPI_Comm_group(MPI_COMM_WORLD, &world);
    for (int m = 0; m < femProcessCount && m < static_cast<int>(hostRanks.size()); ++m) {
        rankPositions[static_cast<std::size_t>(hostRanks[static_cast<std::size_t>(m)])] = m;
    }
    MPI_Group_incl(world, femProcessCount, hostRanks.data(), &femGroup);
    MPI_Comm_create(MPI_COMM_WORLD, femGroup, &femComm);
    MPI_Group_incl(world, matrixProcessCount, hostRanks.data(), &matrixGroup);
    MPI_Comm_create(MPI_COMM_WORLD, matrixGroup, &matrixComm);
    // Asked once here, at layout time, rather than inside the first dense solve.
    detail::membersShareOneHost(matrixComm);
    MPI_Group_free(&world);
    MPI_Barrier(MPI_COMM_WORLD);
}

void freeCommunicators() {
    if (femComm != MPI_COMM_NULL) {
        MPI_Comm_free(&femComm);
    }
    if (matrixComm != MPI_COMM_NULL) {
        MPI_Comm_free(&matrixComm);
    }
    if (femGroup != MPI_GROUP_NULL) {
        MPI_Group_free(&femGroup);
    }
    if (matrixGroup != MPI_GROUP_NULL) {
        MPI_Group_free(&matrixGroup);
    }
}

namespace {
bool readOneInt(const char* file, int& value) {
    std::ifstream in(file);
    if (!in.is_open()) {
        return false;
    }
    return static_cast<bool>(in >> value);
}

void framedLine(const std::string& text) {
    *logStream << '\n' << starLine << '\n' << text << '\n' << starLine << '\n' << '\n';
}
} // namespace

void readOptionalSwitchFiles() {
    int v = 0;
    if (readOneInt("SurfaceMeshTolerance.in", v) && v >= 1 && v <= 11) {
        surfaceMeshTolerance = std::pow(10.0, -v);
        std::ostream& log = *logStream;
        log << '\n' << starLine << '\n'
            << "Surface Mesh Tolerance: " << v << " digits, or " << surfaceMeshTolerance
            << " tolerance" << '\n'
            << starLine << '\n'
            << '\n';
    }
    if (readOneInt("SurfaceSimAccuracy.in", v) && v == 1) {
        framedLine("Surface Sim Accuracy is ON");
    }
    if (readOneInt("SurfaceMeshStable.in", v) && v == 1) {
        framedLine("Surface Mesh Stability is ON");
    }
}

} // namespace kirvo
