// Construction of the fluid model, its initial state and the entry that builds its matrices.
#include "fluid/femFluid.h"

#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "output/FluidOutputState.h"
#include "run/FatalRunError.h"
#include "run/RunState.h"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numeric>
#include <string>

namespace kirvo {
namespace {

// Stops every process of femComm together when one of them could not create a file: the
// first name on the list that failed anywhere is named.
void stopIfUncreated(const std::vector<std::string>& names, int localFailure) {
    int worst = localFailure;
    if (femComm != MPI_COMM_NULL) {
        MPI_Allreduce(&localFailure, &worst, 1, MPI_INT, MPI_MAX, femComm);
    }
    if (worst > 0) {
        stopRunWith("Fluid result file " + names[static_cast<std::size_t>(worst - 1)] +
                        " could not be created",
                    true);
    }
}

// Empties the files; the 1-based position of the first that failed, 0 when all were made.
int truncateAll(const std::vector<std::string>& names) {
    for (std::size_t k = 0; k < names.size(); ++k) {
        std::ofstream f(names[k], std::ios::out | std::ios::trunc);
        f.close();
        if (!f) {
            return static_cast<int>(k) + 1;
        }
    }
    return 0;
}

bool writesFluidFiles() {
    return worldSize <= 1 || worldRank == rootRank;
}

} // namespace

void femFluid::barrier() const {
    if (femComm != MPI_COMM_NULL) {
        MPI_Barrier(femComm);
    }
}

void femFluid::broadcast(double& value) const {
    if (femComm != MPI_COMM_NULL && worldSize > 1) {
        MPI_Bcast(&value, 1, MPI_DOUBLE, rootRank, femComm);
    }
}

femFluid::femFluid(femRezedi& model) : rezedi(model) {
    // 1. Initial values.
    allNodesLocal = worldSize <= 1;
    fluidBlockCount = 0;
    cycleBlockCount = 0;
    fluidResultFailure.clear();
    refreshWorkDivision();

    // 2. The step summaries and conservation tables start empty on every process.
    std::vector<std::string> summaries = {"simple_plot_fluid.dat", "simple_plot_density.dat"};
    if (fluidTrackConserved) {
        for (const char* name :
             {"conserved_mass.dat", "conserved_energy.dat", "conserved_momentumx.dat",
              "conserved_momentumy.dat", "conserved_momentumz.dat"}) {
            summaries.emplace_back(name);
        }
    }
    stopIfUncreated(summaries, truncateAll(summaries));

    // 3. Settings from the model.
    barrier();
    ratesOn = rezedi.importFluidRates;
    electronComponentOn = rezedi.electronFluid;
    electronComponent = rezedi.electronFluidComponent;
    componentCount = std::max(0, rezedi.fluidComponents);
    const auto components = static_cast<std::size_t>(componentCount);
    const bool cyclesOn = fluidCycles || fluidCyclesCoupled;
    resetFluidOutputState();
    fluidResultStreams = std::vector<std::ofstream>(components);
    if (cyclesOn) {
        cycleResultStreams = std::vector<std::ofstream>(components);
    }
    componentWeights.assign(components, componentCount > 0 ? 1.0 / componentCount : 0.0);

    // 4, 5. The result files, on the root only; a file that cannot be made stops the run.
    barrier();
    std::vector<std::string> resultNames;
    int failed = 0;
    for (std::size_t c = 0; c < components; ++c) {
        resultNames.push_back("fluid" + std::to_string(c) + "REZEDI_results.dat");
        if (writesFluidFiles() && failed == 0 &&
            !openFluidResultFile(fluidResultStreams[c], resultNames.back())) {
            failed = static_cast<int>(resultNames.size());
        }
    }
    barrier();
    if (cyclesOn) {
        for (std::size_t c = 0; c < components; ++c) {
            resultNames.push_back("cycle" + std::to_string(c) + "REZEDI_results.dat");
            if (writesFluidFiles() && failed == 0 &&
                !openFluidResultFile(cycleResultStreams[c], resultNames.back())) {
                failed = static_cast<int>(resultNames.size());
            }
        }
    }
    stopIfUncreated(resultNames, failed);

    // 6. Conservation state and walls.
    conservationTotals.fill(0.0);
    conservationFirst = true;
    barrier();
    if (rezedi.hasNormalVelocityBoundary) {
        SetupWallFaces();
    }

    // 7. Charged components feed the field sources.
    barrier();
    rezediCoupling = rezedi.fluidSource;
    for (std::size_t c = 0; c < components && c < rezedi.fluidParticleRezedi.size(); ++c) {
        rezediCoupling = rezediCoupling || rezedi.fluidParticleRezedi[c] != 0.0;
    }
    const std::size_t n = rezedi.nodes.size();
    if (rezediCoupling) {
        rezedi.fluidRezediDensity.assign(components, NodeVector(n, 0.0));
    }

    // 8. Chemistry rates.
    barrier();
    massRate.assign(components, NodeVector(n, 0.0));
    heatRate.assign(components, NodeVector(n, 0.0));

    // 9. Result headers.
    barrier();
    const int totalSteps =
        std::accumulate(rezedi.fluidIntervals.begin(), rezedi.fluidIntervals.end(), 0);
    if (elmerOut) {
        for (int c = 0; c < componentCount; ++c) {
            WriteFluidHeader(c, totalSteps);
        }
        if (fluidCycles) {
            int outputs = 0;
            double accumulated = 0.0;
            for (std::size_t s = 0; s < rezedi.fluidIntervals.size(); ++s) {
                const double step = s < rezedi.fluidSizes.size() ? rezedi.fluidSizes[s] : 0.0;
                for (int i = 0; i < rezedi.fluidIntervals[s]; ++i) {
                    accumulated += step;
                    if (accumulated >= rezedi.fluidCycleTime) {
                        accumulated = 0.0;
                        ++outputs;
                    }
                }
            }
            for (int c = 0; c < componentCount; ++c) {
                WriteCycleHeader(c, outputs);
            }
        } else if (fluidCyclesCoupled) {
            for (int c = 0; c < componentCount; ++c) {
                WriteCycleHeader(c, rezedi.fluidMaxIterations * totalSteps);
            }
        }
    }
    CheckResultStreams();

    // 10. The share works over femComm.
    barrier();
    rezedi.share.hostComm = femComm;
    rezedi.share.hostSize = femProcessCount;
    prepareSumSlots();

    // 11. The rate tables, on every process.
    if (ratesOn) {
        ReadIonizationRates();
        ReadDepositionRates();
    }

    // 12. chemSURFACE_results.dat.
    failed = 0;
    if (writesFluidFiles() &&
        !openFluidResultFile(surfaceResultStream, "chemSURFACE_results.dat")) {
        failed = 1;
    }
    stopIfUncreated({"chemSURFACE_results.dat"}, failed);

    // 13. Surface header with the rate tables.
    barrier();
    if (ratesOn && elmerOut) {
        MPI_Barrier(MPI_COMM_WORLD);
        WriteSurfaceHeader(totalSteps);
        MPI_Barrier(MPI_COMM_WORLD);
        CheckResultStreams();
    }
    // 14.
    barrier();
}

femFluid::~femFluid() {
    if (rezedi.fluidTemperatures == &temperature) {
        rezedi.fluidTemperatures = nullptr;
    }
    if (rezedi.fluidDensities == &density) {
        rezedi.fluidDensities = nullptr;
    }
}

void femFluid::CheckResultStreams() {
    int failed = fluidResultFailure.empty() ? 0 : 1;
    if (femComm != MPI_COMM_NULL) {
        MPI_Allreduce(MPI_IN_PLACE, &failed, 1, MPI_INT, MPI_MAX, femComm);
    }
    if (failed == 0) {
        return;
    }
    // Only the root writes, so only the root knows the name; it is broadcast.
    int length = static_cast<int>(fluidResultFailure.size());
    if (femComm != MPI_COMM_NULL && worldSize > 1) {
        MPI_Bcast(&length, 1, MPI_INT, rootRank, femComm);
    }
    std::string name = fluidResultFailure;
    name.resize(static_cast<std::size_t>(length));
    if (femComm != MPI_COMM_NULL && worldSize > 1 && length > 0) {
        MPI_Bcast(name.data(), length, MPI_CHAR, rootRank, femComm);
    }
    stopRunWith("Fluid result file " + name + " could not be written", true);
}

void femFluid::InitialMatrices() {
    *logStream << "femFluid::InitialMatrices()" << std::endl;
    const std::size_t n = rezedi.nodes.size();
    const auto components = static_cast<std::size_t>(componentCount);
    const AxisVectors zeroAxes = {NodeVector(n, 0.0), NodeVector(n, 0.0), NodeVector(n, 0.0)};

    // 1. Sizes.
    velocity.assign(components, zeroAxes);
    for (auto& level : velocityHistory) {
        level.assign(components, zeroAxes);
    }
    velocityWork.assign(components, zeroAxes);
    velocitySource.assign(components, zeroAxes);
    density.assign(components, NodeVector(n, 0.0));
    temperature.assign(components, NodeVector(n, 0.0));
    for (int level = 0; level < 3; ++level) {
        densityHistory[static_cast<std::size_t>(level)].assign(components, NodeVector(n, 0.0));
        temperatureHistory[static_cast<std::size_t>(level)].assign(components, NodeVector(n, 0.0));
    }
    densityFloor.assign(components, 1e20);
    temperatureFloor.assign(components, 1e20);
    if (picFemFlux || picFemSey) {
        surfaceFluxInput.assign(components, NodeVector(n, 0.0));
    }

    // 2. Values of the bodies; the last element in element order wins at shared nodes.
    for (std::size_t c = 0; c < components; ++c) {
        const int ci = static_cast<int>(c);
        for (std::size_t e = 0; e < rezedi.elements.size(); ++e) {
            const int ei = static_cast<int>(e);
            const auto& element = rezedi.elements[e];
            const double v[3] = {rezedi.FluidInitVx(ei, ci), rezedi.FluidInitVy(ei, ci),
                                 rezedi.FluidInitVz(ei, ci)};
            for (std::size_t j = 0; j + 1 < element.size(); ++j) {
                const int node = element[j];
                if (node < 0 || static_cast<std::size_t>(node) >= n) {
                    continue;
                }
                const auto p = static_cast<std::size_t>(node);
                const double rho = rezedi.FluidInitDensity(node, ei, ci);
                const double t = rezedi.FluidInitTemperature(node, ei, ci);
                density[c][p] = rho;
                temperature[c][p] = t;
                for (int level = 0; level < 3; ++level) {
                    densityHistory[static_cast<std::size_t>(level)][c][p] = rho;
                    temperatureHistory[static_cast<std::size_t>(level)][c][p] = t;
                }
                for (std::size_t a = 0; a < 3; ++a) {
                    velocity[c][a][p] = v[a];
                    for (auto& level : velocityHistory) {
                        level[c][a][p] = v[a];
                    }
                }
                densityFloor[c] = std::min(densityFloor[c], rho / 10.0);
                temperatureFloor[c] = std::min(temperatureFloor[c], t / 10.0);
            }
        }
    }

    // 3. Charge density for the field sources.
    barrier();
    if (rezediCoupling) {
        RezediDensityToField();
    }

    // 4. Cycle sums start empty.
    barrier();
    barrier();
    if (fluidCycles || fluidCyclesCoupled) {
        cycleVelocitySum.assign(components, zeroAxes);
        cycleDensitySum.assign(components, NodeVector(n, 0.0));
        cycleTemperatureSum.assign(components, NodeVector(n, 0.0));
        cycleMassRateSum.assign(components, NodeVector(n, 0.0));
        cycleHeatRateSum.assign(components, NodeVector(n, 0.0));
        cycleElectronDensitySum.assign(n, 0.0);
        cycleElectronTemperatureSum.assign(n, 0.0);
        cyclePotentialSum.assign(n, 0.0);
        cycleEFieldSum = zeroAxes;
        cycleBFieldSum = zeroAxes;
        lastCycleVelocitySum.assign(components, zeroAxes);
        lastCycleDensitySum.assign(components, NodeVector(n, 0.0));
        lastCycleTemperatureSum.assign(components, NodeVector(n, 0.0));
        lastCycleElectronDensitySum.assign(n, 0.0);
        lastCycleElectronTemperatureSum.assign(n, 0.0);
    }

    // 5. Cycle source sums.
    cycleSourceSums.assign(components, {});
    for (auto& sums : cycleSourceSums) {
        sums.fill(NodeVector(n, 0.0));
    }
    boundaryFlux.assign(components, {});
    for (auto& terms : boundaryFlux) {
        terms.fill(NodeVector(n, 0.0));
    }

    // 6. The field stepper reads the fluid state through these.
    rezedi.fluidTemperatures = &temperature;
    rezedi.fluidDensities = &density;

    // 7. Courant bases.
    barrier();
    courantCeiling = 1000.0;
    double smallest = 1e6;
    for (double s : rezedi.nodeSpacing) {
        smallest = std::min(smallest, s);
    }
    const double moderated = rezedi.fluidModeratedStep;
    speedLimit = smallest / std::max(1e-12, moderated) / std::sqrt(3.0);
    barrier();
}

void femFluid::SetupMatrices() {
    BuildMatrices();
}

} // namespace kirvo
