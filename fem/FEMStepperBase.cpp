#include "fem/FEMStepperBase.h"

#include "model/femRezedi.h"
#include "run/RunState.h"

#include <ostream>

#include "numerics/VectorOps.h"

#include <mpi.h>

#include <cmath>

namespace kirvo {

void FEMStepperBase::AssembleRhs(std::vector<double>& rhs, bool applyDirichlet) {
    if (femComm == MPI_COMM_NULL) {
        return;
    }
    int size = 1;
    MPI_Comm_size(femComm, &size);
    const bool root = worldRank == rootRank;
    const int n = static_cast<int>(rhs.size());
    if (size > 1) {
        // Each row is assembled by its owner alone, so every entry is non-zero on at most one
        // process and the sum is exact whatever order the reduction takes.
        MPI_Barrier(femComm);
        MPI_Reduce(root ? MPI_IN_PLACE : rhs.data(), rhs.data(), n, MPI_DOUBLE, MPI_SUM, 0,
                   femComm);
    }
    MPI_Barrier(femComm);
    if (root && applyDirichlet) {
        for (int node : model->boundaryNodes) {
            if (node >= 0 && node < n && ConstrainedNode(node)) {
                rhs[static_cast<std::size_t>(node)] = NodeBoundaryValue(node);
            }
        }
    }
    if (size > 1) {
        MPI_Barrier(femComm);
        MPI_Bcast(rhs.data(), n, MPI_DOUBLE, 0, femComm);
        MPI_Barrier(femComm);
    }
}

double FEMStepperBase::NodeBoundaryValue(int node) {
    if (model->PowerBoundaryNode(node)) {
        if (node >= 0 && static_cast<std::size_t>(node) < powerNodeValues.size()) {
            return powerNodeValues[static_cast<std::size_t>(node)];
        }
        return 0.0;
    }
    return model->BoundaryValue(node, time);
}

bool FEMStepperBase::ConstrainedNode(int node) const {
    if (!model->boundaryNodes.contains(node) || model->NullBoundaryNode(node)) {
        return false;
    }
    return !(conductorRowsFree && model->ConductorNode(node, time));
}

double FEMStepperBase::WeightedElementValue(int element, int component,
                                            const std::vector<double>& position, bool magnetic) {
    if (element < 0 || static_cast<std::size_t>(element) >= model->elements.size() ||
        position.size() < 3) {
        return 0.0;
    }
    const auto& el = model->elements[static_cast<std::size_t>(element)];
    const int k = static_cast<int>(el.size()) - 1;
    // Inverse-distance weights: near nodes dominate, and a point on a node takes its value.
    double weighted = 0.0;
    double weights = 0.0;
    for (int i = 0; i < k; ++i) {
        const int node = el[static_cast<std::size_t>(i)];
        const double d = VecDistance(model->nodes[static_cast<std::size_t>(node)], position);
        const double v = magnetic ? NodeMagneticField(node, component) : NodeValue(node, component);
        if (d == 0.0) {
            return v;
        }
        weighted += v / d;
        weights += 1.0 / d;
    }
    return weights > 0.0 ? weighted / weights : 0.0;
}

void FEMStepperBase::ElementFieldPass(int element, const std::vector<double>& position,
                                      bool magnetic, double* out) {
    for (int c = 0; c < 3; ++c) {
        out[c] = ElementElectricField(element, c + 1, position);
    }
    if (magnetic) {
        for (int c = 0; c < 3; ++c) {
            out[3 + c] = ElementMagneticField(element, c + 1, position);
        }
    }
}

void FEMStepperBase::WeightedElementFields(int element, const std::vector<double>& position,
                                           bool magnetic, double* out) {
    const int n = magnetic ? 6 : 3;
    for (int c = 0; c < n; ++c) {
        out[c] = 0.0;
    }
    if (element < 0 || static_cast<std::size_t>(element) >= model->elements.size() ||
        position.size() < 3) {
        return;
    }
    const auto& el = model->elements[static_cast<std::size_t>(element)];
    const int k = static_cast<int>(el.size()) - 1;
    // The sums of WeightedElementValue, in its order, for every component at once.
    double weighted[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    double weights = 0.0;
    for (int i = 0; i < k; ++i) {
        const int node = el[static_cast<std::size_t>(i)];
        const double d = VecDistance(model->nodes[static_cast<std::size_t>(node)], position);
        double v[6];
        for (int c = 0; c < 3; ++c) {
            v[c] = NodeValue(node, c + 1);
        }
        if (magnetic) {
            for (int c = 0; c < 3; ++c) {
                v[3 + c] = NodeMagneticField(node, c + 1);
            }
        }
        if (d == 0.0) {
            for (int c = 0; c < n; ++c) {
                out[c] = v[c];
            }
            return;
        }
        for (int c = 0; c < n; ++c) {
            weighted[c] += v[c] / d;
        }
        weights += 1.0 / d;
    }
    if (weights > 0.0) {
        for (int c = 0; c < n; ++c) {
            out[c] = weighted[c] / weights;
        }
    }
}

bool FEMStepperBase::SurfaceBoundaryChecks(const std::map<int, int>& boundaryConditions) {
    std::ostream& log = *logStream;
    std::vector<int> surfRezedi;
    for (std::size_t k = 0; k < model->boundaryKinds.size(); ++k) {
        if (!model->boundaryKinds[k].contains("SurfRezedi")) {
            continue;
        }
        const int b = static_cast<int>(k) + 1;
        surfRezedi.push_back(b);
        if (!boundaryConditions.contains(b)) {
            log << starLine << std::endl
            << "Error in Boundary Conditions" << std::endl
            << "Boundary " << b << " has no "
            << "Surface Charging correspondence" << std::endl
            << starLine << std::endl
            << std::endl;
            return false;
        }
    }
    if (surfRezedi.size() != boundaryConditions.size()) {
        log << starLine << std::endl
            << "Error in Boundary Conditions" << std::endl
            << "SurfRezedi Boundary Conditions: " << surfRezedi.size() << std::endl
            << "Boundary Conditions in elements_materials.dat: " << boundaryConditions.size()
            << std::endl
            << "These numbers should match" << std::endl
            << starLine << std::endl
            << std::endl;
        log << "SurfRezedi Boundary Conditions:";
        for (int b : surfRezedi) {
            log << " " << b;
        }
        log << std::endl << "Boundary Conditions in elements_materials.dat:";
        for (const auto& entry : boundaryConditions) {
            log << " " << entry.first;
        }
        log << std::endl;
        return false;
    }
    return true;
}

// ---- Moving point charge ----------------------------------------------------------------------

namespace {

constexpr double lightSpeed = 299792458.0;         // m/s
constexpr double chargeConstant = 1.439964536905394e-9; // V m: e / (4 pi eps0)

// G1 to G5: the retarded time, and R (node minus the retarded position) with its length.
struct Retarded {
    double tr = 0.0;
    Vec R;
    double L = 0.0;
};

Retarded retarded(const femRezedi& m, const Vec& v, const Vec& p, double t, int node) {
    const Vec& r = m.nodes[static_cast<std::size_t>(node)];
    const Vec x0 = VecSub(Vec(p.begin(), p.begin() + 3), VecScale(Vec(v.begin(), v.begin() + 3), t));
    Retarded out;
    out.tr = FEMStepperBase::RetardedTime(v, VecSub(Vec(r.begin(), r.begin() + 3), x0), t);
    const Vec xr = VecAdd(x0, VecScale(Vec(v.begin(), v.begin() + 3), out.tr));
    out.R = VecSub(Vec(r.begin(), r.begin() + 3), xr);
    out.L = std::sqrt(VecNormSquared(out.R));
    return out;
}

} // namespace

double FEMStepperBase::RetardedTime(const std::vector<double>& v, const std::vector<double>& d,
                                    double t) {
    const Vec v3(v.begin(), v.begin() + 3);
    const Vec d3(d.begin(), d.begin() + 3);
    const double c2 = std::pow(lightSpeed, 2);
    const double b = c2 * t - VecDot(d3, v3);
    const double a = c2 - VecDot(v3, v3);
    const double g = b * b + (VecDot(d3, d3) - c2 * t * t) * a;
    return (b - std::sqrt(g)) / a;
}

std::vector<double> FEMStepperBase::PointRezediElectricField(const std::vector<double>& velocity,
                                                             const std::vector<double>& position,
                                                             double t, int node) {
    const Vec v(velocity.begin(), velocity.begin() + 3);
    const Retarded g = retarded(*model, v, position, t, node);
    const double c2 = std::pow(lightSpeed, 2);
    const Vec u = VecSub(VecScale(g.R, lightSpeed / g.L), v);
    const double factor = ((t - g.tr) * lightSpeed) * chargeConstant * (c2 - VecDot(v, v)) /
                          std::pow(VecDot(g.R, u), 3);
    return VecScale(u, factor);
}

std::vector<double> FEMStepperBase::PointRezediMagneticField(const std::vector<double>& velocity,
                                                             const std::vector<double>& position,
                                                             double t, int node) {
    const Vec e = PointRezediElectricField(velocity, position, t, node);
    const Vec v(velocity.begin(), velocity.begin() + 3);
    const Retarded g = retarded(*model, v, position, t, node);
    return VecCross(VecScale(g.R, 1.0 / (g.L * lightSpeed)), e);
}

std::vector<double> FEMStepperBase::PointRezediVectorPotential(
    const std::vector<double>& velocity, const std::vector<double>& position, double t,
    int node) {
    const double phi = PointRezediPotential(velocity, position, t, node);
    return VecScale(Vec(velocity.begin(), velocity.begin() + 3), phi / std::pow(lightSpeed, 2));
}

double FEMStepperBase::PointRezediPotential(const std::vector<double>& velocity,
                                            const std::vector<double>& position, double t,
                                            int node) {
    const Vec v(velocity.begin(), velocity.begin() + 3);
    const Retarded g = retarded(*model, v, position, t, node);
    return chargeConstant /
           ((1.0 - VecDot(g.R, v) / (g.L * lightSpeed)) * ((t - g.tr) * lightSpeed));
}

} // namespace kirvo
