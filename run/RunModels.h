#pragma once
// Everything run control asks of the models of a run, as one interface. The construction
// sequence, the time loop and the shutdown (RunSequence) call the models only through it, so
// they can be driven by recording doubles in tests, and a model that joins the build only
// changes the implementation the program supplies (run/program/), never run control.
//
// Run control decides which processes make each call ("all", the processes of femComm, or
// the root alone) and what happens with the results; an implementation only forwards to the
// named model operation. Comments name that operation.
#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace kirvo {

// Points at which run control asks whether the build holds every model the run needs. Each
// is reached by every process, so the answer stops all of them together.
enum class BuildPoint {
    ObjectCastRun,  // before the object-cast run (G4Control, SurfaceStart)
    SurfaceOnlyRun, // before the surface set-up of a run without the FEM model
    BeforeModel,    // before femRezedi is built: the globalSim.dat switches are known
    AfterModel,     // femRezedi built: its pre-scan (fullWave, fieldsOff) is known
    AfterReadCall,  // rezedi.call read: radiation coupling and the model's flags are known
};

struct StageLists {
    std::vector<int> intervals;
    std::vector<double> sizes;
    std::vector<int> outputs;
};

class RunModels {
public:
    virtual ~RunModels() = default;

    // The model the run needs at this point that this build lacks, as it is to be named in
    // "This build of KIRVO-Rezedi does not include ..."; empty when nothing is missing.
    virtual std::string missingModel(BuildPoint point) = 0;

    // ---- Results writer -----------------------------------------------------------------------
    virtual void createResultsWriter(bool hdf5) = 0; // resultsWriter = SolnBinWriter(hdf5)
    virtual void openResultsWriter() = 0;            // SolnBinWriter::Open
    // The root writer's failure report, empty while it writes (and on other processes).
    virtual std::string resultsWriterFailure() = 0;

    // ---- femRezedi model and the program-wide switches of rezedi.call
    // ----------------------------
    virtual void createModel() = 0; // femRezedi(-1)
    virtual bool fullWave() = 0;
    virtual bool fieldsOff() = 0;
    virtual void clearLorenzGauge() = 0;
    virtual bool surfaceSync() = 0;
    virtual bool evaluateFlux() = 0;
    virtual std::array<int, 3> fluxGridDivisions() = 0;
    virtual bool fluidCycles() = 0;
    virtual bool fluidCyclesCoupled() = 0;
    virtual bool strictCycles() = 0;
    virtual bool adaptMesh() = 0;
    virtual void clearAdaptMesh() = 0;
    virtual bool syscScalarIn() = 0;
    virtual bool syscScalarOut() = 0;
    virtual bool syscVectorIn() = 0;
    virtual bool syscVectorOut() = 0;
    // femRezedi flags
    virtual bool radiationCoupled() = 0;
    virtual bool hasSurfRezedi() = 0;
    virtual bool hasSurfIRezedi() = 0;
    virtual bool hasBarometric() = 0;
    virtual bool hasNonlinear() = 0;
    virtual bool hasPowerBoundary() = 0;
    virtual bool hasFluidConductivity() = 0;
    virtual bool hasPicConductivity() = 0;
    virtual bool stepSources() = 0;
    // femRezedi::intervals, sizes, outputs
    virtual StageLists stageLists() = 0;
    virtual void setStageLists(const StageLists& lists) = 0;
    virtual std::vector<int> fluidIntervals() = 0;
    virtual int fluidMaxIterations() = 0;
    virtual void setTimeStep(double dt) = 0; // femRezedi::timeStep
    // Mesh and problem data: nodes (3 coordinates each), volume elements (node indices and the
    // volume number), the three element area lists, "Flux Energy Bins", the Body rows and
    // the material rows.
    virtual int nodeCount() = 0;
    virtual const std::vector<std::vector<double>>& nodes() = 0;
    virtual const std::vector<std::vector<int>>& elements() = 0;
    virtual const std::vector<double>& elementAreas(int axis) = 0;
    virtual const std::vector<double>& fluxEnergyBins() = 0;
    virtual const std::vector<std::vector<int>>& bodies() = 0;
    virtual const std::vector<std::vector<double>>& materialRows() = 0;
    // Set-up phases of the model
    virtual bool runAdaptMesh() = 0;          // femRezedi::AdaptMesh; false after its messages
    virtual void wakeReduce() = 0;            // femRezedi::WakeReduce
    virtual void independentBoundaries() = 0; // femRezedi::IndependentBoundaries
    virtual bool surfaceChargingLayers() = 0; // femRezedi::SurfaceChargingLayers; false: stop
    // Particle node values for the coupling outputs (row 0 all environments, e + 1 env e)
    virtual double nodePicDensity(int node, int row) = 0; // NodePICDensity, averaging mode 1
    virtual double nodePicMomentum(int node, int row, int axis) = 0; // NodePICMomentumX/Y/Z
    virtual double nodePicTemperature(int node, int row) = 0;        // NodePICTemperature

