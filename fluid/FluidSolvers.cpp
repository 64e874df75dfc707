// The implicit solves of one component and sub-step: density and temperature (accelerated and
// nonlinear variants), the floors with their integral-restoring corrections, and the pieces the
// velocity solves share with them.
#include "fluid/FluidKernels.h"
#include "fluid/femFluid.h"

#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "run/FatalRunError.h"
#include "run/RunState.h"

#include <mpi.h>

#include <chrono>
#include <cmath>
#include <ostream>
#include <string>

namespace kirvo {
namespace {

constexpr double avogadro = 6.022e23;

// Through SetScales, so the kept row snapshots of the products see the change.
void setScales(SparseMatrix& a, int i, double row, double column) {
    a.SetScales(i, row, column);
}

} // namespace

// ---- Shared pieces ------------------------------------------------------------------------------

void femFluid::baseMassRows() {
    // Rows are overwritten here, not added to, so this must run before any operator goes into
    // systemEntries. Each process fills just the rows it works on, and the barriers on both sides
    // keep these writes apart from the steps before and after.
    const std::size_t n = rezedi.nodes.size();
    barrier();
    for (std::size_t r = 0; r < n; ++r) {
        if (!worksOnNode(static_cast<int>(r))) {
            continue;
        }
        // Lumped mode leaves the lumped mass on the diagonal and zeros elsewhere. Otherwise the
        // row is copied entry by entry, which relies on systemEntries and massEntries sharing one
        // sparsity pattern.
        if (lumpedMatrices) {
            zeroRow(systemEntries, static_cast<int>(r));
            entryAt(systemEntries, static_cast<std::size_t>(patternDiagonal_[r])) = lumpedMass[r];
        } else {
            for (std::size_t p = patternStart_[r]; p < patternStart_[r + 1]; ++p) {
                entryAt(systemEntries, p) = entryAt(massEntries, p);
            }
        }
    }
    barrier();
}

// Applies the same mass, lumped or full, that baseMassRows puts into the system. The two must
// agree on the branch, or a field with no operators and no sources would not come back unchanged
// from the solve.
femFluid::NodeVector femFluid::massTimes(const NodeVector& x) {
    if (lumpedMatrices) {
        NodeVector y(x.size(), 0.0);
        for (std::size_t i = 0; i < x.size(); ++i) {
            y[i] = lumpedMass[i] * x[i];
        }
        return y;
    }
    return rezedi.share.SparseMatVec(massMatrix, x);
}

// Turns the row of each prescribed node into x = rightHandSide. It has to follow the last
// addScaledRows call, since an operator added afterwards would couple the node to its neighbours
// again. Columns are left alone, so neighbouring rows still feel the prescribed value through
// their own entries.
void femFluid::identityRows(const std::vector<char>& prescribed) {
    barrier();
    for (std::size_t i = 0; i < prescribed.size(); ++i) {
        const int r = static_cast<int>(i);
        if (prescribed[i] != 0 && worksOnNode(r)) {
            zeroRow(systemEntries, r);
            entryAt(systemEntries, static_cast<std::size_t>(patternDiagonal_[i])) = 1.0;
        }
    }
    barrier();
}

// With "Precondition" the system is scaled to a unit diagonal (row scale 1 / q, column scale
// 1 / (s q), q = sqrt|d|, s the sign of d); a zero on the diagonal leaves the solve unscaled.
femFluid::NodeVector femFluid::scaledSolve(NodeVector x, const std::string& label) {
    ParallelShare& share = rezedi.share;
    barrier();
    publish(systemEntries);
    const std::size_t n = rezedi.nodes.size();
    // Scaling changes this copy, so rightHandSide keeps its unscaled values.
    NodeVector b = rightHandSide;
    std::vector<double> q;
    std::vector<double> sign;
    bool scaled = false;
    if (share.precondition) {
        barrier();
        q.assign(n, 0.0);
        sign.assign(n, 1.0);
        scaled = true;
        // The diagonal is read for all nodes, not just the worked rows, because b and x are full
        // vectors on each process and need q and sign everywhere. With d = -4, q = 2 and s = -1,
        // the scaled entry is -4 * 1/2 * 1/(-2) = 1.
        for (std::size_t i = 0; i < n; ++i) {
            const double d = systemMatrix.Get(static_cast<int>(i), static_cast<int>(i), 0);
            if (d == 0.0) {
                // q may be partly filled at this point, but with scaled false nothing below reads
                // it.
                scaled = false;
                break;
            }
            q[i] = std::sqrt(std::abs(d));
            sign[i] = d >= 0.0 ? 1.0 : -1.0;
        }
        barrier();
        if (scaled) {
            // The solver's unknown becomes s q x, so the start vector is multiplied by s q to
            // remain the same guess, while b takes the row scale 1 / q.
            for (std::size_t i = 0; i < n; ++i) {
                if (worksOnNode(static_cast<int>(i))) {
                    setScales(systemMatrix, static_cast<int>(i), 1.0 / q[i],
                              1.0 / (sign[i] * q[i]));
                }
                b[i] /= q[i];
                x[i] *= sign[i] * q[i];
            }
        }
        barrier();
    }
    *logStream << std::endl << label << std::endl;
    barrier();
    // The clock starts after the barrier, so solveSeconds leaves out the scaling and the wait for
    // other processes to arrive.
    const auto solveStart = std::chrono::steady_clock::now();
    NodeVector result = share.bicgOrder < 2
                            ? share.SolveBiCGstab(systemMatrix, x, b)
                            : share.SolveBiCGstabL(systemMatrix, x, b, share.bicgOrder);
    solveSeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - solveStart).count();
    barrier();
    // Every process holds the same solution, so all of them stop here together.
    for (double v : result) {
        if (!std::isfinite(v)) {
            stopRunWith(label + ": the solution is not a finite number", true);
        }
    }
    if (scaled) {
        // Undoes the column scale: with q = 2 and s = -1 a solver value of 6 means x = -3. The
        // matrix scales return to 1 so that the next use of systemMatrix does not inherit them.
        for (std::size_t i = 0; i < result.size(); ++i) {
            result[i] /= sign[i] * q[i];
            if (worksOnNode(static_cast<int>(i))) {
                setScales(systemMatrix, static_cast<int>(i), 1.0, 1.0);
            }
        }
        barrier();
    }
    return result;
}

