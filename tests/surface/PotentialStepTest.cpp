// The explicit advance kernels against Gauss elimination of the arrow system, and the
// stability limits of a surface step: bounds, the change limit over long steps, non-finite
// proposals.
#include "numerics/GaussElimination.h"
#include "run/RunState.h"
#include "surface/SurfacePotentials.h"
#include "surface/SurfaceState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace kirvo;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

class PotentialStepTest : public ::testing::Test {
protected:
    PotentialStepTest() : object(nodes, elements, materials, records) {}
    ~PotentialStepTest() override {
        nearestNeighborOrder = savedOrder;
        resetSurfaceState();
    }

    // Previous levels p (back1) and q (back2) and the proposal, ground last.
    void levels(std::vector<double> p, std::vector<double> q, std::vector<double> proposal) {
        object.potentialsBack1 = std::move(p);
        object.potentialsBack2 = std::move(q);
        object.potentials = std::move(proposal);
    }

    int savedOrder = nearestNeighborOrder;
    SurfaceNodeTable nodes;
    SurfaceElementTable elements;
    std::vector<SurfaceMaterial*> materials;
    std::vector<SurfaceElementRecord> records;
    SurfacePotentials object;
};

TEST_F(PotentialStepTest, ArrowIncrementsEqualGaussEliminationWithAnAsymmetricK) {
    const int n = 4;
    const auto nu = static_cast<std::size_t>(n);
    double tau = 0.7;
    SurfacePotentials& s = object;
    s.capacitanceDiagonal = {2.0, 3.5, 1.25, 4.0, 9.0};
    s.capacitanceGroundColumn = {-0.4, -0.9, -0.2, -1.1, 0.0}; // K[i][n]
    s.capacitanceGroundRow = {-0.7, -0.3, -0.5, -0.6, 0.0};    // K[n][i]
    s.currentSlopeDiagonal = {-0.8, -0.2, -1.5, -0.4, -2.0};
    s.currents = {0.3, -1.2, 0.8, -0.5, 2.5};
    const std::vector<double> toGround = {0.05, -0.1, 0.2, 0.15}; // J[i][n]
    const std::vector<double> fromGround = {-0.3, 0.25, 0.1, -0.2}; // J[n][i]

    // (K - tau J) x = tau I, the diagonal of J kept apart.
    DenseMatrix m(nu + 1, std::vector<double>(nu + 1, 0.0));
    for (std::size_t i = 0; i <= nu; ++i) {
        m[i][i] = s.capacitanceDiagonal[i] - tau * s.currentSlopeDiagonal[i];
    }
    for (std::size_t i = 0; i < nu; ++i) {
        m[i][nu] = s.capacitanceGroundColumn[i] - tau * toGround[i];
        m[nu][i] = s.capacitanceGroundRow[i] - tau * fromGround[i];
    }
    std::vector<double> r(nu + 1);
    for (std::size_t i = 0; i <= nu; ++i) {
        r[i] = tau * s.currents[i];
    }
    const std::vector<double> x = GaussEliminate(m, r);

    for (int order : {0, 1}) {
        SCOPED_TRACE(order);
        nearestNeighborOrder = order;
        s.currentSlopeDense.assign(nu + 1, nu + 1);
        s.currentSlopeMatrix.Allocate(n + 1, true);
        for (std::size_t i = 0; i < nu; ++i) {
            s.currentSlopeDense(i, nu) = toGround[i];
            s.currentSlopeDense(nu, i) = fromGround[i];
            s.currentSlopeMatrix.Set(static_cast<int>(i), n, toGround[i]);
            s.currentSlopeMatrix.Set(n, static_cast<int>(i), fromGround[i]);
        }
        const double ground = order == 0 ? s.GroundIncrementDense(tau, r) : s.GroundIncrement(tau);
        EXPECT_NEAR(ground, x[nu], 1e-12 * std::fabs(x[nu]));
        for (int i = 0; i < n; ++i) {
            const auto iu = static_cast<std::size_t>(i);
            EXPECT_NEAR(s.ElementIncrement(tau, ground, i, r), x[iu], 1e-12 * std::fabs(x[iu]));
        }
    }
    EXPECT_EQ(tau, 0.7);
}

