#include "tests/run/RecordingModels.h"

#include "run/FatalRunError.h"

#include "run/RunState.h"
#include "tests/fixtures/MeshFixtures.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kirvo::test {
namespace {

std::string num(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

} // namespace

void setMesh(DoubleSettings& s, const std::string& kind, int n) {
    SlabSpec shape;
    shape.nx = shape.ny = shape.nz = n;
    MeshFiles mesh;
    if (kind == "tet") {
        mesh = tetSlab(shape);
    } else if (kind == "hex") {
        mesh = hexSlab(shape);
    } else if (kind == "wedge") {
        mesh = wedgeSlab(shape);
    } else {
        throw std::runtime_error("unknown mesh kind " + kind);
    }
    s.nodes.clear();
    s.elements.clear();
    for (const auto& p : mesh.nodes) {
        s.nodes.push_back({p[0], p[1], p[2]});
    }
    for (const auto& e : mesh.elements) {
        std::vector<int> list = e.nodes;
        list.push_back(e.body - 1);
        s.elements.push_back(list);
    }
    for (auto& a : s.areas) {
        a.assign(s.elements.size(), 0.25);
    }
}

DoubleSettings readDoubleSettings(const std::string& path) {
    DoubleSettings s;
    std::ifstream in(path);
    if (!in.is_open()) {
        return s;
    }
    std::map<std::string, bool*> flags = {{"fullWave", &s.fullWave},
                                          {"fieldsOff", &s.fieldsOff},
                                          {"surfaceSync", &s.surfaceSync},
                                          {"evaluateFlux", &s.evaluateFlux},
                                          {"fluidCycles", &s.fluidCycles},
                                          {"fluidCyclesCoupled", &s.fluidCyclesCoupled},
                                          {"strictCycles", &s.strictCycles},
                                          {"adaptMesh", &s.adaptMesh},
                                          {"syscScalarIn", &s.syscScalarIn},
                                          {"syscScalarOut", &s.syscScalarOut},
                                          {"syscVectorIn", &s.syscVectorIn},
                                          {"syscVectorOut", &s.syscVectorOut},
                                          {"radiationCoupled", &s.radiationCoupled},
                                          {"hasSurfRezedi", &s.hasSurfRezedi},
                                          {"hasSurfIRezedi", &s.hasSurfIRezedi},
                                          {"hasBarometric", &s.hasBarometric},
                                          {"hasNonlinear", &s.hasNonlinear},
                                          {"hasPowerBoundary", &s.hasPowerBoundary},
                                          {"hasFluidConductivity", &s.hasFluidConductivity},
                                          {"hasPicConductivity", &s.hasPicConductivity},
                                          {"stepSources", &s.stepSources},
                                          {"fieldCoupling", &s.fieldCoupling},
                                          {"ricOn", &s.ricOn},
                                          {"syscOverride", &s.syscOverride}};
    std::map<std::string, int*> ints = {{"fluidMaxIterations", &s.fluidMaxIterations},
                                        {"failSetupMesh", &s.setupMeshFailsOn},
                                        {"failSurfaceInit", &s.surfaceInitFailsOn},
                                        {"failBoundaryChecks", &s.boundaryChecksFailOn},
                                        {"failPicVolume", &s.picVolumeFailsOn},
                                        {"failReactor", &s.reactorFailsOn},
                                        {"failAdaptMesh", &s.adaptMeshFailsOn},
                                        {"failLayers", &s.layersFailOn},
                                        {"stopBuildMatrices", &s.buildMatricesStopsOn},
                                        {"fluidDoneAfter", &s.fluidDoneAfter},
                                        {"cyclesFinishedAfter", &s.cyclesFinishedAfter},
                                        {"picEnvironments", &s.picEnvironments}};
    std::map<std::string, double*> reals = {{"surfaceStep", &s.surfaceStep},
                                            {"fluidStep", &s.fluidStep},
                                            {"overrideTime", &s.overrideTime}};
    std::map<std::string, BuildPoint> points = {{"ObjectCastRun", BuildPoint::ObjectCastRun},
                                                {"SurfaceOnlyRun", BuildPoint::SurfaceOnlyRun},
                                                {"BeforeModel", BuildPoint::BeforeModel},
                                                {"AfterModel", BuildPoint::AfterModel},
                                                {"AfterReadCall", BuildPoint::AfterReadCall}};
    std::string line;
    int no = 0;
    while (std::getline(in, line)) {
        ++no;
        std::istringstream w(line);
        std::string key;
        if (!(w >> key) || key[0] == '#') {
            continue;
        }
        auto bad = [&]() {
            throw std::runtime_error(path + ":" + std::to_string(no) + ": " + line);
        };
        if (flags.count(key)) {
            int v = 1;
            w >> v;
            *flags[key] = v != 0;
        } else if (ints.count(key)) {
            if (!(w >> *ints[key])) {
                bad();
            }
        } else if (reals.count(key)) {
            if (!(w >> *reals[key])) {
                bad();
            }
        } else if (key == "intervals" || key == "outputs" || key == "fluidIntervals") {
            std::vector<int>& v = key == "intervals" ? s.stages.intervals
                                  : key == "outputs" ? s.stages.outputs
                                                     : s.fluidIntervals;
            v.clear();
            for (int x; w >> x;) {
                v.push_back(x);
            }
        } else if (key == "sizes" || key == "surfaceStepLengths") {
            std::vector<double>& v = key == "sizes" ? s.stages.sizes : s.surfaceStepLengths;
            v.clear();
            for (double x; w >> x;) {
                v.push_back(x);
            }
        } else if (key == "dischargeSizes") {
            s.dischargeSizes.clear();
            for (std::size_t x; w >> x;) {
                s.dischargeSizes.push_back(x);
            }
        } else if (key == "mesh") {
            std::string kind;
            int n = 0;
            if (!(w >> kind >> n)) {
                bad();
            }
            setMesh(s, kind, n);
        } else if (key == "missing") {
            std::string point;
            if (!(w >> point) || !points.count(point)) {
                bad();
            }
            std::string rest;
            std::getline(w >> std::ws, rest);
            s.missing[points[point]] = rest;
        } else {
            bad();
        }
    }
    return s;
}

std::vector<std::string> RecordingModels::filtered(const std::vector<std::string>& names) const {
    std::vector<std::string> out;
    for (const auto& e : trace_) {
        const std::string first = e.substr(0, e.find(' '));
        if (std::find(names.begin(), names.end(), first) != names.end()) {
            out.push_back(e);
        }
    }
    return out;
}

std::size_t RecordingModels::count(const std::string& entry) const {
    return static_cast<std::size_t>(std::count(trace_.begin(), trace_.end(), entry));
}

void RecordingModels::record(const std::string& entry) {
    trace_.push_back(entry);
    if (!tracePrefix_.empty()) {
        if (!traceFile_.is_open()) {
            traceFile_.open(tracePrefix_ + std::to_string(worldRank) + ".txt");
        }
        traceFile_ << entry << std::endl;
    }
}

void RecordingModels::finishTraceFile() {
    if (!tracePrefix_.empty() && !traceFile_.is_open()) {
        traceFile_.open(tracePrefix_ + std::to_string(worldRank) + ".txt");
    }
    traceFile_.close();
}

bool RecordingModels::failsHere(int rank) {
    return rank == -2 || rank == worldRank;
}

std::string RecordingModels::missingModel(BuildPoint point) {
    const auto it = s_.missing.find(point);
    return it == s_.missing.end() ? std::string() : it->second;
}

void RecordingModels::createResultsWriter(bool hdf5) {
    record(std::string("createResultsWriter ") + (hdf5 ? "1" : "0"));
}
void RecordingModels::openResultsWriter() {
    record("openResultsWriter");
}
void RecordingModels::createModel() {
    record("createModel");
}
void RecordingModels::clearLorenzGauge() {
    record("clearLorenzGauge");
}
void RecordingModels::clearAdaptMesh() {
    record("clearAdaptMesh");
    s_.adaptMesh = false;
}
void RecordingModels::setStageLists(const StageLists& lists) {
    record("setStageLists " + std::to_string(lists.intervals.size()));
    s_.stages = lists;
}
void RecordingModels::setTimeStep(double dt) {
    record("setTimeStep " + num(dt));
}
bool RecordingModels::runAdaptMesh() {
    record("AdaptMesh");
    return !failsHere(s_.adaptMeshFailsOn);
}
void RecordingModels::wakeReduce() {
    record("WakeReduce");
}
void RecordingModels::independentBoundaries() {
    record("IndependentBoundaries");
}
bool RecordingModels::surfaceChargingLayers() {
    record("SurfaceChargingLayers");
    return !failsHere(s_.layersFailOn);
}

void RecordingModels::createStepper(bool fullWave) {
    record(fullWave ? "createStepper FW" : "createStepper QS");
    overrideActive_ = s_.syscOverride;
    overrideTime_ = s_.overrideTime;
    const std::size_t n = s_.nodes.size();
    for (auto& pair : inputs_) {
        pair[0].assign(n, 0.0);
        pair[1].assign(n, 0.0);
    }
}
void RecordingModels::setSubSolves(int count) {
    record("setSubSolves " + std::to_string(count));
    subSolves_ = count;
}
void RecordingModels::setSolveCount(int count) {
    record("setSolveCount " + std::to_string(count));
    solveCount_ = count;
}
void RecordingModels::setGlobalModel() {
    record("setGlobalModel");
}
void RecordingModels::stepperReadCall() {
    record("readCall");
}
bool RecordingModels::stepperSetupMesh() {
    record("SetupMesh");
    return !failsHere(s_.setupMeshFailsOn);
}
void RecordingModels::stepperInitialMatrices() {
    record("InitialMatrices");
}
void RecordingModels::stepperBuildMatrices() {
    record("BuildMatrices");
    if (failsHere(s_.buildMatricesStopsOn)) {
        stopRunWith("BuildMatrices stopped by the test double", s_.buildMatricesStopsOn == -2);
    }
}
void RecordingModels::stepperRebuildAfterLayers() {
    record("RebuildAfterLayers");
}
void RecordingModels::stepperUpdateSources() {
    record("UpdateSources");
}
void RecordingModels::stepperAttachRezedi() {
    record("AttachRezedi");
}
void RecordingModels::stepperBeginStep() {
    record("BeginStep");
}
void RecordingModels::stepperRebuildDischarged() {
    record("RebuildDischarged");
}
void RecordingModels::stepperUpdateConductivity() {
    record("UpdateConductivity");
}
void RecordingModels::stepperUpdateConductivity2() {
    record("UpdateConductivity2");
}
void RecordingModels::stepperSolveFields(double dt, int subSolve) {
    record("SolveFields " + num(dt) + " " + std::to_string(subSolve));
    ++solveCount_;
    if (subSolve == 0) {
        time_ += dt;
    }
}
void RecordingModels::stepperBuildGradRhs(int subSolve) {
    record("BuildGradRhs " + std::to_string(subSolve));
}
void RecordingModels::stepperSolveGradients(int iteration, int subSolve) {
    record("SolveGradients " + std::to_string(iteration) + " " + std::to_string(subSolve));
}
void RecordingModels::stepperFieldsToSurface() {
    record("FieldsToSurface");
}
bool RecordingModels::stepperGeneralBoundaryChecks(const std::map<int, int>& conditions) {
    record("GeneralBoundaryChecks " + std::to_string(conditions.size()));
    return !failsHere(s_.boundaryChecksFailOn);
}
void RecordingModels::stepperSimulationUpdate() {
    record("SimulationUpdate");
}
void RecordingModels::stepperMarkDischargedNodes() {
    record("MarkDischargedNodes");
}
void RecordingModels::resizePowerBoundaryValues() {
    record("resizePowerBoundaryValues");
}
void RecordingModels::setStepperTime(double t) {
    record("setStepperTime " + num(t));
    time_ = t;
}
void RecordingModels::setStepperFluidTime(double t) {
    record("setStepperFluidTime " + num(t));
}
void RecordingModels::clearOverride() {
    record("clearOverride");
    overrideActive_ = false;
}
void RecordingModels::clearChannelNodes() {
    record("clearChannelNodes");
}

void RecordingModels::createDischargePath() {
    record("createDischargePath");
}
void RecordingModels::clearDischargePath() {
    record("clearDischargePath");
    dischargeSize_ = 0;
}
void RecordingModels::dischargeCheck() {
    record("dischargeCheck");
    if (dischargeChecks_ < s_.dischargeSizes.size()) {
        dischargeSize_ = s_.dischargeSizes[dischargeChecks_];
    }
    ++dischargeChecks_;
}

void RecordingModels::createG4Control() {
    record("createG4Control");
}
void RecordingModels::createStandaloneG4Control() {
    record("createStandaloneG4Control");
}
void RecordingModels::setTransportBroadcast() {
    record("setTransportBroadcast");
}
void RecordingModels::g4Initialize() {
    record("G4Initialize");
}
void RecordingModels::g4CreateResultShare() {
    record("CreateResultShare");
}
void RecordingModels::g4SizeResults() {
    record("SizeResults");
}
void RecordingModels::g4AttachResultShare() {
    record("AttachResultShare");
}
void RecordingModels::g4ReadNextRunInfo() {
    record("ReadNextRunInfo");
}
void RecordingModels::g4RunNextBlock() {
    record("RunNextBlock");
}
void RecordingModels::g4Finalize() {
    record("G4Finalize");
}
void RecordingModels::g4ReleaseRunManager() {
    record("ReleaseRunManager");
}
void RecordingModels::g4FemExchangeReset() {
    record("FemExchangeReset");
}
void RecordingModels::createExtract() {
    record("createExtract");
}

bool RecordingModels::surfaceInit() {
    record("SurfaceInit");
    return !failsHere(s_.surfaceInitFailsOn);
}
void RecordingModels::surfaceStart() {
    record("SurfaceStart");
}
void RecordingModels::surfaceStep() {
    record("SurfaceStep");
    surfaceTime_ += s_.surfaceStep;
}
void RecordingModels::surfaceFinishSteps() {
    record("SurfaceFinishSteps");
}
void RecordingModels::surfaceExit() {
    record("SurfaceExit");
}
void RecordingModels::setSurfaceShareInfo(int femNodeCount, bool hasSurfIRezedi) {
    record("setSurfaceShareInfo " + std::to_string(femNodeCount) + " " +
           (hasSurfIRezedi ? "1" : "0"));
}
void RecordingModels::g4CreateSurfShare() {
    record("CreateSurfShare");
}
void RecordingModels::g4AttachSurfShare() {
    record("AttachSurfShare");
}
void RecordingModels::g4RemoveSurfShare() {
    record("RemoveSurfShare");
}
void RecordingModels::clearFieldCoupling() {
    record("clearFieldCoupling");
    s_.fieldCoupling = false;
}

void RecordingModels::createFluid() {
    record("createFluid");
}
void RecordingModels::fluidInitialMatrices() {
    record("fluidInitialMatrices");
}
void RecordingModels::fluidSetupMatrices() {
    record("fluidSetupMatrices");
}
void RecordingModels::copyPicEnvironmentsToFluid() {
    record("copyPicEnvironmentsToFluid");
}
bool RecordingModels::fluidCreateReactor() {
    record("CreateReactor");
    return !failsHere(s_.reactorFailsOn);
}
void RecordingModels::fluidTimeStep() {
    record("fluidTimeStep");
    fluidTime_ += s_.fluidStep;
    ++fluidSteps_;
}
void RecordingModels::fluidCycleOutput() {
    record("CycleOutput");
}
void RecordingModels::fluidRunToEnd() {
    record("RunToEnd");
    while (!fluidDone()) {
        fluidTime_ += s_.fluidStep;
        ++fluidSteps_;
    }
}

void RecordingModels::createPic() {
    record("createPic");
    if (failsHere(s_.picVolumeFailsOn)) {
        picVolumeCheckOk = false;
    }
}
void RecordingModels::picSetStepper() {
    record("picSetStepper");
}
void RecordingModels::picSetFluid() {
    record("picSetFluid");
}
void RecordingModels::picInitialize() {
    record("picInitialize");
}
void RecordingModels::picTimeStep(double dt, bool write) {
    record("picTimeStep " + num(dt) + " " + (write ? "1" : "0"));
}
void RecordingModels::picFinish() {
    record("picFinish");
}

void RecordingModels::writeElmerPic(long long planned) {
    record("writeElmerPic " + std::to_string(planned));
}
void RecordingModels::writeElmerFem(long long planned) {
    record("writeElmerFem " + std::to_string(planned));
}
void RecordingModels::writeElmerEBin(int fluxFile) {
    record("writeElmerEBin " + std::to_string(fluxFile));
}
void RecordingModels::writePreResults() {
    record("writePreResults");
}
void RecordingModels::writePicTable() {
    record("writePicTable");
}
void RecordingModels::writeIntegrals() {
    record("writeIntegrals");
}
void RecordingModels::writeElmerSpaceRezedi(long long planned) {
    record("writeElmerSpaceRezedi " + std::to_string(planned));
}
void RecordingModels::writeFluxTable(int fluxFile) {
    record("writeFluxTable " + std::to_string(fluxFile));
}
void RecordingModels::appendElmerFem(int mode) {
    record("appendElmerFem " + std::to_string(mode));
}
void RecordingModels::startFinalIntegralBlock() {
    record("startFinalIntegralBlock");
}
void RecordingModels::releaseModels() {
    record("releaseModels");
}
void RecordingModels::destroyTransportObjects() {
    record("destroyTransportObjects");
}

} // namespace kirvo::test
