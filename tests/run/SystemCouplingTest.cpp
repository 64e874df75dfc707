// The participant's mesh and data callbacks, the coupling arrays and updates, and the
// stand-in participant with its step script.
#include "platform/sysc/SystemCoupling.h"
#include "platform/sysc/StepScript.h"
#include "run/RunState.h"
#include "run/SystemCouplingParticipant.h"
#include "tests/harness/TestSupport.h"
#include "tests/run/RecordingModels.h"
#include "tests/run/SequenceFixture.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

using namespace kirvo;
using namespace kirvo::test;

namespace {

class Participant : public ::testing::Test {
protected:
    void SetUp() override {
        resetRunState();
        dir_ = std::make_unique<ScopedWorkDir>();
        capture_ = std::make_unique<ScopedLogCapture>();
    }
    void TearDown() override {
        capture_.reset();
        resetRunState();
        dir_.reset();
    }
    void join(const std::string& script) {
        dir_->write(sysc::StepScript::fileName, script);
        systemCoupling = std::make_unique<sysc::SystemCoupling>("host", 8080, "kirvo", "display");
    }
    std::string errorOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    }

    std::unique_ptr<ScopedWorkDir> dir_;
    std::unique_ptr<ScopedLogCapture> capture_;
};

} // namespace

TEST_F(Participant, MeshOfTetrahedraHexahedraAndWedges) {
    join("step 1e-6\n");
    struct Case {
        const char* kind;
        int code;
        std::size_t nodesPerElement;
    };
    for (const Case c : {Case{"tet", 9, 4}, Case{"hex", 11, 8}, Case{"wedge", 0, 6}}) {
        DoubleSettings s;
        setMesh(s, c.kind, 2);
        scNodeCoordinates.clear();
        scElementTypes.clear();
        scConnectivity.clear();
        capture_->clear();
        registerMeshAccess(s.nodes, s.elements);
        const std::size_t m = s.elements.size();
        EXPECT_EQ(scNodeCoordinates.size(), 3 * s.nodes.size());
        EXPECT_EQ(scNodeCoordinates[3 * 5 + 2], s.nodes[5][2]);
        if (c.code == 0) {
            EXPECT_TRUE(scElementTypes.empty());
            EXPECT_TRUE(scConnectivity.empty());
            std::size_t lines = 0;
            std::istringstream log(capture_->text());
            for (std::string l; std::getline(log, l);) {
                lines += l == "Error in Element Size: code 43zj" ? 1 : 0;
            }
            EXPECT_EQ(lines, m);
        } else {
            EXPECT_EQ(scElementTypes, std::vector<int>(m, c.code));
            ASSERT_EQ(scConnectivity.size(), c.nodesPerElement * m);
            EXPECT_EQ(std::vector<int>(scConnectivity.end() - static_cast<long>(c.nodesPerElement),
                                       scConnectivity.end()),
                      std::vector<int>(s.elements.back().begin(), s.elements.back().end() - 1));
            const sysc::VolumeMesh mesh = getVolumeMesh("any");
            EXPECT_EQ(mesh.nodes().ids().size(), 0u);
            EXPECT_EQ(mesh.nodes().coordinates().size(), scNodeCoordinates.size());
            EXPECT_EQ(mesh.elementTypes().types().value(0), c.code);
            EXPECT_EQ(mesh.connectivity().nodes().size(), scConnectivity.size());
        }
    }
}

TEST_F(Participant, MeshOfARunThatIsNoParticipantStaysEmpty) {
    DoubleSettings s;
    setMesh(s, "tet", 1);
    registerMeshAccess(s.nodes, s.elements);
    EXPECT_TRUE(scNodeCoordinates.empty());
    sizeCouplingArrays(10);
    EXPECT_TRUE(scEfield.empty());
}

