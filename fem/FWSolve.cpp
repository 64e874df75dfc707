// Full-wave stepper: the field solves of one step (scalar potential in the Lorenz or Coulomb
// gauge, vector potential, or E and B directly) and the scaled, constrained sparse solve they
// all end with.
#include "fem/ElementAccess.h"
#include "fem/FEMStepperFW.h"
#include "fem/FemState.h"
#include "fem/StepperSupport.h"
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "numerics/ParallelShare.h"
#include "numerics/RowSplit.h"
#include "numerics/SparseRowWalk.h"
#include "numerics/VectorOps.h"
#include "run/FatalRunError.h"
#include "run/RunState.h"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <sstream>

namespace kirvo {

namespace {

constexpr double lightSpeed = 299792458.0; // m/s

std::ostream& log() {
    return *logStream;
}

} // namespace

void FEMStepperFW::SolveFields(double stepLength, int subSolve) {
    if (courantPending) {
        courantPending = false;
        double c = 1e6;
        for (double spacing : model->nodeSpacing) {
            c = std::min(c, spacing / lightSpeed);
        }
        log() << "Courant Limited Timestep: " << c << std::endl;
        *consoleStream << "Courant Limited Timestep: " << c << std::endl;
    }
    if (fieldMode()) {
        if (subSolve == 0) {
            ElectricFieldSolver(stepLength);
            MagneticFieldSolver(stepLength);
        }
        return;
    }
    if (subSolve == 0) {
        if (lorenzGauge) {
            LorenzPotentialSolver(stepLength);
        } else {
            CoulombPotentialSolver(stepLength);
        }
    } else {
        VectorPotentialSolver(stepLength);
    }
}

void FEMStepperFW::historyShift() {
    // The oldest vector's storage takes the newest values: one copy a field, not three.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        fieldsPrev3[i].swap(fieldsPrev2[i]);
        fieldsPrev2[i].swap(fieldsPrev1[i]);
        fieldsPrev1[i] = fields[i];
    }
}

std::vector<double> FEMStepperFW::massTimes(int k, const std::vector<double>& v) {
    const auto q = static_cast<std::size_t>(k);
    if (lumpedMatrices) {
        std::vector<double> out(v.size(), 0.0);
        const auto& m = lumpedMasses[q];
        for (std::size_t i = 0; i < v.size(); ++i) {
            out[i] = m[i] * v[i];
        }
        return out;
    }
    return model->share.SparseMatVec(massMatrices[q], v);
}

void FEMStepperFW::addMass(SparseMatrix& s, int k, double x) {
    const auto q = static_cast<std::size_t>(k);
    if (lumpedMatrices) {
        model->share.AddToDiagonal(s, lumpedMasses[q], x);
    } else {
        model->share.AddScaledSparse(s, massMatrices[q], x);
    }
}

double FEMStepperFW::constrainRows(SparseMatrix& s, const std::vector<char>& fixed,
                                   std::vector<double>& b, const std::vector<char>* kept,
                                   double keptWeight) {
    // A constrained row x_j = v_j is written as w x_j = w v_j, with w the mean size of the free
    // rows' diagonal: rows of size 1 next to rows of the size of a mass or stiffness entry
    // (1e-35 in a vacuum wave step) would make the Dirichlet values all of the residual's norm,
    // and the solver would stop before the free rows are resolved.
    barrier();
    const std::size_t n = fixed.size();
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t j = 0; j < n; ++j) {
        if (fixed[j] == 0) {
            const double d = std::fabs(s.Get(static_cast<int>(j), static_cast<int>(j), 0));
            if (d > 0.0) {
                sum += d;
                ++count;
            }
        }
    }
    const double w = count > 0 && std::isfinite(sum) ? sum / static_cast<double>(count) : 1.0;
    // Every process has read the diagonal before any row changes.
    barrier();
    const std::vector<char> mine = assembledRows();
    for (std::size_t j = 0; j < n; ++j) {
        if (fixed[j] == 0) {
            continue;
        }
        const bool holds = kept != nullptr && (*kept)[j] != 0 && w == keptWeight;
        if (mine[j] != 0 && !holds) {
            s.ClearRow(static_cast<int>(j));
            s.Set(static_cast<int>(j), static_cast<int>(j), w);
        }
        b[j] *= w;
    }
    barrier();
    return w;
}

