// Full-wave stepper: the per-step sources (stored "Power" values, imported fields, the plane
// wave, the particle background field, the mass-weighted charge and current sources) and the
// prescribed fields carried into the solves.
#include "fem/ElementAccess.h"
#include "fem/FEMStepperFW.h"
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "run/RunState.h"
#include "run/SystemCouplingParticipant.h"

#include <array>
#include <cmath>
#include <ostream>

namespace kirvo {

namespace {

constexpr double lightSpeed = 299792458.0; // m/s
constexpr double mu0 = 1.25663706212e-6;   // H/m
constexpr double twoPi = 6.283185307179586;

} // namespace

void FEMStepperFW::UpdateLocalSources() {
    const std::size_t n = model->nodes.size();
    const double t = time;
    // 1. A "Power" boundary keeps the value it has at the first update.
    if (firstSourceUpdate && model->hasPowerBoundary) {
        if (powerNodeValues.size() < n) {
            powerNodeValues.resize(n, 0.0);
        }
        for (std::size_t r = 0; r < n; ++r) {
            if (model->PowerBoundaryNode(static_cast<int>(r))) {
                powerNodeValues[r] = model->BoundaryValue(static_cast<int>(r), t);
            }
        }
    }
    // 2. The imported grids are mapped once.
    if (firstSourceUpdate && model->fieldImportOn) {
        for (int b : model->fieldImportBoundaries) {
            FieldImportRecord& record = model->fieldImports[b];
            record.nodeOwner = model->share.rowOwner;
            record.MapImportGrid();
        }
    }
    // 3.
    if (systemCoupling || model->fieldImportOn || (model->emWave && firstSourceUpdate)) {
        for (auto* v : {&prescribedEx, &prescribedEy, &prescribedEz, &prescribedHx, &prescribedHy,
                        &prescribedHz}) {
            v->resize(n, 0.0);
        }
    }
    barrier();
    // 5. The particle background field.
    if (picBackgroundOn) {
        if (t > 0.0) {
            backgroundPrev = picBackgroundValues;
        }
        for (std::size_t k = 0; k < 6; ++k) {
            if (!model->picBackground[k].empty()) {
                picBackgroundValues[k] = femRezedi::TimeTableValue(t, model->picBackground[k]);
            }
        }
    }
    barrier();
    auto clearPrescribed = [&]() {
        for (auto* v : {&prescribedEx, &prescribedEy, &prescribedEz, &prescribedHx, &prescribedHy,
                        &prescribedHz}) {
            v->assign(n, 0.0);
        }
    };
    // 7. Imported fields, in lock step on every process.
    if (model->fieldImportOn) {
        clearPrescribed();
        for (std::size_t r = 0; r < n; ++r) {
            barrier();
            const auto e = model->ImportedElectricField(t, static_cast<int>(r));
            const auto h = model->ImportedMagneticField(t, static_cast<int>(r));
            prescribedEx[r] = e[0];
            prescribedEy[r] = e[1];
            prescribedEz[r] = e[2];
            prescribedHx[r] = h[0];
            prescribedHy[r] = h[1];
            prescribedHz[r] = h[2];
        }
    }
    // 8. The plane wave, H = (1 / (mu0 c)) d x E along +d.
    if (model->emWave) {
        clearPrescribed();
        const int p = model->emWaveComponent;
        const int d = model->emWaveDirection;
        const double a = model->emWaveAmplitude;
        const double f = model->emWaveFrequency;
        for (const auto& entry : model->emWaveNodes) {
            const int node = entry.first;
            if (node < 0 || static_cast<std::size_t>(node) >= n) {
                continue;
            }
            const auto r = static_cast<std::size_t>(node);
            const auto& xyz = model->nodes[r];
            const double xd = xyz[static_cast<std::size_t>(d >= 1 && d <= 3 ? d - 1 : 0)];
            const double g = a * std::sin((t * lightSpeed - xd) * twoPi * f / lightSpeed);
            const double h = g / (mu0 * lightSpeed);
            if (p == 1) {
                prescribedEx[r] += g;
                if (d == 3) {
                    prescribedHy[r] += h;
                } else {
                    prescribedHz[r] -= h;
                }
            } else if (p == 2) {
                prescribedEy[r] += g;
                if (d == 3) {
                    prescribedHx[r] -= h;
                } else {
                    prescribedHz[r] += h;
                }
            } else if (p == 3) {
                prescribedEz[r] += g;
                if (d == 2) {
                    prescribedHx[r] += h;
                } else {
                    prescribedHy[r] -= h;
                }
            }
        }
    }
    // 9.
    bool anyBackground = false;
    for (double v : picBackgroundValues) {
        anyBackground = anyBackground || v != 0.0;
    }
    if (anyBackground) {
        std::ostream& log = *logStream;
        log << std::endl << starLine << std::endl << "PIC Background Fields: ";
        for (std::size_t k = 0; k < 6; ++k) {
            log << (k == 0 ? "" : " ") << picBackgroundValues[k];
        }
        log << std::endl << starLine << std::endl << std::endl;
    }
    // 10. The current source enters the field solves through its change.
    if (fieldMode()) {
        if (firstSourceUpdate) {
            currentRhsPrev.assign(3, std::vector<double>(n, 0.0));
        } else {
            currentRhsPrev = currentRhs;
        }
    }
    // 11.
    barrier();
    firstSourceUpdate = false;
    currentRhs.assign(3, std::vector<double>(n, 0.0));
    rezediRhs.assign(n, 0.0);
    // 12. Mass-weighted sources of the rows this process assembles; a constrained row holds its
    // Dirichlet value.
    const std::vector<char> fixed = constrainedFlags();
    const std::vector<char> mine = assembledRows();
    const auto& elements = model->elements;
    // The evaluators depend on the column node and the element only, so they are asked once
    // per element node; under the Lorenz gauge the volume source records the node-based terms
    // of every (row, node) pair it is asked for, so with such terms it is asked once per pair.
    // Without current sources and the wave boundary the current source is zero.
    const bool perPair = lorenzGauge && model->nodeBased;
    const bool currents = !model->currentSourceAxes.empty() || model->emWaveBoundary >= 0;
    std::vector<double> source;
    std::array<std::vector<double>, 3> current;
    for (std::size_t ei = 0; ei < elements.size(); ++ei) {
        const int e = static_cast<int>(ei);
        const auto& el = elements[ei];
        const int k = static_cast<int>(el.size()) - 1;
        bool anyRow = false;
        for (int i = 0; i < k; ++i) {
            const auto ru = static_cast<std::size_t>(el[static_cast<std::size_t>(i)]);
            anyRow = anyRow || (mine[ru] != 0 && fixed[ru] == 0);
        }
        const detail::ElementAccess integral(*model, e);
        if (anyRow) {
            const auto uk = static_cast<std::size_t>(k);
            source.assign(uk, 0.0);
            for (auto& v : current) {
                v.assign(uk, 0.0);
            }
            for (std::size_t j = 0; j < uk; ++j) {
                const int c = el[j];
                if (!perPair) {
                    source[j] = model->VolumeSource(c, e, t);
                }
                for (std::size_t a = 0; a < 3 && currents; ++a) {
                    current[a][j] = model->CurrentSource(c, e, static_cast<int>(a) + 1, t);
                }
            }
        }
        for (int i = 0; i < k; ++i) {
            const int r = el[static_cast<std::size_t>(i)];
            const auto ru = static_cast<std::size_t>(r);
            if (mine[ru] == 0) {
                continue;
            }
            if (fixed[ru] != 0) {
                rezediRhs[ru] = NodeBoundaryValue(r);
                continue;
            }
            for (int j = 0; j < k; ++j) {
                const auto ju = static_cast<std::size_t>(j);
                const double m = integral.mass(i, j);
                const double q = perPair ? model->VolumeSource(el[ju], e, t) : source[ju];
                rezediRhs[ru] += m * q;
                for (std::size_t a = 0; a < 3 && currents; ++a) {
                    currentRhs[a][ru] += m * current[a][ju];
                }
            }
        }
    }
    // 13. One rule for every process count: the partial rows summed and every constrained row
    // (the rule of the matrices, conductor nodes free) holding its Dirichlet value.
    barrier();
    AssembleRhs(rezediRhs, true);
    if (!assembleAllRows) {
        for (auto& v : currentRhs) {
            AssembleRhs(v, false);
        }
    }
    barrier();
    // 14.
    model->AccumulateVolumeRezedi(t);
    barrier();
}

void FEMStepperFW::ImposeBoundaryFields(double stepLength) {
    barrier();
    const std::size_t n = model->nodes.size();
    const bool fieldSolve = fieldMode();
    const double dEx = picBackgroundValues[0] - backgroundPrev[0];
    const double dEy = picBackgroundValues[1] - backgroundPrev[1];
    const double dEz = picBackgroundValues[2] - backgroundPrev[2];
    auto at = [](const std::vector<double>& v, std::size_t r) { return r < v.size() ? v[r] : 0.0; };
    for (std::size_t r = 0; r < n; ++r) {
        const bool prescribed = overrideActive || model->sycNodes.contains(static_cast<int>(r));
        if (fieldSolve) {
            // E/B mode: fields 0 to 2 hold E itself, so the prescribed field is imposed as
            // the value of E at these nodes.
            if (prescribed) {
                fields[0][r] = at(prescribedEx, r);
                fields[1][r] = at(prescribedEy, r);
                fields[2][r] = at(prescribedEz, r);
            }
            continue;
        }
        if (prescribed) {
            fields[1][r] -= stepLength * at(prescribedEx, r);
            fields[2][r] -= stepLength * at(prescribedEy, r);
            fields[3][r] -= stepLength * at(prescribedEz, r);
        }
        if (picBackgroundFem) {
            auto& target = solveCount == 1 ? fields : fieldsPrev1;
            target[1][r] -= stepLength * dEx;
            target[2][r] -= stepLength * dEy;
            target[3][r] -= stepLength * dEz;
        }
    }
    barrier();
}

} // namespace kirvo
