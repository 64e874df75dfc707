#pragma once
// Program-wide state owned by run control: output channels, process layout, run switches,
// result streams, the System Coupling handle and arrays, and the data handed to transport.
#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mpi.h>
#include <ostream>
#include <string>
#include <vector>

#include "run/SharedMemoryNames.h"

namespace sysc {
class SystemCoupling;
}

namespace kirvo {

// ---- Output channels -------------------------------------------------------------------
extern std::ostream* logStream;
extern std::ostream* consoleStream;
// Buffers taken from the log and console of non-root processes when they are silenced.
extern std::streambuf* detachedLogBuffer;
extern std::streambuf* detachedConsoleBuffer;

// A line of 37 asterisks, the frame of every log block.
inline constexpr const char* starLine = "*************************************";

// ---- Process layout --------------------------------------------------------------------
extern int worldSize;
extern int worldRank;
inline constexpr int rootRank = 0;
extern std::string rootProcessorName;
extern std::vector<int> hostRanks;
extern std::vector<int> hostRanksCopy;
extern std::vector<int> rankPositions;
extern int femProcessCount;
extern int matrixProcessCount;
extern MPI_Comm femComm;
extern MPI_Comm matrixComm;
extern MPI_Group femGroup;
extern MPI_Group matrixGroup;
extern double surfaceMeshTolerance;
extern std::chrono::steady_clock::time_point runStartTime;

// This process's position in hostRanks, equal to its rank in femComm.
int hostRankIndex();

// Where a process learns its processor name; replaceable so tests can pose several hosts.
extern std::function<std::string()> processorNameSource;
std::string mpiProcessorName();

// ---- Command line ----------------------------------------------------------------------
struct CommandLine {
    bool shmemGiven = false;
    std::string shmemSuffix;
    bool sysCoupling = false;
    std::string scHost;
    unsigned short scPort = 0;
    std::string scName;
};
extern CommandLine commandLine;

// ---- Run switches of globalSim.dat -----------------------------------------------------
extern int verbose;
extern bool elmerOut;
extern bool solnBin;
extern bool femRezediOn;
extern bool surfaceChargingOn;
extern int surfaceWriteInterval;
extern bool backgroundFieldOn;
extern double kminEps;
extern double kmaxEps;
extern double kDeltaOneStep;
extern bool fluxSourceOn;
extern double energyThreshold;
extern bool plumeOn;
extern bool impactPotentialShift;
extern int nearestNeighborOrder;
extern bool debugOutput;
extern bool femSurfaceCharging;
extern int groundBoundary;
extern int vacuumBoundary;
extern int surfaceLayers;
extern bool dischargeOn;
extern double fieldEnhancement;
extern double channelConductivity;
extern double dischargeDelay;
extern double postArcConductivity;
extern bool objectCast;
extern bool picOn;
extern bool fluidOn;
extern bool chemkinOn;
extern bool fluidPicCoupled;

// ---- Fluid schedule --------------------------------------------------------------------
// Set when the last fluid stage ends in the coupled-cycle mode; read by the time loop.
extern bool fluidCyclesFinished;
// Coupled fluid cycles completed so far; the quasistatic stepper reads it.
extern int completedFluidCycles;

// Puts every switch back to its value at program load (used between tests).
void resetRunSwitches();

// ---- Result streams (opened on the root during set-up) ----------------------------------
extern std::ofstream femResultsStream;
extern std::ofstream radResultsStream;
extern std::ofstream picResultsStream;
extern std::ofstream spaceRezediResultsStream;
extern std::array<std::ofstream, 3> fluxTableStreams;
extern std::array<std::ofstream, 11> integralStreams;

// ---- System Coupling ---------------------------------------------------------------------
extern std::unique_ptr<sysc::SystemCoupling> systemCoupling;
extern std::vector<double> scNodeCoordinates;
extern std::vector<int> scElementTypes;
extern std::vector<int> scConnectivity;
extern std::vector<double> scEfield;
extern std::vector<double> scBfield;
struct SpeciesArrays {
    std::vector<std::vector<double>> density;
    std::vector<std::vector<double>> temperature;
    std::vector<std::vector<double>> mobility;
    std::vector<std::vector<double>> momentumDensity;
    std::vector<std::vector<double>> densityChange;
    std::vector<std::vector<double>> temperatureChange;
};
extern SpeciesArrays scSpeciesArrays;

// ---- Data handed to radiation transport ----------------------------------------------------
extern std::vector<std::vector<double>> transportNodes;
extern std::vector<std::vector<int>> transportElements;
extern std::array<std::vector<double>, 3> transportElementAreas;
extern std::vector<double> transportEnergyBins;
extern std::map<int, int> bodyMaterialNumbers;
// Per body: values 2, 0, 0 and 1 of its material row (0 permittivity, 1 conductivity).
extern std::map<int, std::array<double, 4>> bodyMaterialValues;
extern std::array<std::vector<double>, 4> nodeFieldForTransport;
extern std::map<int, int> surfaceBoundaryConditions;

// ---- Set by the construction sequence and the time loop -----------------------------------
// The model's radiation-coupling flag, for G4Control::CreateResultShare.
extern bool radiationCoupled;
// Set before the transport input is built for the particle model; read by the Extract readers.
extern bool extractForPic;
// Sub-iterations the run will take, written into the ElmerPost headers.
extern long long plannedSubIterations;
// Cleared by the particle model's constructor when the particle volumes are inconsistent.
extern bool picVolumeCheckOk;
// Set at the first discharge event, never cleared.
extern bool dischargeOccurred;
// Wall time spent in the particle push, seconds.
extern double totalPicTime;

} // namespace kirvo