    // ---- FEM stepper (FEMStepperBase)
    // ------------------------------------------------------------ FEMStepperFW (after setting the
    // full-wave operator counts) or FEMStepperQS, with the model.
    virtual void createStepper(bool fullWave) = 0;
    virtual void setSubSolves(int count) = 0;
    virtual int subSolves() = 0;
    virtual void setSolveCount(int count) = 0;
    virtual void setGlobalModel() = 0; // globalModel = model
    virtual void stepperReadCall() = 0;
    virtual bool stepperSetupMesh() = 0;
    virtual void stepperInitialMatrices() = 0;
    virtual void stepperBuildMatrices() = 0;
    virtual void stepperRebuildAfterLayers() = 0;
    virtual void stepperUpdateSources() = 0;
    virtual void stepperAttachRezedi() = 0; // AttachRezedi(model)
    virtual void stepperBeginStep() = 0;
    virtual void stepperRebuildDischarged() = 0;
    virtual void stepperUpdateConductivity() = 0;
    virtual void stepperUpdateConductivity2() = 0;
    virtual void stepperSolveFields(double dt, int subSolve) = 0;
    virtual void stepperBuildGradRhs(int subSolve) = 0; // BuildGradRhs(model, m)
    virtual void stepperSolveGradients(int iteration, int subSolve) = 0;
    virtual void stepperFieldsToSurface() = 0;
    virtual bool stepperGeneralBoundaryChecks(const std::map<int, int>& boundaryConditions) = 0;
    virtual void stepperSimulationUpdate() = 0;
    virtual void stepperMarkDischargedNodes() = 0;
    virtual double stepperNodeValue(int node, int component) = 0;
    virtual double stepperNodeMagneticField(int node, int component) = 0;
    virtual void resizePowerBoundaryValues() = 0; // powerNodeValues: node count, zeros
    virtual double stepperTime() = 0;
    virtual void setStepperTime(double t) = 0;
    virtual void setStepperFluidTime(double t) = 0;
    virtual bool overrideActive() = 0;
    virtual double overrideTime() = 0;
    virtual void clearOverride() = 0;
    virtual void clearChannelNodes() = 0;
    // nodeInputX/Y/Z (axis 0, 1, 2) or their Previous companions
    virtual std::vector<double>& stepperInputField(int axis, bool previous) = 0;

    // ---- DischargePath -------------------------------------------------------------------------
    virtual void createDischargePath() = 0; // DischargePath(stepper), stored in the stepper
    virtual void clearDischargePath() = 0;  // empties its node set
    virtual void dischargeCheck() = 0;      // DischargePath::Check
    virtual std::size_t dischargeNodeCount() = 0;