TEST_F(Participant, VariableNamesAndViews) {
    join("step 1e-6\n");
    femRezediOn = true;
    picOn = true;
    for (auto* m : {&scSpeciesArrays.density, &scSpeciesArrays.temperature,
                    &scSpeciesArrays.mobility, &scSpeciesArrays.momentumDensity}) {
        m->resize(2);
    }
    sizeCouplingArrays(4);
    EXPECT_EQ(scEfield.size(), 12u);
    EXPECT_EQ(scSpeciesArrays.momentumDensity[1].size(), 12u);
    EXPECT_EQ(scSpeciesArrays.density[1].size(), 4u);

    EXPECT_EQ(getInputScalarData("R", "density_in_1").data(), scSpeciesArrays.density[1].data());
    EXPECT_EQ(getInputScalarData("R", "mobility_in_0").data(), scSpeciesArrays.mobility[0].data());
    EXPECT_EQ(getInputScalarData("R", "temp_in_1").data(), scSpeciesArrays.temperature[1].data());
    EXPECT_EQ(getInputVectorData("R", "efield_in").data(), scEfield.data());
    EXPECT_EQ(getInputVectorData("R", "bfield_in").data(), scBfield.data());
    EXPECT_EQ(getInputVectorData("R", "momentum_density_in_0").data(),
              scSpeciesArrays.momentumDensity[0].data());
    EXPECT_EQ(getOutputScalarData("R", "density_out_0").size(), 4u);
    EXPECT_EQ(getOutputVectorData("R", "momentum_density_out_1").size(), 12u);
    EXPECT_NE(capture_->text().find(std::string("\n") + starLine +
                                    "\nSolver Read In density_in_1\n" + starLine + "\n\n"),
              std::string::npos);
    EXPECT_NE(capture_->text().find("Solver Output density_out_0\n"), std::string::npos);

    struct Case {
        std::function<void()> call;
        std::string message;
    };
    const std::vector<Case> rejected = {
        {[] { getInputScalarData("R", "density_in_2"); },
         "getInputScalarData error: unknown variable density_in_2 on region R"},
        {[] { getOutputScalarData("R", "mobility_out_0"); },
         "getOutputScalarData error: unknown variable mobility_out_0 on region R"},
        {[] { getInputVectorData("R", "temp_in_0"); },
         "getInputVectorData error: unknown variable temp_in_0 on region R"},
        {[] { getOutputVectorData("R", "temp_in_0"); },
         "getOutputVectorData error: unknown variable temp_in_0 on region R"},
        {[] { getInputScalarData("R", "efield_in"); },
         "getInputScalarData error: unknown variable efield_in on region R"},
        {[] { getOutputScalarData("R", "efield_in"); },
         "getOutputScalarData error: unknown variable efield_in on region R"},
        {[] { getInputScalarData("R", "density_in_01"); },
         "getInputScalarData error: unknown variable density_in_01 on region R"},
    };
    for (const Case& c : rejected) {
        EXPECT_EQ(errorOf(c.call), c.message);
    }
}

TEST_F(Participant, WithoutParticlesNoSpeciesVariableExists) {
    join("step 1e-6\n");
    femRezediOn = true;
    sizeCouplingArrays(5);
    EXPECT_EQ(scEfield.size(), 15u);
    EXPECT_EQ(scBfield.size(), 15u);
    EXPECT_TRUE(scSpeciesArrays.density.empty());
    EXPECT_EQ(errorOf([] { getInputScalarData("V", "density_in_0"); }),
              "getInputScalarData error: unknown variable density_in_0 on region V");
    EXPECT_EQ(errorOf([] { getOutputVectorData("V", "momentum_density_out_0"); }),
              "getOutputVectorData error: unknown variable momentum_density_out_0 on region V");
}

TEST_F(Participant, SizingKeepsValuesAndCoversTheCoupledFluid) {
    // Coupled fluid and particles: all six members, participant or not.
    fluidPicCoupled = true;
    picOn = true;
    for (auto* m : {&scSpeciesArrays.density, &scSpeciesArrays.temperature,
                    &scSpeciesArrays.mobility, &scSpeciesArrays.momentumDensity,
                    &scSpeciesArrays.densityChange, &scSpeciesArrays.temperatureChange}) {
        m->resize(1);
    }
    sizeCouplingArrays(2);
    scSpeciesArrays.densityChange[0][1] = 7.0;
    sizeCouplingArrays(3);
    EXPECT_EQ(scSpeciesArrays.densityChange[0], (std::vector<double>{0.0, 7.0, 0.0}));
    EXPECT_EQ(scSpeciesArrays.momentumDensity[0].size(), 9u);
    EXPECT_TRUE(scEfield.empty());
}

