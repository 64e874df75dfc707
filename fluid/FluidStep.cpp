// The fluid time step: the stage schedule, the Courant-limited sub-steps, the exchanges after
// the chemistry, the mixing, the outputs that fall due and the hand-over of the charge density
// and the Debye terms to the field sources.
#include "fluid/femFluid.h"

#include "fem/FEMStepperBase.h"
#include "fluid/FluidKernels.h"
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "pic/PicState.h"
#include "run/RunState.h"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace kirvo {
namespace {

// Advances the fluid by one step per TimeStep call, which RunToEnd repeats until the stage
// schedule is used up. AdvanceStage first settles the step length and whether the step is ordinary
// or accelerated; CourantTimeStep then limits the sub-steps in which the component solvers run.
// Chemistry, mixing, output and the counters follow once for the whole step. In coupled cycles an
// accelerated step calls TimeStep again for an ordinary one, and the flags accelerated,
// acceleratedStart and innerStep tell the code which of the two it is in. The electron getters
// read the same state to choose their source.
constexpr double elementaryCharge = 1.60217662e-19; // C
constexpr double electronMass = 9.10938356e-31;     // kg
constexpr double kelvinPerEv = 11604.525;

// The lists read through this may be shorter than the node or component count; an index past the
// end yields the fallback instead of reading outside the vector.
double entry(const std::vector<double>& v, std::size_t i, double fallback) {
    return i < v.size() ? v[i] : fallback;
}

// Node i of the particle electron environment's row (0 before the rows are filled).
double speciesRow(const std::vector<std::vector<double>>& rows, std::size_t i) {
    // A negative environment number means there is none. It is raised to 0 only so that the cast
    // cannot wrap; the return below still gives 0 for it.
    const auto e = static_cast<std::size_t>(std::max(0, picElectronEnvironment));
    return picElectronEnvironment >= 0 && e < rows.size() && i < rows[e].size() ? rows[e][i] : 0.0;
}

} // namespace

// Divides each component's density by its particle mass and multiplies by its charge. A density of
// 5.1e-8 with charge number 1 and the fallback mass 5.1e-26 is 1e18 particles per unit volume,
// which gives about 0.16. A component without a listed charge gets zeros.
void femFluid::RezediDensityToField() {
    const std::size_t n = rezedi.nodes.size();
    const auto components = static_cast<std::size_t>(componentCount);
    if (rezedi.fluidRezediDensity.size() != components) {
        rezedi.fluidRezediDensity.assign(components, NodeVector(n, 0.0));
    }
    for (std::size_t c = 0; c < components; ++c) {
        const double z = entry(rezedi.fluidParticleRezedi, c, 0.0);
        const double m = entry(rezedi.fluidParticleMass, c, 5.1e-26);
        auto& out = rezedi.fluidRezediDensity[c];
        // Covers a node count that changed while the component count stayed the same; added nodes
        // start at 0.
        out.resize(n, 0.0);
        for (std::size_t i = 0; i < n && i < density[c].size(); ++i) {
            out[i] = density[c][i] * elementaryCharge * z / m;
        }
    }
}

void femFluid::RebuildDebyeNodeTerm() {
    const std::size_t n = rezedi.nodes.size();
    bool charged = false;
    for (int c = 0; c < componentCount; ++c) {
        charged = charged || entry(rezedi.fluidParticleRezedi, static_cast<std::size_t>(c), 0.0) != 0.0;
    }
    // With no charged component the term keeps what it held before; it is neither cleared nor
    // resized.
    if (!charged) {
        return;
    }
    rezedi.debyeNodeTerm.assign(n, 0.0);
    for (std::size_t c = 0; c < static_cast<std::size_t>(componentCount); ++c) {
        if (entry(rezedi.fluidParticleRezedi, c, 0.0) == 0.0) {
            continue;
        }
        const double m = entry(rezedi.fluidParticleMass, c, 5.1e-26);
        for (std::size_t i = 0; i < n; ++i) {
            rezedi.debyeNodeTerm[i] +=
                fluid::inverseDebyeSquare(temperature[c][i], density[c][i], m);
        }
    }
}

