// The physics-list name state machine with its log lines, the step limiter, and the step
// functions the engine takes from the constructor table.
#include <gtest/gtest.h>

#include <sstream>

#include "radiation/EmConstructors.h"
#include "radiation/PhysicsList.h"
#include "radiation/RadiationState.h"

namespace kirvo {
namespace {

struct Call {
    std::string name;
    std::string emName;      // after the call
    std::string constructor; // after the call
    std::string log;         // exact log of the call
};

void runCalls(bool hadronic, const std::string& constructionLog, const std::vector<Call>& calls) {
    resetRadiationState();
    hadronicListOn = hadronic;
    std::ostringstream log;
    PhysicsList list(log);
    EXPECT_EQ(log.str(), constructionLog);
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        log.str("");
        list.AddPhysicsList(c.name);
        EXPECT_EQ(log.str(), c.log);
        EXPECT_EQ(list.emName(), c.emName);
        EXPECT_EQ(list.emConstructor(), c.constructor);
    }
    resetRadiationState();
}

const std::string banner = "\n*****************************\nAdding physics FTFP_BERT\n"
                           "*****************************\n\n";

TEST(PhysicsList, NamesChooseConstructorsWithTheirLogLines) {
    const std::string approx = " is approximated by the built-in charged-particle physics\n";
    runCalls(false,
             "PhysicsList::AddPhysicsList: <emlowenergy>\nPhysicsList: emlowenergy "
             "(G4EmLowEPPhysics)" + approx,
             {
                 {"emlowenergy", "emlowenergy", "G4EmLowEPPhysics",
                  "PhysicsList::AddPhysicsList: <emlowenergy>\n"},
                 {"local", "local", "PhysListEmStandard", "PhysicsList::AddPhysicsList: <local>\n"},
                 {"standardSSM", "standardSSM", "PhysListEmStandardSSM",
                  "PhysicsList::AddPhysicsList: <standardSSM>\n"},
                 {"emstandard_opt4", "emstandard_opt4", "G4EmStandardPhysics_option4",
                  "PhysicsList::AddPhysicsList: <emstandard_opt4>\nPhysicsList: emstandard_opt4 "
                  "(G4EmStandardPhysics_option4)" + approx},
                 {"standardGS", "standardGS", "G4EmStandardPhysicsGS",
                  "PhysicsList::AddPhysicsList: <standardGS>\nPhysicsList: standardGS "
                  "(G4EmStandardPhysicsGS)" + approx},
                 {"had_elastic", "standardGS", "G4EmStandardPhysicsGS",
                  "PhysicsList::AddPhysicsList: <had_elastic>\nPhysicsList: had_elastic "
                  "(G4HadronElasticPhysics) is logged only: the built-in engine has no hadron "
                  "elastic scattering\n"},
                 {"had_elastic", "standardGS", "G4EmStandardPhysicsGS",
                  "PhysicsList::AddPhysicsList: <had_elastic>\n"
                  "PhysicsList::AddPhysicsList: <had_elastic> is not defined\n"},
                 {"standardGS", "standardGS", "G4EmStandardPhysicsGS",
                  "PhysicsList::AddPhysicsList: <standardGS>\n"},
                 {"emstandard", "standardGS", "G4EmStandardPhysicsGS",
                  "PhysicsList::AddPhysicsList: <emstandard>\n"
                  "PhysicsList::AddPhysicsList: <emstandard> is not defined\n"},
                 {"EmLivermore", "standardGS", "G4EmStandardPhysicsGS",
                  "PhysicsList::AddPhysicsList: <EmLivermore>\n"
                  "PhysicsList::AddPhysicsList: <EmLivermore> is not defined\n"},
             });
}

TEST(PhysicsList, HadronicListKeepsTheStandardConstructorWhateverIsAsked) {
    runCalls(true, banner,
             {{"emlivermore", "FTFP_BERT", "PhysListEmStandard", banner},
              {"local", "FTFP_BERT", "PhysListEmStandard", banner}});
    resetRadiationState();
    hadronicListOn = true;
    std::ostringstream log;
    PhysicsList list(log);
    list.ConstructProcess();
    EXPECT_NE(log.str().find("ScreenedElastic (zbl) nuclear recoil is not modelled"),
              std::string::npos);
    resetRadiationState();
}

TEST(PhysicsList, ProductionCutDefaultsToATenthOfAMicrometre) {
    resetRadiationState();
    std::ostringstream log;
    EXPECT_DOUBLE_EQ(PhysicsList(log).productionCut(), 0.0001);
    defaultProductionCut = 0.5;
    EXPECT_DOUBLE_EQ(PhysicsList(log).productionCut(), 0.5);
    resetRadiationState();
}

TEST(StepMax, LimitsChargedStepsInAbsorberOnly) {
    StepMax s;
    EXPECT_EQ(s.PostStepLimit("Absorber"), DBL_MAX);
    s.SetMaxStep(2.5);
    EXPECT_EQ(s.PostStepLimit("Absorber"), 2.5);
    EXPECT_EQ(s.PostStepLimit("absorber"), DBL_MAX);
    EXPECT_EQ(s.PostStepLimit("World"), DBL_MAX);
    EXPECT_FALSE(StepMax::IsApplicable(0.0));
    EXPECT_TRUE(StepMax::IsApplicable(-1.0));

    struct Case {
        std::string args;
        bool ok;
        double mm;
    };
    for (const auto& c : std::vector<Case>{{"1 mm", true, 1.0},
                                           {"2.5 cm", true, 25.0},
                                           {"3 um", true, 3e-3},
                                           {"4", true, 4.0},
                                           {"0 mm", false, 0},
                                           {"-1 mm", false, 0},
                                           {"1 parsec", false, 0},
                                           {"x mm", false, 0},
                                           {"1 mm 2", false, 0}}) {
        double mm = 0.0;
        std::string why;
        EXPECT_EQ(ParseStepMax(c.args, mm, why), c.ok) << c.args;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(mm, c.mm) << c.args;
        } else {
            EXPECT_FALSE(why.empty());
        }
    }
}