TEST_F(PotentialStepTest, StabilityClampBoundsTheGroundChange) {
    struct Case {
        double previous, before, tau, proposal, clamped;
    };
    const Case cases[] = {
        {7.0, 7.0, 0.5, 3.0, 1.0},          {7.0, 7.0, 0.5, -80.0, -50.0},
        {7.0, 7.0, 0.5, 0.5, 0.5},          {2.0, 2.0, 0.5, 6.0, 5.0},
        {-500.0, -500.0, 10.0, -3000.0, -2000.0}, {-500.0, -500.0, 10.0, 600.0, 500.0},
        {-10.0, -10.0, 0.5, 25.0, 20.0},    {-5.0, -5.0, 0.5, nan, 0.0},
        // Over long steps the change is held to ten times the previous one.
        {-20.0, -21.0, 2.0, -30.0, -10.0},  {-20.0, -21.0, 1.0, -30.0, -30.0},
        // Equal previous levels carry no previous change and set no limit.
        {-20.0, -20.0, 2.0, -30.0, -30.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.previous);
        SCOPED_TRACE(c.proposal);
        levels({c.previous}, {c.before}, {c.previous});
        double tau = c.tau;
        EXPECT_EQ(object.StabilityClamp(c.proposal, tau), c.clamped);
    }
    stabilityLevel = 3;
    double tau = 0.5;
    levels({7.0}, {7.0}, {7.0});
    EXPECT_EQ(object.StabilityClamp(3.0, tau), 3.0);
    stabilityLevel = 2;
    levels({-500.0}, {-500.0}, {-500.0});
    EXPECT_EQ(object.StabilityClamp(-30000.0, tau), -20000.0);
}

TEST_F(PotentialStepTest, StepAcceptedLimitsEveryEntryAndKeepsThemFinite) {
    struct Case {
        double previous, tau, proposal, kept;
        bool accepted;
    };
    const Case cases[] = {
        {7.0, 0.5, 10.0, 8.0, false},           {7.0, 0.5, -80.0, -43.0, false},
        {7.0, 0.5, 7.5, 7.5, true},             {-500.0, 10.0, -15500.0, -15500.0, true},
        {-500.0, 10.0, -25000.0, -20500.0, false}, {-500.0, 10.0, 100.0, 0.0, false},
        {-10.0, 0.5, 9.0, 9.0, true},           {-10.0, 0.5, 10.0, 10.0, false},
        {-5.0, 0.5, nan, -5.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proposal);
        for (int attempt : {0, 2}) {
            levels({c.previous}, {c.previous}, {c.proposal});
            double tau = c.tau;
            EXPECT_EQ(object.StepAccepted(tau, attempt), c.accepted);
            EXPECT_EQ(object.potentials[0], c.kept);
            EXPECT_EQ(tau, c.tau);
        }
    }

    // The ground is out of bounds; the elements after it are still limited and restored.
    levels({1.0, 2.0, -3.0, 7.0}, {1.0, 2.0, -3.0, 7.0}, {nan, 100.0, -3.5, 50.0});
    double tau = 0.5;
    EXPECT_FALSE(object.StepAccepted(tau, 0));
    EXPECT_EQ(object.potentials, (std::vector<double>{1.0, 7.0, -3.5, 8.0}));

    // Level 3: no bounds, but nothing left that is not finite.
    stabilityLevel = 3;
    levels({1.0, 7.0}, {1.0, 7.0}, {std::numeric_limits<double>::infinity(), nan});
    EXPECT_TRUE(object.StepAccepted(tau, 0));
    EXPECT_EQ(object.potentials, (std::vector<double>{1.0, 7.0}));
    levels({1.0, 7.0}, {1.0, 7.0}, {500.0, -900.0});
    EXPECT_TRUE(object.StepAccepted(tau, 0));
    EXPECT_EQ(object.potentials, (std::vector<double>{500.0, -900.0}));
}

TEST_F(PotentialStepTest, LongStepsFromZeroCharge) {
    // Ten steps of 2 s, each proposing -6 V, from 0 V at rest.
    std::vector<double> p = {0.0, 0.0};
    std::vector<double> q = p;
    for (int step = 0; step < 10; ++step) {
        levels(p, q, {p[0] - 6.0, p[1] - 6.0});
        double tau = 2.0;
        EXPECT_TRUE(object.StepAccepted(tau, 0)) << step;
        q = p;
        p = object.potentials;
    }
    EXPECT_EQ(p, (std::vector<double>{-60.0, -60.0}));
}

} // namespace