// ---- Scalar potential -------------------------------------------------------------------------

void FEMStepperFW::LorenzPotentialSolver(double x) {
    if (!fieldTimeFrozen) {
        time += x;
    }
    dt = x;
    ++stepsTaken;
    barrier();
    historyShift();
    solveCount += 1;
    barrier();
    ParallelShare& share = model->share;
    SparseMatrix& s = stepMatrices[0];
    const double dt2 = std::pow(x, 2);
    if (!reuseOperators) {
        ReassembleStepMatrices();
        barrier();
        if (solveCount != 1) {
            share.ScaleSparseInPlace(s, dt2);
            addMass(s, 4, 1.0);
        }
    }
    barrier();
    const std::size_t n = model->nodes.size();
    std::vector<double>& b = solveRhs[0];
    b.assign(n, 0.0);
    const std::vector<char> fixed = constrainedFlags();
    if (solveCount != 1) {
        b = VecAdd(VecScale(massTimes(4, fieldsPrev1[0]), 2.0),
                   VecScale(massTimes(4, fieldsPrev2[0]), -1.0));
        barrier();
        for (std::size_t j = 0; j < n; ++j) {
            if (fixed[j] != 0) {
                b[j] = NodeBoundaryValue(static_cast<int>(j));
            } else {
                b[j] += dt2 * rezediRhs[j];
            }
        }
    } else {
        // The first solve after a reset is the static problem K phi = q.
        b = rezediRhs;
    }
    barrier();
    if (reuseOperators) {
        scalarOperator(true, solveCount == 1 ? 1 : 2, dt2, fixed, b);
    } else {
        constrainRows(s, fixed, b);
    }
    ScaledSolve(s, b, 0, "Starting Scalar Potential Solver");
    if (solveCount == 1) {
        // The static solution is the state at rest the wave steps start from: without this the
        // next step would read the difference between it and the older history as a velocity,
        // and the whole mesh would drift at that rate.
        fieldsPrev1[0] = fields[0];
    }
}

void FEMStepperFW::CoulombPotentialSolver(double x) {
    if (!fieldTimeFrozen) {
        time += x;
    }
    dt = x;
    ++stepsTaken;
    historyShift();
    solveCount += 1;
    barrier();
    if (!reuseOperators) {
        ReassembleStepMatrices();
    }
    ParallelShare& share = model->share;
    SparseMatrix& s = stepMatrices[0];
    const std::vector<double>& phi1 = fieldsPrev1[0];
    const std::vector<double>& phi2 = fieldsPrev2[0];
    const std::vector<double>& phi3 = fieldsPrev3[0];
    std::vector<double> history;
    double c = x;
    if (solveCount == 1) {
        history = phi1;
    } else if (solveCount == 2) {
        c = (x + x) / 3.0;
        history = VecAdd(VecScale(phi1, 1.3333333333333333), VecScale(phi2, -0.3333333333333333));
    } else {
        c = x * 6.0 / 11.0;
        history =
            VecAdd(VecAdd(VecScale(phi1, 1.6363636363636365), VecScale(phi2, -0.8181818181818182)),
                   VecScale(phi3, 0.18181818181818182));
    }
    if (!reuseOperators) {
        share.AddScaledSparse(s, stiffnessMatrices[2], c);
    }
    std::vector<double>& b = solveRhs[0];
    b = VecAdd(share.SparseMatVec(stiffnessMatrices[0], history), VecScale(rezediRhs, c));
    const std::size_t n = model->nodes.size();
    const std::vector<char> fixed = constrainedFlags();
    for (std::size_t j = 0; j < n; ++j) {
        if (fixed[j] != 0) {
            b[j] = NodeBoundaryValue(static_cast<int>(j));
        }
    }
    barrier();
    if (reuseOperators) {
        scalarOperator(false, solveCount < 3 ? solveCount : 3, c, fixed, b);
    } else {
        constrainRows(s, fixed, b);
    }
    ScaledSolve(s, b, 0, "Starting Scalar Potential Solver");
}