// Integrates weight * (q - shift) over the free nodes, giving each node of an element an equal
// share of its volume. A null weight counts as 1, a null shift as 0. The division is by all k
// nodes, so a fixed node's share drops out instead of passing to the others: volume 8 with four
// nodes, one fixed and the rest at 3, gives 8 / 4 * 9 = 18.
double femFluid::FreeNodeIntegral(const NodeVector& q, const NodeVector* weight,
                                  const NodeVector* shift, const std::vector<char>& freeNode) {
    double sum = 0.0;
    for (std::size_t e = 0; e < rezedi.elements.size(); ++e) {
        // NodeSum adds the partial sums of the processes, so each contributes just the elements it
        // owns.
        if (!ownedElement_[e]) {
            continue;
        }
        const int k = elementNodes(static_cast<int>(e));
        if (k < 1) {
            continue;
        }
        const auto& nodes = rezedi.elements[e];
        double part = 0.0;
        for (int j = 0; j < k; ++j) {
            const auto s = static_cast<std::size_t>(nodes[static_cast<std::size_t>(j)]);
            if (!freeNode[s]) {
                continue;
            }
            const double value = q[s] - (shift != nullptr ? (*shift)[s] : 0.0);
            part += (weight != nullptr ? (*weight)[s] : 1.0) * value;
        }
        sum += rezedi.GetVolume(static_cast<int>(e)) / k * part;
    }
    rezedi.share.NodeSum(sum);
    // All processes continue with one identical value, so the correction derived from it does not
    // differ between them by rounding.
    broadcast(sum);
    return sum;
}

// Pulls the free nodes towards bound by one common fraction f, which lowers the integral by f *
// excess. With equal node shares and bound 1, values -1 and 5 are clamped to 1 and 5: before is 4,
// after 6, excess 4. Then f = 0.5 gives 1 and 3, which sum to 4 again. A node at bound stays
// there, and for f between 0 and 1 none falls below it.
void femFluid::restoreAfterClamp(const NodeVector* weight, NodeVector& q, double bound,
                                 double before, const std::vector<char>& freeNode) {
    const double after = FreeNodeIntegral(q, weight, nullptr, freeNode);
    const NodeVector shift(q.size(), bound);
    const double excess = FreeNodeIntegral(q, weight, &shift, freeNode);
    const double f = fluid::restoreFraction(after, before, excess);
    for (std::size_t j = 0; j < q.size(); ++j) {
        if (freeNode[j]) {
            q[j] = f * bound + (1.0 - f) * q[j];
        }
    }
}

