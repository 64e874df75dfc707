// BiCGstab with a convergence test on the true residual b - A y, recomputed from scratch at
// the half step and at the full step once the residuals the iteration carries (s and r) have
// come within nearTolerance of the tolerance: two products an iteration rather than four. In
// shared mode the products are divided by owned rows and the vector work by chunks of whole
// row blocks; every sum is formed over the same blocks in the
// same order whatever the number of processes, so all processes hold the same scalars, take the
// same branches without any decision being broadcast, and give the same bits as one process.
// Each product is fused with the sums taken of its result and each vector update with the sums
// of what it forms: three reductions (three barriers) an iteration, and no copy of a product's
// input.
#include "numerics/ParallelShare.h"
#include "numerics/SplitWork.h"
#include "run/FatalRunError.h"
#include "run/RunState.h"
#include "run/RunStops.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <memory>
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

// The true residual is formed once the carried one is below this many tolerances: the two
// part only where rounding has made the carried one small while the true one stalls, and a
// carried residual this far above the tolerance leaves a true one there too.
constexpr double nearTolerance = 4.0;

void iterationLine(int iteration, double error) {
    *logStream << std::scientific << std::setprecision(4) << "BiCGstab Iteration " << iteration
               << " "
               << "Error: " << error << std::endl;
}

} // namespace