// Takes the number density from the active source in a fixed order: cycle mean, reactor, particle
// model, fluid component, and finally 0. Mass densities are divided by the electron mass, while
// species rows are returned as they stand. ElectronTemperature uses the same order, so a source
// added here belongs at the same place there.
double femFluid::ElectronDensity(int node) const {
    const auto i = static_cast<std::size_t>(node);
    if (accelerated) {
        // An accelerated step sees the mean over the samples of the cycle: a sum of 6e17 over 200
        // samples gives 3e15. Without samples the result is 0, not a division by zero.
        return i < cycleElectronDensitySum.size() && cycleSamples != 0.0
                   ? cycleElectronDensitySum[i] / cycleSamples
                   : 0.0;
    }
    if (chemkinOn) {
        if (reactor.modelElectrons != 0) {
            if (electronComponentOn && electronComponent >= 0 &&
                electronComponent < componentCount) {
                return density[static_cast<std::size_t>(electronComponent)][i] / electronMass;
            }
            const auto e = static_cast<std::size_t>(reactor.electronEnvironment);
            return e < scSpeciesArrays.density.size() && i < scSpeciesArrays.density[e].size()
                       ? scSpeciesArrays.density[e][i]
                       : 0.0;
        }
        // The size test lets a node without a tracked value fall through to the background
        // density.
        if (reactor.electronTracking != 0 && i < trackedElectronDensity.size()) {
            return trackedElectronDensity[i] / electronMass;
        }
        return reactor.backgroundElectronDensity / electronMass;
    }
    // Without the reactor the particle model's electrons are the electrons when coupled.
    if (picElectrons) {
        return speciesRow(scSpeciesArrays.density, i);
    }
    if (electronComponentOn && electronComponent >= 0 && electronComponent < componentCount) {
        return density[static_cast<std::size_t>(electronComponent)][i] / electronMass;
    }
    return 0.0;
}

// Returns electronvolts: kelvin values are divided by kelvinPerEv, so 23209.05 K gives 2. Species
// rows pass undivided and therefore have to be in electronvolts already.
double femFluid::ElectronTemperature(int node) const {
    const auto i = static_cast<std::size_t>(node);
    if (accelerated) {
        return i < cycleElectronTemperatureSum.size() && cycleSamples != 0.0
                   ? cycleElectronTemperatureSum[i] / cycleSamples
                   : 0.0;
    }
    if (chemkinOn) {
        if (reactor.modelElectrons != 0) {
            if (electronComponentOn && electronComponent >= 0 &&
                electronComponent < componentCount) {
                return temperature[static_cast<std::size_t>(electronComponent)][i] / kelvinPerEv;
            }
            const auto e = static_cast<std::size_t>(reactor.electronEnvironment);
            return e < scSpeciesArrays.temperature.size() &&
                           i < scSpeciesArrays.temperature[e].size()
                       ? scSpeciesArrays.temperature[e][i]
                       : 0.0;
        }
        if (reactor.electronTracking != 0 && i < trackedElectronTemperature.size()) {
            return trackedElectronTemperature[i] / kelvinPerEv;
        }
        return reactor.backgroundElectronTemperature / kelvinPerEv;
    }
    if (picElectrons) {
        return speciesRow(scSpeciesArrays.temperature, i);
    }
    if (electronComponentOn && electronComponent >= 0 && electronComponent < componentCount) {
        return temperature[static_cast<std::size_t>(electronComponent)][i] / kelvinPerEv;
    }
    return 0.0;
}

// Sets courantStep to the shortest time in which the fluid crosses a node's spacing, taken over
// the components and capped by courantCeiling. With a moderated step set it also slows the fluid
// down, so a call can change the velocity and not only measure it.
void femFluid::CourantTimeStep() {
    const std::size_t n = rezedi.nodes.size();
    nodeCourantTime.resize(n, 0.0);
    double a = courantCeiling;
    // The value -1 means no moderation: transit times are not negative, so neither comparison with
    // b below can then succeed.
    const double b = rezedi.fluidModeratedStep > 0.0 ? rezedi.fluidModeratedStep : -1.0;
    for (std::size_t c = 0; c < static_cast<std::size_t>(componentCount); ++c) {
        auto& v = velocity[c];
        for (std::size_t i = 0; i < n; ++i) {
            // In an accelerated step the layer nodes neither limit the step nor get slowed down.
            if (accelerated && rezedi.layerNodes.count(static_cast<int>(i)) != 0) {
                continue;
            }
            const double u = std::sqrt(v[0][i] * v[0][i] + v[1][i] * v[1][i] + v[2][i] * v[2][i]);
            const double size = entry(rezedi.nodeSpacing, i, 1.0);
            // The small addend keeps a node at rest from dividing by zero: spacing 1e-3 at speed 0
            // gives 1e9.
            const double t = size / (u + 1e-12);
            nodeCourantTime[i] = t;
            a = std::min(a, t);
            if (b > t) {
                // One factor for all three axes keeps the direction and stretches the transit time
                // to b. With b = 4e-6 and t = 1e-6 the node keeps a quarter of its speed.
                for (auto& axis : v) {
                    axis[i] *= t / b;
                }
            }
        }
    }
    // The minimum was taken from the transit times before the slowing, so it is raised to b, which
    // the slowed nodes now meet.
    if (b > a && b > 0.0) {
        a = b;
    }
    courantStep = a;
    *logStream << "Courant Limited Timestep: " << a << std::endl;
    *consoleStream << "Courant Limited Timestep: " << a << std::endl;
}

