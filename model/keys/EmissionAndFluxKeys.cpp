#include "model/CallKeyGroups.h"
#include "model/CallReader.h"
#include "model/ModelState.h"
#include "model/ReaderSupport.h"
#include "model/TimeTable.h"
#include "model/femRezedi.h"
#include "run/RunState.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <sstream>
#include <string>

namespace kirvo {
namespace {

constexpr double kelvinPerEv = 11604.525;

void thermionicSurface(CallLine& line) {
    femRezedi& m = line.model();
    int b = 0;
    line.skip(1);
    if (!line.value(b)) {
        return; // no boundary: nothing to attach the values to
    }
    double work = 2.0;
    double surface = 1500.0; // K
    double emitted = -1.0;
    line.skip(1);
    line.value(work);
    line.value(surface);
    line.value(emitted);
    if (emitted < 1e-6) {
        emitted = work;
    }
    m.thermionicSurfaces[b] = {emitted, surface / kelvinPerEv, work};
    m.emissionSurfaces = true;
}

void fieldEmissionSurface(CallLine& line) {
    femRezedi& m = line.model();
    int b = 0;
    line.skip(1);
    if (!line.value(b)) {
        return;
    }
    double work = 4.5;
    double emitted = -1.0;
    line.skip(1);
    line.value(work);
    line.value(emitted);
    if (emitted < 1e-6) {
        emitted = work;
    }
    m.fieldEmissionSurfaces[b] = {work, emitted};
    m.emissionSurfaces = true;
}

void densitySurface(CallLine& line) {
    femRezedi& m = line.model();
    int b = 0;
    int species = 0;
    line.skip(1);
    if (!line.value(b)) {
        return;
    }
    line.skip(1);
    if (!line.value(species)) {
        return; // a table without its environment could never be found
    }
    std::string word;
    line.word(word);
    auto& tables = m.densitySurfaceTables[b];
    tables.emplace_back();
    m.densitySurfaceSpecies[b][species] = static_cast<int>(tables.size() - 1);
    if (namesTimeTableFile(word)) {
        line.readTable(word, tables.back(), "Error opening source ", false);
    } else {
        double density = 1e11;
        if (!word.empty()) {
            line.wordValue(word, density);
        }
        tables.back().add(0.0, density);
    }
    m.densitySurfaces = true;
}

// Negative weights count as 0; the weights are scaled to sum to 1 unless their sum is below
// the linear-solver tolerance (so all-zero weights stay zero).
template <std::size_t N> void normaliseWeights(std::array<double, N>& w, double tolerance) {
    double sum = 0.0;
    for (double& v : w) {
        v = std::max(v, 0.0);
        sum += v;
    }
    const double d = std::max(sum, tolerance);
    for (double& v : w) {
        v /= d;
    }
}

// Reads N weights given from the highest level down into `levels` (index = level); a missing
// weight keeps its level's value. Logs `head` and the weights in input order.
template <std::size_t N>
void historyWeights(CallLine& line, std::array<double, N>& levels, const char* head) {
    std::array<double, N> given;
    for (std::size_t i = 0; i < N; ++i) {
        given[i] = levels[N - 1 - i];
    }
    line.skip(2);
    for (double& v : given) {
        if (!line.value(v)) {
            break;
        }
    }
    normaliseWeights(given, line.model().share.tolerance);
    std::ostringstream text;
    text.copyfmt(*logStream);
    text << head;
    for (std::size_t i = 0; i < N; ++i) {
        levels[N - 1 - i] = given[i];
        text << (i == 0 ? "" : " ") << given[i];
    }
    logNotice(text.str());
}

void dvLimit(CallLine& line) {
    femRezedi& m = line.model();
    line.skip(2);
    line.value(m.picDvLimit);
    if (m.picDvLimit < 0.0) {
        m.picDvLimit = 0.01;
    } else if (m.picDvLimit > 1e6) {
        m.picDvLimit = 1e6;
    }
    std::ostringstream text;
    text.copyfmt(*logStream);
    text << "PIC dV Limit: " << m.picDvLimit;
    logNotice(text.str());
}

} // namespace

// Emission and density surfaces, particle-flux tallies, history weights and PIC options (groups 1
// and 8).
void addEmissionAndFluxKeys(CallKeyHandlers& h) {
    h.on("PIC_Thermionic_Surface", thermionicSurface);
    h.on("PIC_FieldEmission_Surface", fieldEmissionSurface);
    h.on("PIC_Density_Surface", densitySurface);
    h.on("Evaluate Flux", [](CallLine& l) {
        if (l.contains("True")) {
            l.model().radiationCoupled = true;
            evaluateFlux = true;
        }
    });
    h.on("NIEL Model = ScreenedCoulomb", [](CallLine&) {
        screenedNielOff = false;
        logNotice("Using Screened Coulomb NIEL ");
    });
    h.on("Barometric_Hist", [](CallLine& l) {
        historyWeights(l, l.model().barometricWeights, "Barometric History Weights ");
    });
    h.on("Nonlinear_Hist", [](CallLine& l) {
        historyWeights(l, l.model().nonlinearWeights, "Nonlinear History Weights ");
    });
    h.on("PIC_Source_Hist", [](CallLine& l) {
        historyWeights(l, l.model().picSourceWeights, "PIC Source History Weights ");
    });
    h.on("PIC_dV_Limit", dvLimit);
    h.on("PIC_Field_Iterations = True", [](CallLine& l) {
        l.model().picFieldIterations = true;
        logNotice("PIC Field Iterations: On", true);
    });
    h.on("SharedSurfaceMatrix = False", [](CallLine&) {
        sharedSurfaceMatrix = false;
        sharedSurfaceMatrixMode = false;
        logNotice("Surface Charging Independent Matrices", true);
    });
    h.on("Flux Resolution", [](CallLine& l) {
        l.skip(3);
        for (int& n : fluxGridDivisions) {
            if (!l.value(n)) {
                break;
            }
        }
    });
    h.on("Flux Energy Bins", [](CallLine& l) {
        l.skip(4);
        l.list(l.model().fluxEnergyBins);
    });
}

} // namespace kirvo
