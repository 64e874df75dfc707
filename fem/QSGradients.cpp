// Quasistatic stepper: the projections of the potential's gradient and charge density onto
// the nodes, and the node and element field accessors.
#include "fem/ElementAccess.h"
#include "fem/FEMStepperQS.h"
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "numerics/FiniteResult.h"
#include "numerics/ParallelShare.h"
#include "numerics/RowSplit.h"
#include "run/RunState.h"
#include "run/SystemCouplingParticipant.h"

#include <cmath>
#include <ostream>

namespace kirvo {

void FEMStepperQS::BuildGradRhs(femRezedi& m, int) {
    if (fieldsOff) {
        return;
    }
    AssembleGradRhs(m);
}

void FEMStepperQS::SolveGradients(int, int) {
    if (fieldsOff) {
        return;
    }
    PotentialGradSolver();
}

void FEMStepperQS::AssembleGradRhs(femRezedi& m) {
    const std::size_t n = m.nodes.size();
    if (gradRhs.size() < 4) {
        gradRhs.resize(4);
    }
    if (!projectionOperator.Matches(n, m.elements.size())) {
        std::vector<double> eps(m.elements.size());
        for (std::size_t e = 0; e < eps.size(); ++e) {
            eps[e] = elementPermittivity(static_cast<int>(e));
        }
        projectionOperator.Build(m, assembledRows(), std::move(eps));
    }
    projectionOperator.Apply(fields[0], gradRhs);
    for (std::size_t c = 4; c < gradRhs.size(); ++c) {
        gradRhs[c].assign(n, 0.0);
    }
    barrier();
    if (!assembleAllRows) {
        // Each row has one owner, which assembled all of it: its value is copied to the
        // others, with the bits (and the sign of a zero) of one process.
        detail::RowSplit split(m.share, n);
        split.shareOwnedRows({&gradRhs[0], &gradRhs[1], &gradRhs[2], &gradRhs[3]},
                             m.share.ownedRows);
    }
    barrier();
}

namespace {

// The systems of the projection, by component of gradRhs.
const char* const gradientSystems[4] = {"potential gradient x", "potential gradient y",
                                        "potential gradient z", "charge density"};

} // namespace

void FEMStepperQS::PotentialGradSolver() {
    const std::size_t n = fields[0].size();
    if (lumpedMatrices) {
        // Each process divides its own rows. A node of no element has no mass and no field.
        detail::RowSplit split(model->share, n);
        for (std::size_t c = 0; c < 4; ++c) {
            const double* g = gradRhs[c].data();
            const double* mass = lumpedMass.data();
            double* f = fields[c + 1].data();
            for (std::size_t i = split.lo(); i < split.hi(); ++i) {
                f[i] = mass[i] != 0.0 ? g[i] / mass[i] : 0.0;
            }
        }
        split.share({&fields[1], &fields[2], &fields[3], &fields[4]});
        split.requireFinite({&fields[1], &fields[2], &fields[3], &fields[4]},
                            {gradientSystems[0], gradientSystems[1], gradientSystems[2],
                             gradientSystems[3]},
                            time);
        return;
    }
    if (massScaled) {
        for (std::size_t c = 0; c < 4; ++c) {
            for (std::size_t i = 0; i < n; ++i) {
                gradRhs[c][i] *= massScaleInv[i];
                fields[c + 1][i] *= massScaleSigned[i];
            }
        }
    }
    for (std::size_t c = 0; c < 4; ++c) {
        *logStream << std::endl << "Starting Potential Grad Solver " << c << std::endl;
        fields[c + 1] = linearSolve(massMatrix, fields[c + 1], gradRhs[c]);
    }
    if (massScaled) {
        for (std::size_t c = 0; c < 4; ++c) {
            for (std::size_t i = 0; i < n; ++i) {
                fields[c + 1][i] *= massScaleSignedInv[i];
            }
        }
    }
    for (std::size_t c = 0; c < 4; ++c) {
        requireFiniteResult(fields[c + 1], gradientSystems[c], time);
    }
}

// The multi-host gradient iteration is never run.
double FEMStepperQS::GradError(int) {
    return 1.0;
}

double FEMStepperQS::NodeValue(int node, int component) {
    if (fieldsOff) {
        if (sysCouplingOn() && component >= 1 && component <= 3) {
            const std::size_t k =
                3 * static_cast<std::size_t>(node) + static_cast<std::size_t>(component - 1);
            return k < scEfield.size() ? scEfield[k] : 0.0;
        }
        return 0.0;
    }
    const double f = fields[static_cast<std::size_t>(component)][static_cast<std::size_t>(node)];
    return component >= 1 && component <= 3 ? -f : f;
}

double FEMStepperQS::NodeMagneticField(int node, int component) {
    if (fieldsOff && sysCouplingOn() && component >= 1 && component <= 3) {
        const std::size_t k =
            3 * static_cast<std::size_t>(node) + static_cast<std::size_t>(component - 1);
        return k < scBfield.size() ? scBfield[k] : 0.0;
    }
    return 0.0;
}

double FEMStepperQS::ElementElectricField(int element, int component,
                                          const std::vector<double>& position) {
    if (fieldsOff && !sysCouplingOn()) {
        return 0.0;
    }
    return WeightedElementValue(element, component, position, false);
}

double FEMStepperQS::ElementMagneticField(int element, int component,
                                          const std::vector<double>& position) {
    if (fieldsOff && !sysCouplingOn()) {
        return 0.0;
    }
    return WeightedElementValue(element, component, position, true);
}

void FEMStepperQS::ElementFieldPass(int element, const std::vector<double>& position,
                                    bool magnetic, double* out) {
    if (fieldsOff && !sysCouplingOn()) {
        for (int c = 0; c < (magnetic ? 6 : 3); ++c) {
            out[c] = 0.0;
        }
        return;
    }
    WeightedElementFields(element, position, magnetic, out);
}

} // namespace kirvo