// Chooses length and kind of the coming step from the counters that the previous TimeStep left. It
// must run before anything else in the step, since it may set done and end the run there.
void femFluid::AdvanceStage() {
    const auto& inter = rezedi.fluidIntervals;
    const auto& steps = rezedi.fluidSizes;
    // 1. The stage ends after its steps; past the last stage the schedule is finished.
    if (stage < static_cast<int>(inter.size()) &&
        stageStep >= inter[static_cast<std::size_t>(stage)]) {
        stageStep = 0;
        ++stage;
        // Back to 0 so that the velocity solver picks its time scheme as for a fresh start in the
        // new stage.
        stepsSinceSwitch = 0;
    }
    if (stage >= static_cast<int>(inter.size())) {
        // Testing done first lets FinishReactor run only once, even if the method is called again
        // after the end.
        if (!done && chemkinOn) {
            FinishReactor();
        }
        done = true;
        if (fluidCyclesCoupled) {
            fluidCyclesFinished = true;
        }
        return;
    }
    const double stageLength = entry(steps, static_cast<std::size_t>(stage), 0.0);
    // 2. Ordinary stepping.
    if (!fluidCyclesCoupled) {
        stepLength = stageLength;
        return;
    }
    // 3. Coupled cycles: an accelerated step is always followed by ordinary cycle steps.
    if (accelerated) {
        stepsSinceSwitch = 0;
        accelerated = false;
    }
    // An empty list means one step per cycle. With a length of 3 the steps run at cycleStep 0, 1
    // and 2, and the next call finds 3 and closes the cycle.
    const int cycleLength = rezedi.intervals.empty() ? 1 : rezedi.intervals.front();
    if (cycleStep == cycleLength) {
        ++cycleCount;
        cycleStep = 0;
        ++completedFluidCycles;
        // The iteration cap is tested first; the equilibrium test then does not run.
        if (cycleCount == rezedi.fluidMaxIterations || SemiEquilibriumCheck()) {
            accelerated = true;
        } else {
            // When the cycle leads to an accelerated step, this call is left to TimeStep, which
            // makes it after that step.
            EndCycle();
        }
    }
    if (!accelerated) {
        // Ordinary cycle steps take their length from rezedi.sizes; in coupled cycles the stage
        // length of the fluid schedule serves the accelerated steps only.
        stepLength = rezedi.sizes.empty() ? 0.0 : rezedi.sizes.front();
        return;
    }
    // Makes TimeStep shift the history before the sub-steps; the first VelocitySolverAccelerated
    // call then skips its own shift and clears the flag.
    acceleratedStart = true;
    cycleCount = 0;
    stepsSinceSwitch = 0;
    stepLength = stageLength;
}

void femFluid::RunToEnd() {
    while (!done) {
        TimeStep();
    }
}