// ---- The scaled, constrained solve --------------------------------------------------------------

void FEMStepperFW::ScaledSolve(SparseMatrix& s, std::vector<double>& b, int k,
                               const std::string& text) {
    barrier();
    const std::size_t n = model->nodes.size();
    ParallelShare& share = model->share;
    std::vector<double> scaleAbs(n, 0.0);
    std::vector<double> scaleSigned(n, 0.0);
    bool scaled = false;
    // A kept step operator has the diagonal it had at its last solve: its scales then.
    DiagonalScales* kept = nullptr;
    for (std::size_t k = 0; reuseOperators && k < stepMatrices.size(); ++k) {
        if (&s == &stepMatrices[k]) {
            kept = &diagonalScales[k];
        }
    }
    int same = kept != nullptr && kept->valid && kept->version == s.Version() &&
                       kept->scaleVersion == s.ScaleVersion() && kept->scaleAbs.size() == n
                   ? 1
                   : 0;
    if (kept != nullptr && femComm != MPI_COMM_NULL) {
        int all = same;
        MPI_Allreduce(&same, &all, 1, MPI_INT, MPI_MIN, femComm);
        same = all;
    }
    if (share.precondition && same != 0) {
        scaled = kept->scaled;
        scaleAbs = kept->scaleAbs;
        scaleSigned = kept->scaleSigned;
    } else if (share.precondition) {
        scaled = true;
        for (std::size_t j = 0; j < n; ++j) {
            const double d = s.Get(static_cast<int>(j), static_cast<int>(j), 0);
            if (d == 0.0) {
                scaled = false;
                break;
            }
            const double u = std::sqrt(std::fabs(d));
            scaleAbs[j] = u;
            scaleSigned[j] = d < 0.0 ? -u : u;
        }
    }
    // Every process has read the diagonal before any scale changes.
    barrier();
    auto& x = fields[static_cast<std::size_t>(k)];
    // Each process sets the scales of its own chunk of rows, one contiguous run (the owners'
    // cyclic rows would put every process on every cache line of the scales).
    // A matrix of this process's own holds every row's scales here.
    const detail::RowSplit split(share, n);
    const std::size_t scaleLo = s.local ? 0 : split.lo();
    const std::size_t scaleHi = s.local ? n : split.hi();
    if (scaled) {
        // (S^-1 A U^-1)(U x) = S^-1 b with U = sqrt|d| and S its signed form: the scaled
        // diagonal is 1 whatever the sign of the assembled one.
        s.SetScaleRange(scaleLo, scaleHi, &scaleSigned, &scaleAbs);
        barrier();
        for (std::size_t j = 0; j < n; ++j) {
            b[j] /= scaleSigned[j];
            x[j] *= scaleAbs[j];
        }
    }
    barrier();
    log() << std::endl << text << std::endl;
    // A zero right-hand side has the zero solution; the solvers measure their residual
    // relative to |b| and would divide by zero.
    const bool zeroRhs = std::all_of(b.begin(), b.end(), [](double v) { return v == 0.0; });
    if (zeroRhs) {
        x.assign(n, 0.0);
    } else if (share.bicgOrder < 2) {
        x = share.SolveBiCGstab(s, x, b);
    } else {
        x = share.SolveBiCGstabL(s, x, b, share.bicgOrder);
    }
    barrier();
    if (scaled) {
        for (std::size_t j = 0; j < n; ++j) {
            x[j] /= scaleAbs[j];
        }
    }
    barrier();
    if (scaled) {
        s.SetScaleRange(scaleLo, scaleHi, nullptr, nullptr);
    }
    barrier();
    if (kept != nullptr && share.precondition) {
        kept->valid = true;
        kept->scaled = scaled;
        kept->version = s.Version();
        kept->scaleVersion = s.ScaleVersion();
        kept->scaleAbs = std::move(scaleAbs);
        kept->scaleSigned = std::move(scaleSigned);
    }
    // A NaN or infinity in a solved field stops the run in order: every process takes the
    // same decision from the combined flag.
    int bad = 0;
    std::size_t where = 0;
    for (std::size_t j = 0; j < n; ++j) {
        if (!std::isfinite(x[j])) {
            bad = 1;
            where = j;
            break;
        }
    }
    int anyBad = bad;
    if (femComm != MPI_COMM_NULL) {
        MPI_Allreduce(&bad, &anyBad, 1, MPI_INT, MPI_MAX, femComm);
    }
    if (anyBad != 0) {
        std::ostringstream message;
        message << "Non-finite solution of the full-wave field solve \"" << text << "\" at step "
                << stepsTaken << ", time " << time << " s";
        if (bad != 0) {
            message << " (node " << where << ")";
        }
        stopRunWith(message.str(), true);
    }
    hasSolution = true;
}