TEST(EmConstructors, RowsMatchParticlesAndGiveTheStepFunctions) {
    struct Case {
        const char* particle;
        double charge;
        double fraction;
        double finalRange;
    };
    for (const auto& c : std::vector<Case>{{"e-", -1, 0.1, 0.1},
                                           {"e+", 1, 0.1, 0.1},
                                           {"proton", 1, 0.1, 0.02},
                                           {"pi-", -1, 0.1, 0.02},
                                           {"mu+", 1, 0.1, 0.05},
                                           {"alpha", 2, 0.1, 0.001},
                                           {"GenericIon", 6, 0.1, 0.001},
                                           {"deuteron", 1, 0.2, 0.1}}) {
        const StepFunction f = StandardStepFunction(c.particle, c.charge);
        EXPECT_DOUBLE_EQ(f.fraction, c.fraction) << c.particle;
        EXPECT_DOUBLE_EQ(f.finalRange, c.finalRange) << c.particle;
    }
    EXPECT_EQ(EmRowFor(standardEmRows, "chargedgeantino", 1, false), nullptr);
    EXPECT_EQ(EmRowFor(standardEmRows, "neutron", 0, false), nullptr);
    EXPECT_EQ(EmRowFor(standardEmRows, "deuteron", 1, true), nullptr);
    EXPECT_EQ(EmRowFor(singleScatteringEmRows, "chargedgeantino", 1, false), nullptr);
    const auto* gamma = EmRowFor(standardEmRows, "gamma", 0, false);
    ASSERT_NE(gamma, nullptr);
    EXPECT_EQ(gamma->processes[1].model, "KleinNishina");
    const auto* ion = EmRowFor(standardEmRows, "GenericIon", 6, false);
    const auto* alpha = EmRowFor(standardEmRows, "alpha", 2, false);
    EXPECT_EQ(ion->processes[1].model, "ParamICRU73");
    EXPECT_EQ(alpha->processes[1].model, "");
    const auto* ssmPositron = EmRowFor(singleScatteringEmRows, "e+", 1, false);
    EXPECT_EQ(ssmPositron->processes[2].ordering, (std::array<int, 3>{0, -1, 3}));
}

} // namespace
} // namespace kirvo
