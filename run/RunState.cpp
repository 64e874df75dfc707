#include "run/RunState.h"

#include "platform/sysc/SystemCoupling.h"

#include <iostream>

namespace kirvo {

std::ostream* logStream = &std::cout;
std::ostream* consoleStream = &std::cout;
std::streambuf* detachedLogBuffer = nullptr;
std::streambuf* detachedConsoleBuffer = nullptr;

int worldSize = 1;
int worldRank = 0;
std::string rootProcessorName;
std::vector<int> hostRanks;
std::vector<int> hostRanksCopy;
std::vector<int> rankPositions;
int femProcessCount = 1;
int matrixProcessCount = 1;
MPI_Comm femComm = MPI_COMM_NULL;
MPI_Comm matrixComm = MPI_COMM_NULL;
MPI_Group femGroup = MPI_GROUP_NULL;
MPI_Group matrixGroup = MPI_GROUP_NULL;
double surfaceMeshTolerance = 1e-5;
std::chrono::steady_clock::time_point runStartTime = std::chrono::steady_clock::now();

int hostRankIndex() {
    if (worldRank < 0 || static_cast<std::size_t>(worldRank) >= rankPositions.size()) {
        return 0;
    }
    return rankPositions[static_cast<std::size_t>(worldRank)];
}

std::string mpiProcessorName() {
    char name[MPI_MAX_PROCESSOR_NAME + 1] = {};
    int len = 0;
    MPI_Get_processor_name(name, &len);
    return std::string(name, static_cast<std::size_t>(len));
}

std::function<std::string()> processorNameSource = mpiProcessorName;

CommandLine commandLine;

int verbose;
bool elmerOut;
bool solnBin;
bool femRezediOn;
bool surfaceChargingOn;
int surfaceWriteInterval;
bool backgroundFieldOn;
double kminEps;
double kmaxEps;
double kDeltaOneStep;
bool fluxSourceOn;
double energyThreshold;
bool plumeOn;
bool impactPotentialShift;
int nearestNeighborOrder;
bool debugOutput;
bool femSurfaceCharging;
int groundBoundary;
int vacuumBoundary;
int surfaceLayers;
bool dischargeOn;
double fieldEnhancement;
double channelConductivity;
double dischargeDelay;
double postArcConductivity;
bool objectCast;
bool picOn;
bool fluidOn;
bool chemkinOn;
bool fluidPicCoupled;
bool fluidCyclesFinished = false;
int completedFluidCycles = 0;

void resetRunSwitches() {
    verbose = 0;
    elmerOut = false;
    solnBin = false;
    femRezediOn = false;
    surfaceChargingOn = false;
    surfaceWriteInterval = 1;
    backgroundFieldOn = true;
    kminEps = -1;
    kmaxEps = -1;
    kDeltaOneStep = -1;
    fluxSourceOn = false;
    energyThreshold = 0.5;
    plumeOn = false;
    impactPotentialShift = true;
    nearestNeighborOrder = 0;
    debugOutput = false;
    femSurfaceCharging = false;
    groundBoundary = 0;
    vacuumBoundary = 0;
    surfaceLayers = 2;
    dischargeOn = false;
    fieldEnhancement = 0.1;
    channelConductivity = 1e6;
    dischargeDelay = 0;
    postArcConductivity = 1000;
    objectCast = false;
    picOn = false;
    fluidOn = false;
    chemkinOn = false;
    fluidPicCoupled = false;
    fluidCyclesFinished = false;
    completedFluidCycles = 0;
}

namespace {
const bool switchesAtLoad = (resetRunSwitches(), true);
}

std::ofstream femResultsStream;
std::ofstream radResultsStream;
std::ofstream picResultsStream;
std::ofstream spaceRezediResultsStream;
std::array<std::ofstream, 3> fluxTableStreams;
std::array<std::ofstream, 11> integralStreams;

std::unique_ptr<sysc::SystemCoupling> systemCoupling;
std::vector<double> scNodeCoordinates;
std::vector<int> scElementTypes;
std::vector<int> scConnectivity;
std::vector<double> scEfield;
std::vector<double> scBfield;
SpeciesArrays scSpeciesArrays;

std::vector<std::vector<double>> transportNodes;
std::vector<std::vector<int>> transportElements;
std::array<std::vector<double>, 3> transportElementAreas;
std::vector<double> transportEnergyBins;
std::map<int, int> bodyMaterialNumbers;
std::map<int, std::array<double, 4>> bodyMaterialValues;
std::array<std::vector<double>, 4> nodeFieldForTransport;
std::map<int, int> surfaceBoundaryConditions;

bool radiationCoupled = false;
bool extractForPic = false;
long long plannedSubIterations = 0;
bool picVolumeCheckOk = true;
bool dischargeOccurred = false;
double totalPicTime = 0;

} // namespace kirvo
