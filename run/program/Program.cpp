#include "run/program/Program.h"

#include "output/SolnBinWriter.h"
#include "run/RunModels.h"
#include "run/RunProgram.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace kirvo {
namespace {

// Guard for the operations of models this build does not hold yet. They are never reached:
// run control asks missingModel at each build point first and stops in order there.
[[noreturn]] void absent(const char* operation) {
    throw std::logic_error(std::string("RunModels::") + operation +
                           ": the model is not part of this build");
}

// The models of this build, behind run control's interface. Today the build holds the
// results writer only; every run that needs another model stops at its build point with
// "This build of KIRVO-Rezedi does not include ...". A model that joins the build answers
// "" at its build point and forwards the operations listed for it below.
class BuildModels final : public RunModels {
public:
    std::string missingModel(BuildPoint point) override {
        switch (point) {
        case BuildPoint::ObjectCastRun:
            return "the surface model export (OBJECT CAST)";
        case BuildPoint::SurfaceOnlyRun:
            return "the surface charging model";
        case BuildPoint::BeforeModel:
            return "the femRezedi FEM field model";
        case BuildPoint::AfterModel:
        case BuildPoint::AfterReadCall:
            return "";
        }
        return "";
    }

    // ---- Results writer -----------------------------------------------------------------------
    void createResultsWriter(bool hdf5) override {
        resultsWriter = std::make_unique<SolnBinWriter>(hdf5);
    }
    void openResultsWriter() override {
        if (resultsWriter) {
            resultsWriter->Open();
        }
    }

    // ---- Results writer
    // --------------------------------------------------------------------------

    // ---- femRezedi model and the program-wide switches of rezedi.call
    // ----------------------------
    void createModel() override { absent("createModel"); }
    bool fullWave() override { absent("fullWave"); }
    bool fieldsOff() override { absent("fieldsOff"); }
    void clearLorenzGauge() override { absent("clearLorenzGauge"); }
    bool surfaceSync() override { absent("surfaceSync"); }
    bool evaluateFlux() override { absent("evaluateFlux"); }
    std::array<int, 3> fluxGridDivisions() override { absent("fluxGridDivisions"); }
    bool fluidCycles() override { absent("fluidCycles"); }
    bool fluidCyclesCoupled() override { absent("fluidCyclesCoupled"); }
    bool strictCycles() override { absent("strictCycles"); }
    bool adaptMesh() override { absent("adaptMesh"); }
    void clearAdaptMesh() override { absent("clearAdaptMesh"); }
    bool syscScalarIn() override { absent("syscScalarIn"); }
    bool syscScalarOut() override { absent("syscScalarOut"); }
    bool syscVectorIn() override { absent("syscVectorIn"); }
    bool syscVectorOut() override { absent("syscVectorOut"); }
    bool radiationCoupled() override { absent("radiationCoupled"); }
    bool hasSurfRezedi() override { absent("hasSurfRezedi"); }
    bool hasSurfIRezedi() override { absent("hasSurfIRezedi"); }
    bool hasBarometric() override { absent("hasBarometric"); }
    bool hasNonlinear() override { absent("hasNonlinear"); }
    bool hasPowerBoundary() override { absent("hasPowerBoundary"); }
    bool hasFluidConductivity() override { absent("hasFluidConductivity"); }
    bool hasPicConductivity() override { absent("hasPicConductivity"); }
    bool stepSources() override { absent("stepSources"); }
    StageLists stageLists() override { absent("stageLists"); }
    void setStageLists(const StageLists&) override { absent("setStageLists"); }
    std::vector<int> fluidIntervals() override { absent("fluidIntervals"); }
    int fluidMaxIterations() override { absent("fluidMaxIterations"); }
    void setTimeStep(double) override { absent("setTimeStep"); }
    int nodeCount() override { absent("nodeCount"); }
    const std::vector<std::vector<double>>& nodes() override { absent("nodes"); }
    const std::vector<std::vector<int>>& elements() override { absent("elements"); }
    const std::vector<double>& elementAreas(int) override { absent("elementAreas"); }
    const std::vector<double>& fluxEnergyBins() override { absent("fluxEnergyBins"); }
    const std::vector<std::vector<int>>& bodies() override { absent("bodies"); }
    const std::vector<std::vector<double>>& materialRows() override { absent("materialRows"); }
    void runAdaptMesh() override { absent("runAdaptMesh"); }
    void wakeReduce() override { absent("wakeReduce"); }
    void independentBoundaries() override { absent("independentBoundaries"); }
    void surfaceChargingLayers() override { absent("surfaceChargingLayers"); }
    double nodePicDensity(int, int) override { absent("nodePicDensity"); }
    double nodePicMomentum(int, int, int) override { absent("nodePicMomentum"); }
    double nodePicTemperature(int, int) override { absent("nodePicTemperature"); }

