// The control files of a surface solver as texts: the step table and illumination periods,
// the solver block, the charge-limit and stability switches, the tolerance and the stability
// controls; and the bad values that stop a run, named by file, line, key and value.
#include "run/FatalRunError.h"
#include "run/RunState.h"
#include "surface/SurfacePotentials.h"
#include "surface/SurfaceState.h"
#include "tests/harness/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace kirvo;

namespace {

using Files = std::map<std::string, std::string>;

class ControlFilesTest : public ::testing::Test {
protected:
    ControlFilesTest() : object(nodes, elements, materials, records) {}
    ~ControlFilesTest() override {
        nearestNeighborOrder = savedOrder;
        resetSurfaceState();
    }

    // Reads the files in a fresh folder; returns the log.
    std::string read(const Files& files) {
        resetSurfaceState();
        const test::ScopedWorkDir dir;
        for (const auto& [name, text] : files) {
            dir.write(name, text);
        }
        const test::ScopedLogCapture log;
        object.ReadControlFiles();
        object.BuildStepTable();
        return log.text();
    }

    static std::vector<double> table(double first, double max,
                                     const std::vector<std::pair<int, double>>& spans) {
        std::vector<double> steps;
        for (const auto& [count, duration] : spans) {
            BuildTimeSteps(steps, first, max, count, duration);
        }
        return steps;
    }

    static int count(const std::string& text, const std::string& part) {
        int n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++n;
        }
        return n;
    }

    int savedOrder = nearestNeighborOrder;
    SurfaceNodeTable nodes;
    SurfaceElementTable elements;
    std::vector<SurfaceMaterial*> materials;
    std::vector<SurfaceElementRecord> records;
    SurfacePotentials object;
};

const char* header = "First Step 1.0\nMax Step 5.0\nNumber Steps 4\nTotal Time 30.0\n";