// ---- Vector potential -----------------------------------------------------------------------

void FEMStepperFW::secondOrderOperator(double x) {
    ParallelShare& share = model->share;
    SparseMatrix& s = stepMatrices[1];
    if (solveCount == 1) {
        share.ScaleSparseInPlace(s, x);
        addMass(s, 2, 1.0);
    } else {
        share.ScaleSparseInPlace(s, std::pow(x, 2));
        addMass(s, 2, x * 3 * 0.5);
        addMass(s, 1, 1.0);
    }
}

void FEMStepperFW::secondOrderRhs(std::vector<double>& b, const std::vector<double>& r,
                                  const std::vector<double>& x1, const std::vector<double>& x2,
                                  double x) {
    if (solveCount == 1) {
        b = VecScale(VecAdd(r, VecScale(massTimes(2, x1), 1.0 / x)), x);
        return;
    }
    const double twoDt = x + x;
    const double dt2 = std::pow(x, 2);
    b = VecAdd(r, VecScale(massTimes(2, x1), 4.0 / twoDt));
    b = VecSub(b, VecScale(massTimes(2, x2), 1.0 / twoDt));
    b = VecAdd(b, VecScale(massTimes(1, x1), 2.0 / dt2));
    b = VecSub(b, VecScale(massTimes(1, x2), 1.0 / dt2));
    b = VecScale(b, dt2);
}

void FEMStepperFW::workCopy() {
    // The work matrix has rows of its own: the constrained rows of one component never reach
    // the operator, nor, through shared rows, the matrix of the next component.
    const std::vector<char> mine = assembledRows();
    SparseMatrix& work = stepMatrices[2];
    const SparseMatrix& op = stepMatrices[1];
    barrier();
    for (int r = 0; r < op.n; ++r) {
        if (mine[static_cast<std::size_t>(r)] == 0) {
            continue;
        }
        work.ClearRow(r);
        detail::forEachStored(op, r, [&](int c, double v) { work.Set(r, c, v); });
    }
    barrier();
}

void FEMStepperFW::componentSolves(const std::vector<std::vector<char>>& constrained,
                                   int firstRhs, int firstField, const char* text) {
    for (int v = 1; v <= 3; ++v) {
        const auto c = static_cast<std::size_t>(v - 1);
        auto& b = solveRhs[static_cast<std::size_t>(firstRhs) + c];
        componentSystem(constrained[c], b);
        ScaledSolve(stepMatrices[2], b, firstField + v - 1, std::string(text) + std::to_string(v));
    }
}

