// What opens every particle step: the background field tables, the electrons that emission
// surfaces add as density, the fluid model's particle sources when the two models are coupled,
// and the flux tallies cleared for the step. Emission creates no particles: the emitted
// electrons enter the moment rows as density and energy.
#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>

#include "fem/FEMStepperBase.h"
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "pic/EmissionKernels.h"
#include "pic/MotionKernels.h"
#include "pic/PicState.h"
#include "pic/PicSupport.h"
#include "pic/femPIC.h"
#include "run/RunState.h"
#include "surface/Yields.h"

namespace kirvo {

using picdetail::femBarrier;

namespace emission {

double SchottkyLowering(double field) {
    return std::sqrt(elementaryCharge * elementaryCharge * elementaryCharge * field /
                     fourPiEpsilon0) *
           evPerJoule;
}

double ThermionicCount(double temperature, double work, double field, double area, double dt) {
    const double lowered = std::max(work - SchottkyLowering(field), 0.0);
    const double T = kelvinPerEv * temperature;
    return T * T * area * dt * richardsonConstant * std::exp(-lowered / temperature) /
           elementaryCharge;
}

double FowlerNordheimCount(double field, double work, double area, double dt) {
    const double F = std::min(std::abs(field) * 1e-9, 10.0);
    if (F <= 1e-6) {
        return 0.0;
    }
    const double y = 1.439964 * F / (work * work);
    const double v = 1.0 - y + (y / 6.0) * std::log(y);
    const double Fm = 1e9 * F;
    return std::exp(-6.83089 * std::pow(work, 1.5) * v / F) * area * dt * 1.541434e-6 * Fm * Fm /
           work / elementaryCharge;
}

double ClampCount(double n) {
    if (n > 1000.0) {
        return 1000.0;
    }
    return n < 1e-6 ? 0.0 : n;
}

} // namespace emission

void femPIC::UpdateStepSources(double dt) {
    // 1. The background tables that have rows replace their constants.
    if (picBackgroundOn) {
        const double t = currentTime();
        for (std::size_t c = 0; c < 6; ++c) {
            if (!rezedi->picBackground[c].empty()) {
                picBackgroundValues[c] = femRezedi::TimeTableValue(t, rezedi->picBackground[c]);
            }
        }
    }
    // 2.
    femBarrier();
    if (rezedi->emissionSurfaces || picFemSey) {
        EmitFromSurfaces(dt);
    }
    femBarrier();
    // 3.
    if (fluidPicCoupled) {
        CoupleFluidDensity();
        femBarrier();
    }
    // 4, 5.
    ClearFluxTallies();
}

void femPIC::CoupleFluidDensity() {
    std::ostream& log = *logStream;
    femBarrier();
    if (fluidDensity == nullptr) {
        log << "No fluid model attached: the particle densities are not coupled" << "\n";
        return;
    }
    const auto& source = fluidDensity->PicDensitySource();
    const auto& elements = rezedi->elements;
    auto& density = rezedi->picDensity;
    const std::size_t N = static_cast<std::size_t>(std::max(0, PlasmaEnvironmentCount()));
    // The fluid's last step may not have run yet: a missing row or node adds nothing.
    const auto sourceAt = [&](std::size_t k, int node) {
        const auto n = static_cast<std::size_t>(node);
        return k < source.size() && n < source[k].size() ? source[k][n] : 0.0;
    };
    for (std::size_t i = 0; i < N && i + 1 < density.size(); ++i) {
        const EnvironmentSpecies& env = environments[i];
        const double m = motion::RestMass(env.species, env.massMultiplier);
        for (std::size_t j = 0; j < elements.size(); ++j) {
            const int e = static_cast<int>(j);
            const std::size_t nodes = elements[j].empty() ? 0 : elements[j].size() - 1;
            if (nodes == 0 || AbsorbingVolume(e, static_cast<int>(i))) {
                continue;
            }
            double s = 0.0;
            for (std::size_t p = 0; p < nodes; ++p) {
                s += sourceAt(i, elements[j][p]);
            }
            s /= static_cast<double>(nodes);
            double& d = density[i + 1][j];
            d = std::max(d + s, 0.0);
            fluidRateMass += s * m * rezedi->GetVolume(e);
        }
    }
    if (density.size() < 2) {
        return;
    }
    const double mass0 = rezedi->fluidParticleMass.empty() ? 0.0 : rezedi->fluidParticleMass[0];
    // The particle number of environment 0 and the fluid's of component 0.
    const auto totals = [&]() {
        double P = 0.0, Fl = 0.0;
        for (std::size_t j = 0; j < elements.size(); ++j) {
            const int e = static_cast<int>(j);
            const double V = rezedi->GetVolume(e);
            P += V * density[1][j];
            const std::size_t nodes = elements[j].empty() ? 0 : elements[j].size() - 1;
            for (std::size_t p = 0; p < nodes; ++p) {
                Fl += V * fluidDensity->NodeDensity(0, elements[j][p]) /
                      (static_cast<double>(nodes) * mass0);
            }
        }
        return std::array<double, 2>{P, Fl};
    };
    auto t = totals();
    femBarrier();
    *consoleStream << "density comparisons 3 " << t[0] << " " << t[1] << std::endl;
    if (std::abs(t[0]) == 0.0) {
        // Nothing to scale: a rescale would divide by zero and fill the row with NaN.
        log << "Fluid density rescale skipped: environment 0 holds no particles" << "\n";
    } else {
        const double f = std::abs(t[1]) / std::abs(t[0]);
        for (double& d : density[1]) {
            d *= f;
        }
    }
    femBarrier();
    t = totals();
    femBarrier();
    *consoleStream << "density comparisons 4 " << t[0] << " " << t[1] << std::endl;
    femBarrier();
}

double femPIC::FaceMean(const std::vector<int>& face, int component) const {
    // The face's node list ends with its boundary number.
    const std::size_t n = face.empty() ? 0 : face.size() - 1;
    if (stepper == nullptr || n == 0) {
        return 0.0;
    }
    double sum = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        sum += stepper->NodeValue(face[k], component);
    }
    return sum / static_cast<double>(n);
}

