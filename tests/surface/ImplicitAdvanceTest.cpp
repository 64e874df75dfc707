// The implicit surface advance: an element discharging to the ground through a conductance
// against backward Euler and the exponential, the order of the history rule under step
// halving, and the iterative solves against the direct one.
#include "run/RunState.h"
#include "surface/SurfacePotentials.h"
#include "surface/SurfaceState.h"
#include "tests/harness/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace kirvo;

namespace {

constexpr double capacitance = 2e-9;       // F/m^2
constexpr double groundCapacitance = 2e-3; // large: the ground hardly moves
constexpr double conductance = 4e-9;       // S/m^2

class ImplicitAdvanceTest : public ::testing::Test {
protected:
    ImplicitAdvanceTest() : object(nodes, elements, materials, records) {
        stabilityLevel = 3;
    }
    ~ImplicitAdvanceTest() override {
        nearestNeighborOrder = savedOrder;
        resetSurfaceState();
    }

    // One element joined to the ground by g: K = diag(C, Cg), J the conduction matrix with
    // its diagonal, I = J V.
    void rcSystem() {
        const bool sparse = sharedMatrixMode();
        const double k[2][2] = {{capacitance, 0.0}, {0.0, groundCapacitance}};
        const double j[2][2] = {{-conductance, conductance}, {conductance, -conductance}};
        object.rezediDense.assign(2, 2);
        object.currentSlopeDense.assign(2, 2);
        object.rezediMatrix.Allocate(2, true);
        object.currentSlopeMatrix.Allocate(2, true);
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < 2; ++c) {
                const auto ru = static_cast<std::size_t>(r);
                const auto cu = static_cast<std::size_t>(c);
                if (sparse) {
                    object.rezediMatrix.Set(r, c, k[r][c]);
                    object.currentSlopeMatrix.Set(r, c, j[r][c]);
                } else {
                    object.rezediDense(ru, cu) = k[r][c];
                    object.currentSlopeDense(ru, cu) = j[r][c];
                }
            }
        }
        object.potentials = {-1.0, 0.0};
        object.potentialsBack1 = object.potentialsBack2 = object.potentialsBack3 =
            object.potentials;
        object.stepCount = 0;
    }
    void updateCurrents() {
        const double d = object.potentials[1] - object.potentials[0];
        object.currents = {conductance * d, -conductance * d};
    }
    // Element minus ground after `steps` steps of dt.
    double difference(int steps, double dt) {
        rcSystem();
        for (int k = 0; k < steps; ++k) {
            updateCurrents();
            object.ChassisIterations(dt);
        }
        return object.potentials[0] - object.potentials[1];
    }

    int savedOrder = nearestNeighborOrder;
    SurfaceNodeTable nodes;
    SurfaceElementTable elements;
    std::vector<SurfaceMaterial*> materials;
    std::vector<SurfaceElementRecord> records;
    SurfacePotentials object;
};

// The decay rate of the difference: g (1/C + 1/Cg).
const double rate = conductance * (1.0 / capacitance + 1.0 / groundCapacitance);

TEST_F(ImplicitAdvanceTest, FullMatrixModeIsBackwardEulerAtEveryStep) {
    nearestNeighborOrder = 0;
    const double dt = 0.1;
    for (int k : {1, 2, 5, 10}) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(difference(k, dt), -std::pow(1.0 + rate * dt, -k),
                    1e-12 * std::pow(1.0 + rate * dt, -k));
    }
    EXPECT_EQ(object.stepCount, 10);
    EXPECT_NEAR(object.illumination.time, 0.1 * (1 + 2 + 5 + 10), 1e-12);
    // Charge is conserved: C V_e + Cg V_g stays at its start value.
    EXPECT_NEAR(capacitance * object.potentials[0] + groundCapacitance * object.potentials[1],
                -capacitance, 1e-12 * capacitance);
}

TEST_F(ImplicitAdvanceTest, ObservedOrderUnderStepHalving) {
    const double t = 1.0;
    const double exact = -std::exp(-rate * t);
    for (int order : {0, 1}) {
        SCOPED_TRACE(order);
        nearestNeighborOrder = order;
        std::vector<double> errors;
        for (int steps : {20, 40, 80}) {
            errors.push_back(std::fabs(difference(steps, t / steps) - exact));
        }
        const double observed = std::log2(errors[1] / errors[2]);
        const double expected = order == 0 ? 1.0 : 2.0;
        EXPECT_NEAR(observed, expected, 0.25) << errors[0] << " " << errors[1] << " " << errors[2];
    }
    // The first advance in nearest-neighbour mode is backward Euler too.
    nearestNeighborOrder = 1;
    EXPECT_NEAR(difference(1, 0.1), -1.0 / (1.0 + rate * 0.1), 1e-12);
}

TEST_F(ImplicitAdvanceTest, IterativeSolvesMatchTheDirectOne) {
    for (int order : {0, 1}) {
        SCOPED_TRACE(order);
        nearestNeighborOrder = order;
        object.share.iterative = false;
        const double direct = difference(3, 0.2);
        for (bool scaling : {false, true}) {
            SCOPED_TRACE(scaling);
            object.share.iterative = true;
            object.share.precondition = scaling;
            object.share.tolerance = 1e-13;
            object.share.maxIterations = 200;
            const test::ScopedLogCapture log;
            EXPECT_NEAR(difference(3, 0.2), direct, 1e-9);
            EXPECT_NE(log.text().find("Iterations for chassis 1/"), std::string::npos);
        }
    }
    object.share.iterative = false;
    const test::ScopedLogCapture log;
    difference(1, 0.2);
    EXPECT_EQ(log.text().find("Iterations for chassis"), std::string::npos);
}

} // namespace

TEST_F(ImplicitAdvanceTest, ScalingHandlesNegativeAndZeroDiagonals) {
    nearestNeighborOrder = 0;
    for (double middle : {-2.0, 0.0}) {
        SCOPED_TRACE(middle);
        const double k[3][3] = {{1.0, 0.2, 0.1}, {0.1, middle, 0.3}, {0.2, 0.1, 3.0}};
        std::vector<double> results;
        for (int run = 0; run < 3; ++run) {
            object.rezediDense.assign(3, 3);
            object.currentSlopeDense.assign(3, 3);
            for (std::size_t r = 0; r < 3; ++r) {
                for (std::size_t c = 0; c < 3; ++c) {
                    object.rezediDense(r, c) = k[r][c];
                }
            }
            object.potentials = {0.5, -1.0, 2.0};
            object.potentialsBack1 = object.potentialsBack2 = object.potentialsBack3 =
                object.potentials;
            object.currents = {1.0, -0.5, 0.25};
            object.share.iterative = run > 0;
            object.share.precondition = run == 2;
            object.share.tolerance = 1e-14;
            object.share.maxIterations = 200;
            const test::ScopedLogCapture log;
            double dt = 0.1;
            object.ChassisIterations(dt);
            results.insert(results.end(), object.potentials.begin(), object.potentials.end());
        }
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_NEAR(results[3 + i], results[i], 1e-9) << "unscaled " << i;
            EXPECT_NEAR(results[6 + i], results[i], 1e-9) << "scaled " << i;
        }
    }
}