// Level 0 is the newest. The copies run from the oldest level to the newest; in reverse order the
// current field would end up in all three.
void femFluid::shiftHistory(int c) {
    const auto ci = static_cast<std::size_t>(c);
    temperatureHistory[2][ci] = temperatureHistory[1][ci];
    temperatureHistory[1][ci] = temperatureHistory[0][ci];
    temperatureHistory[0][ci] = temperature[ci];
    densityHistory[2][ci] = densityHistory[1][ci];
    densityHistory[1][ci] = densityHistory[0][ci];
    densityHistory[0][ci] = density[ci];
    velocityHistory[2][ci] = velocityHistory[1][ci];
    velocityHistory[1][ci] = velocityHistory[0][ci];
    velocityHistory[0][ci] = velocity[ci];
}

// ---- Node classes
// ---------------------------------------------------------------------------------

std::vector<char> femFluid::densityFixed(int c) const {
    // A boundary node is fixed unless it is open at fluidTime, so the set can change with time and
    // is rebuilt on each call. Nodes absent from nodeBoundary stay 0, that is, free.
    std::vector<char> fixed(rezedi.nodes.size(), 0);
    for (const auto& [node, boundary] : rezedi.nodeBoundary) {
        (void)boundary;
        if (node >= 0 && static_cast<std::size_t>(node) < fixed.size() &&
            !rezedi.DensityBoundaryOpen(node, c, fluidTime)) {
            fixed[static_cast<std::size_t>(node)] = 1;
        }
    }
    return fixed;
}

std::vector<char> femFluid::temperatureFixed(int c) const {
    std::vector<char> fixed(rezedi.nodes.size(), 0);
    for (const auto& [node, boundary] : rezedi.nodeBoundary) {
        (void)boundary;
        if (node >= 0 && static_cast<std::size_t>(node) < fixed.size() &&
            !rezedi.TemperatureBoundaryNull(node, c)) {
            fixed[static_cast<std::size_t>(node)] = 1;
        }
    }
    return fixed;
}

namespace {

std::vector<char> inverted(const std::vector<char>& flags) {
    std::vector<char> out(flags.size(), 0);
    for (std::size_t i = 0; i < flags.size(); ++i) {
        out[i] = flags[i] ? 0 : 1;
    }
    return out;
}

void addScaledInto(std::vector<double>& y, const std::vector<double>& x, double factor) {
    for (std::size_t i = 0; i < y.size() && i < x.size(); ++i) {
        y[i] += factor * x[i];
    }
}

} // namespace

// ---- Density and temperature ------------------------------------------------------------------

