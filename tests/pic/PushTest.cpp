// The relativistic push in uniform fields (analytic orbits and drifts), its limits, and the
// per-environment time-step limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <numbers>

#include "fem/FEMStepperQS.h"
#include "model/ModelState.h"
#include "pic/MotionKernels.h"
#include "tests/pic/PicFixture.h"

namespace kirvo {
namespace {

using test::PicRun;
constexpr double c = motion::lightSpeed;
constexpr double me = motion::electronMass;
constexpr double qe = motion::elementaryCharge;

// One electron of weight w in slot 0, element 0, at the origin of the cube's centre.
void placeElectron(femPIC& pic, const femPIC::Vec3& v, double w = 1.0) {
    auto& st = pic.store;
    pic.rankParticles.insert(0);
    (*st.onoff)[0] = 1;
    (*st.kenv)[0] = 0;
    (*st.elemnow)[0] = 0;
    (*st.densFrac)[0] = w;
    (*st.mass)[0] = me;
    (*st.rezedi)[0] = -qe * w;
    (*st.beta)[0] = 1.0;
    (*st.xvel)[0] = v[0];
    (*st.yvel)[0] = v[1];
    (*st.zvel)[0] = v[2];
    (*st.xpos)[0] = (*st.ypos)[0] = (*st.zpos)[0] = 0.5;
    pic.slotCount = 1;
    pic.rangeBegin = 0;
    pic.rangeEnd = 1;
    pic.activeEnvironments.assign(pic.environments.size(), true);
}

femPIC::Vec3 velocity(const femPIC& pic) {
    return {(*pic.store.xvel)[0], (*pic.store.yvel)[0], (*pic.store.zvel)[0]};
}

// A quiet deck without stepper fields; rows adds background lines.
struct PushRun {
    explicit PushRun(const std::string& rows = "")
        : run(test::cubeMesh(0, 1.0), "PIC_Body 1 = Reflect 1 0\nFieldsOff = True\n" + rows,
              test::environmentsFile("-1 10 10", 10000, {1e6})) {
        run.pic->Initialize();
    }
    femPIC& pic() { return *run.pic; }
    PicRun run;
};

struct Orbit {
    double period, radius, energyDriftPerOrbit, gammaDrift;
    femPIC::Vec3 meanVelocity;
};

// Pushes and moves slot 0 for `orbits` gyration periods of an electron of speed v0 in B.
Orbit follow(femPIC& pic, double dt, double periodGuess, double orbits) {
    picEnvironmentTimeSteps.assign(pic.environments.size(), dt);
    const auto steps = static_cast<long>(std::llround(orbits * periodGuess / dt));
    const femPIC::Vec3 v0 = velocity(pic);
    const double g0 = 1.0 / std::sqrt(1.0 - motion::dot(v0, v0) / (c * c));
    double angle = 0.0;
    double xmin = 1e300, xmax = -1e300;
    femPIC::Vec3 sum{};
    femPIC::Vec3 prev = v0;
    for (long n = 0; n < steps; ++n) {
        pic.Push();
        pic.AdvancePositions();
        const femPIC::Vec3 v = velocity(pic);
        angle += std::atan2(motion::cross(prev, v)[2], motion::dot(prev, v));
        prev = v;
        for (std::size_t a = 0; a < 3; ++a) {
            sum[a] += v[a] / static_cast<double>(steps);
        }
        xmin = std::min(xmin, (*pic.store.xpos)[0]);
        xmax = std::max(xmax, (*pic.store.xpos)[0]);
    }
    const femPIC::Vec3 v = velocity(pic);
    const double g = 1.0 / std::sqrt(1.0 - motion::dot(v, v) / (c * c));
    Orbit o{};
    o.period = 2.0 * std::numbers::pi * static_cast<double>(steps) * dt / std::abs(angle);
    o.radius = (xmax - xmin) / 2.0;
    o.energyDriftPerOrbit =
        std::abs(motion::dot(v, v) / motion::dot(v0, v0) - 1.0) / std::max(orbits, 1.0);
    o.gammaDrift = std::abs(g / g0 - 1.0);
    o.meanVelocity = sum;
    return o;
}

TEST(PicPush, ElectricFieldAloneGivesPEqualsQEt) {
    PushRun r;
    femPIC& pic = r.pic();
    picBackgroundValues = {2e3, -1e3, 5e2, 0, 0, 0};
    placeElectron(pic, {0, 0, 0});
    const double dt = 1e-9;
    picEnvironmentTimeSteps.assign(1, dt);
    const int steps = 200;
    for (int n = 0; n < steps; ++n) {
        pic.Push();
    }
    const femPIC::Vec3 v = velocity(pic);
    const double g = 1.0 / std::sqrt(1.0 - motion::dot(v, v) / (c * c));
    for (std::size_t a = 0; a < 3; ++a) {
        const double expected = -qe * picBackgroundValues[a] * steps * dt;
        EXPECT_NEAR(g * me * v[a], expected, 1e-12 * std::abs(expected));
    }
    EXPECT_GT(motion::norm(v), 1e6); // far enough for the momentum to differ from m v
    EXPECT_EQ((*pic.store.xforce2)[0], 0.0);
    EXPECT_EQ((*pic.store.zforce3)[0], 0.0);
}

TEST(PicPush, GyrationInUniformMagneticField) {
    PushRun r("PIC_Background Bz = 1e-4\n");
    femPIC& pic = r.pic();
    ASSERT_TRUE(picBackgroundOn);
    ASSERT_EQ(picBackgroundValues[5], 1e-4);
    const double B = 1e-4;
    {
        // 1e6 m/s: omega dt = 1.76e-3.
        placeElectron(pic, {1e6, 0, 0});
        const double g = 1.0 / std::sqrt(1.0 - 1e12 / (c * c));
        const double T = 2.0 * std::numbers::pi * g * me / (qe * B);
        EXPECT_NEAR(T, 3.5724e-7, 1e-10);
        const Orbit o = follow(pic, 1e-10, T, 20.0);
        EXPECT_NEAR(o.period, T, 1e-3 * T);
        EXPECT_NEAR(o.radius, 0.05686, 0.005 * 0.05686);
        EXPECT_LT(o.energyDriftPerOrbit, 1e-8);
    }
    {
        placeElectron(pic, {0.9 * c, 0, 0});
        const double g = 1.0 / std::sqrt(1.0 - 0.81);
        const double T = 2.0 * std::numbers::pi * g * me / (qe * B);
        const Orbit o = follow(pic, 1e-10, T, 5.0);
        EXPECT_NEAR(o.period, T, 1e-3 * T);
        EXPECT_LT(o.gammaDrift, 1e-9);
        EXPECT_NEAR(o.radius, g * me * 0.9 * c / (qe * B), 5e-3 * g * me * 0.9 * c / (qe * B));
    }
}

TEST(PicPush, CrossedFieldsDriftAtEOverB) {
    PushRun r("PIC_Background Bz = 1e-4\n");
    femPIC& pic = r.pic();
    picBackgroundValues[0] = 100.0; // E x B / B^2 = -1e6 m/s along y
    placeElectron(pic, {0, 0, 0});
    const double T = 2.0 * std::numbers::pi * me / (qe * 1e-4);
    const Orbit o = follow(pic, 1e-10, T, 10.0);
    EXPECT_NEAR(o.meanVelocity[1], -1e6, 0.005 * 1e6);
    EXPECT_NEAR(o.meanVelocity[0], 0.0, 0.005 * 1e6);
}

TEST(PicPush, SpeedLimitsAndNegligibleWeights) {
    PushRun r;
    femPIC& pic = r.pic();
    picEnvironmentTimeSteps.assign(1, 1e-6);
    struct Case {
        const char* name;
        double dvLimit, Ex, v0, weight, expectedSpeed;
    };
    // An electron is pushed along -E: Ex < 0 speeds up one moving along +x.
    const Case cases[] = {
        {"limited rise", 0.1, -1e3, 1e5, 1.0, 1.1e5},
        {"limited fall", 0.1, 0.3, 1e5, 1.0, 1e5 / 1.1},
        {"at rest stays at rest under a limit", 0.1, -1e3, 0.0, 1.0, 0.0},
        {"capped at 0.995 c", 1e6, -1e9, 1e5, 1.0, 298293495.71},
        {"negligible weight not pushed", 1e6, -1e3, 1e5, 1e-21, 1e5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        r.run.model().picDvLimit = k.dvLimit;
        picBackgroundValues = {k.Ex, 0, 0, 0, 0, 0};
        placeElectron(pic, {k.v0, 0, 0}, k.weight);
        (*pic.store.xforce1)[0] = 7.0;
        pic.Push();
        EXPECT_NEAR(motion::norm(velocity(pic)), k.expectedSpeed, 1e-9 * k.expectedSpeed);
        if (k.weight < 1e-20) {
            EXPECT_EQ((*pic.store.xforce1)[0], 7.0);
        }
    }
}

TEST(PicPush, TimeStepLimits) {
    PushRun r;
    femPIC& pic = r.pic();
    struct Case {
        const char* name;
        double speed, drift, dt;
        bool fixed;
        double expected;
    };
    const double D = 1e7;
    const Case cases[] = {
        {"fraction of the box over the fastest", 1e6, 0.0, 1.0, false, 2.5e-8},
        {"capped by the step", 1e6, 0.0, 1e-9, false, 1e-9},
        {"drift composed", 1e6, D, 1.0, false, 0.025 / ((1e6 + D) / (1.0 + 1e6 * D / (c * c)))},
        {"fixed step even above dt", 1e6, 0.0, 1e-9, true, 1e-8},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        pic.boxMinSide = 1.0;
        pic.driftVelocity = {k.drift, 0, 0};
        r.run.model().picFixedStep = k.fixed;
        r.run.model().picFixedStepLength = 1e-8;
        placeElectron(pic, {0, k.speed, 0});
        pic.TimeStepLimits(k.dt, 1);
        EXPECT_NEAR(picEnvironmentTimeSteps[0], k.expected, 1e-12 * k.expected);
        EXPECT_NEAR(pic.environmentMeanSpeed[0], k.speed, 1e-6);
    }
}

// Node fields that differ from node to node and component to component.
class NodeFieldStepper : public FEMStepperQS {
public:
    using FEMStepperQS::FEMStepperQS;
    double NodeValue(int n, int k) override { return 1e3 * std::sin(1.3 * n + 0.7 * k); }
    double NodeMagneticField(int n, int k) override { return 1e-4 * std::cos(0.9 * n - 0.4 * k); }
};

// The push's one weight pass gives, to the bit, what six element-field calls give: inside
// elements, on a node (where the node's value is taken), and outside the mesh.
TEST(PicPush, FieldPassEqualsSixElementCalls) {
    PushRun r;
    femRezedi& m = r.run.model();
    NodeFieldStepper s(m);
    std::mt19937_64 g(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    int compared = 0;
    for (std::size_t e = 0; e < m.elements.size(); e += 7) {
        const auto& el = m.elements[e];
        const std::size_t k = el.size() - 1;
        for (int trial = 0; trial < 4; ++trial) {
            std::vector<double> x(3, 0.0);
            if (trial == 0) {
                x = m.nodes[static_cast<std::size_t>(el[2])];
            } else {
                double total = 0.0;
                std::vector<double> w(k);
                for (double& a : w) {
                    a = u(g);
                    total += a;
                }
                for (std::size_t i = 0; i < k; ++i) {
                    for (std::size_t a = 0; a < 3; ++a) {
                        x[a] += w[i] / total * m.nodes[static_cast<std::size_t>(el[i])][a];
                    }
                }
            }
            for (const bool magnetic : {false, true}) {
                double pass[6] = {-1, -1, -1, -1, -1, -1};
                s.ElementFieldPass(static_cast<int>(e), x, magnetic, pass);
                for (int c = 0; c < 3; ++c) {
                    const double a = s.ElementElectricField(static_cast<int>(e), c + 1, x);
                    EXPECT_EQ(std::memcmp(&pass[c], &a, sizeof a), 0) << e << " E" << c;
                    if (magnetic) {
                        const double b = s.ElementMagneticField(static_cast<int>(e), c + 1, x);
                        EXPECT_EQ(std::memcmp(&pass[3 + c], &b, sizeof b), 0) << e << " B" << c;
                    }
                }
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 10);
    double outside[6] = {1, 1, 1, 1, 1, 1};
    s.ElementFieldPass(-1, {0.5, 0.5, 0.5}, true, outside);
    for (double v : outside) {
        EXPECT_EQ(v, 0.0);
    }
}

} // namespace
} // namespace kirvo