std::vector<double> ParallelShare::SolveBiCGstab(const SparseMatrix& a, std::vector<double>& x,
                                                 const std::vector<double>& b) {
    using Vec = std::vector<double>;
    detail::requireSolverSizes(a, x, b, "SolveBiCGstab");
    // Each process works on its chunk of every vector; the full iterate is put together only
    // when the call ends.
    detail::SplitWork work(*this, a);
    const double tau = tolerance;
    const int limit = maxIterations;
    const std::size_t m = work.size();
    const std::size_t lo = work.lo();

    const Vec bc = work.chunk(b);
    Vec xc = work.chunk(x);
    Vec r0;
    work.residual(bc, xc, r0);
    const Vec rhat = r0;
    // r, q = p - omega v and v are read in place by the processes whose rows reach into this
    // chunk: the next direction p = r + beta q and the half-step residual s = r - alpha v are
    // formed by each process over its chunk and the columns its rows read beyond it, so a
    // product waits on no barrier of its own. Each is written only after the reduction that
    // ends every read of its last values, and read only after the one that follows its writes.
    double* const rAll = work.area(0);
    double* const qAll = work.area(1);
    double* const vAll = work.area(2);
    double* const r = rAll + lo;
    double* const q = qAll + lo;
    double* const v = vAll + lo;
    // p and s indexed by row, of which this process forms its chunk and the entries its rows
    // read of the others; no other entry is read, so none is set.
    const std::unique_ptr<double[]> pAll(new double[work.rows()]);
    const std::unique_ptr<double[]> sAll(new double[work.rows()]);
    double* const p = pAll.get() + lo;
    double* const s = sAll.get() + lo;
    Vec t(m, 0.0);
    Vec h;
    Vec f;
    // p = v = 0 and omega = 1 before the first iteration, so q = 0.
    std::copy(r0.begin(), r0.end(), r);
    std::fill(q, q + m, 0.0);
    double start[2] = {0.0, 0.0};
    work.sumBlocks(2, start, [&](std::size_t begin, std::size_t end, double* sum) {
        double bb = 0.0;
        double rr = 0.0;
        for (std::size_t i = begin; i < end; ++i) {
            bb += bc[i] * bc[i];
            rr += rhat[i] * r[i];
        }
        sum[0] = bb;
        sum[1] = rr;
    });
    const double bnorm = std::sqrt(start[0]);
    double rho = 1.0;
    double alpha = 1.0;
    double omega = 1.0;
    double error = 0.0;
    bool trueError = false;
    int j = 0;
    if (limit < 1) {
        return x;
    }
    // x receives the last accepted iterate; the result may be another vector.
    auto finish = [&](const Vec* result) {
        x = work.gather(xc);
        return result == nullptr ? x : work.gather(*result);
    };
    // out = x + alpha p over the chunk.
    auto stepped = [&](Vec& out) {
        out.resize(m);
        for (std::size_t i = 0; i < m; ++i) {
            out[i] = xc[i] + alpha * p[i];
        }
    };
    // (r^, r) of the coming iteration; later ones are summed while r is formed.
    double rhoNext = start[1];
    for (;;) {
        const double rhoNew = rhoNext;
        if (rho == 0.0) {
            return finish(nullptr);
        }
        const double beta = (rhoNew / rho) * (alpha / omega);
        rho = rhoNew;
        for (std::size_t i = 0; i < m; ++i) {
            p[i] = r[i] + beta * q[i];
        }
        work.fillOutside(pAll.get(), rAll, beta, qAll);
        double rv = 0.0;
        work.sumBlocks(1, &rv, [&](std::size_t begin, std::size_t end, double* sum) {
            double d = 0.0;
            for (std::size_t i = begin; i < end; ++i) {
                const double vi = work.productRow(i, pAll.get());
                v[i] = vi;
                d += rhat[i] * vi;
            }
            sum[0] = d;
        });
        const double alphaNew = rv == 0.0 ? 0.0 : rho / rv;
        if (rv == 0.0 || std::isnan(alphaNew)) {
            Vec out;
            stepped(out);
            return finish(&out);
        }
        alpha = alphaNew;
        // s is the residual of h = x + alpha p and r the residual of the new iterate, both by
        // recurrence; the true residual b - A y is formed only once a recurrence comes near the
        // tolerance, and only the true one ends the solve. h itself is formed only where it is
        // used: the new iterate takes (x + alpha p) + omega s in one pass, the same bits.
        const double minusAlpha = -alpha;
        for (std::size_t i = 0; i < m; ++i) {
            s[i] = r[i] + minusAlpha * v[i];
        }
        work.fillOutside(sAll.get(), rAll, minusAlpha, vAll);
        double half[3] = {0.0, 0.0, 0.0};
        work.sumBlocks(3, half, [&](std::size_t begin, std::size_t end, double* sum) {
            double d = 0.0;
            double e = 0.0;
            double g = 0.0;
            for (std::size_t i = begin; i < end; ++i) {
                const double ti = work.productRow(i, sAll.get());
                const double si = s[i];
                t[i] = ti;
                d += ti * si;
                e += ti * ti;
                g += si * si;
            }
            sum[0] = d;
            sum[1] = e;
            sum[2] = g;
        });
        const double ts = half[0];
        const double tt = half[1];
        const double ss = half[2];
        if (nearTolerance * tau > std::sqrt(ss) / bnorm) {
            stepped(h);
            const double halfError = std::sqrt(work.residual(bc, h, f)) / bnorm;
            if (tau > halfError) {
                iterationLine(j + 1, halfError);
                xc = h;
                return finish(nullptr);
            }
        }
        omega = ts / tt;
        if (std::isnan(omega) || omega == 0.0) {
            stepped(h);
            return finish(&h);
        }
        // The new iterate, r = s - omega t with (r^, r) and (r, r), and the q of the next
        // direction, in one pass and one reduction.
        const double minusOmega = -omega;
        double full[2] = {0.0, 0.0};
        work.sumBlocks(2, full, [&](std::size_t begin, std::size_t end, double* sum) {
            double d = 0.0;
            double e = 0.0;
            for (std::size_t i = begin; i < end; ++i) {
                const double pi = p[i];
                const double si = s[i];
                xc[i] = (xc[i] + alpha * pi) + omega * si;
                const double ri = si + minusOmega * t[i];
                r[i] = ri;
                q[i] = pi + minusOmega * v[i];
                d += rhat[i] * ri;
                e += ri * ri;
            }
            sum[0] = d;
            sum[1] = e;
        });
        rhoNext = full[0];
        error = std::sqrt(full[1]) / bnorm;
        trueError = false;
        if (nearTolerance * tau > error) {
            error = std::sqrt(work.residual(bc, xc, f)) / bnorm;
            trueError = true;
        }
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