    // ---- G4Control: radiation transport
    // ----------------------------------------------------------
    virtual void createG4Control() = 0;           // stored in femRezedi::g4control
    virtual void createStandaloneG4Control() = 0; // runs without the FEM model
    virtual void setTransportBroadcast() = 0;     // results travel by broadcast
    virtual void g4Initialize() = 0;
    virtual void g4CreateResultShare() = 0;
    virtual void g4SizeResults() = 0;
    virtual void g4AttachResultShare() = 0;
    virtual void g4ReadNextRunInfo() = 0;
    virtual void g4RunNextBlock() = 0;
    virtual void g4Finalize() = 0;          // root only
    virtual void g4ReleaseRunManager() = 0; // deletes the run manager, clears both references
    virtual void g4FemExchangeReset() = 0;
    virtual bool ricOn() = 0;
    virtual void createExtract() = 0; // Extract of the particle build (mesh only)

    // ---- G4Control: surface charging
    // -------------------------------------------------------------
    virtual bool surfaceInit() = 0;  // G4Control::SurfaceInit
    virtual void surfaceStart() = 0; // G4Control::SurfaceStart
    virtual double surfaceTime() = 0;
    virtual void setSurfaceTime(double t) = 0;
    virtual void surfaceStep() = 0;
    virtual void surfaceFinishSteps() = 0;
    virtual void surfaceExit() = 0;
    virtual std::vector<double> surfaceStepLengths() = 0; // of the main SurfacePotentials
    virtual void setSurfaceShareInfo(int femNodeCount, bool hasSurfIRezedi) = 0;
    virtual void g4CreateSurfShare() = 0;
    virtual void g4AttachSurfShare() = 0;
    virtual void g4RemoveSurfShare() = 0;
    virtual bool fieldCoupling() = 0;
    virtual void clearFieldCoupling() = 0;

    // ---- femFluid
    // --------------------------------------------------------------------------------
    virtual void createFluid() = 0; // femFluid(model), then its stepper member
    virtual void fluidInitialMatrices() = 0;
    virtual void fluidSetupMatrices() = 0;
    virtual void copyPicEnvironmentsToFluid() = 0; // member-by-member copy of the list
    virtual bool fluidCreateReactor() = 0;
    virtual void fluidTimeStep() = 0;
    virtual double fluidTime() = 0;
    virtual bool fluidDone() = 0;
    virtual bool fluidCyclesFinished() = 0;
    virtual void fluidCycleOutput() = 0;
    virtual void fluidRunToEnd() = 0;

    // ---- femPIC
    // ----------------------------------------------------------------------------------
    virtual void createPic() = 0; // femPIC(model); may clear picVolumeCheckOk
    virtual void picSetStepper() = 0;
    virtual void picSetFluid() = 0;
    virtual void picInitialize() = 0;
    virtual void picTimeStep(double dt, bool write) = 0;
    virtual double picScatteringTime() = 0;
    virtual void picFinish() = 0;
    virtual int picEnvironmentCount() = 0; // length of its EnvironmentSpecies list

    // ---- Result writers
    // --------------------------------------------------------------------------
    virtual void writeElmerPic(long long plannedSubIterations) = 0;
    virtual void writeElmerFem(long long plannedSubIterations) = 0;
    virtual void writeElmerEBin(int fluxFile) = 0;
    virtual void writePreResults() = 0;
    virtual void writePicTable() = 0;
    virtual void writeIntegrals() = 0;
    virtual void writeElmerSpaceRezedi(long long plannedSubIterations) = 0;
    virtual void writeFluxTable(int fluxFile) = 0;
    virtual void appendElmerFem(int mode) = 0;
    virtual void startFinalIntegralBlock() = 0; // integralFemBlock = true, integralBlockCount = 0

    // ---- Ownership at the end of a run
    // -------------------------------------------------------------
    // Destroys the model, the stepper, the fluid and the particle model, each before what it
    // refers to.
    virtual void releaseModels() = 0;
    // Destroys the transport input and any standalone G4Control.
    virtual void destroyTransportObjects() = 0;
};

} // namespace kirvo
