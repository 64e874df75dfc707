// BiCGstab(l) (Sleijpen and Fokkema): l bi-conjugate-gradient steps followed by an
// l-dimensional minimal-residual correction per outer iteration. The three members share the
// iteration below and differ in their product, their messages and their breakdown handling.
#include "run/FatalRunError.h"
#include "numerics/MatrixOps.h"
#include "numerics/ParallelShare.h"
#include "numerics/SolverKernels.h"
#include "numerics/SplitWork.h"
#include "run/RunState.h"
#include "run/RunStops.h"

#include <cmath>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <string>

namespace kirvo {

namespace {

using Vec = std::vector<double>;

void requireOrder(int l) {
    if (l < 1) {
        stopRunWith("BiCGstab(" + std::to_string(l) + "): the order must be at least 1", true);
    }
}

void problemLines(int l, const std::string& second) {
    *logStream << "problem in BiCGstab(" << l << ") iterative solver" << std::endl;
    *logStream << second << std::endl;
}

// sparse: the member over a SparseMatrix (scientific log lines every tenth iteration, the
// 1e-25 guard, a hand-over to BiCGstab when a sigma breaks down, the zero vector for a zero
// right-hand side); otherwise a dense member (a line every outer iteration in the log's current
// format, the sigma breakdown ends only the minimal-residual loop).
// Work gives the sums (dot) and turns the iterate the method holds into the call's result
// (done); for the sparse member x and b are this process's chunks of the vectors.
template <class Work, class Product, class Fallback>
Vec bicgstabL(double tolerance, int maxIterations, bool sparse, Work& work, Product&& product,
              const Vec& startResidual, Fallback&& fallback, Vec& x, const Vec& b, int l) {
    using detail::addScaled;
    using detail::addScaledInPlace;
    auto dot = [&work](const Vec& u, const Vec& w) { return work.dot(u, w); };
    auto norm = [&dot](const Vec& u) { return std::sqrt(dot(u, u)); };
    const std::size_t n = startResidual.size();
    const auto ul = static_cast<std::size_t>(l);

    const double bnorm = norm(b);
    const Vec rtilde = startResidual;
    // Every vector and coefficient is allocated up front: after a breakdown in the first outer
    // iteration the minimal-residual part reads the ones not yet formed as zeros.
    std::vector<Vec> uhat(ul + 1, Vec(n, 0.0));
    std::vector<Vec> rhat(ul + 1, Vec(n, 0.0));
    rhat[0] = startResidual;
    Vec xhat = x;
    double rho0 = 1.0;
    double alpha = 0.0;
    double omega = 1.0;
    Vec sigma(ul + 1, 0.0);
    Vec gammaPrime(ul + 1, 0.0);
    Vec gamma(ul + 1, 0.0);
    Vec gammaSecond(ul + 1, 0.0);
    std::vector<Vec> tau(ul + 1, Vec(ul + 1, 0.0));
    int k = 0;
    if (maxIterations < 1) {
        return work.done(x);
    }
    if (sparse && bnorm == 0.0) {
        // A x = 0 is solved by x = 0; the guard below would take any iterate as converged.
        x.assign(x.size(), 0.0);
        return work.done(x);
    }
    const double shadowNorm = dot(rtilde, rtilde);
    double error = 0.0;
    for (;;) {
        rho0 = -omega * rho0;
        for (std::size_t j = 0; j < ul; ++j) {
            const double rho1 = dot(rhat[j], rtilde);
            if (rho0 == 0.0) {
                problemLines(l, "rho0");
                break;
            }
            const double beta = alpha * rho1 / rho0;
            rho0 = rho1;
            for (std::size_t i = 0; i <= j; ++i) {
                addScaled(rhat[i], -beta, uhat[i], uhat[i]);
            }
            product(uhat[j], uhat[j + 1]);
            const double g = dot(uhat[j + 1], rtilde);
            if (g == 0.0) {
                if (shadowNorm != 0.0) {
                    problemLines(l, "gamma");
                }
                break;
            }
            alpha = rho0 / g;
            for (std::size_t i = 0; i <= j; ++i) {
                addScaledInPlace(rhat[i], -alpha, uhat[i + 1]);
            }
            product(rhat[j], rhat[j + 1]);
            addScaledInPlace(xhat, alpha, uhat[0]);
        }
        for (std::size_t j = 1; j <= ul; ++j) {
            for (std::size_t i = 1; i < j; ++i) {
                tau[i][j] = dot(rhat[j], rhat[i]) / sigma[i];
                addScaledInPlace(rhat[j], -tau[i][j], rhat[i]);
            }
            sigma[j] = dot(rhat[j], rhat[j]);
            if (sigma[j] == 0.0) {
                if (sparse) {
                    return fallback(x);
                }
                std::ostringstream line;
                line << "sigma[j] " << dot(rhat[0], rhat[j]);
                problemLines(l, line.str());
                break;
            }
            gammaPrime[j] = dot(rhat[0], rhat[j]) / sigma[j];
        }
        gamma[ul] = gammaPrime[ul];
        omega = gamma[ul];
        for (std::size_t j = ul - 1; j >= 1; --j) {
            double s = gammaPrime[j];
            for (std::size_t i = j + 1; i <= ul; ++i) {
                s -= tau[j][i] * gamma[i];
            }
            gamma[j] = s;
        }
        for (std::size_t j = 1; j + 1 <= ul; ++j) {
            double s = gamma[j + 1];
            for (std::size_t i = j + 1; i + 1 <= ul; ++i) {
                s += tau[j][i] * gamma[i + 1];
            }
            gammaSecond[j] = s;
        }
        addScaledInPlace(xhat, gamma[1], rhat[0]);
        addScaledInPlace(rhat[0], -gammaPrime[ul], rhat[ul]);
        addScaledInPlace(uhat[0], -gamma[ul], uhat[ul]);
        for (std::size_t j = 1; j + 1 <= ul; ++j) {
            addScaledInPlace(uhat[0], -gamma[j], uhat[j]);
            addScaledInPlace(xhat, gammaSecond[j], rhat[j]);
            addScaledInPlace(rhat[0], -gammaPrime[j], rhat[j]);
        }
        x = xhat;
        error = norm(rhat[0]) / bnorm;
        if (sparse && std::abs(bnorm) < 1e-25) {
            error = 1e-25;
        }
        const bool converged = tolerance > error;
        if (!sparse || k % 10 == 0 || converged) {
            if (sparse) {
                *logStream << std::scientific << std::setprecision(4);
            }
            *logStream << "BiCGstab(" << l << ") Iteration " << k + 1 << " "
                       << "Error: " << error << std::endl;
        }
        if (converged) {
            return work.done(x);
        }
        ++k;
        if (k >= maxIterations) {
            break;
        }
    }
    if (sparse) {
        *logStream << std::scientific << std::setprecision(4);
    }
    *logStream << "BiCGstab(" << l << ") did not converge in " << maxIterations
               << " iterations: Error: " << error << std::endl;
    noteUnconvergedSolve(error);
    return work.done(x);
}

// The dense members: every process holds whole vectors and sums them in index order.
struct WholeVectors {
    double dot(const Vec& a, const Vec& b) const { return detail::dot(a, b); }
    Vec done(const Vec& x) const { return x; }
};

Vec denseResidual(const Vec& b, const Vec& product) {
    Vec r(b.size());
    for (std::size_t i = 0; i < b.size(); ++i) {
        r[i] = b[i] - product[i];
    }
    return r;
}

} // namespace

std::vector<double> ParallelShare::SolveBiCGstabL(const SparseMatrix& a, std::vector<double>& x,
                                                  const std::vector<double>& b, int l) {
    requireOrder(l);
    detail::requireSolverSizes(a, x, b, "SolveBiCGstabL");
    // Chunks of whole row blocks per process, as in SolveBiCGstab; x is put together from
    // them when the call ends or hands over.
    detail::SplitWork split(*this, a);
    struct Chunks {
        detail::SplitWork& split;
        Vec& full;
        double dot(const Vec& u, const Vec& w) { return split.dot(u, w); }
        Vec done(const Vec& part) {
            full = split.gather(part);
            return full;
        }
    } work{split, x};
    const Vec bc = split.chunk(b);
    Vec xc = split.chunk(x);
    Vec r;
    split.residual(bc, xc, r);
    auto product = [&](const Vec& in, Vec& out) { split.apply(in, out); };
    auto fallback = [&](const Vec& part) {
        x = split.gather(part);
        return SolveBiCGstab(a, x, b);
    };
    return bicgstabL(tolerance, maxIterations, true, work, product, r, fallback, xc, bc, l);
}

std::vector<double> ParallelShare::SolveBiCGstabLDense(const DenseMatrix& a, std::vector<double>& x,
                                                       const std::vector<double>& b, int l) {
    requireOrder(l);
    auto product = [&](const Vec& in, Vec& out) { out = DenseMatVec(a, in); };
    const Vec r = denseResidual(b, DenseMatVec(a, x));
    auto fallback = [&](const Vec&) { return x; };
    WholeVectors work;
    return bicgstabL(tolerance, maxIterations, false, work, product, r, fallback, x, b, l);
}

std::vector<double> ParallelShare::SolveBiCGstabLDensePrecond(
    const DenseMatrix& a, std::vector<double>& x, const std::vector<double>& b,
    const std::vector<double>& db, const std::vector<double>& da, int l) {
    requireOrder(l);
    auto product = [&](const Vec& in, Vec& out) {
        Vec z(x.size());
        for (std::size_t i = 0; i < z.size(); ++i) {
            z[i] = db[i] * in[i];
        }
        const Vec w = DenseMatVec(a, z);
        out.resize(w.size());
        for (std::size_t i = 0; i < w.size(); ++i) {
            out[i] = da[i] * w[i];
        }
    };
    Vec px;
    product(x, px);
    const Vec r = denseResidual(b, px);
    auto fallback = [&](const Vec&) { return x; };
    WholeVectors work;
    return bicgstabL(tolerance, maxIterations, false, work, product, r, fallback, x, b, l);
}

} // namespace kirvo