    // ---- FEM stepper (FEMStepperBase)
    // ------------------------------------------------------------
    void createStepper(bool) override { absent("createStepper"); }
    void setSubSolves(int) override { absent("setSubSolves"); }
    int subSolves() override { absent("subSolves"); }
    void setSolveCount(int) override { absent("setSolveCount"); }
    void setGlobalModel() override { absent("setGlobalModel"); }
    void stepperReadCall() override { absent("stepperReadCall"); }
    bool stepperSetupMesh() override { absent("stepperSetupMesh"); }
    void stepperInitialMatrices() override { absent("stepperInitialMatrices"); }
    void stepperBuildMatrices() override { absent("stepperBuildMatrices"); }
    void stepperRebuildAfterLayers() override { absent("stepperRebuildAfterLayers"); }
    void stepperUpdateSources() override { absent("stepperUpdateSources"); }
    void stepperAttachRezedi() override { absent("stepperAttachRezedi"); }
    void stepperBeginStep() override { absent("stepperBeginStep"); }
    void stepperRebuildDischarged() override { absent("stepperRebuildDischarged"); }
    void stepperUpdateConductivity() override { absent("stepperUpdateConductivity"); }
    void stepperUpdateConductivity2() override { absent("stepperUpdateConductivity2"); }
    void stepperSolveFields(double, int) override { absent("stepperSolveFields"); }
    void stepperBuildGradRhs(int) override { absent("stepperBuildGradRhs"); }
    void stepperSolveGradients(int, int) override { absent("stepperSolveGradients"); }
    void stepperFieldsToSurface() override { absent("stepperFieldsToSurface"); }
    bool stepperGeneralBoundaryChecks(const std::map<int, int>&) override {
        absent("stepperGeneralBoundaryChecks");
    }
    void stepperSimulationUpdate() override { absent("stepperSimulationUpdate"); }
    void stepperMarkDischargedNodes() override { absent("stepperMarkDischargedNodes"); }
    double stepperNodeValue(int, int) override { absent("stepperNodeValue"); }
    double stepperNodeMagneticField(int, int) override { absent("stepperNodeMagneticField"); }
    void resizePowerBoundaryValues() override { absent("resizePowerBoundaryValues"); }
    double stepperTime() override { absent("stepperTime"); }
    void setStepperTime(double) override { absent("setStepperTime"); }
    void setStepperFluidTime(double) override { absent("setStepperFluidTime"); }
    bool overrideActive() override { absent("overrideActive"); }
    double overrideTime() override { absent("overrideTime"); }
    void clearOverride() override { absent("clearOverride"); }
    void clearChannelNodes() override { absent("clearChannelNodes"); }
    std::vector<double>& stepperInputField(int, bool) override { absent("stepperInputField"); }

    // ---- DischargePath
    // ---------------------------------------------------------------------------
    void createDischargePath() override { absent("createDischargePath"); }
    void clearDischargePath() override { absent("clearDischargePath"); }
    void dischargeCheck() override { absent("dischargeCheck"); }
    std::size_t dischargeNodeCount() override { absent("dischargeNodeCount"); }