void FEMStepperFW::VectorPotentialSolver(double x) {
    barrier();
    if (systemCoupling || picBackgroundFem) {
        ImposeBoundaryFields(x);
    }
    if (overrideActive) {
        return;
    }
    barrier();
    if (reuseOperators) {
        keptSecondOrderOperator(x);
    } else {
        secondOrderOperator(x);
    }
    barrier();
    const std::size_t n = model->nodes.size();
    for (int i = 1; i <= 3; ++i) {
        const auto iu = static_cast<std::size_t>(i);
        const auto& g = fields[3 + iu];
        const auto& g1 = fieldsPrev1[3 + iu];
        const auto& g2 = fieldsPrev2[3 + iu];
        std::vector<double> w(n, 0.0);
        if (solveCount == 1) {
            if (!lorenzGauge) {
                w = massTimes(1, VecScale(VecSub(g, g1), -1.0 / x));
            }
        } else if (!lorenzGauge) {
            const auto combination = VecAdd(VecSub(VecScale(g, 3.0), VecScale(g1, 4.0)), g2);
            w = massTimes(1, VecScale(combination, -1.0 / (x + x)));
        }
        const auto u = VecSub(w, massTimes(2, g));
        secondOrderRhs(solveRhs[iu], u, fieldsPrev1[iu], fieldsPrev2[iu], x);
    }
    barrier();
    const double dtp = std::pow(x, solveCount == 1 ? 1 : 2);
    const std::unordered_map<int, int>* maps[3] = {
        &model->vectorNodeIndexX, &model->vectorNodeIndexY, &model->vectorNodeIndexZ};
    std::vector<std::vector<char>> constrained(3, std::vector<char>(n, 0));
    for (std::size_t k = 0; k < n; ++k) {
        const int node = static_cast<int>(k);
        const bool syc = model->sycNodes.contains(node);
        for (std::size_t i = 0; i < 3; ++i) {
            const int axis = static_cast<int>(i) + 1;
            solveRhs[i + 1][k] += dtp * currentRhs[i][k];
            if (maps[i]->contains(node) && !model->VectorBoundaryNull(node, axis)) {
                solveRhs[i + 1][k] = model->VectorBoundaryValue(node, axis, time);
                constrained[i][k] = 1;
            }
        }
        if (syc) {
            for (std::size_t i = 0; i < 3; ++i) {
                solveRhs[i + 1][k] = fields[i + 1][k];
                constrained[i][k] = 1;
            }
        }
    }
    barrier();
    componentSolves(constrained, 1, 1, "Starting Vector Potential Solver ");
    barrier();
}

// ---- Electric and magnetic fields -----------------------------------------------------------

void FEMStepperFW::fieldNodeValues(double x, bool magnetic) {
    const std::size_t n = model->nodes.size();
    const int p = solveCount == 1 ? 1 : 2;
    const double dtp = std::pow(x, p);
    const std::unordered_map<int, int>* maps[3] = {
        &model->vectorNodeIndexX, &model->vectorNodeIndexY, &model->vectorNodeIndexZ};
    const std::size_t sets = model->currentNodeSets.size();
    for (std::size_t k = 0; k < n; ++k) {
        const int node = static_cast<int>(k);
        for (std::size_t c = 0; c < 3; ++c) {
            solveRhs[c][k] += dtp * (currentRhs[c][k] - currentRhsPrev[c][k]) / x;
        }
        for (std::size_t c = 0; c < 3; ++c) {
            const int axis = static_cast<int>(c) + 1;
            const auto it = maps[c]->find(node);
            if (it == maps[c]->end() || model->VectorBoundaryNull(node, axis)) {
                continue;
            }
            double value = model->VectorBoundaryValue(node, axis, time);
            if (c == 0 && it->second == 4) {
                const double a = model->emWaveAmplitude;
                value = magnetic ? a * std::exp(-std::pow(time - 1e-10, 2) / std::pow(5e-11, 2))
                                 : a * std::sin(model->emWaveFrequency * 6.283185307179586 * time);
            }
            solveRhs[c][k] = value;
        }
        for (std::size_t c = 0; c < 3 && c < sets; ++c) {
            if (model->currentNodeSets[c].contains(node)) {
                solveRhs[c][k] = model->CurrentSource(node, -1, static_cast<int>(c) + 1, time);
            }
        }
        // The electric field imposed at the coupling nodes stays what ImposeBoundaryFields set.
        if (!magnetic && systemCoupling && model->sycNodes.contains(node)) {
            for (std::size_t c = 0; c < 3; ++c) {
                solveRhs[c][k] = fields[c][k];
            }
        }
    }
}