TEST_F(Participant, UpdatesMoveFieldsInAndOut) {
    join("record rec\nstep 1e-6 2\ninput vector efield_in 1 2 3\n");
    femRezediOn = true;
    picOn = true;
    scSpeciesArrays.density.resize(1);
    scSpeciesArrays.temperature.resize(1);
    scSpeciesArrays.mobility.resize(1);
    scSpeciesArrays.momentumDensity.resize(1);
    DoubleSettings s;
    setMesh(s, "tet", 1);
    RecordingModels models(s);
    models.createStepper(false);
    const int n = models.nodeCount();
    sizeCouplingArrays(n);
    registerDataAccess(false, false, true, false);
    systemCoupling->initializeAnalysis();

    // Quasistatic: the inputs arrive, the stepper takes nothing.
    ASSERT_TRUE(systemCoupling->doTimeStep());
    updateCouplingInputs(models);
    EXPECT_EQ(scEfield[3 * static_cast<std::size_t>(n) - 1], 3.0);
    EXPECT_EQ(models.stepperInputField(1, false)[0], 0.0);
    updateCouplingOutputs(models);
    EXPECT_DOUBLE_EQ(scEfield[4], 1.2);
    EXPECT_DOUBLE_EQ(scBfield[5], -1.3);
    EXPECT_DOUBLE_EQ(scSpeciesArrays.density[0][2], 1002.0);
    EXPECT_DOUBLE_EQ(scSpeciesArrays.momentumDensity[0][3 * 2 + 1], 1002.2);
    EXPECT_DOUBLE_EQ(scSpeciesArrays.temperature[0][2], -1002.0);

    // Full wave: the received field becomes current, the current becomes previous.
    models.settings().fullWave = true;
    models.stepperInputField(1, false).assign(static_cast<std::size_t>(n), 5.0);
    ASSERT_TRUE(systemCoupling->doTimeStep());
    updateCouplingInputs(models);
    EXPECT_EQ(models.stepperInputField(1, true)[3], 5.0);
    EXPECT_EQ(models.stepperInputField(1, false)[3], 2.0);
    EXPECT_EQ(models.stepperInputField(2, false)[0], 3.0);
    updateCouplingOutputs(models);
    EXPECT_FALSE(systemCoupling->doTimeStep());
    systemCoupling->disconnect();
    const std::string rec = readFile(dir_->path() / "rec.0");
    EXPECT_NE(rec.find("updateOutputs 1 status 2\n"), std::string::npos) << rec;
    EXPECT_NE(rec.find("updateOutputs 2 status 2\n"), std::string::npos) << rec;
}

// ---- The stand-in and its step script
// ------------------------------------------------------------

TEST(StepScript, StepsInputsAndOutputs) {
    std::istringstream in("# a coupled run\n"
                          "region Fluid\n"
                          "record out.txt\n"
                          "output vector efield_out\n"
                          "step 1e-6 2   # two steps\n"
                          "input scalar density_in_0 1e10\n"
                          "step 2e-6\n"
                          "output scalar temp_out_0\n");
    const sysc::StepScript s = sysc::StepScript::parse(in, "steps");
    EXPECT_EQ(s.region, "Fluid");
    EXPECT_EQ(s.recordFile, "out.txt");
    ASSERT_EQ(s.stepCount(), 3u);
    EXPECT_EQ(s.stepAt(0).size, 1e-6);
    EXPECT_EQ(s.stepAt(1).size, 1e-6);
    EXPECT_EQ(s.stepAt(2).size, 2e-6);
    EXPECT_THROW(s.stepAt(3), std::out_of_range);
    ASSERT_EQ(s.everyStepOutputs.size(), 1u);
    EXPECT_EQ(s.everyStepOutputs[0].kind, sysc::DataKind::Vector);
    ASSERT_EQ(s.stepAt(1).inputs.size(), 1u);
    EXPECT_EQ(s.stepAt(1).inputs[0].values, std::vector<double>{1e10});
    EXPECT_TRUE(s.stepAt(2).inputs.empty());
    EXPECT_EQ(s.stepAt(2).outputs.size(), 1u);
}

// Large step counts are kept as counts: a 1 KB script of a million steps per line, each with
// its inputs, is held in a few kilobytes, and the script's total is bounded.
TEST(StepScript, LargeCountsAreNotExpanded) {
    std::string text = "step 1 1000000\n";
    for (int k = 0; k < 40; ++k) {
        text += "input vector efield_in 0 0 1\n";
    }
    std::istringstream in(text);
    const sysc::StepScript s = sysc::StepScript::parse(in, "f");
    EXPECT_EQ(s.stepCount(), 1000000u);
    ASSERT_EQ(s.steps.size(), 1u);
    EXPECT_EQ(s.stepAt(999999).inputs.size(), 40u);

    std::string many;
    for (int k = 0; k < 101; ++k) {
        many += "step 1 1000000\n";
    }
    std::istringstream big(many);
    try {
        sysc::StepScript::parse(big, "f");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("f, line 101: more than 100000000 steps", 0), 0u)
            << e.what();
    }
}

