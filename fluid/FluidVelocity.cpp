// The velocity solves of one component and sub-step. Each runs the temperature, density and
// pressure steps of the component first, then the three axes as scalar systems
// (M + alpha (A + D)) v = M H + alpha S - alpha P with identity rows at prescribed nodes, then
// the speed limit with the momentum given back.
#include "fluid/FluidKernels.h"
#include "fluid/femFluid.h"

#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "run/RunState.h"

#include <cmath>
#include <ostream>
#include <string>

namespace kirvo {
namespace {

// Computes the new velocity of one component over one sub-step, either in repeated nonlinear
// passes or, for accelerated steps, in a single pass driven by cycle means. Both solvers first
// bring temperature, density and pressure source up to date, then call velocityAxisSolve for each
// axis and finish with speedLimitAndRestore. The matrix and right-hand side are shared members
// that velocityAxisSolve rebuilds for each axis, so nothing in them outlasts a call. The lookup
// here finds the nodes with a velocity entry for an axis and gives null for a component without a
// list, which the caller has to test.
const std::unordered_map<int, int>* axisEntries(const femRezedi& m, int axis, int c) {
    const auto* lists = axis == 0   ? &m.velocityNodeIndexX
                        : axis == 1 ? &m.velocityNodeIndexY
                                    : &m.velocityNodeIndexZ;
    if (c < 0 || static_cast<std::size_t>(c) >= lists->size()) {
        return nullptr;
    }
    return &(*lists)[static_cast<std::size_t>(c)];
}

} // namespace

// sourceFactor is separate from alpha because the source may be a sum over samples: the
// accelerated solver passes d / cycleSamples, which turns the sum into a mean times d.
void femFluid::velocityAxisSolve(int c, int a, double alpha, const NodeVector& history,
                                 const NodeVector& source, double sourceFactor,
                                 bool withDiffusion) {
    const auto ci = static_cast<std::size_t>(c);
    const auto ai = static_cast<std::size_t>(a);
    const std::size_t n = rezedi.nodes.size();

    barrier();
    // The previous axis or component left its system here, so it is cleared before new terms are
    // added.
    zeroRows(systemEntries);
    rightHandSide.assign(n, 0.0);
    barrier();
    baseMassRows();
    rightHandSide = massTimes(history);
    addScaledRows(systemEntries, advectionEntries, alpha);
    if (withDiffusion) {
        addScaledRows(systemEntries, diffusionEntries, alpha);
    }
    const NodeVector& pressure = velocitySource[ci][ai];
    for (std::size_t i = 0; i < n; ++i) {
        rightHandSide[i] += sourceFactor * source[i];
    }
    for (std::size_t i = 0; i < n; ++i) {
        rightHandSide[i] += -alpha * pressure[i];
    }
    barrier();

    // Prescribed values: the wall velocity, a valued entry of the axis, a fluid-null volume.
    const auto* entries = axisEntries(rezedi, a, c);
    const bool walls =
        rezedi.hasNormalVelocityBoundary && ci < wallNodes.size() && ci < wallVelocity.size();
    std::vector<char> prescribed(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const int node = static_cast<int>(i);
        // A null entry switches off the first two cases, and the node stays free unless it lies in
        // a fluid-null volume. Where both apply, the wall velocity wins over a valued entry.
        const bool nullEntry = rezedi.VelocityBoundaryNull(node, a, c);
        if (!nullEntry && walls && wallNodes[ci].contains(node)) {
            rightHandSide[i] = wallVelocity[ci][ai][i];
            prescribed[i] = 1;
        } else if (!nullEntry && entries != nullptr && entries->contains(node)) {
            rightHandSide[i] = rezedi.VelocityBoundaryValue(node, a, c, fluidTime);
            prescribed[i] = 1;
        } else if (rezedi.fluidNullNodes.contains(node)) {
            rightHandSide[i] = 0.0;
            prescribed[i] = 1;
        }
    }
    // Has to follow the last matrix term: an identity row makes the unknown equal to its
    // right-hand side, and anything added to the row later would break that.
    identityRows(prescribed);

    velocity[ci][ai] =
        scaledSolve(velocity[ci][ai], "Component " + std::to_string(c + 1) +
                                          ": Starting Velocity Solver " + std::to_string(a + 1));
}

// Limits each axis on its own, not the length of the vector. Only free nodes take part, meaning
// nodes off the boundary or with a null entry for the axis, so prescribed boundary values stay
// exact.
void femFluid::speedLimitAndRestore(int c) {
    const auto ci = static_cast<std::size_t>(c);
    const std::size_t n = rezedi.nodes.size();
    for (int a = 0; a < 3; ++a) {
        const auto ai = static_cast<std::size_t>(a);
        barrier();
        std::vector<char> freeNode(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            const int node = static_cast<int>(i);
            freeNode[i] =
                !rezedi.nodeBoundary.contains(node) || rezedi.VelocityBoundaryNull(node, a, c) ? 1
                                                                                               : 0;
        }
        // Density times velocity over the free nodes is the momentum to keep. It must be taken
        // before the loop below overwrites the velocity.
        const double before = FreeNodeIntegral(velocity[ci][ai], &density[ci], nullptr, freeNode);
        barrier();
        bool clamped = false;
        for (std::size_t i = 0; i < n; ++i) {
            double& v = velocity[ci][ai][i];
            if (!freeNode[i]) {
                continue;
            }
            if (v > speedLimit) {
                v = speedLimit;
                clamped = true;
            } else if (v < -speedLimit) {
                v = -speedLimit;
                clamped = true;
            }
        }
        if (clamped) {
            RestoreMomentumAfterFloor(c, a, before);
        }
        barrier();
    }
}

// Selects free nodes by the same test as speedLimitAndRestore. The two tests must stay alike, or
// momentum measured on one set of nodes would be given back to another.
void femFluid::RestoreMomentumAfterFloor(int c, int axis, double momentumBefore) {
    const auto ci = static_cast<std::size_t>(c);
    const std::size_t n = rezedi.nodes.size();
    std::vector<char> freeNode(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const int node = static_cast<int>(i);
        freeNode[i] =
            !rezedi.nodeBoundary.contains(node) || rezedi.VelocityBoundaryNull(node, axis, c) ? 1
                                                                                              : 0;
    }
    restoreAfterClamp(&density[ci], velocity[ci][static_cast<std::size_t>(axis)], -speedLimit,
                      momentumBefore, freeNode);
}

void femFluid::VelocitySolverNonlinear(int c, double d) {
    const auto ci = static_cast<std::size_t>(c);
    const std::size_t n = rezedi.nodes.size();
    // Counted once per sub-step, with the first component. Component 0 therefore has to be solved
    // first, so that the others pick the same time scheme.
    if (c == 0) {
        ++stepsSinceSwitch;
    }
    barrier();
    shiftHistory(c);
    barrier();
    AssembleDivergence(c);
    AssembleThermalDiffusion(c);
    TemperatureSolverNonlinear(c, d);
    // Runs a second time because the temperature solve lies in between; the density solve then
    // works with renewed entries.
    AssembleThermalDiffusion(c);
    DensitySolverNonlinear(c, d);
    PressureSource(c);
    AssembleKinematicDiffusion(c);

    const fluid::BdfScheme scheme = fluid::bdfScheme(stepsSinceSwitch);
    const double alpha = scheme.alphaFactor * d;
    AxisVectors history;
    for (std::size_t a = 0; a < 3; ++a) {
        history[a].assign(n, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            // Level 0 is the newest state, saved by shiftHistory above before the solves changed
            // it.
            history[a][i] = scheme.w1 * velocityHistory[0][ci][a][i] +
                            scheme.w2 * velocityHistory[1][ci][a][i] +
                            scheme.w3 * velocityHistory[2][ci][a][i];
        }
    }

    for (int pass = 0; pass < rezedi.nonlinearIterations;) {
        barrier();
        // The first pass uses the advection entries as the earlier steps left them. Later passes
        // rebuild them for the velocity just found, once for all three axes.
        if (pass > 0) {
            AssembleAdvection(c, 0);
        }
        for (int a = 0; a < 3; ++a) {
            const auto ai = static_cast<std::size_t>(a);
            // Keeps the previous iterate, against which the change is measured below.
            velocityWork[ci][ai] = velocity[ci][ai];
            velocityAxisSolve(c, a, alpha, history[ai], boundaryFlux[ci][1 + ai], alpha, true);
        }
        // Every process starts its denominator at 1, so it carries one per process.
        double change = 0.0;
        double size = 1.0;
        for (std::size_t i = 0; i < n; ++i) {
            if (!worksOnNode(static_cast<int>(i))) {
                continue;
            }
            // On one process, a single node going from (10, 0, 0) to (13, 4, 0) gives change 25
            // and size 1 + 10 = 11, so the error is 5 / 11, about 0.45.
            for (std::size_t a = 0; a < 3; ++a) {
                const double dv = velocity[ci][a][i] - velocityWork[ci][a][i];
                change += dv * dv;
                size += std::abs(velocityWork[ci][a][i]);
            }
        }
        rezedi.share.NodeSum(change);
        // All processes need the same sums: they decide on the break from them, and one leaving
        // the loop alone would miss the barriers of the next pass.
        broadcast(change);
        rezedi.share.NodeSum(size);
        broadcast(size);
        barrier();
        const double error = std::sqrt(change) / size;
        ++pass;
        *logStream << std::endl
                   << "Component " << c + 1 << ": Nonlinear Iteration: " << pass << " "
                   << "Error: " << error << std::endl;
        if (rezedi.nonlinearTolerance > error) {
            break;
        }
    }
    speedLimitAndRestore(c);
}

void femFluid::VelocitySolverAccelerated(int c, double d) {
    const auto ci = static_cast<std::size_t>(c);
    // TimeStep has already shifted the history for this start, so the first call only clears the
    // flag.
    if (acceleratedStart) {
        acceleratedStart = false;
    } else {
        shiftHistory(c);
    }
    barrier();
    TemperatureSolverAccelerated(c, d);
    DensitySolverAccelerated(c, d);
    PressureSource(c);
    for (int a = 0; a < 3; ++a) {
        const auto ai = static_cast<std::size_t>(a);
        // One implicit step of length d from history level 0, without the diffusion matrix. Entry
        // 0 of the source sums is not a velocity axis, hence 1 + ai. cycleSamples must not be 0
        // here.
        velocityAxisSolve(c, a, d, velocityHistory[0][ci][ai], cycleSourceSums[ci][1 + ai],
                          d / cycleSamples, false);
    }
    speedLimitAndRestore(c);
    barrier();
    SimpleUpdate();
    barrier();
}

} // namespace kirvo
