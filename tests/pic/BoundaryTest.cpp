// Boundary events of moved particles: mirror reflection, absorption, free passage, replacement
// and re-sampling, soft reflection, and particles with nowhere to go.
#include <gtest/gtest.h>

#include <cmath>

#include "model/ModelState.h"
#include "numerics/SpatialTree.h"
#include "numerics/TreeState.h"
#include "pic/MotionKernels.h"
#include "pic/PicState.h"
#include "tests/pic/PicFixture.h"

namespace kirvo {
namespace {

using test::PicRun;
using Vec3 = femPIC::Vec3;

// Slot 0, an electron at x with velocity v, moved one step of 1e-6 s and located.
void moveOne(femPIC& pic, const Vec3& x, const Vec3& v) {
    auto& st = pic.store;
    pic.rankParticles.insert(0);
    (*st.onoff)[0] = 1;
    (*st.kenv)[0] = 0;
    (*st.elemnow)[0] = find_element(elementTree.get(), x[0], x[1], x[2]);
    (*st.densFrac)[0] = 1.0;
    (*st.mass)[0] = motion::electronMass;
    (*st.rezedi)[0] = -motion::elementaryCharge;
    (*st.beta)[0] = 1.0;
    (*st.xpos)[0] = x[0];
    (*st.ypos)[0] = x[1];
    (*st.zpos)[0] = x[2];
    (*st.xvel)[0] = v[0];
    (*st.yvel)[0] = v[1];
    (*st.zvel)[0] = v[2];
    for (auto* f : {st.xforce1, st.xforce2, st.xforce3, st.yforce1, st.yforce2, st.yforce3,
                    st.zforce1, st.zforce2, st.zforce3}) {
        (*f)[0] = 0.0;
    }
    pic.slotCount = 1;
    pic.rangeBegin = 0;
    pic.rangeEnd = 1;
    pic.activeEnvironments.assign(pic.environments.size(), true);
    picEnvironmentTimeSteps.assign(pic.environments.size(), 1e-6);
    pic.AdvancePositions();
    pic.LocateParticles();
}

Vec3 velocity(const femPIC& pic) {
    return {(*pic.store.xvel)[0], (*pic.store.yvel)[0], (*pic.store.zvel)[0]};
}

const Vec3 leaving{-1e5, 2e4, 3e4};       // from (0.05, 0.4, 0.6) through x = 0
const Vec3 start{0.05, 0.4, 0.6};

TEST(PicBoundary, ReflectMirrorsAboutTheCrossedFace) {
    struct Case {
        const char* name;
        bool soft;
    };
    for (const Case k : {Case{"mirror", false}, Case{"soft reflection at kT", true}}) {
        SCOPED_TRACE(k.name);
        PicRun run(test::cubeMesh(1, 1.0), "PIC_Body 1 = Reflect 1 0\nFieldsOff = True\n",
                   test::environmentsFile("10 10 10", 10000, {1e6}));
        femPIC& pic = *run.pic;
        pic.Initialize();
        picSoftReflect = k.soft;
        moveOne(pic, start, leaving);
        ASSERT_EQ((*pic.store.elemnow)[0], -1);
        ASSERT_EQ(pic.ClassifyCrossing(0), 1);
        ASSERT_TRUE(pic.HandleBoundaryEvent(0));
        const int e = (*pic.store.elemnow)[0];
        ASSERT_GE(e, 0);
        const Vec3 x{(*pic.store.xpos)[0], (*pic.store.ypos)[0], (*pic.store.zpos)[0]};
        EXPECT_EQ(pic.LocateElement(x), e);
        EXPECT_LT(x[0], 0.25 + 1e-12); // the element next to the crossing
        // n = x: v - 2 (v . n) n; the angle 3.14159265 leaves an error of 4e-9 |v|.
        const Vec3 mirrored{-leaving[0], leaving[1], leaving[2]};
        const Vec3 v = velocity(pic);
        const double scale = k.soft ? motion::KineticSpeed(motion::ThermalEnergy(1.0), motion::electronMass) /
                                          motion::norm(leaving)
                                    : 1.0;
        for (std::size_t a = 0; a < 3; ++a) {
            EXPECT_NEAR(v[a], scale * mirrored[a], 1e-8 * motion::norm(leaving) * scale);
        }
        picSoftReflect = false;
    }
}

TEST(PicBoundary, CertainAbsorptionDrawsNothingAndFreePassageIgnoresTheVolume) {
    struct Case {
        const char* name;
        double conductivity;
        int expected;
    };
    // Volume 2 is closed to the environment (absorbing); volume 1 absorbs with certainty.
    const Case cases[] = {{"into an absorbing volume", 1e-11, 3},
                          {"into a volume of conductivity 1e-21", 1e-21, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PicRun run(test::cubeMesh(0, 1.0, {1, 1, 2, 2}),
                   "PIC_Body 1 = Reflect 1 1\nPIC_Body 2 = Reflect -5 0\nFieldsOff = True\n",
                   test::environmentsFile("10 10 10", 10000, {1e6}), 2);
        femPIC& pic = *run.pic;
        pic.Initialize();
        run.model().materials[0][1] = k.conductivity;
        moveOne(pic, {0.3, 0.3, 0.45}, {0, 0, 1e5});
        ASSERT_GE((*pic.store.elemnow)[0], 0);
        const auto before = picRandomEngine;
        EXPECT_EQ(pic.ClassifyCrossing(0), k.expected);
        EXPECT_TRUE(picRandomEngine == before);
    }
    // Leaving the mesh with certainty: absorbed, then switched off and counted.
    PicRun run(test::cubeMesh(1, 1.0), "PIC_Body 1 = Reflect 1 1\nFieldsOff = True\n",
               test::environmentsFile("10 10 10", 10000, {1e6}));
    femPIC& pic = *run.pic;
    pic.Initialize();
    moveOne(pic, start, leaving);
    const auto before = picRandomEngine;
    EXPECT_FALSE(pic.HandleBoundaryEvent(0));
    EXPECT_TRUE(picRandomEngine == before);
    EXPECT_TRUE(pic.escapedSet.count(0));
    pic.RemoveEscaped();
    EXPECT_EQ((*pic.store.onoff)[0], 0);
    EXPECT_EQ(pic.escapedCount, 1.0);
}

TEST(PicBoundary, ReplaceResamplesAtKTOrSwitchesOffWithoutAnElement) {
    PicRun run(test::cubeMesh(1, 1.0), "PIC_Body 1 = Replace 1 0\nFieldsOff = True\n",
               test::environmentsFile("10 10 10", 10000, {1e6}));
    femPIC& pic = *run.pic;
    pic.Initialize();
    moveOne(pic, start, leaving);
    ASSERT_TRUE(pic.HandleBoundaryEvent(0));
    ASSERT_TRUE(pic.replaceSet.count(0));
    pic.ResampleReplaced();
    const int e = (*pic.store.elemnow)[0];
    ASSERT_GE(e, 0);
    const auto& list = pic.replacementElements[0];
    EXPECT_NE(std::find(list.begin(), list.end(), e), list.end());
    const double kT = motion::ThermalEnergy(1.0);
    EXPECT_NEAR(motion::norm(velocity(pic)), motion::KineticSpeed(kT, motion::electronMass), 1e-6);
    EXPECT_EQ((*pic.store.onoff)[0], 1);
    // No element to go to: off, counted and logged.
    pic.replacementElements[0].clear();
    pic.replacementCounts[0] = 0;
    pic.ResampleReplaced();
    EXPECT_EQ((*pic.store.onoff)[0], 0);
    EXPECT_EQ(pic.homelessCount, 1.0);
    EXPECT_NE(run.logText().find("switched off: its environment has no replacement element"),
              std::string::npos);
}

} // namespace
} // namespace kirvo
