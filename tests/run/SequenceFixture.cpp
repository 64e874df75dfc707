#include "tests/run/SequenceFixture.h"

#include "platform/sysc/SystemCoupling.h"

namespace kirvo::test {

void resetRunState() {
    resetRunSwitches();
    radiationCoupled = false;
    extractForPic = false;
    plannedSubIterations = 0;
    picVolumeCheckOk = true;
    dischargeOccurred = false;
    totalPicTime = 0;
    systemCoupling.reset();
    commandLine = CommandLine{};
    scNodeCoordinates.clear();
    scElementTypes.clear();
    scConnectivity.clear();
    scEfield.clear();
    scBfield.clear();
    scSpeciesArrays = SpeciesArrays{};
    femResultsStream.close();
    radResultsStream.close();
    picResultsStream.close();
    spaceRezediResultsStream.close();
    for (auto& s : fluxTableStreams) {
        s.close();
    }
    for (auto& s : integralStreams) {
        s.close();
    }
    transportNodes.clear();
    transportElements.clear();
    for (auto& a : transportElementAreas) {
        a.clear();
    }
    transportEnergyBins.clear();
    bodyMaterialNumbers.clear();
    bodyMaterialValues.clear();
    for (auto& f : nodeFieldForTransport) {
        f.clear();
    }
    surfaceBoundaryConditions.clear();
}

void SequenceTest::SetUp() {
    resetRunState();
    femRezediOn = true;
    dir_ = std::make_unique<ScopedWorkDir>(true);
    capture_ = std::make_unique<ScopedLogCapture>(true);
    DoubleSettings& s = models_.settings();
    setMesh(s, "tet", 1);
    s.stages = {{1}, {1e-6}, {1}};
}

void SequenceTest::TearDown() {
    capture_.reset();
    resetRunState();
    dir_.reset();
}

RunStop SequenceTest::constructAndLoop() {
    RunStop s = run_.construct();
    if (!s.stopped) {
        run_.timeLoop();
    }
    return s;
}

std::vector<std::string> SequenceTest::since(std::size_t mark) const {
    const auto& t = models_.trace();
    return std::vector<std::string>(t.begin() + static_cast<std::ptrdiff_t>(mark), t.end());
}

void SequenceTest::becomeParticipant(const std::string& script) {
    if (worldRank == rootRank) {
        dir_->write(sysc::StepScript::fileName, script);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    commandLine.sysCoupling = true;
    commandLine.scPort = 8080;
    systemCoupling = std::make_unique<sysc::SystemCoupling>("localhost", 8080, "kirvo",
                                                            "Sytems Coupling for KIRVO_Rezedi");
}

} // namespace kirvo::test