TEST_F(ControlFilesTest, ControlFileTexts) {
    struct Case {
        const char* name;
        Files files;
        std::function<void(const SurfacePotentials&, const std::string&)> check;
    };
    const std::vector<Case> cases = {
        {"no files: defaults, one dark period, direct solve",
         {},
         [](const SurfacePotentials& s, const std::string& log) {
             const IlluminationSchedule& p = s.illumination;
             EXPECT_EQ(p.periodIntensity, std::vector<double>{0.0});
             EXPECT_EQ(p.sunY, std::vector<double>{1.0});
             EXPECT_EQ(p.sunX[0], 0.0);
             EXPECT_EQ(p.sunZ[0], 0.0);
             EXPECT_TRUE(s.stepSizes.empty());
             EXPECT_FALSE(s.share.iterative);
             EXPECT_NE(log.find("Surface Charging: Direct Solution Method"), std::string::npos);
             EXPECT_EQ(log.find("Surface Stability Controls"), std::string::npos);
             EXPECT_EQ(log.find("Surface Convergence"), std::string::npos);
             EXPECT_TRUE(eFieldRezediLimit);
             EXPECT_FALSE(photoBarrierLimit);
             EXPECT_EQ(stabilityLevel, 1);
             EXPECT_TRUE(shadingOn);
             EXPECT_TRUE(analyticFormalismSwitch);
             EXPECT_FALSE(adaptiveTimeStepping);
             EXPECT_EQ(surfaceConvergenceTolerance, 1.0e-6);
             EXPECT_EQ(s.smallDerivativeWeight, 2.0);
             EXPECT_EQ(s.smallDerivativeWidth, 5.0);
             EXPECT_FALSE(s.minDerivativeOn);
             EXPECT_EQ(s.minDerivativeHighGround, 1.0e6);
         }},
        {"two timed periods with step counts: one table per period, iterative order 1 is 2",
         {{"timeSteps.dat",
           std::string(header) +
               "Intensity = 1.0\nTime = 0\nnumSteps = 3\nSun = 0 0 2\n"
               "Intensity = 0.7\nTime = 10\nnumSteps = 2\nSun = 0 0 0\n"
               "Iterative 250 1e-9 1 1\n"}},
         [](const SurfacePotentials& s, const std::string& log) {
             const IlluminationSchedule& p = s.illumination;
             EXPECT_EQ(firstStepSize, 1.0);
             EXPECT_EQ(maxStepSize, 5.0);
             EXPECT_EQ(stepCount, 4);
             EXPECT_EQ(totalSurfaceTime, 30.0);
             EXPECT_EQ(p.periodStart, (std::vector<double>{0.0, 10.0}));
             EXPECT_EQ(p.periodSteps, (std::vector<int>{3, 2}));
             // 0 0 2 becomes unit length; 0 0 0 becomes 0 1 0 in the dark.
             EXPECT_EQ(p.sunZ, (std::vector<double>{1.0, 0.0}));
             EXPECT_EQ(p.sunY, (std::vector<double>{0.0, 1.0}));
             EXPECT_EQ(p.periodIntensity, (std::vector<double>{1.0, 0.0}));
             EXPECT_EQ(s.stepSizes, table(1.0, 5.0, {{3, 10.0}, {2, 20.0}}));
             EXPECT_TRUE(s.share.iterative);
             EXPECT_EQ(s.share.maxIterations, 250);
             EXPECT_EQ(s.share.tolerance, 1e-9);
             EXPECT_TRUE(s.share.precondition);
             EXPECT_EQ(s.share.bicgOrder, 2);
             EXPECT_NE(log.find("BiCGstab Polynomial Order: 2"), std::string::npos);
             EXPECT_NE(log.find("250 1.0000e-09"), std::string::npos);
             // The tolerance's notation stays on the log for what follows.
             EXPECT_NE(log.find("Sun Illumination Vector: 0.0000e+00 0.0000e+00 1.0000e+00 "
                                "Steps = 3"),
                       std::string::npos);
             EXPECT_NE(log.find("Shading is: On"), std::string::npos);
             EXPECT_EQ(count(log, "Problem in time varying solar illumination"), 0);
         }},
        {"periods without a Time token: no step counts, one table from the header",
         {{"timeSteps.dat", std::string(header) +
                                "Intensity = 1.0 Sun = 1 0 0\nIntensity = 0.5 Sun = 0 1 0\n"
                                "Direct 100 1e-10 0 2\n"}},
         [](const SurfacePotentials& s, const std::string& log) {
             const IlluminationSchedule& p = s.illumination;
             EXPECT_EQ(p.periodStart, (std::vector<double>{0.0, 0.0}));
             EXPECT_EQ(p.periodSteps, (std::vector<int>{0, 0}));
             EXPECT_EQ(p.sunX, (std::vector<double>{1.0, 0.0}));
             EXPECT_EQ(count(log, "Problem in time varying solar illumination"), 2);
             EXPECT_EQ(s.stepSizes, table(1.0, 5.0, {{4, 30.0}}));
             EXPECT_FALSE(s.share.iterative);
         }},
        {"Time without numS: the sun vector follows the start time",
         {{"timeSteps.dat", std::string(header) +
                                "Intensity = 1.0 Time = 0 numS = 0 Sun = 0 3 4\n"
                                "Intensity = 0.2 Time = 12.5 Sun = 0 -3 -4\n"}},
         [](const SurfacePotentials& s, const std::string& log) {
             const IlluminationSchedule& p = s.illumination;
             EXPECT_EQ(p.periodStart, (std::vector<double>{0.0, 12.5}));
             EXPECT_EQ(p.periodSteps, (std::vector<int>{0, 0})); // below 1 is 0
             EXPECT_DOUBLE_EQ(p.sunY[1], -0.6);
             EXPECT_DOUBLE_EQ(p.sunZ[1], -0.8);
             EXPECT_EQ(p.periodIntensity, (std::vector<double>{1.0, 0.2}));
             EXPECT_EQ(count(log, "Problem in time varying solar illumination"), 2);
             EXPECT_NE(log.find("Direct Solution Method"), std::string::npos);
         }},
        {"Intens opens no section: it is the solver keyword, the direct method",
         {{"timeSteps.dat", std::string(header) + "Intens 50 1e-8 0 3\n"}},
         [](const SurfacePotentials& s, const std::string&) {
             EXPECT_EQ(s.illumination.periodIntensity, std::vector<double>{0.0});
             EXPECT_FALSE(s.share.iterative);
             EXPECT_EQ(s.share.maxIterations, 50);
             EXPECT_EQ(s.share.bicgOrder, 3);
             EXPECT_EQ(s.stepSizes, table(1.0, 5.0, {{4, 30.0}}));
         }},
        {"rezediLimit.dat: every line, 23 is level 2, 0 1 turns only the coupling on",
         {{"rezediLimit.dat", "FALSE TRUE\n23\nShading OFF\nMATRIX\n0 1\nADAPTIVE\n"}},
         [](const SurfacePotentials&, const std::string& log) {
             EXPECT_FALSE(eFieldRezediLimit);
             EXPECT_TRUE(photoBarrierLimit);
             EXPECT_EQ(stabilityLevel, 2);
             EXPECT_FALSE(shadingOn);
             EXPECT_FALSE(analyticFormalismSwitch);
             EXPECT_EQ(fullFieldMatrix, 0.0);
             EXPECT_TRUE(femFieldCoupling);
             EXPECT_TRUE(adaptiveTimeStepping);
             EXPECT_NE(log.find("E-field Rezedi Limit: Off"), std::string::npos);
             EXPECT_NE(log.find("Stability Level: 2"), std::string::npos);
             EXPECT_NE(log.find("Analytic Formalism is: Off"), std::string::npos);
             EXPECT_EQ(log.find("Shading is:"), std::string::npos); // a dark first period
         }},
        {"rezediLimit.dat: level 3 and a refill fraction, short file",
         {{"rezediLimit.dat", "TRUE FALSE\n3\n\n\n0.25\n"}},
         [](const SurfacePotentials&, const std::string&) {
             EXPECT_TRUE(eFieldRezediLimit);
             EXPECT_FALSE(photoBarrierLimit);
             EXPECT_EQ(stabilityLevel, 3);
             EXPECT_EQ(fullFieldMatrix, 0.25);
             EXPECT_FALSE(femFieldCoupling);
             EXPECT_FALSE(adaptiveTimeStepping);
         }},
        {"tolerance inside (0, 1) and stability controls",
         {{"SurfaceConvergenceTolerance.in", "1e-8\n"},
          {"SurfaceStabilityControl.in", "3 4\n1 5 200 0.5\n"}},
         [](const SurfacePotentials& s, const std::string& log) {
             EXPECT_EQ(surfaceConvergenceTolerance, 1e-8);
             EXPECT_NE(log.find("Surface Convergence Toleranc: 1e-08 (default is 1.0e-06)"),
                       std::string::npos);
             EXPECT_EQ(s.smallDerivativeWeight, 3.0);
             EXPECT_EQ(s.smallDerivativeWidth, 4.0);
             EXPECT_TRUE(s.minDerivativeOn);
             EXPECT_EQ(s.minDerivativeLowGround, 5.0);
             EXPECT_EQ(s.minDerivativeHighGround, 200.0);
             EXPECT_EQ(s.minDerivativeNominal, 0.5);
             EXPECT_NE(log.find("Surface Stability Controls: Small derivative weight 3"),
                       std::string::npos);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = read(c.files);
        c.check(object, log);
    }

    // A tolerance of exactly 0 or 1, or one that is no number, takes the default and says so.
    for (const char* text : {"1\n", "0\n", "1e-3x\n", ""}) {
        SCOPED_TRACE(text);
        const std::string log = read({{"SurfaceConvergenceTolerance.in", text}});
        EXPECT_EQ(surfaceConvergenceTolerance, 1.0e-6);
        EXPECT_NE(log.find("Surface Convergence Tolerance not interpreted correctly, using "
                           "default of 1.0e-06"),
                  std::string::npos);
    }
}

TEST_F(ControlFilesTest, BadValuesStopTheRunNamingFileLineKeyAndValue) {
    struct Case {
        Files files;
        const char* message;
    };
    const std::string periods = "Intensity = 1.0\nTime = 0\nnumSteps = 3\nSun = 0 0 1\n";
    const std::vector<Case> cases = {
        {{{"timeSteps.dat", "First Step abc\nMax Step 5\nN S 4\nT T 30\n"}},
         "timeSteps.dat line 1: firstStepSize \"abc\" is not a finite number"},
        {{{"timeSteps.dat", "First Step 1\nMax Step -5\nN S 4\nT T 30\n"}},
         "timeSteps.dat line 2: maxStepSize \"-5\" is below 0"},
        {{{"timeSteps.dat", "First Step 1\nMax Step 5\nN S 4.5\nT T 30\n"}},
         "timeSteps.dat line 3: stepCount \"4.5\" is not an integer"},
        {{{"timeSteps.dat", "First Step 0\nMax Step 5\nN S 4\nT T 30\n"}},
         "firstStepSize maxStepSize \"0 5\" must both be above 0"},
        {{{"timeSteps.dat", std::string(header) + "Intensity = 1.0\nTime = 0\nnumSteps = 2.5\n"}},
         "timeSteps.dat line 7: numSteps \"2.5\" is not an integer"},
        {{{"timeSteps.dat", std::string(header) + "Intensity = 1.0 Sun = 0 nan 1\n"}},
         "timeSteps.dat line 5: Sun Illumination Vector \"nan\" is not a finite number"},
        {{{"timeSteps.dat", std::string(header) + periods + "Iterative 100 1e-10 2 2\n"}},
         "timeSteps.dat line 9: Precondition \"2\" is not 0 or 1"},
        {{{"timeSteps.dat", std::string(header) + periods + "Iterative 1e2 1e-10 0 2\n"}},
         "timeSteps.dat line 9: Maximum Iterations \"1e2\" is not an integer"},
        {{{"rezediLimit.dat", "TRUE FALSE\n1\nON\nANALYTIC\nhalf 1\n"}},
         "rezediLimit.dat line 5: fullFieldMatrix \"half\" is not a finite number"},
        {{{"SurfaceStabilityControl.in", "2 5 yes 2 1e6 1\n"}},
         "SurfaceStabilityControl.in line 1: minDerivativeOn \"yes\" is not an integer"},
        {{{"SurfaceStabilityControl.in", "2 5 0\n2 inf 1\n"}},
         "SurfaceStabilityControl.in line 2: minDerivativeHighGround \"inf\" is not a finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            read(c.files);
            ADD_FAILURE() << "accepted";
        } catch (const FatalRunError& e) {
            EXPECT_TRUE(e.collective());
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

} // namespace