TEST(StepScript, BadLinesNameFileLineAndText) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"step 0", "f, line 2: step takes a step length above 0 s: \"step 0\""},
        {"step 1e-6 0", "f, line 2: the step count must be a whole number from 1"},
        {"step 1e-6 1000001",
         "f, line 2: the step count must be a whole number from 1 to 1000000"},
        {"step 1e-6 2.5", "f, line 2: the step count must be a whole number from 1"},
        {"step abc", "f, line 2: step takes a step length above 0 s"},
        {"input scalar x", "f, line 2: input needs at least one value"},
        {"input scalar x 1 y", "f, line 2: not a number: y"},
        {"input tensor x 1", "f, line 2: input takes scalar or vector"},
        {"output vector x 3", "f, line 2: output takes no values"},
        {"record ../elsewhere", "f, line 2: record takes one plain file name"},
        {"record /tmp/x", "f, line 2: record takes one plain file name"},
        {"record .hidden", "f, line 2: record takes one plain file name"},
        {"stepp 1", "f, line 2: unknown directive stepp"},
    };
    for (const auto& [line, message] : cases) {
        std::istringstream in("region R\n" + line + "\n");
        try {
            sysc::StepScript::parse(in, "f");
            ADD_FAILURE() << line;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << e.what();
        }
    }
}

TEST_F(Participant, StandInNeedsItsScriptAndKeepsCallOrder) {
    try {
        sysc::SystemCoupling p("h", 1, "n", "d");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("syscoupling.steps"), std::string::npos);
    }
    join("step 1e-6\ninput scalar density_in_0 1\n");
    // The script hands in scalar data, but nobody registered the scalar input access.
    EXPECT_THROW(systemCoupling->initializeAnalysis(), std::logic_error);
    join("step 1e-6\n");
    EXPECT_THROW(systemCoupling->doTimeStep(), std::logic_error);
    systemCoupling->initializeAnalysis();
    EXPECT_THROW(systemCoupling->registerVolumeMeshAccess(getVolumeMesh), std::logic_error);
    EXPECT_THROW(systemCoupling->updateInputs(), std::logic_error);
    EXPECT_TRUE(systemCoupling->doTimeStep());
    EXPECT_EQ(systemCoupling->getCurrentTimeStep().timeStepNumber, 1u);
    EXPECT_FALSE(systemCoupling->doTimeStep());
    EXPECT_FALSE(systemCoupling->doTimeStep());
    systemCoupling->disconnect();
    EXPECT_THROW(systemCoupling->disconnect(), std::logic_error);
}

// An unknown variable in the script reaches the program's callback, whose error passes out of
// the participant.
TEST_F(Participant, UnknownScriptVariablePropagatesTheCallbackError) {
    join("step 1e-6\noutput scalar mobility_out_0\n");
    registerDataAccess(true, true, true, true);
    EXPECT_EQ(errorOf([] { systemCoupling->initializeAnalysis(); }),
              "getOutputScalarData error: unknown variable mobility_out_0 on region Volume");
}

TEST_F(Participant, TimeStepsAndRecordedValues) {
    join("record r\nstep 1e-6 2\nstep 3e-6\ninput vector efield_in 0 0 1\n"
         "output vector efield_out\n");
    femRezediOn = true;
    sizeCouplingArrays(2);
    registerDataAccess(false, false, true, true);
    systemCoupling->initializeAnalysis();
    std::vector<double> starts;
    while (systemCoupling->doTimeStep()) {
        const sysc::TimeStep t = systemCoupling->getCurrentTimeStep();
        starts.push_back(t.startTime);
        systemCoupling->updateInputs();
        systemCoupling->updateOutputs(sysc::ConvergenceStatus::Converged);
    }
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_DOUBLE_EQ(starts[2], 2e-6);
    EXPECT_EQ(scEfield, (std::vector<double>{0, 0, 1, 0, 0, 1}));
    systemCoupling->disconnect();
    const std::string rec = readFile(dir_->path() / "r.0");
    EXPECT_NE(rec.find("doTimeStep 3 start 2e-06 size 3e-06\nupdateInputs 3\ninput efield_in 6\n"
                       "updateOutputs 3 status 2\noutput efield_out 0 0 1 0 0 1\n"),
              std::string::npos)
        << rec;
    EXPECT_NE(rec.find("participant kirvo host host port 8080 display display\n"),
              std::string::npos);
}
