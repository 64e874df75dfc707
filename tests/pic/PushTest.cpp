// The relativistic push in uniform fields (analytic orbits and drifts), its limits, and the
// per-environment time-step limits.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <numbers>

#include "fem/FEMStepperQS.h"
#include "model/ModelState.h"
#include "pic/MotionKernels.h"
#include "pic/PushKernels.h"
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

// The push and the move run over chunks of slots in stages; every slot must end as the
// one-slot formulas leave it, bit for bit: over several chunks with slots switched off, of an
// environment outside the pass and of negligible weight, with and without the magnetic terms,
// the speed-change limit and speed factors.
TEST(PicPush, ChunkedPushAndMoveGiveTheOneSlotBits) {
    PushRun r("PIC_Background Bz = 1e-4\n");
    femPIC& pic = r.pic();
    auto& st = pic.store;
    constexpr std::uint64_t n = 1000;
    ASSERT_GE(st.capacity(), n);
    const double dt = 3e-9;
    // Four particles per instruction where the processor has it, and two.
    const bool wideFound = motion::wideKernels();
    for (const bool wide : {wideFound, false}) {
        motion::wideKernels() = wide;
        for (const bool magnetic : {true, false}) {
            for (const double dvLimit : {1e6, 0.05}) {
                SCOPED_TRACE(testing::Message() << "magnetic " << magnetic << ", limit " << dvLimit
                                                << ", wide " << wide);
                picBackgroundOn = magnetic;
                picBackgroundValues = {300.0, -200.0, 50.0, 2e-5, -1e-5, 1e-4};
                r.run.model().picDvLimit = dvLimit;
                std::mt19937_64 g(5);
                std::uniform_real_distribution<double> vel(-3e6, 3e6);
                pic.rankParticles.clear();
                for (std::uint64_t s = 0; s < n; ++s) {
                    const auto i = static_cast<std::size_t>(s);
                    pic.rankParticles.insert(s);
                    (*st.onoff)[i] = s % 17 == 0 ? 0 : 1;
                    (*st.kenv)[i] = s % 13 == 0 ? 1 : 0;
                    (*st.elemnow)[i] = 0;
                    const double w = s % 29 == 0 ? 1e-22 : 1.0 + 1e-3 * static_cast<double>(s % 7);
                    (*st.densFrac)[i] = w;
                    (*st.mass)[i] = s % 3 == 0 ? 1836.0 * me : me;
                    (*st.rezedi)[i] = (s % 3 == 0 ? qe : -qe) * w;
                    (*st.beta)[i] = s % 5 == 0 ? 0.5 : 1.0;
                    (*st.xpos)[i] = (*st.ypos)[i] = (*st.zpos)[i] = 0.5;
                    (*st.xvel)[i] = vel(g);
                    (*st.yvel)[i] = vel(g);
                    (*st.zvel)[i] = (s % 41 == 0 ? 0.999 * c : vel(g));
                }
                pic.slotCount = n;
                pic.rangeBegin = 0;
                pic.rangeEnd = n;
                pic.activeEnvironments = {true, false};
                picEnvironmentTimeSteps.assign(2, dt);
                // The one-slot formulas: the force terms, the new velocity, then the Taylor path.
                std::vector<std::array<double, 12>> want(n);
                for (std::uint64_t s = 0; s < n; ++s) {
                    const auto i = static_cast<std::size_t>(s);
                    auto& o = want[i];
                    o = {(*st.xvel)[i], (*st.yvel)[i], (*st.zvel)[i], 0.5, 0.5, 0.5};
                    if ((*st.onoff)[i] == 0 || (*st.kenv)[i] != 0) {
                        continue;
                    }
                    const double w = (*st.densFrac)[i];
                    const double m = (*st.mass)[i];
                    const double q = (*st.rezedi)[i] / w;
                    const femPIC::Vec3 v{o[0], o[1], o[2]};
                    const double v2 = motion::dot(v, v);
                    femPIC::Vec3 F1{}, F2{}, F3{};
                    femPIC::Vec3 vn = v;
                    if (w >= 1e-20) {
                        const double gm = 1.0 / std::sqrt(1.0 - v2 / (c * c)) * m;
                        const auto& b = picBackgroundValues;
                        const femPIC::Vec3 E{0.0 + b[0], 0.0 + b[1], 0.0 + b[2]};
                        if (magnetic) {
                            const femPIC::Vec3 B{0.0 + b[3], 0.0 + b[4], 0.0 + b[5]};
                            const femPIC::Vec3 uB = motion::cross(v, B);
                            for (std::size_t a = 0; a < 3; ++a) {
                                F1[a] = q * (E[a] + uB[a]);
                            }
                            const femPIC::Vec3 c1 = motion::cross(F1, B);
                            for (std::size_t a = 0; a < 3; ++a) {
                                F2[a] = q / gm * c1[a];
                            }
                            const femPIC::Vec3 c2 = motion::cross(F2, B);
                            for (std::size_t a = 0; a < 3; ++a) {
                                F3[a] = q / gm * c2[a];
                            }
                        } else {
                            for (std::size_t a = 0; a < 3; ++a) {
                                F1[a] = q * E[a];
                            }
                        }
                        const double beta = (*st.beta)[i];
                        femPIC::Vec3 P{};
                        for (std::size_t a = 0; a < 3; ++a) {
                            F1[a] *= beta;
                            F2[a] *= beta;
                            F3[a] *= beta;
                            P[a] = gm * v[a] + dt * F1[a] + dt * dt * F2[a] / 2.0 +
                                   dt * dt * dt * F3[a] / 6.0;
                        }
                        const double mc = m * c;
                        const double scale = c / std::sqrt(mc * mc + motion::dot(P, P));
                        vn = {P[0] * scale, P[1] * scale, P[2] * scale};
                        double sn = motion::norm(vn);
                        if (sn >= motion::speedCap) {
                            for (double& a : vn) {
                                a *= motion::speedCap / sn;
                            }
                            sn = motion::speedCap;
                        }
                        const double so = std::sqrt(v2);
                        const double f = dvLimit + 1.0;
                        double target = -1.0;
                        if (dvLimit < 1e6 && sn > so && sn > f * so) {
                            target = f * so;
                        } else if (dvLimit < 1e6 && sn < so && sn < so / f) {
                            target = so / f;
                        }
                        if (target >= 0.0 && sn > 0.0) {
                            for (double& a : vn) {
                                a *= target / sn;
                            }
                        }
                        for (std::size_t a = 0; a < 3; ++a) {
                            o[6 + a] = F1[a];
                            o[9 + a] = F3[a];
                        }
                    } else {
                        // Not pushed: the move reads the force terms the slot already had.
                        F1 = {(*st.xforce1)[i], (*st.yforce1)[i], (*st.zforce1)[i]};
                        F2 = {(*st.xforce2)[i], (*st.yforce2)[i], (*st.zforce2)[i]};
                        F3 = {(*st.xforce3)[i], (*st.yforce3)[i], (*st.zforce3)[i]};
                        for (std::size_t a = 0; a < 3; ++a) {
                            o[6 + a] = F1[a];
                            o[9 + a] = F3[a];
                        }
                    }
                    const double vn2 = vn[0] * vn[0] + vn[1] * vn[1] + vn[2] * vn[2];
                    const double gm = m / std::sqrt(1.0 - vn2 / (c * c));
                    const double inv = gm > 0.0 ? 1.0 / gm : 0.0;
                    const double beta = (*st.beta)[i];
                    for (std::size_t a = 0; a < 3; ++a) {
                        o[a] = vn[a];
                        o[3 + a] += beta * (dt * vn[a] + inv * (dt * dt * F1[a] / 2.0 +
                                                                dt * dt * dt * F2[a] / 6.0 +
                                                                dt * dt * dt * dt * F3[a] / 24.0));
                    }
                }
                pic.Push();
                pic.AdvancePositions();
                std::uint64_t moved = 0;
                for (std::uint64_t s = 0; s < n; ++s) {
                    const auto i = static_cast<std::size_t>(s);
                    const auto& o = want[i];
                    const std::array<double, 12> got = {
                        (*st.xvel)[i],    (*st.yvel)[i],    (*st.zvel)[i],    (*st.xpos)[i],
                        (*st.ypos)[i],    (*st.zpos)[i],    (*st.xforce1)[i], (*st.yforce1)[i],
                        (*st.zforce1)[i], (*st.xforce3)[i], (*st.yforce3)[i], (*st.zforce3)[i]};
                    if ((*st.onoff)[i] == 0 || (*st.kenv)[i] != 0) {
                        ASSERT_EQ(std::memcmp(got.data(), o.data(), 6 * sizeof(double)), 0) << s;
                        continue;
                    }
                    ASSERT_EQ(std::memcmp(got.data(), o.data(), sizeof got), 0) << "slot " << s;
                    moved += 1;
                }
                EXPECT_GT(moved, 800u);
            }
        }
    }
    motion::wideKernels() = wideFound;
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
