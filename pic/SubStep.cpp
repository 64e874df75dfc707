// One particle step's sub-steps: how many fit into the global step per environment, the
// alternating electron and ion passes of the semi-equilibrium loop, one sub-step, the density
// stability of a pass and the field re-solve between passes.
#include <algorithm>
#include <cmath>
#include <ostream>

#include "fem/FEMStepperBase.h"
#include "fem/FemState.h"
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "pic/PicState.h"
#include "pic/PicSupport.h"
#include "pic/femPIC.h"
#include "run/RunState.h"

namespace kirvo {

using picdetail::femBarrier;

int SubStepCount(double x, double& d, int M, bool clamp) {
    if (d >= x) {
        if (clamp) {
            d = x;
        }
        return 1;
    }
    if (static_cast<double>(M) * d >= x) {
        return std::max(1, static_cast<int>(std::floor(x / d)));
    }
    return M;
}

double PassStability(double f, double h1, double h2) {
    if (f < 1e-12) {
        return 1e-12;
    }
    double g = (h1 + f + h2) / 3.0;
    if (std::abs(g) < 1e-12) {
        g = 1e-12;
    }
    return std::abs(f - g) / std::abs(g);
}

void femPIC::PrepareStep(double dt, std::vector<double>& saved) {
    const std::size_t nEnv = environments.size();
    const int nP = PlasmaEnvironmentCount();
    const int E = picElectronEnvironment;
    const int M = picMaxIterations;
    auto& d = picEnvironmentTimeSteps;
    d.resize(nEnv, 1e-6);
    subStepCounts.assign(nEnv, M);
    ionSolveInterval = electronSolveInterval = 1e12;
    const auto finish = [&]() {
        outerSubSteps = nEnv > 0 ? subStepCounts[0] : 0;
        innerSubSteps = 0;
        ionSolveInterval = electronSolveInterval = nEnv > 0 ? d[0] : 0.0;
    };
    if (rezedi->picFixedStep || slpic || nP == 1) {
        allTogether = true;
        for (int k = 0; k < nP; ++k) {
            const auto ku = static_cast<std::size_t>(k);
            saved.push_back(d[ku]);
            subStepCounts[ku] = SubStepCount(dt, d[ku], M, !rezedi->picFixedStep);
        }
        finish();
        return;
    }
    double ionMin = 1e12;
    for (int k = 0; k < nP; ++k) {
        if (k != E) {
            ionMin = std::min(ionMin, d[static_cast<std::size_t>(k)]);
        }
    }
    ionSolveInterval = ionMin;
    for (int k = 0; k < nP; ++k) {
        if (k != E) {
            d[static_cast<std::size_t>(k)] = ionMin;
        }
    }
    allTogether = true;
    for (int k = 0; k < nP; ++k) {
        const auto ku = static_cast<std::size_t>(k);
        saved.push_back(d[ku]);
        if (d[ku] >= dt) {
            d[ku] = dt;
            subStepCounts[ku] = 1;
        } else {
            subStepCounts[ku] = SubStepCount(dt, d[ku], M, true);
            allTogether = false;
        }
    }
    ionSolveInterval = 1e12;
    for (int k = 0; k < nP; ++k) {
        if (k != E) {
            ionSolveInterval = std::min(ionSolveInterval, d[static_cast<std::size_t>(k)]);
        }
    }
    if (nP > 1 && E >= 0 && E < nP) {
        const auto Eu = static_cast<std::size_t>(E);
        electronSolveInterval = d[Eu];
        const double x = ionSolveInterval;
        if (d[Eu] >= x) {
            d[Eu] = x;
            subStepCounts[Eu] = 1;
            allTogether = true;
        } else {
            subStepCounts[Eu] = SubStepCount(x, d[Eu], M, true);
        }
        innerSubSteps = subStepCounts[Eu];
    } else {
        innerSubSteps = 0;
    }
    outerSubSteps = 0;
    for (int k = 0; k < nP; ++k) {
        if (k != E) {
            outerSubSteps = subStepCounts[static_cast<std::size_t>(k)];
        }
    }
    if (allTogether) {
        innerSubSteps = 0;
        ionSolveInterval = std::min(ionSolveInterval, electronSolveInterval);
    }
}

void femPIC::reportPass(const char* title, int p, double s) const {
    std::ostream& log = *logStream;
    log << starLine << "\n" << title << p << "\n" << "Density Distribution Stability " << s << "\n"
        << starLine << "\n\n" << starLine << "\n" << "PIC Scatter Count " << scatterCount << "\n"
        << starLine << "\n\n";
    log.flush();
}

void femPIC::SemiEquilibriumLoop(double dt) {
    const std::size_t nEnv = environments.size();
    const int E = picElectronEnvironment;
    double e1 = 0.0, e2 = 0.0, i1 = 0.0, i2 = 0.0;
    int p = 1;
    while (p - 1 < outerSubSteps) {
        for (int n = 0; n < innerSubSteps; ++n) {
            stabilityMode = 1;
            activeEnvironments.assign(nEnv, false);
            if (E >= 0 && static_cast<std::size_t>(E) < nEnv) {
                activeEnvironments[static_cast<std::size_t>(E)] = true;
            }
            femBarrier();
            SubStep(dt);
            femBarrier();
            if (rezedi->picFieldIterations) {
                SolveFields(electronSolveInterval);
            }
            femBarrier();
            const double f = electronStability;
            reportPass("Updating PIC (e-) for Semi-Equilibrium: Step ", p, PassStability(f, e1, e2));
            femBarrier();
            e2 = e1;
            e1 = f;
        }
        if (allTogether) {
            stabilityMode = 3;
            activeEnvironments.assign(nEnv, true);
        } else {
            stabilityMode = 2;
            activeEnvironments.assign(nEnv, true);
            if (E >= 0 && static_cast<std::size_t>(E) < nEnv) {
                activeEnvironments[static_cast<std::size_t>(E)] = false;
            }
        }
        femBarrier();
        SubStep(dt);
        femBarrier();
        if (rezedi->picFieldIterations) {
            SolveFields(ionSolveInterval);
        }
        femBarrier();
        const double f = ionStability;
        const double s = PassStability(f, i1, i2);
        reportPass(allTogether ? "Updating PIC for Semi-Equilibrium: Step "
                               : "Updating PIC (ions) for Semi-Equilibrium: Step ",
                   p, s);
        femBarrier();
        p += 1;
        lastPassStability = s;
        if (s < picSemiEquilibriumTolerance) {
            break;
        }
        i2 = i1;
        i1 = f;
    }
}

// The two re-sampling passes of the boundary events, each with its set emptied after it.
void femPIC::ResampleAfterBoundaries() {
    ResampleSurfaceHits();
    resampleSet.clear();
    femBarrier();
    ResampleReplaced();
    replaceSet.clear();
    femBarrier();
}

void femPIC::SubStep(double dt) {
    femBarrier();
    // The charge absorbed in this sub-step only: the moments sum it over the processes.
    if (rezedi->particlePIC) {
        rezedi->elementSourceRezedi.assign(rezedi->elements.size(), 0.0);
    }
    RenormalizeAndPush(dt);
    femBarrier();
    MoveAndLocate();
    femBarrier();
    InjectParticles();
    femBarrier();
    RemoveEscaped();
    femBarrier();
    ResampleAfterBoundaries();
    // With scattering on, the step collides once after the loop; here it only keeps step.
    if (!scatteringOn) {
        ScatteringUpdate();
    }
    SnapshotDensity();
    femBarrier();
    GatherDensity();
    GatherMoments();
    femBarrier();
    ApplyImposedDensities();
    femBarrier();
    StabilityMeasure();
    ConservationReport();
    femBarrier();
}

void femPIC::StabilityMeasure() {
    femBarrier();
    const auto& D = rezedi->picDensity;
    const auto& S = densitySnapshot;
    const int E = picElectronEnvironment;
    double sum = 0.0;
    const std::size_t elements = S.size();
    if (stabilityMode == 1 && E >= 0) {
        for (std::size_t e = 0; e < elements; ++e) {
            const double x = D[static_cast<std::size_t>(E) + 1][e] - S[e];
            sum += x * x;
        }
        electronStability = sum;
    } else if (stabilityMode == 2) {
        for (std::size_t r = 1; r < D.size(); ++r) {
            if (static_cast<int>(r) == E + 1) {
                continue;
            }
            for (std::size_t e = 0; e < elements; ++e) {
                const double x = D[r][e] - S[e];
                sum += x * x;
            }
        }
        ionStability = sum;
    } else if (stabilityMode == 3) {
        for (std::size_t e = 0; e < elements; ++e) {
            const double x = D[0][e] - S[e];
            sum += x * x;
        }
        ionStability = sum;
    }
    femBarrier();
}

void femPIC::SolveFields(double interval) {
    femBarrier();
    if (stepper == nullptr) {
        return;
    }
    femRezedi& m = *stepper->model;
    m.timeStep = interval;
    fieldTimeFrozen = true;
    stepper->UpdateSources();
    femBarrier();
    stepper->AttachRezedi(m);
    femBarrier();
    for (int s = 0; s < stepper->subSolves; ++s) {
        stepper->SolveFields(interval, s);
        femBarrier();
        stepper->BuildGradRhs(m, s);
        femBarrier();
        stepper->SolveGradients(0, s);
    }
    fieldTimeFrozen = false;
}

void femPIC::InjectParticles() {
    escapedSet.clear();
    BeginCrossingRecords();
    // Only the slots whose element the location changed, in slot order, as a pass over every
    // slot would take them.
    for (const std::uint64_t s : changedSlots) {
        if (s < rangeBegin || s >= rangeEnd || !IsActive(s)) {
            continue;
        }
        const std::size_t i = static_cast<std::size_t>(s);
        // A surface-charging face takes the particle only while the step tallies (the two-eV
        // pass); otherwise the volume's boundary rule decides and the step's end books it.
        if ((*store.elemnow)[i] == -1) {
            const auto k = static_cast<std::size_t>((*store.kenv)[i]);
            const double dt = k < picEnvironmentTimeSteps.size() ? picEnvironmentTimeSteps[k] : 0.0;
            if (TallySurfaceElementFlux(SlotCrossing(s), dt)) {
                if (twoElectronVoltPass) {
                    surfaceHitCount += 1;
                }
                resampleSet.insert(s);
                continue;
            }
        }
        const bool kept = HandleBoundaryEvent(s);
        const int eventClass = lastEventClass;
        if (!kept) {
            if ((*store.elemnow)[i] == -1) {
                escapedSet.insert(s);
            }
            NoteCrossing(s, eventClass);
            continue;
        }
        if (twoElectronVoltPass) {
            boundaryEventCount += 1;
        }
        if ((*store.elemnow)[i] == -1) {
            const int g = picTemperatureReplacement ? (*store.elemwas)[i]
                                                    : drawReplacementElement((*store.kenv)[i]);
            if (g < 0) {
                switchOffHomeless(s, "no element to re-place it in");
                NoteCrossing(s, eventClass);
                continue;
            }
            const Vec3 x = RandomPointInElement(g);
            (*store.xpos)[i] = x[0];
            (*store.ypos)[i] = x[1];
            (*store.zpos)[i] = x[2];
            (*store.elemnow)[i] = g;
        }
        NoteCrossing(s, eventClass);
    }
}

} // namespace kirvo