void femPIC::addEmitted(std::size_t row, int e, double n, double energy) {
    const auto eu = static_cast<std::size_t>(e);
    rezedi->picDensity[row][eu] += n / rezedi->GetVolume(e);
    rezedi->picEnergyContent[row][eu] += n * energy;
    rezedi->picMomentumX[row][eu] = 0.0;
    rezedi->picMomentumY[row][eu] = 0.0;
    rezedi->picMomentumZ[row][eu] = 0.0;
}

void femPIC::EmitFromSurfaces(double dt) {
    using namespace emission;
    std::ostream& log = *logStream;
    const std::size_t r = static_cast<std::size_t>(picElectronEnvironment + 1);
    const auto& faces = rezedi->boundaryFaces;
    const auto entries = [&](int b) {
        return b >= 1 && static_cast<std::size_t>(b - 1) < boundaryElements.size();
    };
    const auto fieldOf = [&](const std::vector<int>& face) {
        const double x = FaceMean(face, 1), y = FaceMean(face, 2), z = FaceMean(face, 3);
        return std::sqrt(x * x + y * y + z * z);
    };
    femBarrier();
    for (const auto& [b, values] : rezedi->thermionicSurfaces) {
        if (!entries(b)) {
            log << "Error in PIC Source Surface:"
                << " Code 051023a"
                << "\n";
            return;
        }
        const auto bi = static_cast<std::size_t>(b - 1);
        const double energy = thermalJoules(values[0]);
        for (std::size_t j = 0; j < boundaryElements[bi].size(); ++j) {
            const auto& face = faces[static_cast<std::size_t>(boundaryFaceIndices[bi][j])];
            const double n = ClampCount(
                ThermionicCount(values[1], values[2], fieldOf(face), boundaryFaceAreas[bi][j], dt));
            addEmitted(r, boundaryElements[bi][j], n, energy);
        }
    }
    for (const auto& [b, values] : rezedi->fieldEmissionSurfaces) {
        if (!entries(b)) {
            log << "Error in PIC Source Surface:"
                << " Code 070623a"
                << "\n";
            return;
        }
        const auto bi = static_cast<std::size_t>(b - 1);
        const double energy = thermalJoules(values[1]);
        for (std::size_t j = 0; j < boundaryElements[bi].size(); ++j) {
            const auto& face = faces[static_cast<std::size_t>(boundaryFaceIndices[bi][j])];
            const double n = ClampCount(
                FowlerNordheimCount(fieldOf(face), values[0], boundaryFaceAreas[bi][j], dt));
            addEmitted(r, boundaryElements[bi][j], n, energy);
        }
    }
    femBarrier();
    if (picFemSey) {
        EmitSecondaries(dt);
    }
    femBarrier();
}

