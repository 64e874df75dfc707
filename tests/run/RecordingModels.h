#pragma once
// A recording double of every model run control drives: each call is appended to a trace
// (with its arguments where they matter), and the answers come from a settings record, so
// tests can pose mesh failures on one process, discharges that grow for a while, fluid cycles
// that finish, and so on.
#include <array>
#include <cstddef>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "run/RunModels.h"

namespace kirvo::test {

struct DoubleSettings {
    // Model answers.
    bool fullWave = false;
    bool fieldsOff = false;
    bool surfaceSync = false;
    bool evaluateFlux = false;
    std::array<int, 3> fluxDivisions{100, 100, 100};
    bool fluidCycles = false;
    bool fluidCyclesCoupled = false;
    bool strictCycles = false;
    bool adaptMesh = false;
    bool syscScalarIn = false, syscScalarOut = false, syscVectorIn = false, syscVectorOut = false;
    bool radiationCoupled = false;
    bool hasSurfRezedi = false, hasSurfIRezedi = false, hasBarometric = false, hasNonlinear = false,
         hasPowerBoundary = false, hasFluidConductivity = false, hasPicConductivity = false,
         stepSources = false;
    StageLists stages;
    std::vector<int> fluidIntervals;
    int fluidMaxIterations = 0;
    std::vector<std::vector<double>> nodes;
    std::vector<std::vector<int>> elements;
    std::array<std::vector<double>, 3> areas;
    std::vector<double> energyBins;
    std::vector<std::vector<int>> bodies;
    std::vector<std::vector<double>> materialRows;
    std::map<BuildPoint, std::string> missing;

    // Checks: the rank on which a check fails (-1 none, -2 every rank).
    int setupMeshFailsOn = -1;
    int surfaceInitFailsOn = -1;
    int boundaryChecksFailOn = -1;
    int picVolumeFailsOn = -1;
    int reactorFailsOn = -1;
    int adaptMeshFailsOn = -1;
    int layersFailOn = -1;
    // The rank on which BuildMatrices stops the run as a model does (-2: every rank at once).
    int buildMatricesStopsOn = -1;

    // Discharge: size of the checker's node set after each DischargePath::Check, in call
    // order; once the list is used up the set keeps its size.
    std::vector<std::size_t> dischargeSizes;

    // Surface charging: each SurfaceStep advances the surface time by this much.
    double surfaceStep = 1e-6;
    std::vector<double> surfaceStepLengths;
    bool fieldCoupling = false;
    bool ricOn = false;

    // The stepper's System Coupling override window.
    bool syscOverride = false;
    double overrideTime = 1e6;

    // Fluid: each TimeStep advances the fluid time; done and cycles-finished after so many.
    double fluidStep = 1e-7;
    int fluidDoneAfter = 1000000;
    int cyclesFinishedAfter = -1;

    int picEnvironments = 0;

    // Field values the stepper reports: NodeValue(node, c) = node + c / 10, and
    // NodeMagneticField(node, c) = -(node + c / 10).
};

// Reads settings from a text file of "key value..." lines (used by the program double);
// throws std::runtime_error on a line it cannot use.
DoubleSettings readDoubleSettings(const std::string& path);

// A mesh of the fixtures in the model's encoding: kind "tet", "hex" or "wedge", n cells a side.
void setMesh(DoubleSettings& s, const std::string& kind, int n);

class RecordingModels final : public RunModels {
public:
    explicit RecordingModels(DoubleSettings s = {}) : s_(std::move(s)) {}

    DoubleSettings& settings() { return s_; }
    const std::vector<std::string>& trace() const { return trace_; }
    // Also appends every entry, as it is made, to "<prefix><rank>.txt": mpirun ends the other
    // processes as soon as one exits with a non-zero status, so a trace written only at the
    // end could be lost.
    void streamTraceTo(const std::string& prefix) { tracePrefix_ = prefix; }
    void finishTraceFile();
    // The trace entries whose first word is one of the given names.
    std::vector<std::string> filtered(const std::vector<std::string>& names) const;
    std::size_t count(const std::string& entry) const;

    int solveCount() const { return solveCount_; }
    double time() const { return time_; }