namespace {

// Per component, the nodes whose rows the field solves replace by identity rows.
std::vector<std::vector<char>> fieldConstraints(const femRezedi& m, bool coupledE) {
    const std::size_t n = m.nodes.size();
    std::vector<std::vector<char>> out(3, std::vector<char>(n, 0));
    const std::unordered_map<int, int>* maps[3] = {&m.vectorNodeIndexX, &m.vectorNodeIndexY,
                                                   &m.vectorNodeIndexZ};
    for (std::size_t k = 0; k < n; ++k) {
        const int node = static_cast<int>(k);
        for (std::size_t c = 0; c < 3; ++c) {
            const bool onBoundary =
                maps[c]->contains(node) && !m.VectorBoundaryNull(node, static_cast<int>(c) + 1);
            const bool source = c < m.currentNodeSets.size() && m.currentNodeSets[c].contains(node);
            const bool coupled = coupledE && m.sycNodes.contains(node);
            out[c][k] = onBoundary || source || coupled ? 1 : 0;
        }
    }
    return out;
}

} // namespace


// The time-discrete operator of the field solves: kept while what it is made of stands, or the
// step matrices re-assembled and the operator rebuilt.
void FEMStepperFW::fieldStepOperator(double x) {
    if (reuseOperators) {
        keptSecondOrderOperator(x);
    } else {
        ReassembleStepMatrices();
        barrier();
        secondOrderOperator(x);
    }
}

void FEMStepperFW::ElectricFieldSolver(double x) {
    barrier();
    const std::size_t n = model->nodes.size();
    const std::vector<char> mine = assembledRows();
    std::vector<std::vector<double>> g(3, std::vector<double>(n, 0.0));
    const auto& elements = model->elements;
    for (std::size_t ei = 0; ei < elements.size(); ++ei) {
        const int e = static_cast<int>(ei);
        const auto& el = elements[ei];
        const int count = static_cast<int>(el.size()) - 1;
        const double mu = elementPermeability(e);
        const detail::ElementAccess integral(*model, e);
        for (int k = 0; k < count; ++k) {
            const auto nk = static_cast<std::size_t>(el[static_cast<std::size_t>(k)]);
            if (mine[nk] == 0) {
                continue;
            }
            for (int l = 0; l < count; ++l) {
                const auto nl = static_cast<std::size_t>(el[static_cast<std::size_t>(l)]);
                const double g0 = integral.gradient(k, l, 0);
                const double g1 = integral.gradient(k, l, 1);
                const double g2 = integral.gradient(k, l, 2);
                const double t =
                    (g0 * fields[0][nl] + g1 * fields[1][nl] + g2 * fields[2][nl]) / mu;
                g[0][nk] += g0 * t;
                g[1][nk] += g1 * t;
                g[2][nk] += g2 * t;
            }
        }
    }
    barrier();
    if (!assembleAllRows) {
        for (auto& v : g) {
            AssembleRhs(v, false);
        }
    }
    barrier();
    if (systemCoupling) {
        ImposeBoundaryFields(x);
    }
    barrier();
    if (!fieldTimeFrozen) {
        time += x;
    }
    dt = x;
    ++stepsTaken;
    historyShift();
    solveCount += 1;
    barrier();
    fieldStepOperator(x);
    barrier();
    for (std::size_t c = 0; c < 3; ++c) {
        solveRhs[c].assign(n, 0.0);
        secondOrderRhs(solveRhs[c], g[c], fieldsPrev1[c], fieldsPrev2[c], x);
    }
    barrier();
    fieldNodeValues(x, false);
    barrier();
    if (!overrideActive) {
        barrier();
        componentSolves(fieldConstraints(*model, systemCoupling), 0, 0,
                        "Starting Electric Field Solver ");
    }
    barrier();
}

void FEMStepperFW::MagneticFieldSolver(double x) {
    barrier();
    const std::size_t n = model->nodes.size();
    const std::vector<double> zero(n, 0.0);
    barrier();
    if (systemCoupling) {
        ImposeBoundaryFields(x);
    }
    barrier();
    fieldStepOperator(x);
    barrier();
    for (std::size_t c = 0; c < 3; ++c) {
        solveRhs[c].assign(n, 0.0);
        secondOrderRhs(solveRhs[c], zero, fieldsPrev1[3 + c], fieldsPrev2[3 + c], x);
    }
    barrier();
    fieldNodeValues(x, true);
    barrier();
    // Field solves go into fields 3 to 5 (B), the right-hand sides are those of 0 to 2.
    componentSolves(fieldConstraints(*model, false), 0, 3, "Starting Magnetic Field Solver ");
    barrier();
}

} // namespace kirvo
