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

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <ostream>
#include <span>
#include <sstream>
#include <utility>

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
    std::vector<double> result;
    solveBiCGstab(a, x, b, &result);
    return result;
}

void ParallelShare::SolveBiCGstabChunk(const SparseMatrix& a, std::vector<double>& x,
                                       const std::vector<double>& b) {
    solveBiCGstab(a, x, b, nullptr);
}

void ParallelShare::solveBiCGstab(const SparseMatrix& a, std::vector<double>& x,
                                  const std::vector<double>& b, std::vector<double>* result) {
    using detail::addScaled;
    using Vec = std::vector<double>;
    detail::requireSolverSizes(a, x, b, "SolveBiCGstab");
    // Each process works on its chunk of every vector; the full iterate is put together only
    // when the call ends, and only where the caller asks for it. The chunk vectors are the
    // share's own, every entry written before it is read.
    detail::SplitWork work(*this, a);
    const double tau = tolerance;
    const int limit = maxIterations;

    // Named references rather than a structured binding, so that the lambdas below may
    // capture them with every compiler.
    Vec& bc = bicgVectors_[0];
    Vec& xc = bicgVectors_[1];
    Vec& r = bicgVectors_[2];
    Vec& rhat = bicgVectors_[3];
    Vec& v = bicgVectors_[5];
    Vec& h = bicgVectors_[6];
    Vec& t = bicgVectors_[8];
    // p and s, the vectors the products read, are kept where every process reads them, so
    // that no product copies its input (in shared mode the exchange vector's kept areas).
    const std::span<double> p = work.keptInput(0, bicgVectors_[4]);
    const std::span<double> s = work.keptInput(1, bicgVectors_[7]);
    Vec& f = bicgVectors_[9];
    work.chunkInto(b, bc);
    if (result == nullptr) {
        // From zero: the start's residual is b, without the product.
        xc.assign(work.size(), 0.0);
        work.residualOfZero(bc, r);
    } else {
        work.chunkInto(x, xc);
        work.residual(bc, xc, r);
    }
    const double bnorm = std::sqrt(work.dot(bc, bc));
    rhat = r;
    std::fill(p.begin(), p.end(), 0.0);
    v.assign(r.size(), 0.0);
    double rho = 1.0;
    double alpha = 1.0;
    double omega = 1.0;
    double error = 0.0;
    bool trueError = false;
    // The last full step's residual.
    double lastError = HUGE_VAL;
    int j = 0;
    if (limit < 1) {
        // The start comes back.
        if (result != nullptr) {
            *result = x;
        } else {
            std::copy(xc.begin(), xc.end(), x.begin() + static_cast<std::ptrdiff_t>(work.lo()));
        }
        return;
    }
    // x receives the last accepted iterate; the solution may be another vector.
    auto finish = [&](const Vec* solution) {
        if (result == nullptr) {
            const Vec& own = solution == nullptr ? xc : *solution;
            std::copy(own.begin(), own.end(), x.begin() + static_cast<std::ptrdiff_t>(work.lo()));
            return;
        }
        work.gatherInto(xc, x);
        if (solution == nullptr) {
            *result = x;
        } else {
            work.gatherInto(*solution, *result);
        }
    };
    // (r^, r) of the coming iteration; later ones are summed while r is formed.
    double rhoNext = work.dot(rhat, r);
    for (;;) {
        const double rhoNew = rhoNext;
        if (rho == 0.0) {
            finish(nullptr);
            return;
        }
        const double beta = (rhoNew / rho) * (alpha / omega);
        rho = rhoNew;
        work.beforeKeptWrite(0);
        detail::bicgDirection(r, beta, omega, v, p);
        const double rv = work.applyKeptDot(0, v, rhat);
        const double alphaNew = rv == 0.0 ? 0.0 : rho / rv;
        if (rv == 0.0 || std::isnan(alphaNew)) {
            // h is free here: it is formed again only after this test.
            addScaled(xc, alpha, p, h);
            finish(&h);
            return;
        }
        alpha = alphaNew;
        // s is the residual of h = x + alpha p and r the residual of the new iterate, both by
        // recurrence; the true residual b - A y is formed only once a recurrence comes near the
        // tolerance, and only the true one ends the solve. h itself is formed only where it is
        // used: the new iterate takes (x + alpha p) + omega s in one pass, the same bits.
        // Near the end (s, s) comes with s, the bits the product gives it below, so the half
        // step's test can be made before A s; it then takes the same branch there.
        bool halfChecked = false;
        double halfError = 0.0;
        work.beforeKeptWrite(1);
        if (halfFirstFactor * tau > lastError) {
            const double early = work.addScaledSquares(r, -alpha, v, s);
            if (nearTolerance * tau > std::sqrt(early) / bnorm) {
                addScaled(xc, alpha, p, h);
                halfError = std::sqrt(work.residual(bc, h, f)) / bnorm;
                halfChecked = true;
                if (tau > halfError) {
                    iterationLine(j + 1, halfError);
                    std::swap(xc, h);
                    finish(nullptr);
                    return;
                }
            }
        } else {
            addScaled(r, -alpha, v, s);
        }
        double ts = 0.0;
        double tt = 0.0;
        double ss = 0.0;
        work.applyKeptTriple(1, t, ts, tt, ss);
        if (nearTolerance * tau > std::sqrt(ss) / bnorm) {
            if (!halfChecked) {
                addScaled(xc, alpha, p, h);
                halfError = std::sqrt(work.residual(bc, h, f)) / bnorm;
            }
            if (tau > halfError) {
                iterationLine(j + 1, halfError);
                std::swap(xc, h);
                finish(nullptr);
                return;
            }
        }
        omega = ts / tt;
        if (std::isnan(omega) || omega == 0.0) {
            addScaled(xc, alpha, p, h);
            finish(&h);
            return;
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
            finish(nullptr);
            return;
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
    finish(nullptr);
}

} // namespace kirvo