    std::string missingModel(BuildPoint point) override;
    void createResultsWriter(bool hdf5) override;
    void openResultsWriter() override;
    std::string resultsWriterFailure() override { return writerFailure; }
    std::string writerFailure;

    void createModel() override;
    bool fullWave() override { return s_.fullWave; }
    bool fieldsOff() override { return s_.fieldsOff; }
    void clearLorenzGauge() override;
    bool surfaceSync() override { return s_.surfaceSync; }
    bool evaluateFlux() override { return s_.evaluateFlux; }
    std::array<int, 3> fluxGridDivisions() override { return s_.fluxDivisions; }
    bool fluidCycles() override { return s_.fluidCycles; }
    bool fluidCyclesCoupled() override { return s_.fluidCyclesCoupled; }
    bool strictCycles() override { return s_.strictCycles; }
    bool adaptMesh() override { return s_.adaptMesh; }
    void clearAdaptMesh() override;
    bool syscScalarIn() override { return s_.syscScalarIn; }
    bool syscScalarOut() override { return s_.syscScalarOut; }
    bool syscVectorIn() override { return s_.syscVectorIn; }
    bool syscVectorOut() override { return s_.syscVectorOut; }
    bool radiationCoupled() override { return s_.radiationCoupled; }
    bool hasSurfRezedi() override { return s_.hasSurfRezedi; }
    bool hasSurfIRezedi() override { return s_.hasSurfIRezedi; }
    bool hasBarometric() override { return s_.hasBarometric; }
    bool hasNonlinear() override { return s_.hasNonlinear; }
    bool hasPowerBoundary() override { return s_.hasPowerBoundary; }
    bool hasFluidConductivity() override { return s_.hasFluidConductivity; }
    bool hasPicConductivity() override { return s_.hasPicConductivity; }
    bool stepSources() override { return s_.stepSources; }
    StageLists stageLists() override { return s_.stages; }
    void setStageLists(const StageLists& lists) override;
    std::vector<int> fluidIntervals() override { return s_.fluidIntervals; }
    int fluidMaxIterations() override { return s_.fluidMaxIterations; }
    void setTimeStep(double dt) override;
    int nodeCount() override { return static_cast<int>(s_.nodes.size()); }
    const std::vector<std::vector<double>>& nodes() override { return s_.nodes; }
    const std::vector<std::vector<int>>& elements() override { return s_.elements; }
    const std::vector<double>& elementAreas(int axis) override {
        return s_.areas[static_cast<std::size_t>(axis)];
    }
    const std::vector<double>& fluxEnergyBins() override { return s_.energyBins; }
    const std::vector<std::vector<int>>& bodies() override { return s_.bodies; }
    const std::vector<std::vector<double>>& materialRows() override { return s_.materialRows; }
    bool runAdaptMesh() override;
    void wakeReduce() override;
    void independentBoundaries() override;
    bool surfaceChargingLayers() override;
    double nodePicDensity(int node, int row) override { return 1000.0 * row + node; }
    double nodePicMomentum(int node, int row, int axis) override {
        return 1000.0 * row + node + 0.1 * (axis + 1);
    }
    double nodePicTemperature(int node, int row) override { return -1000.0 * row - node; }

    void createStepper(bool fullWave) override;
    void setSubSolves(int count) override;
    int subSolves() override { return subSolves_; }
    void setSolveCount(int count) override;
    void setGlobalModel() override;
    void stepperReadCall() override;
    bool stepperSetupMesh() override;
    void stepperInitialMatrices() override;
    void stepperBuildMatrices() override;
    void stepperRebuildAfterLayers() override;
    void stepperUpdateSources() override;
    void stepperAttachRezedi() override;
    void stepperBeginStep() override;
    void stepperRebuildDischarged() override;
    void stepperUpdateConductivity() override;
    void stepperUpdateConductivity2() override;
    void stepperSolveFields(double dt, int subSolve) override;
    void stepperBuildGradRhs(int subSolve) override;
    void stepperSolveGradients(int iteration, int subSolve) override;
    void stepperFieldsToSurface() override;
    bool stepperGeneralBoundaryChecks(const std::map<int, int>& boundaryConditions) override;
    void stepperSimulationUpdate() override;
    void stepperMarkDischargedNodes() override;
    double stepperNodeValue(int node, int component) override { return node + component / 10.0; }
    double stepperNodeMagneticField(int node, int component) override {
        return -(node + component / 10.0);
    }
    void resizePowerBoundaryValues() override;
    double stepperTime() override { return time_; }
    void setStepperTime(double t) override;
    void setStepperFluidTime(double t) override;
    bool overrideActive() override { return overrideActive_; }
    double overrideTime() override { return overrideTime_; }
    void clearOverride() override;
    void clearChannelNodes() override;
    std::vector<double>& stepperInputField(int axis, bool previous) override {
        return inputs_[static_cast<std::size_t>(axis)][previous ? 1 : 0];
    }

