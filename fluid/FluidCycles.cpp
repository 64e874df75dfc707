// Cycle sums, the semi-equilibrium test, the scaling of "Power" boundaries and the
// conservation tables; then the mixing of the components at a node and the surface flux values.
#include "fluid/femFluid.h"

#include "fem/FEMStepperBase.h"
#include "fluid/FluidKernels.h"
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "run/FatalRunError.h"
#include "run/RunState.h"

#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <sstream>

namespace kirvo {
namespace {

// Sum over the processes of femComm, the same on every process.
double summed(double local) {
    double total = local;
    if (femComm != MPI_COMM_NULL && worldSize > 1) {
        MPI_Allreduce(&local, &total, 1, MPI_DOUBLE, MPI_SUM, femComm);
    }
    return total;
}

std::string conservationField(double v) {
    std::ostringstream s;
    s << std::left << std::setw(15) << std::scientific << std::setprecision(4) << v;
    return s.str();
}

std::string conservationLabel(const char* text) {
    std::ostringstream s;
    s << std::left << std::setw(15) << text;
    return s.str();
}

double faceArea(const femRezedi& m, std::size_t f) {
    return f < m.faceAreas.size() ? m.faceAreas[f] : 0.0;
}

// The unit normal of a face, zero when it has none.
std::array<double, 3> faceNormal(const femRezedi& m, std::size_t f) {
    if (f < m.faceNormals.size() && m.faceNormals[f].size() >= 3) {
        return {m.faceNormals[f][0], m.faceNormals[f][1], m.faceNormals[f][2]};
    }
    return {0.0, 0.0, 0.0};
}

} // namespace

// ---- Cycle sums --------------------------------------------------------------------------------

void femFluid::CycleOutput() {
    barrier();
    if (!accelerated) {
        CycleAccumulate();
    }
    barrier();
    if (worldSize > 1) {
        for (std::size_t c = 0; c < static_cast<std::size_t>(componentCount); ++c) {
            SyncNodeVector(cycleDensitySum[c]);
            SyncNodeVector(cycleTemperatureSum[c]);
            SyncNodeVector(cycleMassRateSum[c]);
            SyncNodeVector(cycleHeatRateSum[c]);
            for (auto& axis : cycleVelocitySum[c]) {
                SyncNodeVector(axis);
            }
        }
        SyncNodeVector(cyclePotentialSum);
        for (auto& axis : cycleEFieldSum) {
            SyncNodeVector(axis);
        }
        for (auto& axis : cycleBFieldSum) {
            SyncNodeVector(axis);
        }
        SyncNodeVector(cycleElectronDensitySum);
        SyncNodeVector(cycleElectronTemperatureSum);
    }
    barrier();
    const int cycleLength = rezedi.intervals.empty() ? 1 : rezedi.intervals.front();
    if (fluidCyclesCoupled) {
        if (cycleStep == cycleLength - 1 && !accelerated) {
            if (worldRank == rootRank) {
                for (int c = 0; c < componentCount; ++c) {
                    WriteCycleStep(c);
                }
            }
            CheckResultStreams();
            barrier();
        }
        return;
    }
    if (fluidCycles && fluidTime - cycleStartTime >= rezedi.fluidCycleTime) {
        if (worldRank == rootRank) {
            for (int c = 0; c < componentCount; ++c) {
                WriteCycleStep(c);
            }
        }
        CheckResultStreams();
        barrier();
        EndCycle();
    }
}

void femFluid::CycleAccumulate() {
    cycleSamples += 1.0;
    const std::size_t n = rezedi.nodes.size();
    for (std::size_t c = 0; c < static_cast<std::size_t>(componentCount); ++c) {
        for (std::size_t i = 0; i < n; ++i) {
            if (!worksOnNode(static_cast<int>(i))) {
                continue;
            }
            for (std::size_t a = 0; a < 3; ++a) {
                cycleVelocitySum[c][a][i] += velocity[c][a][i];
            }
            cycleDensitySum[c][i] += density[c][i];
            cycleTemperatureSum[c][i] += temperature[c][i];
            cycleMassRateSum[c][i] += massRate[c][i];
            cycleHeatRateSum[c][i] += heatRate[c][i];
        }
    }
    // The node quantities once per sample, whatever the component count.
    for (std::size_t i = 0; i < n; ++i) {
        const int node = static_cast<int>(i);
        if (!worksOnNode(node)) {
            continue;
        }
        if (stepper != nullptr) {
            cyclePotentialSum[i] += stepper->NodeValue(node, 0);
            for (int a = 0; a < 3; ++a) {
                cycleEFieldSum[static_cast<std::size_t>(a)][i] += stepper->NodeValue(node, a + 1);
                cycleBFieldSum[static_cast<std::size_t>(a)][i] +=
                    stepper->NodeMagneticField(node, a + 1);
            }
        }
        cycleElectronDensitySum[i] += ElectronDensity(node);
        cycleElectronTemperatureSum[i] += ElectronTemperature(node);
    }
}

void femFluid::EndCycle() {
    cycleStartTime = fluidTime;
    lastCycleSamples = cycleSamples;
    cycleSamples = 0.0;
    lastCycleVelocitySum = cycleVelocitySum;
    lastCycleDensitySum = cycleDensitySum;
    lastCycleTemperatureSum = cycleTemperatureSum;
    lastCycleElectronDensitySum = cycleElectronDensitySum;
    lastCycleElectronTemperatureSum = cycleElectronTemperatureSum;
    const std::size_t n = rezedi.nodes.size();
    const auto components = static_cast<std::size_t>(componentCount);
    const AxisVectors zeroAxes = {NodeVector(n, 0.0), NodeVector(n, 0.0), NodeVector(n, 0.0)};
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
    cycleSourceSums.assign(components, {});
    for (auto& sums : cycleSourceSums) {
        sums.fill(NodeVector(n, 0.0));
    }
}

bool femFluid::SemiEquilibriumCheck() {
    double largest = 0.0;
    bool first = true;
    for (std::size_t c = 0; c < static_cast<std::size_t>(componentCount); ++c) {
        double d = 0.0;
        double s2 = 0.0;
        for (std::size_t i = 0; i < rezedi.nodes.size(); ++i) {
            if (!worksOnNode(static_cast<int>(i))) {
                continue;
            }
            double w = 0.0;
            const auto it = rezedi.nodeElements.find(static_cast<int>(i));
            if (it != rezedi.nodeElements.end() && !it->second.empty()) {
                for (const auto& [element, position] : it->second) {
                    static_cast<void>(position);
                    w += rezedi.elementVolumes[static_cast<std::size_t>(element)];
                }
                w /= static_cast<double>(it->second.size());
            }
            const double s = i < cycleDensitySum[c].size() ? cycleDensitySum[c][i] : 0.0;
            const double p = i < lastCycleDensitySum[c].size() ? lastCycleDensitySum[c][i] : 0.0;
            d += w * s;
            s2 += w * (s - p) * (s - p);
        }
        barrier();
        const double r = fluid::equilibriumRatio(summed(s2), summed(d));
        // A ratio that is not a number keeps the run out of equilibrium.
        if (first || !(r <= largest)) {
            largest = r;
        }
        first = false;
    }
    *logStream << starLine << std::endl
               << "Updating Fluid Solver for Semi-Equilibrium: Step " << cycleCount << std::endl
               << "Density Distribution Stability " << largest << std::endl
               << starLine << std::endl
               << std::endl;
    return largest < 0.05;
}

// ---- Power boundaries ---------------------------------------------------------------------------

void femFluid::PowerBoundaryUpdate() {
    if (!rezedi.hasPowerBoundary || stepper == nullptr) {
        return;
    }
    const std::size_t n = rezedi.nodes.size();
    // A neutral fluid has no charge density of its own: it counts as zero.
    if (rezedi.fluidRezediDensity.size() != static_cast<std::size_t>(componentCount)) {
        rezedi.fluidRezediDensity.assign(static_cast<std::size_t>(componentCount),
                                         NodeVector(n, 0.0));
    }
    double x = 0.0;
    for (std::size_t e = 0; e < rezedi.elements.size(); ++e) {
        if (!worksOnElement(static_cast<int>(e))) {
            continue;
        }
        const auto& element = rezedi.elements[e];
        if (element.size() < 2) {
            continue;
        }
        const std::size_t k = element.size() - 1;
        const double volume = rezedi.elementVolumes[e];
        double phi = 0.0;
        for (std::size_t j = 0; j < k; ++j) {
            phi += stepper->NodeValue(element[j], 0);
        }
        phi /= static_cast<double>(k);
        double s = 0.0;
        for (std::size_t j = 0; j < k; ++j) {
            double rho = 0.0;
            for (const auto& component : rezedi.fluidRezediDensity) {
                rho += component[static_cast<std::size_t>(element[j])];
            }
            s = (s + rho) * volume / static_cast<double>(k) / (phi + 1e-12);
        }
        // An element without charge adds nothing (its 1 / s would be infinite).
        if (s != 0.0) {
            x += 1.0 / s;
        }
    }
    x = summed(x);
    barrier();
    const double d = std::sqrt(x * x + 100.0 * 100.0);
    stepper->powerNodeValues.resize(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        double power = 0.0;
        if (rezedi.PowerBoundaryNode(static_cast<int>(i), &power) && power > 0.0) {
            stepper->powerNodeValues[i] =
                rezedi.BoundaryValue(static_cast<int>(i), stepper->time) * std::sqrt(d / power);
        }
    }
}

// ---- Conservation tables -------------------------------------------------------------------------

void femFluid::ConservationCheck() {
    const double L = stepLength;
    const auto components = static_cast<std::size_t>(componentCount);
    const auto fraction = [&](std::size_t c, std::size_t i) {
        double total = 0.0;
        for (std::size_t k = 0; k < components; ++k) {
            total += density[k][i];
        }
        return total < 1e-20 ? 1.0 / static_cast<double>(components) : density[c][i] / total;
    };
    // 1, 2. Bulk values over the elements of this process.
    double mass = 0.0;
    double energy = 0.0;
    std::array<double, 3> momentum{0.0, 0.0, 0.0};
    for (std::size_t e = 0; e < rezedi.elements.size(); ++e) {
        if (!worksOnElement(static_cast<int>(e))) {
            continue;
        }
        const auto& element = rezedi.elements[e];
        if (element.size() < 2) {
            continue;
        }
        const double k = static_cast<double>(element.size() - 1);
        const double v = rezedi.elementVolumes[e];
        for (std::size_t j = 0; j + 1 < element.size(); ++j) {
            const auto i = static_cast<std::size_t>(element[j]);
            for (std::size_t c = 0; c < components; ++c) {
                mass += v * density[c][i] / k;
                energy += v * temperature[c][i] * fraction(c, i) / k;
                for (std::size_t a = 0; a < 3; ++a) {
                    momentum[a] += v * density[c][i] * velocity[c][a][i] / k;
                }
            }
        }
    }
    mass = summed(mass);
    barrier();
    energy = summed(energy);
    for (auto& p : momentum) {
        p = summed(p);
    }
    barrier();
    // 3, 4. What left through the boundary faces during this step.
    double massOut = 0.0;
    double energyOut = 0.0;
    std::array<double, 3> momentumOut{0.0, 0.0, 0.0};
    for (std::size_t f = 0; f < rezedi.boundaryFaces.size(); ++f) {
        if (!worksOnFace(static_cast<int>(f))) {
            continue;
        }
        const auto& face = rezedi.boundaryFaces[f];
        if (face.size() < 2) {
            continue;
        }
        const double m = static_cast<double>(face.size() - 1);
        const double area = faceArea(rezedi, f);
        const auto nf = faceNormal(rezedi, f);
        for (std::size_t j = 0; j + 1 < face.size(); ++j) {
            const auto i = static_cast<std::size_t>(face[j]);
            for (std::size_t c = 0; c < components; ++c) {
                const double u = velocity[c][0][i] * nf[0] + velocity[c][1][i] * nf[1] +
                                 velocity[c][2][i] * nf[2];
                massOut -= u * L * area * density[c][i] / m;
                energyOut -= temperature[c][i] * fraction(c, i) * L * area * u / m;
                for (std::size_t a = 0; a < 3; ++a) {
                    momentumOut[a] -= density[c][i] * velocity[c][a][i] * L * area * u / m;
                }
            }
        }
    }
    auto& t = conservationTotals;
    t[1] += summed(massOut);
    barrier();
    t[4] += summed(energyOut);
    for (std::size_t a = 0; a < 3; ++a) {
        t[7 + 3 * a] += summed(momentumOut[a]);
    }
    barrier();
    t[0] = mass;
    t[3] = energy;
    for (std::size_t a = 0; a < 3; ++a) {
        t[6 + 3 * a] = momentum[a];
    }
    // 5. The tables, in the order mass, momentum x, y, z, energy.
    struct Table {
        const char* name;
        const char* label;
        std::size_t base;
    };
    const std::array<Table, 5> tables = {{{"conserved_mass.dat", "Bulk Mass", 0},
                                          {"conserved_momentumx.dat", "Bulk PX", 6},
                                          {"conserved_momentumy.dat", "Bulk PY", 9},
                                          {"conserved_momentumz.dat", "Bulk PZ", 12},
                                          {"conserved_energy.dat", "Bulk Energy", 3}}};
    int failed = 0;
    for (std::size_t k = 0; k < tables.size(); ++k) {
        const Table& table = tables[k];
        const double b = t[table.base];
        const double r = t[table.base + 1];
        if (conservationFirst) {
            t[table.base + 2] = b + r == 0.0 ? 1e-12 : b + r;
        }
        if (worldRank != rootRank || failed != 0) {
            continue;
        }
        const double ref = t[table.base + 2];
        std::ofstream out(table.name, std::ios::out | std::ios::app);
        if (conservationFirst) {
            out << conservationLabel(table.label) << conservationLabel("Boundary Term")
                << conservationLabel("Total") << conservationLabel("% Difference") << '\n';
        }
        out << conservationLine(b, r, ref) << '\n';
        out.close();
        if (!out) {
            failed = static_cast<int>(k) + 1;
        }
    }
    conservationFirst = false;
    // A table that could not be written stops every process together, naming it.
    if (femComm != MPI_COMM_NULL && worldSize > 1) {
        MPI_Bcast(&failed, 1, MPI_INT, rootRank, femComm);
    }
    if (failed != 0) {
        stopRunWith(std::string("Fluid conservation file ") +
                        tables[static_cast<std::size_t>(failed - 1)].name +
                        " could not be written",
                    true);
    }
}

std::string conservationLine(double bulk, double boundary, double reference) {
    return conservationField(bulk) + conservationField(boundary) +
           conservationField(bulk + boundary) +
           conservationField((bulk + boundary - reference) * 100.0 / reference);
}

// ---- Mixing --------------------------------------------------------------------------------------

void femFluid::TemperatureMixing(int node, double dt) {
    if (componentCount < 2 || rezedi.fluidNullNodes.count(node) != 0) {
        return;
    }
    const auto i = static_cast<std::size_t>(node);
    const auto components = static_cast<std::size_t>(componentCount);
    double s = 0.0;
    double numberDensity = 0.0;
    for (std::size_t c = 0; c < components; ++c) {
        if (density[c][i] > 0.0) {
            s += density[c][i];
        }
        const double m = c < rezedi.fluidParticleMass.size() ? rezedi.fluidParticleMass[c] : 5.1e-26;
        numberDensity += density[c][i] / m;
    }
    componentWeights.assign(components, 1.0 / static_cast<double>(components));
    if (!(s < 1e-20)) {
        for (std::size_t c = 0; c < components; ++c) {
            componentWeights[c] = std::max(density[c][i] / s, 1e-16);
        }
    }
    // No particles (or a negative count) at the node: no mixing length, nothing to mix.
    if (!(numberDensity > 0.0)) {
        return;
    }
    const double l2 = fluid::mixingLengthSquare(numberDensity);
    double mean = 0.0;
    for (std::size_t c = 0; c < components; ++c) {
        mean += componentWeights[c] * temperature[c][i];
    }
    const double f = std::min(0.1, dt * rezedi.thermalAverage / l2);
    std::vector<double> relaxed(components);
    double sum = 0.0;
    for (std::size_t c = 0; c < components; ++c) {
        relaxed[c] = fluid::relaxToward(temperature[c][i], mean, f);
        sum += componentWeights[c] * relaxed[c];
    }
    // Every temperature 0: the renormalisation has nothing to scale.
    if (sum != 0.0) {
        for (std::size_t c = 0; c < components; ++c) {
            temperature[c][i] = mean * relaxed[c] / sum;
        }
    }
    VelocityMixing(node, dt);
}

void femFluid::VelocityMixing(int node, double dt) {
    if (componentCount < 2) {
        return;
    }
    const auto i = static_cast<std::size_t>(node);
    const auto components = static_cast<std::size_t>(componentCount);
    double numberDensity = 0.0;
    for (std::size_t c = 0; c < components; ++c) {
        const double m = c < rezedi.fluidParticleMass.size() ? rezedi.fluidParticleMass[c] : 5.1e-26;
        numberDensity += density[c][i] / m;
    }
    if (!(numberDensity > 0.0)) {
        return;
    }
    const double l2 = fluid::mixingLengthSquare(numberDensity);
    const double f = std::min(0.1, dt * rezedi.kinematicAverage / l2);
    for (std::size_t a = 0; a < 3; ++a) {
        double mean = 0.0;
        double p = 0.0;
        for (std::size_t c = 0; c < components; ++c) {
            mean += componentWeights[c] * velocity[c][a][i];
            p += density[c][i] * velocity[c][a][i];
        }
        if (std::abs(p) < 1e-16 || std::abs(mean) < 1e-16) {
            continue;
        }
        std::vector<double> relaxed(components);
        double sum = 0.0;
        for (std::size_t c = 0; c < components; ++c) {
            relaxed[c] = fluid::relaxToward(velocity[c][a][i], mean, f);
            sum += density[c][i] * relaxed[c];
        }
        if (sum == 0.0) {
            continue;
        }
        for (std::size_t c = 0; c < components; ++c) {
            velocity[c][a][i] = p * relaxed[c] / sum;
        }
    }
}

void femFluid::SurfaceFluxDiagnostic() {
    barrier();
    const std::size_t n = rezedi.nodes.size();
    const auto components = static_cast<std::size_t>(componentCount);
    surfaceFluxInput.assign(components, NodeVector(n, 0.0));
    for (std::size_t c = 0; c < components; ++c) {
        const double m = c < rezedi.fluidParticleMass.size() ? rezedi.fluidParticleMass[c] : 5.1e-26;
        NodeVector count(n, 1e-12);
        for (std::size_t f = 0; f < rezedi.boundaryFaces.size(); ++f) {
            const auto& face = rezedi.boundaryFaces[f];
            const std::size_t k = face.size() < 1 ? 0 : face.size() - 1;
            if (k != 3 && k != 4) {
                continue;
            }
            double rho = 0.0;
            double temp = 0.0;
            std::array<double, 3> v{0.0, 0.0, 0.0};
            for (std::size_t j = 0; j < k; ++j) {
                const auto q = static_cast<std::size_t>(face[j]);
                rho += density[c][q] / static_cast<double>(k);
                temp += temperature[c][q] / static_cast<double>(k);
                for (std::size_t a = 0; a < 3; ++a) {
                    v[a] += velocity[c][a][q] / static_cast<double>(k);
                }
            }
            const auto nf = faceNormal(rezedi, f);
            const double thermal =
                (rho / m) * std::sqrt(1.38e-23 * std::max(temp, 0.0) / (6.2831853 * m));
            // The convective part: the mean particle flux through the face along its normal.
            const double convective =
                -(rho / m) * (v[0] * nf[0] + v[1] * nf[1] + v[2] * nf[2]);
            const double value = thermal + convective;
            for (std::size_t j = 0; j < k; ++j) {
                const auto q = static_cast<std::size_t>(face[j]);
                surfaceFluxInput[c][q] += value;
                count[q] += 1.0;
            }
        }
        for (std::size_t q = 0; q < n; ++q) {
            surfaceFluxInput[c][q] /= count[q];
        }
    }
    barrier();
}

} // namespace kirvo