void femFluid::scalarSolve(int c, bool isDensity, bool acceleratedVariant, double dt) {
    const auto ci = static_cast<std::size_t>(c);
    const std::size_t n = rezedi.nodes.size();
    NodeVector& value = isDensity ? density[ci] : temperature[ci];
    auto& history = isDensity ? densityHistory : temperatureHistory;
    const int term = isDensity ? massTerm : energyTerm;

    // The density solve assembles no advection here and uses advectionEntries as they stand, so
    // they must already belong to component c and to the wanted variant.
    if (!isDensity) {
        AssembleAdvection(c, acceleratedVariant ? 1 : 0);
    }
    // 1, 2. Empty owned rows, then the mass rows (the system is published before its solve).
    barrier();
    zeroRows(systemEntries);
    rightHandSide.assign(n, 0.0);
    barrier();
    baseMassRows();

    // 3. The variant's operators and right-hand side.
    if (acceleratedVariant) {
        // Solves (M + dt A) x = M x0 + dt * mean source, with x0 the newest history level.
        // cycleSourceSums holds a sum over samples, hence the division: a sum of 100 over 20
        // samples with dt = 0.1 adds 0.5.
        addScaledRows(systemEntries, advectionEntries, dt);
        rightHandSide = massTimes(history[0][ci]);
        addScaledInto(rightHandSide, cycleSourceSums[ci][static_cast<std::size_t>(term)],
                      dt / cycleSamples);
    } else {
        // The weights of the three history levels and the factor on dt belong together, so the
        // operators and the boundary flux below must use h, not dt.
        const fluid::BdfScheme scheme = fluid::bdfScheme(stepsSinceSwitch);
        const double h = scheme.alphaFactor * dt;
        NodeVector r(n, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            r[i] = scheme.w1 * history[0][ci][i] + scheme.w2 * history[1][ci][i] +
                   scheme.w3 * history[2][ci][i];
        }
        const double mass =
            ci < rezedi.fluidParticleMass.size() ? rezedi.fluidParticleMass[ci] : 5.1e-26;
        // For temperature the divergence term also carries the mass of one mole of particles, mass
        // * avogadro.
        const double compression = isDensity ? h : h * mass * avogadro;
        addScaledRows(systemEntries, advectionEntries, h);
        addScaledRows(systemEntries, divergenceEntries, compression);
        addScaledRows(systemEntries, diffusionEntries, h);
        rightHandSide = massTimes(r);
        addScaledInto(rightHandSide, boundaryFlux[ci][static_cast<std::size_t>(term)], h);
    }
    barrier();

    // 4, 5. Fixed and fluid-null nodes.
    const std::vector<char> fixed = isDensity ? densityFixed(c) : temperatureFixed(c);
    // prescribed gains the fluid-null nodes and selects the identity rows; fixed stays as it is,
    // because the floor step further down works from fixed alone.
    std::vector<char> prescribed = fixed;
    for (std::size_t i = 0; i < n; ++i) {
        const int node = static_cast<int>(i);
        // fixed is tested first, so a node that is also in fluidNullNodes takes its boundary value
        // and not 0.
        if (fixed[i]) {
            rightHandSide[i] = isDensity ? rezedi.DensityBoundaryValue(node, c, fluidTime)
                                         : rezedi.TemperatureBoundaryValue(node, c, fluidTime);
        } else if (rezedi.fluidNullNodes.contains(node)) {
            rightHandSide[i] = 0.0;
            prescribed[i] = 1;
        }
    }
    barrier();
    identityRows(prescribed);

    // 6 to 9. Scaling, log line, solve, unscaling.
    value = scaledSolve(
        value, "Component " + std::to_string(c + 1) +
                   (isDensity ? ": Starting Density Solver" : ": Starting Temperature Solver"));

    // 10. Partially absorbing "Null" boundaries take their fraction.
    if (isDensity && rezedi.partialDensityNull) {
        for (const auto& [node, boundary] : rezedi.nodeBoundary) {
            (void)boundary;
            // The start value -1 lies outside the accepted range, so a w that is never set changes
            // nothing. A fraction of 0.3 leaves 0.7 of the solved density.
            double w = -1.0;
            if (node < 0 || static_cast<std::size_t>(node) >= n ||
                rezedi.fluidNullNodes.contains(node) ||
                !rezedi.DensityBoundaryOpen(node, c, fluidTime, &w)) {
                continue;
            }
            if (w > 0.0 && w < 1.0) {
                value[static_cast<std::size_t>(node)] *= 1.0 - w;
            }
        }
    }
    barrier();

    // 11, 12. The floor at free nodes, with the integral given back.
    const std::vector<char> freeNode = inverted(fixed);
    const double floor = isDensity ? densityFloor[ci] : temperatureFloor[ci];
    // Taken after the absorption and before the clamp, so the correction removes just what the
    // floor added and does not refill what a boundary absorbed. Temperature is weighted with
    // density, which makes density times temperature the conserved quantity.
    const double before =
        FreeNodeIntegral(value, isDensity ? nullptr : &density[ci], nullptr, freeNode);
    bool lifted = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (freeNode[i] && value[i] < floor) {
            value[i] = floor;
            lifted = true;
        }
    }
    // The solution is the same on all processes, so they agree on lifted. They have to, because
    // the correction sums over processes and would wait for one that skipped it.
    if (lifted) {
        if (isDensity) {
            RestoreMassAfterFloor(c, before);
        } else {
            RestoreEnergyAfterFloor(c, before);
        }
    }
    barrier();
}

void femFluid::DensitySolverAccelerated(int c, double dt) {
    scalarSolve(c, true, true, dt);
}

void femFluid::DensitySolverNonlinear(int c, double dt) {
    scalarSolve(c, true, false, dt);
}

void femFluid::TemperatureSolverAccelerated(int c, double dt) {
    scalarSolve(c, false, true, dt);
}

void femFluid::TemperatureSolverNonlinear(int c, double dt) {
    scalarSolve(c, false, false, dt);
}

// Rebuilds the free nodes itself, so fluidTime must not move between the taking of massBefore and
// this call, or the two integrals would cover different nodes.
void femFluid::RestoreMassAfterFloor(int c, double massBefore) {
    const auto ci = static_cast<std::size_t>(c);
    restoreAfterClamp(nullptr, density[ci], densityFloor[ci], massBefore,
                      inverted(densityFixed(c)));
}

// The weight is the current density, which must be the one energyBefore was computed with.
void femFluid::RestoreEnergyAfterFloor(int c, double energyBefore) {
    const auto ci = static_cast<std::size_t>(c);
    restoreAfterClamp(&density[ci], temperature[ci], temperatureFloor[ci], energyBefore,
                      inverted(temperatureFixed(c)));
}

} // namespace kirvo