    void createDischargePath() override;
    void clearDischargePath() override;
    void dischargeCheck() override;
    std::size_t dischargeNodeCount() override { return dischargeSize_; }

    void createG4Control() override;
    void createStandaloneG4Control() override;
    void setTransportBroadcast() override;
    void g4Initialize() override;
    void g4CreateResultShare() override;
    void g4SizeResults() override;
    void g4AttachResultShare() override;
    void g4ReadNextRunInfo() override;
    void g4RunNextBlock() override;
    void g4Finalize() override;
    void g4ReleaseRunManager() override;
    void g4FemExchangeReset() override;
    bool ricOn() override { return s_.ricOn; }
    void createExtract() override;

    bool surfaceInit() override;
    void surfaceStart() override;
    double surfaceTime() override { return surfaceTime_; }
    void setSurfaceTime(double t) override { surfaceTime_ = t; }
    void surfaceStep() override;
    void surfaceFinishSteps() override;
    void surfaceExit() override;
    std::vector<double> surfaceStepLengths() override { return s_.surfaceStepLengths; }
    void setSurfaceShareInfo(int femNodeCount, bool hasSurfIRezedi) override;
    void g4CreateSurfShare() override;
    void g4AttachSurfShare() override;
    void g4RemoveSurfShare() override;
    bool fieldCoupling() override { return s_.fieldCoupling; }
    void clearFieldCoupling() override;

    void createFluid() override;
    void fluidInitialMatrices() override;
    void fluidSetupMatrices() override;
    void copyPicEnvironmentsToFluid() override;
    bool fluidCreateReactor() override;
    void fluidTimeStep() override;
    double fluidTime() override { return fluidTime_; }
    bool fluidDone() override { return fluidSteps_ >= s_.fluidDoneAfter; }
    bool fluidCyclesFinished() override {
        return s_.cyclesFinishedAfter >= 0 && fluidSteps_ >= s_.cyclesFinishedAfter;
    }
    void fluidCycleOutput() override;
    void fluidRunToEnd() override;

    void createPic() override;
    void picSetStepper() override;
    void picSetFluid() override;
    void picInitialize() override;
    void picTimeStep(double dt, bool write) override;
    double picScatteringTime() override { return 0.5; }
    void picFinish() override;
    int picEnvironmentCount() override { return s_.picEnvironments; }

    void writeElmerPic(long long plannedSubIterations) override;
    void writeElmerFem(long long plannedSubIterations) override;
    void writeElmerEBin(int fluxFile) override;
    void writePreResults() override;
    void writePicTable() override;
    void writeIntegrals() override;
    void writeElmerSpaceRezedi(long long plannedSubIterations) override;
    void writeFluxTable(int fluxFile) override;
    void appendElmerFem(int mode) override;
    void startFinalIntegralBlock() override;

    void releaseModels() override;
    void destroyTransportObjects() override;

private:
    void record(const std::string& entry);
    static bool failsHere(int rank);

    DoubleSettings s_;
    std::vector<std::string> trace_;
    std::string tracePrefix_;
    std::ofstream traceFile_;
    int subSolves_ = 0;
    int solveCount_ = -1;
    double time_ = 0;
    double surfaceTime_ = 0;
    double fluidTime_ = 0;
    int fluidSteps_ = 0;
    bool overrideActive_ = false;
    double overrideTime_ = 1e6;
    std::size_t dischargeSize_ = 0;
    std::size_t dischargeChecks_ = 0;
    std::array<std::array<std::vector<double>, 2>, 3> inputs_;
};

} // namespace kirvo::test
