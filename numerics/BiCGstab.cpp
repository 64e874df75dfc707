// BiCGstab with a convergence test on the true residual b - A y, recomputed from scratch at
// the half step and at the full step once the residuals the iteration carries (s and r) have
// come below nearTolerance times the tolerance: two products an iteration rather than four. In
// shared mode the products are divided by owned rows and the vector work by chunks of whole
// row blocks; every sum is formed over the same blocks in the
// same order whatever the number of processes, so all processes hold the same scalars, take the
// same branches without any decision being broadcast, and give the same bits as one process.
#include "run/FatalRunError.h"
#include "numerics/ParallelShare.h"
#include "numerics/SolverKernels.h"
#include "numerics/SplitWork.h"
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

// The true residual is formed once the carried one is below this many tolerances. Rounding
// leaves the true residual above the carried one (1.001 to 1.6 times it over the charging
// slab's solves), so one formed while the carried one is still above the tolerance did not
// end a solve there and only cost a product: at 4 tolerances two such products a solve of
// about 85.
constexpr double nearTolerance = 1.0;
// Once the last full step's residual is within this many tolerances, s is summed as it is
// formed, and a half step that meets the tolerance ends before A s: the product a solve's last
// half step would otherwise make for nothing.
constexpr double halfFirstFactor = 10.0;

void iterationLine(int iteration, double error) {
    *logStream << std::scientific << std::setprecision(4) << "BiCGstab Iteration " << iteration
               << " "
               << "Error: " << error << std::endl;
}

} // namespace

std::vector<double> ParallelShare::SolveBiCGstab(const SparseMatrix& a, std::vector<double>& x,
                                                 const std::vector<double>& b) {
    using detail::addScaled;
    using Vec = std::vector<double>;
    detail::requireSolverSizes(a, x, b, "SolveBiCGstab");
    // Each process works on its chunk of every vector; the full iterate is put together only
    // when the call ends.
    detail::SplitWork work(*this, a);
    const double tau = tolerance;
    const int limit = maxIterations;

    const Vec bc = work.chunk(b);
    Vec xc = work.chunk(x);
    Vec r;
    work.residual(bc, xc, r);
    const double bnorm = std::sqrt(work.dot(bc, bc));
    const Vec rhat = r;
    Vec p(r.size(), 0.0);
    Vec v(r.size(), 0.0);
    Vec h;
    Vec s;
    Vec t;
    Vec f;
    double rho = 1.0;
    double alpha = 1.0;
    double omega = 1.0;
    double error = 0.0;
    bool trueError = false;
    // The last full step's residual.
    double lastError = HUGE_VAL;
    int j = 0;
    if (limit < 1) {
        return x;
    }
    // x receives the last accepted iterate; the result may be another vector.
    auto finish = [&](const Vec* result) {
        x = work.gather(xc);
        return result == nullptr ? x : work.gather(*result);
    };
    // (r^, r) of the coming iteration; later ones are summed while r is formed.
    double rhoNext = work.dot(rhat, r);
    for (;;) {
        const double rhoNew = rhoNext;
        if (rho == 0.0) {
            return finish(nullptr);
        }
        const double beta = (rhoNew / rho) * (alpha / omega);
        rho = rhoNew;
        detail::bicgDirection(r, beta, omega, v, p);
        work.apply(p, v);
        const double rv = work.dot(rhat, v);
        const double alphaNew = rv == 0.0 ? 0.0 : rho / rv;
        if (rv == 0.0 || std::isnan(alphaNew)) {
            Vec out;
            addScaled(xc, alpha, p, out);
            return finish(&out);
        }
        alpha = alphaNew;
        // s is the residual of h = x + alpha p and r the residual of the new iterate, both by
        // recurrence; the true residual b - A y is formed only once a recurrence comes near the
        // tolerance, and only the true one ends the solve. h itself is formed only where it is
        // used: the new iterate takes (x + alpha p) + omega s in one pass, the same bits.
        // Near the end (s, s) comes with s, the bits dotTriple gives it below, so the half
        // step's test can be made before A s; it then takes the same branch there.
        bool halfChecked = false;
        double halfError = 0.0;
        if (halfFirstFactor * tau > lastError) {
            const double early = work.addScaledSquares(r, -alpha, v, s);
            if (nearTolerance * tau > std::sqrt(early) / bnorm) {
                addScaled(xc, alpha, p, h);
                halfError = std::sqrt(work.residual(bc, h, f)) / bnorm;
                halfChecked = true;
                if (tau > halfError) {
                    iterationLine(j + 1, halfError);
                    xc = h;
                    return finish(nullptr);
                }
            }
        } else {
            addScaled(r, -alpha, v, s);
        }
        work.apply(s, t);
        double ts = 0.0;
        double tt = 0.0;
        double ss = 0.0;
        work.dotTriple(t, s, ts, tt, ss);
        if (nearTolerance * tau > std::sqrt(ss) / bnorm) {
            if (!halfChecked) {
                addScaled(xc, alpha, p, h);
                halfError = std::sqrt(work.residual(bc, h, f)) / bnorm;
            }
            if (tau > halfError) {
                iterationLine(j + 1, halfError);
                xc = h;
                return finish(nullptr);
            }
        }
        omega = ts / tt;
        if (std::isnan(omega) || omega == 0.0) {
            addScaled(xc, alpha, p, h);
            return finish(&h);
        }
        detail::addTwoScaled(xc, alpha, p, omega, s);
        double rr = 0.0;
        rhoNext = work.addScaledDotPair(s, -omega, t, r, rhat, rr);
        error = std::sqrt(rr) / bnorm;
        trueError = false;
        if (nearTolerance * tau > error) {
            error = std::sqrt(work.residual(bc, xc, f)) / bnorm;
            trueError = true;
        }
        lastError = error;
        if (j % 10 == 0 || tau > error) {
            iterationLine(j + 1, error);
        }
        if (tau > error) {
            return finish(nullptr);
        }
        ++j;
        if (!(j < limit)) {
            break;
        }
    }
    if (!trueError) {
        error = std::sqrt(work.residual(bc, xc, f)) / bnorm;
    }
    *logStream << std::scientific << std::setprecision(4) << "BiCGstab did not converge in "
               << limit << " iterations: Error: " << error << std::endl;
    noteUnconvergedSolve(error);
    return finish(nullptr);
}

} // namespace kirvo
