// Densities the deck imposes on top of the particles: fixed densities on the elements of a
// boundary (density surfaces) and environments whose density comes from a data file. Both
// overwrite the moment rows after every gathering and rebuild the element charge from them.
#include <cstddef>
#include <ostream>

#include "fem/FEMStepperBase.h"
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "pic/MotionKernels.h"
#include "pic/PicState.h"
#include "pic/PicSupport.h"
#include "pic/femPIC.h"
#include "run/RunState.h"

namespace kirvo {

using picdetail::femBarrier;

namespace {

// Rows read here may not have been gathered yet (the initial moments fill the density rows
// only): missing rows and entries read as zero.
void sizeRows(std::vector<std::vector<double>>& rows, std::size_t count, std::size_t elements) {
    if (rows.size() < count) {
        rows.resize(count);
    }
    for (auto& row : rows) {
        if (row.size() < elements) {
            row.resize(elements, 0.0);
        }
    }
}

} // namespace

void femPIC::ApplyImposedDensities() {
    femBarrier();
    femRezedi& m = *rezedi;
    const std::size_t elements = m.elements.size();
    const std::size_t rows = environments.size() + 1;
    sizeRows(m.picDensity, rows, elements);
    sizeRows(m.picEnergy, rows, elements);
    sizeRows(m.picEnergyContent, rows, elements);
    sizeRows(m.picMomentumX, rows, elements);
    sizeRows(m.picMomentumY, rows, elements);
    sizeRows(m.picMomentumZ, rows, elements);
    const int N = PlasmaEnvironmentCount();
    const double t = currentTime();
    bool imposed = !m.densitySurfaceTables.empty();
    for (int j = 0; j < N; ++j) {
        const auto ju = static_cast<std::size_t>(j);
        const std::size_t r = ju + 1;
        const EnvironmentSpecies& env = environments[ju];
        const double mass = motion::RestMass(env.species, env.massMultiplier);
        for (const auto& [b, tables] : m.densitySurfaceTables) {
            (void)tables;
            const double c = m.DensitySurfaceValue(t, b, j);
            if (b < 1 || static_cast<std::size_t>(b - 1) >= boundaryElements.size()) {
                // Every process holds the same tables, so all stop here alike.
                *logStream << "Error in PIC Source Surface:" << " Code 081523a" << "\n";
                logStream->flush();
                return;
            }
            for (const int e : boundaryElements[static_cast<std::size_t>(b - 1)]) {
                const auto eu = static_cast<std::size_t>(e);
                const double V = m.GetVolume(e);
                imposedMass += (c - m.picDensity[r][eu]) * mass * V;
                m.picDensity[r][eu] = c;
                const double E = V * m.picEnergy[r][eu] * c;
                imposedEnergy += E - m.picEnergyContent[r][eu];
                m.picEnergyContent[r][eu] = E;
                m.picMomentumX[r][eu] = 0.0;
                m.picMomentumY[r][eu] = 0.0;
                m.picMomentumZ[r][eu] = 0.0;
            }
        }
        if (env.dataFileFlags[EnvironmentSpecies::densityFlag]) {
            imposedDensityActive = true;
            imposed = true;
            const double c = env.Density(t);
            const double Ek = 1.38e-23 * 11604.525 * env.Temperature(t);
            for (std::size_t k = 0; k < elements; ++k) {
                m.picEnergy[r][k] = Ek;
                if (!EnvironmentInElement(j, static_cast<int>(k))) {
                    continue;
                }
                const double V = m.GetVolume(static_cast<int>(k));
                imposedMass += (c - m.picDensity[r][k]) * mass * V;
                m.picDensity[r][k] = c;
                const double E = V * Ek * c;
                imposedEnergy += E - m.picEnergyContent[r][k];
                m.picEnergyContent[r][k] = E;
            }
        }
    }
    femBarrier();
    if (!imposed) {
        return;
    }
    m.picRezedi.assign(elements, 0.0);
    if (m.picDensity.size() > 1) {
        const auto P = static_cast<std::size_t>(picdetail::femSize());
        const auto own = static_cast<std::size_t>(hostRankIndex());
        for (std::size_t l = 0; l < environments.size() && l + 1 < m.picDensity.size(); ++l) {
            const EnvironmentSpecies& env = environments[l];
            const double q = (env.species == 1 ? -env.rezediMultiplier : env.rezediMultiplier) *
                             1.60217662e-19;
            for (std::size_t e = own; e < elements; e += P) {
                m.picRezedi[e] += q * m.picDensity[l + 1][e];
            }
        }
    }
    femBarrier();
    SumElementVector(m.picRezedi);
    femBarrier();
}

} // namespace kirvo
