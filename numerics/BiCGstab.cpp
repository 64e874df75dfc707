// BiCGstab with a convergence test on the true residual b - A y, recomputed from scratch at
// the half step and at the full step. In shared mode every process holds full vectors and
// computes every scalar itself; only the products are divided by owned rows, so all processes
// take the same branches without any decision being broadcast.
#include "run/FatalRunError.h"
#include "numerics/ParallelShare.h"
#include "numerics/SolverKernels.h"
#include "numerics/SparseOperator.h"
#include "run/RunState.h"
#include "run/RunStops.h"

#include <cmath>
#include <iomanip>
#include <ostream>
#include <sstream>

namespace kirvo {

namespace detail {

void requireSolverSizes(const SparseMatrix& a, const std::vector<double>& x,
                        const std::vector<double>& b, const char* solver) {
    const auto n = static_cast<std::size_t>(a.n > 0 ? a.n : 0);
    if (b.size() != n || x.size() != n) {
        std::ostringstream msg;
        msg << solver << ": a matrix of " << n << " rows with a right-hand side of " << b.size()
            << " and a start vector of " << x.size() << " entries";
        stopRunWith(msg.str(), true);
    }
}

} // namespace detail

namespace {

void iterationLine(int iteration, double error) {
    *logStream << std::scientific << std::setprecision(4) << "BiCGstab Iteration " << iteration
               << " "
               << "Error: " << error << std::endl;
}

} // namespace

std::vector<double> ParallelShare::SolveBiCGstab(const SparseMatrix& a, std::vector<double>& x,
                                                 const std::vector<double>& b) {
    using detail::addScaled;
    using detail::dot;
    using detail::norm;
    detail::requireSolverSizes(a, x, b, "SolveBiCGstab");
    detail::SparseOperator op(*this, a);
    const double tau = tolerance;
    const int limit = maxIterations;

    std::vector<double> r;
    op.residual(b, x, r);
    const double bnorm = norm(b);
    const std::vector<double> rhat = r;
    std::vector<double> p(r.size(), 0.0);
    std::vector<double> v(r.size(), 0.0);
    std::vector<double> h;
    std::vector<double> s;
    std::vector<double> t;
    std::vector<double> f;
    double rho = 1.0;
    double alpha = 1.0;
    double omega = 1.0;
    double error = 0.0;
    int j = 0;
    if (limit < 1) {
        return x;
    }
    // (r^, r) of the coming iteration; later ones are summed while r is formed.
    double rhoNext = dot(rhat, r);
    for (;;) {
        const double rhoNew = rhoNext;
        if (rho == 0.0) {
            return x;
        }
        const double beta = (rhoNew / rho) * (alpha / omega);
        rho = rhoNew;
        detail::bicgDirection(r, beta, omega, v, p);
        op.apply(p, v, false);
        const double rv = dot(rhat, v);
        const double alphaNew = rv == 0.0 ? 0.0 : rho / rv;
        if (rv == 0.0 || std::isnan(alphaNew)) {
            std::vector<double> out;
            addScaled(x, alpha, p, out);
            return out;
        }
        alpha = alphaNew;
        addScaled(x, alpha, p, h);
        const double halfError = std::sqrt(op.residual(b, h, f)) / bnorm;
        if (tau > halfError) {
            iterationLine(j + 1, halfError);
            x = h;
            return x;
        }
        addScaled(r, -alpha, v, s);
        op.apply(s, t, false);
        double ts = 0.0;
        double tt = 0.0;
        detail::dotPair(t, s, ts, tt);
        omega = ts / tt;
        if (std::isnan(omega) || omega == 0.0) {
            return h;
        }
        addScaled(h, omega, s, x);
        error = std::sqrt(op.residual(b, x, f)) / bnorm;
        if (j % 10 == 0 || tau > error) {
            iterationLine(j + 1, error);
        }
        if (tau > error) {
            return x;
        }
        rhoNext = detail::addScaledDot(s, -omega, t, r, rhat);
        ++j;
        if (!(j < limit)) {
            break;
        }
    }
    *logStream << std::scientific << std::setprecision(4) << "BiCGstab did not converge in "
               << limit << " iterations: Error: " << error << std::endl;
    noteUnconvergedSolve(error);
    return x;
}

} // namespace kirvo
