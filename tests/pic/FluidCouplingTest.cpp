// The fluid model's particle sources added to the density rows, and environment 0 scaled to
// the fluid's number of component 0, through a stub of the fluid side.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/femRezedi.h"
#include "pic/MotionKernels.h"
#include "pic/PicState.h"
#include "run/RunState.h"
#include "tests/pic/PicFixture.h"

namespace kirvo {
namespace {

using test::PicRun;

// Uniform sources per environment and one uniform density for component 0.
struct StubFluid : FluidDensityView {
    NodeRows source;
    double rho = 0.0;
    const NodeRows& PicDensitySource() const override { return source; }
    double NodeDensity(int c, int) const override { return c == 0 ? rho : -1.0; }
};

TEST(PicFluidCoupling, SourcesAddAndEnvironmentZeroTakesTheFluidNumber) {
    struct Case {
        const char* name;
        double d0;      // environment 0 before, times (1 + e mod 3)
        double s0, s1;  // sources of environments 0 and 1 (m^-3)
        double number;  // fluid number density of component 0 (m^-3)
        bool scaled;    // false: environment 0 ends empty and the rescale is skipped
    };
    const Case cases[] = {
        {"normal rescale", 1e6, 2e5, 3e5, 5e6, true},
        {"empty environment 0", 0.0, 0.0, 3e5, 5e6, false},
        {"negative source clipped to empty", 1e6, -4e6, 3e5, 5e6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Volume 2 (the upper half) excludes environment 1.
        PicRun run(test::cubeMesh(0, 1.0, {1, 1, 2, 2}),
                   "PIC_Body 1 = Reflect 1 2 0 0\nPIC_Body 2 = Reflect 1 -5 0 0\n",
                   test::environmentsFile("10 10 10", 4000, {1e6, 1e6}), 2);
        ASSERT_TRUE(picVolumeCheckOk);
        femPIC& pic = *run.pic;
        pic.Initialize();
        femRezedi& m = run.model();
        const double mass = 4.0e-26;
        m.fluidParticleMass = {mass};
        StubFluid fluid;
        fluid.source = {std::vector<double>(m.nodes.size(), c.s0),
                        std::vector<double>(m.nodes.size(), c.s1)};
        fluid.rho = c.number * mass;
        pic.fluidDensity = &fluid;
        const std::size_t E = m.elements.size();
        std::vector<double> before(E);
        double P = 0.0, Vtotal = 0.0, Vopen = 0.0;
        for (std::size_t e = 0; e < E; ++e) {
            const double V = m.GetVolume(static_cast<int>(e));
            before[e] = c.d0 * static_cast<double>(1 + e % 3);
            m.picDensity[1][e] = before[e];
            m.picDensity[2][e] = 0.0;
            P += V * std::max(before[e] + c.s0, 0.0);
            Vtotal += V;
            Vopen += m.elements[e].back() == 0 ? V : 0.0;
        }
        pic.fluidRateMass = 0.0;

        pic.CoupleFluidDensity();

        const double f = c.scaled ? c.number * Vtotal / P : 1.0;
        double after = 0.0;
        for (std::size_t e = 0; e < E; ++e) {
            const double d = m.picDensity[1][e];
            ASSERT_TRUE(std::isfinite(d));
            EXPECT_NEAR(d, std::max(before[e] + c.s0, 0.0) * f, 1e-12 * c.number) << e;
            after += m.GetVolume(static_cast<int>(e)) * d;
            const bool open = m.elements[e].back() == 0; // volume 1, 0-based
            EXPECT_EQ(m.picDensity[2][e], open ? c.s1 : 0.0) << e;
        }
        if (c.scaled) {
            EXPECT_NEAR(after, c.number * Vtotal, 1e-12 * c.number * Vtotal);
        } else {
            EXPECT_EQ(after, 0.0);
        }
        const auto restMass = [&](int k) {
            const auto& env = pic.environments[static_cast<std::size_t>(k)];
            return motion::RestMass(env.species, env.massMultiplier);
        };
        const double rate = c.s0 * restMass(0) * Vtotal + c.s1 * restMass(1) * Vopen;
        EXPECT_NEAR(pic.fluidRateMass, rate, 1e-12 * std::abs(rate));
        const bool skipped = run.logText().find("Fluid density rescale skipped") != std::string::npos;
        EXPECT_EQ(skipped, !c.scaled);
    }
}

// With the two models coupled the step opens with the coupling; otherwise it leaves the rows.
TEST(PicFluidCoupling, StepSourcesCoupleOnlyWhenCoupled) {
    for (const bool coupled : {false, true}) {
        SCOPED_TRACE(coupled ? "coupled" : "not coupled");
        PicRun run(test::cubeMesh(0), "PIC_Body 1 = Reflect 1 0\n",
                   test::environmentsFile("10 10 10", 4000, {1e6}));
        femPIC& pic = *run.pic;
        pic.Initialize();
        femRezedi& m = run.model();
        StubFluid fluid;
        fluid.source = {std::vector<double>(m.nodes.size(), 1e5)};
        fluid.rho = 0.0;
        pic.fluidDensity = &fluid;
        pic.fluidRateMass = 0.0;
        fluidPicCoupled = coupled;
        pic.UpdateStepSources(1e-9);
        fluidPicCoupled = false;
        EXPECT_EQ(pic.fluidRateMass != 0.0, coupled);
    }
}

} // namespace
} // namespace kirvo