void femPIC::EmitSecondaries(double dt) {
    // Each process knows the crossings of its own particles only; the secondaries are summed
    // over the processes before they are added, so every process holds the same rows (the
    // semi-equilibrium loop's stop test reads them on every process).
    const std::size_t rows = environments.size() + 1;
    const std::size_t elements = rezedi->elements.size();
    std::vector<std::vector<double>> count(rows, std::vector<double>(elements, 0.0));
    std::vector<double> touched(elements, 0.0);
    const auto& faces = rezedi->boundaryFaces;
    const auto& materials = rezedi->surfaceMaterials;
    for (std::size_t bi = 0; bi < boundaryElements.size(); ++bi) {
        for (std::size_t j = 0; j < boundaryElements[bi].size(); ++j) {
            const int q = boundaryElements[bi][j];
            const auto d = static_cast<std::size_t>(boundaryFaceIndices[bi][j]);
            if (d >= boundaryFaceCopies.size() || boundaryFaceCopies[d].empty()) {
                continue;
            }
            const auto& face = faces[d];
            const std::size_t nodes = face.size() - 1;
            const double phi = nodes == 3 || nodes == 4 ? FaceMean(face, 0) : 0.0;
            const double g = phi > 0.0 ? std::exp(-0.5 * phi) : 1.0;
            const int boundary = face.back();
            const int material =
                boundary >= 0 &&
                        static_cast<std::size_t>(boundary) < rezedi->seyBoundaryMaterials.size()
                    ? rezedi->seyBoundaryMaterials[static_cast<std::size_t>(boundary)] - 1
                    : -1;
            if (material < 0 || static_cast<std::size_t>(material) >= materials.size()) {
                continue;
            }
            touched[static_cast<std::size_t>(q)] += 1.0;
            const SurfaceMaterial& mat = materials[static_cast<std::size_t>(material)];
            // The primaries as they crossed: their slots may since hold other particles.
            for (const BookedBoundaryCrossing& h : boundaryFaceCopies[d]) {
                const int k = h.environment;
                const BookedParticle& b = h.particle;
                if (k < 0 || static_cast<std::size_t>(k) + 1 >= rows || b.timeStep <= 0.0) {
                    continue;
                }
                const double keV = emission::KineticKeV(b.speedSquared, b.mass);
                const double Y =
                    b.rezedi < 0.0 ? SEY_base_form1(mat, keV) : PEY_base_form(mat, keV);
                count[static_cast<std::size_t>(k) + 1][static_cast<std::size_t>(q)] +=
                    emission::ClampCount(Y * g * b.weight * dt / b.timeStep);
            }
        }
    }
    for (auto& row : count) {
        SumElementVector(row);
    }
    SumElementVector(touched);
    for (std::size_t row = 1; row < rows; ++row) {
        for (std::size_t e = 0; e < elements; ++e) {
            if (touched[e] > 0.0) {
                addEmitted(row, static_cast<int>(e), count[row][e], emission::secondaryEnergy);
            }
        }
    }
}

} // namespace kirvo