// Barriers and exchanges have to be reached by all processes in the same order, so a condition
// placed around them must not depend on which nodes a process works on. After an accelerated step
// the method calls itself for the ordinary step that follows.
void femFluid::TimeStep() {
    // 1.
    AdvanceStage();
    if (done) {
        return;
    }
    const std::size_t n = rezedi.nodes.size();
    const auto components = static_cast<std::size_t>(componentCount);
    // 2. The accelerated step starts from the current state at every history level.
    if (accelerated && acceleratedStart) {
        for (std::size_t c = 0; c < components; ++c) {
            shiftHistory(static_cast<int>(c));
        }
    }
    // 3. Sub-steps under the Courant limit, at most 1000.
    barrier();
    int taken = 0;
    double elapsed = 0.0;
    while (elapsed < stepLength && taken < 1000) {
        ++taken;
        CourantTimeStep();
        // Half the Courant step, or what is left of the step. With stepLength 1e-5 and a steady
        // Courant step of 8e-6 the sub-steps are 4e-6, 4e-6 and 2e-6.
        double d = std::min(0.5 * courantStep, stepLength - elapsed);
        if (accelerated && stepLength / d > 100.0 && rezedi.fluidStabilizedModerate &&
            !(rezedi.fluidModeratedStep > 0.0)) {
            *logStream << "Moderating Adaptive Region..." << std::endl;
            // Chosen so that half the transit time at the limit speed is a hundredth of the step.
            // For stepLength 1e-3 the scale is 5e4; a spacing of 1e-3 then allows speed 50, which
            // means a transit time of 2e-5 and a half of 1e-5.
            const double scale = 100.0 / (2.0 * stepLength);
            for (std::size_t c = 0; c < components; ++c) {
                auto& v = velocity[c];
                for (std::size_t i = 0; i < n; ++i) {
                    const double limit = scale * entry(rezedi.nodeSpacing, i, 1.0);
                    const double u =
                        std::sqrt(v[0][i] * v[0][i] + v[1][i] * v[1][i] + v[2][i] * v[2][i]);
                    if (u > limit) {
                        for (auto& axis : v) {
                            axis[i] *= limit / u;
                        }
                    }
                }
            }
            // The cut velocities have longer transit times, so courantStep has to be found again.
            CourantTimeStep();
            d = 0.5 * courantStep;
        }
        elapsed += d;
        if (accelerated || taken >= 2) {
            const char* label = accelerated ? "Accelerated Stepping: " : "Dynamic Stepping: ";
            *logStream << label << taken << " " << elapsed << "/" << stepLength << std::endl;
            *consoleStream << label << taken << " " << elapsed << "/" << stepLength << std::endl;
        }
        // The time moves on before the solves, so the boundary values that velocityAxisSolve asks
        // for belong to the end of the sub-step.
        fluidTime += d;
        barrier();
        UpdateBoundaryTerms();
        barrier();
        // Has to precede the solves, because velocityAxisSolve writes these wall velocities into
        // its prescribed rows.
        WallVelocity();
        barrier();
        if (picFemFlux || picFemSey) {
            SurfaceFluxDiagnostic();
        }
        barrier();
        for (int c = 0; c < componentCount; ++c) {
            barrier();
            if (accelerated) {
                VelocitySolverAccelerated(c, d);
            } else {
                VelocitySolverNonlinear(c, d);
            }
        }
        barrier();
        barrier();
    }
    // The nested step does not overwrite the count of the accelerated step around it.
    if (!innerStep) {
        lastSubSteps = taken;
    }

    // 4. Plasma inputs of the particle model.
    if (picOn && fluidPicCoupled) {
        const std::size_t environments = scSpeciesArrays.density.size();
        // Only the outer step clears the change rows; the nested step keeps what they hold.
        if (!innerStep) {
            scSpeciesArrays.densityChange.assign(environments, NodeVector(n, 0.0));
            scSpeciesArrays.temperatureChange.assign(environments, NodeVector(n, 0.0));
        }
        *logStream << std::endl << "Update Plasma Inputs for Fluid Solver..." << std::endl;
        for (std::size_t k = 0; k < environments; ++k) {
            scSpeciesArrays.density[k].resize(n, 0.0);
            if (scSpeciesArrays.temperature.size() <= k) {
                scSpeciesArrays.temperature.resize(k + 1);
            }
            scSpeciesArrays.temperature[k].resize(n, 0.0);
            for (std::size_t i = 0; i < n; ++i) {
                // Rows count from 0 here but from 1 in the two calls below, so k = 0 asks for row
                // 1.
                const int row = static_cast<int>(k) + 1;
                scSpeciesArrays.density[k][i] = rezedi.NodePICDensity(static_cast<int>(i), row, 1);
                scSpeciesArrays.temperature[k][i] =
                    rezedi.NodePICTemperature(static_cast<int>(i), row);
            }
        }
        barrier();
    }

    // 5.
    barrier();
    if (componentCount > 1) {
        *logStream << std::endl
                   << starLine << std::endl
                   << "Updating Component Interactions" << std::endl
                   << starLine << std::endl;
    }
    // 6. The chemistry of the whole step: the kinetics reactor or the rate tables.
    if (chemkinOn && coarseGrainedChemkin) {
        CoarseReactor();
        barrier();
        reactor.verbose = false;
        // After the coarse reactor only surface nodes are still treated one by one; in the other
        // branch it is every node this process works on.
        for (std::size_t i = 0; i < n; ++i) {
            const int node = static_cast<int>(i);
            if (worksOnNode(node) && surfaceNodes.count(node) != 0) {
                SurfaceReactor(stepLength, node);
                DepositionSource(stepLength, node);
            }
        }
    } else if (ratesOn || chemkinOn) {
        for (std::size_t i = 0; i < n; ++i) {
            const int node = static_cast<int>(i);
            if (worksOnNode(node)) {
                SurfaceReactor(stepLength, node);
                DepositionSource(stepLength, node);
            }
        }
    }

    // 7. Exchanges after the chemistry.
    barrier();
    if (worldSize > 1) {
        // The particle model reads the electron sources of every node on every process.
        const auto pe = static_cast<std::size_t>(std::max(0, picElectronEnvironment));
        if (picElectrons && picElectronEnvironment >= 0) {
            for (auto* rows : {&scSpeciesArrays.temperatureChange, &scSpeciesArrays.densityChange}) {
                // The size test skips a row that was never set up for the present node count.
                if (pe < rows->size() && (*rows)[pe].size() == n) {
                    SyncNodeVector((*rows)[pe]);
                }
            }
        }
        barrier();
        if (!depositionRates.empty() || surfaceChemistryOn) {
            for (auto& v : deposition) {
                SyncNodeVector(v);
            }
        }
        barrier();
        for (std::size_t c = 0; c < components; ++c) {
            SyncNodeVector(heatRate[c]);
            SyncNodeVector(massRate[c]);
        }
    }

    // 8. Mixing over the whole step.
    *logStream << "Begin Temperature Mixing..." << std::endl;
    for (std::size_t i = 0; i < n; ++i) {
        if (worksOnNode(static_cast<int>(i))) {
            TemperatureMixing(static_cast<int>(i), stepLength);
        }
    }
    barrier();
    // 9.
    if (worldSize > 1) {
        // Mixing ran only on the nodes of this process, so its results are exchanged before the
        // output and the update that follow.
        for (std::size_t c = 0; c < components; ++c) {
            SyncNodeVector(temperature[c]);
            for (auto& axis : velocity[c]) {
                SyncNodeVector(axis);
            }
        }
    }
    barrier();
    // 10.
    if ((fluidCycles && !strictCycles) || fluidCyclesCoupled) {
        CycleOutput();
    }
    barrier();
    // 11.
    SimpleUpdate();
    barrier();
    // 12. Result blocks.
    if (worldRank == rootRank) {
        const auto& outs = rezedi.fluidOutputs;
        // The lower bound of 1 keeps the modulo below from dividing by zero. stageStep is raised
        // only after the output, so an interval of 5 writes the steps 0, 5 and 10 of a stage.
        const int p = std::max(1, stage < static_cast<int>(outs.size())
                                      ? outs[static_cast<std::size_t>(stage)]
                                      : 1);
        const bool due = stageStep % p == 0;
        if (!fluidCyclesCoupled) {
            if (due) {
                for (int c = 0; c < componentCount; ++c) {
                    WriteFluidStep(c);
                }
                if (surfaceChemistryOn) {
                    WriteDepositionStep();
                }
            }
        } else if (due && (rezedi.fluidWriteIterations || accelerated)) {
            // In coupled cycles stageStep stands still between accelerated steps, so with
            // fluidWriteIterations set all ordinary steps of a due period are written, not just
            // one.
            for (int c = 0; c < componentCount; ++c) {
                WriteFluidStep(c);
            }
            if (surfaceChemistryOn || !depositionRates.empty()) {
                WriteDepositionStep();
            }
        }
    }
    CheckResultStreams();
    // 13. Counters; an accelerated step is followed by a nested ordinary step.
    barrier();
    if (!fluidCyclesCoupled) {
        ++stageStep;
    } else if (accelerated) {
        // Counted before the nested call, so that AdvanceStage in there can already move on to the
        // next stage or finish the schedule.
        ++stageStep;
        innerStep = true;
        EndCycle();
        // AdvanceStage clears accelerated in this call. As cycleStep went back to 0 when the
        // accelerated step was chosen, a cycle length above 0 makes the nested step ordinary, and
        // the nesting ends there.
        TimeStep();
        innerStep = false;
    } else {
        ++cycleStep;
    }
    // 14.
    barrier();
    PowerBoundaryUpdate();
    barrier();
    // 15.
    RebuildDebyeNodeTerm();
    barrier();
}

} // namespace kirvo