    // ---- G4Control: radiation transport
    // ----------------------------------------------------------
    void createG4Control() override { absent("createG4Control"); }
    void createStandaloneG4Control() override { absent("createStandaloneG4Control"); }
    void setTransportBroadcast() override { absent("setTransportBroadcast"); }
    void g4Initialize() override { absent("g4Initialize"); }
    void g4CreateResultShare() override { absent("g4CreateResultShare"); }
    void g4SizeResults() override { absent("g4SizeResults"); }
    void g4AttachResultShare() override { absent("g4AttachResultShare"); }
    void g4ReadNextRunInfo() override { absent("g4ReadNextRunInfo"); }
    void g4RunNextBlock() override { absent("g4RunNextBlock"); }
    void g4Finalize() override { absent("g4Finalize"); }
    void g4ReleaseRunManager() override { absent("g4ReleaseRunManager"); }
    void g4FemExchangeReset() override { absent("g4FemExchangeReset"); }
    bool ricOn() override { absent("ricOn"); }
    void createExtract() override { absent("createExtract"); }

    // ---- G4Control: surface charging
    // -------------------------------------------------------------
    bool surfaceInit() override { absent("surfaceInit"); }
    void surfaceStart() override { absent("surfaceStart"); }
    double surfaceTime() override { absent("surfaceTime"); }
    void setSurfaceTime(double) override { absent("setSurfaceTime"); }
    void surfaceStep() override { absent("surfaceStep"); }
    void surfaceFinishSteps() override { absent("surfaceFinishSteps"); }
    void surfaceExit() override { absent("surfaceExit"); }
    std::vector<double> surfaceStepLengths() override { absent("surfaceStepLengths"); }
    void setSurfaceShareInfo(int, bool) override { absent("setSurfaceShareInfo"); }
    void g4CreateSurfShare() override { absent("g4CreateSurfShare"); }
    void g4AttachSurfShare() override { absent("g4AttachSurfShare"); }
    void g4RemoveSurfShare() override { absent("g4RemoveSurfShare"); }
    bool fieldCoupling() override { absent("fieldCoupling"); }
    void clearFieldCoupling() override { absent("clearFieldCoupling"); }

    // ---- femFluid
    // --------------------------------------------------------------------------------
    void createFluid() override { absent("createFluid"); }
    void fluidInitialMatrices() override { absent("fluidInitialMatrices"); }
    void fluidSetupMatrices() override { absent("fluidSetupMatrices"); }
    void copyPicEnvironmentsToFluid() override { absent("copyPicEnvironmentsToFluid"); }
    bool fluidCreateReactor() override { absent("fluidCreateReactor"); }
    void fluidTimeStep() override { absent("fluidTimeStep"); }
    double fluidTime() override { absent("fluidTime"); }
    bool fluidDone() override { absent("fluidDone"); }
    bool fluidCyclesFinished() override { absent("fluidCyclesFinished"); }
    void fluidCycleOutput() override { absent("fluidCycleOutput"); }
    void fluidRunToEnd() override { absent("fluidRunToEnd"); }

    // ---- femPIC
    // ----------------------------------------------------------------------------------
    void createPic() override { absent("createPic"); }
    void picSetStepper() override { absent("picSetStepper"); }
    void picSetFluid() override { absent("picSetFluid"); }
    void picInitialize() override { absent("picInitialize"); }
    void picTimeStep(double, bool) override { absent("picTimeStep"); }
    double picScatteringTime() override { absent("picScatteringTime"); }
    void picFinish() override { absent("picFinish"); }
    int picEnvironmentCount() override { absent("picEnvironmentCount"); }

    // ---- Result writers
    // --------------------------------------------------------------------------
    void writeElmerPic(long long) override { absent("writeElmerPic"); }
    void writeElmerFem(long long) override { absent("writeElmerFem"); }
    void writeElmerEBin(int) override { absent("writeElmerEBin"); }
    void writePreResults() override { absent("writePreResults"); }
    void writePicTable() override { absent("writePicTable"); }
    void writeIntegrals() override { absent("writeIntegrals"); }
    void writeElmerSpaceRezedi(long long) override { absent("writeElmerSpaceRezedi"); }
    void writeFluxTable(int) override { absent("writeFluxTable"); }
    void appendElmerFem(int) override { absent("appendElmerFem"); }
    void startFinalIntegralBlock() override { absent("startFinalIntegralBlock"); }

    // ---- Ownership at the end of a run ---------------------------------------------------------
    void releaseModels() override {}
    void destroyTransportObjects() override {}
};

} // namespace

int runProgram(int argc, char** argv) {
    BuildModels models;
    const int status = runProgramWith(models, argc, argv);
    resultsWriter.reset();
    return status;
}

} // namespace kirvo
