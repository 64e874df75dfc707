#include "numerics/SplitWork.h"

#include "numerics/CommHelpers.h"
#include "run/FatalRunError.h"
#include "run/RunState.h"

#include <algorithm>
#include <mpi.h>

namespace kirvo::detail {

namespace {

// Sums term(i) over each of the blocks [first, last) of the chunk starting at row lo, each
// block from 0.0 in increasing row order, into partials[(k - first) * width + slot].
template <class Term>
void blockSums(std::size_t first, std::size_t last, std::size_t lo, std::size_t n,
               std::size_t width, std::size_t slot, double* partials, Term term) {
    for (std::size_t k = first; k < last; ++k) {
        const std::size_t begin = k * blockRows - lo;
        const std::size_t end = std::min((k + 1) * blockRows, n) - lo;
        double s = 0.0;
        for (std::size_t i = begin; i < end; ++i) {
            s += term(i);
        }
        partials[(k - first) * width + slot] = s;
    }
}

} // namespace

std::size_t solverExchangeSlots(std::size_t n) {
    const std::size_t blocks = (n + blockRows - 1) / blockRows;
    return 4 * n + 6 * blocks;
}

SplitWork::SplitWork(ParallelShare& share, const SparseMatrix& a)
    : share_(share), a_(a), shared_(share.sharedActive) {
    n_ = static_cast<std::size_t>(a.n > 0 ? a.n : 0);
    blocks_ = (n_ + blockRows - 1) / blockRows;
    std::size_t processes = 1;
    std::size_t me = 0;
    if (shared_) {
        share_.requireOwnedRows(a.n, "sparse solver");
        processes = static_cast<std::size_t>(std::max(share_.hostSize, 1));
        me = static_cast<std::size_t>(std::clamp(hostRankIndex(), 0, share_.hostSize - 1));
    }
    firstBlock_ = blocks_ * me / processes;
    lastBlock_ = blocks_ * (me + 1) / processes;
    lo_ = std::min(firstBlock_ * blockRows, n_);
    hi_ = std::min(lastBlock_ * blockRows, n_);
    partials_.assign((lastBlock_ - firstBlock_) * 3, 0.0);
    if (!shared_) {
        owned_ = cachedRows(a_, nullptr);
        return;
    }
    // The length is read before the barrier: the last growth ended with a collective step,
    // so every process reads the same length, and none reads it while the root grows it.
    const std::size_t need = solverExchangeSlots(n_);
    const bool grow = share_.sharedValues->size() < need;
    // Every process has finished with the exchange vector and every owner with its rows of a
    // before the vector grows and the rows are read.
    share_.barrier();
    if (grow) {
        share_.growExchangeVector(need, "solver slots");
    }
    // The kept inputs follow the two areas of block sums.
    double* slots = &(*share_.sharedValues)[0];
    keptBase_[0] = slots + 2 * n_ + 6 * blocks_;
    keptBase_[1] = keptBase_[0] + n_;
    // Every process reads every shared row, so each forms the products of its own chunk's
    // rows: the same row sums as their owners would form, written where they are used, with
    // no rows of other chunks to hand over (and no cache lines written by several processes).
    owned_ = cachedRowRange(a_, lo_, hi_);
}

std::size_t SplitWork::blockEnd(std::size_t k) const {
    return std::min((k + 1) * blockRows, n_);
}

SplitWork::Vec SplitWork::chunk(const Vec& full) const {
    Vec part;
    chunkInto(full, part);
    return part;
}

void SplitWork::chunkInto(const Vec& full, Vec& part) const {
    part.assign(full.begin() + static_cast<std::ptrdiff_t>(lo_),
                full.begin() + static_cast<std::ptrdiff_t>(hi_));
}

SplitWork::Vec SplitWork::gather(const Vec& part) {
    Vec full;
    gatherInto(part, full);
    return full;
}

void SplitWork::gatherInto(const Vec& part, Vec& full) {
    if (!shared_) {
        full = part;
        return;
    }
    barrier();
    auto& slots = *share_.sharedValues;
    std::copy(part.begin(), part.end(), slots.begin() + static_cast<std::ptrdiff_t>(n_ + lo_));
    barrier();
    full.assign(slots.begin() + static_cast<std::ptrdiff_t>(n_),
                slots.begin() + static_cast<std::ptrdiff_t>(2 * n_));
    barrier();
}

void SplitWork::barrier() {
    share_.barrier();
    inputRead_ = false;
    keptRead_[0] = false;
    keptRead_[1] = false;
}

void SplitWork::publishInput(const Vec& x) {
    // The input area is written again only once every product that read it is over: a
    // reduction since the last product (each process sums after its product) orders that
    // already, and every process makes the same calls, so all skip this barrier alike.
    if (inputRead_) {
        barrier();
    }
    auto& slots = *share_.sharedValues;
    std::copy(x.begin(), x.end(), slots.begin() + static_cast<std::ptrdiff_t>(n_ + lo_));
    barrier();
    // The product that follows reads the area.
    inputRead_ = true;
}

void SplitWork::apply(const Vec& x, Vec& y) {
    y.resize(size());
    const double* px = x.data();
    if (shared_) {
        publishInput(x);
        px = &(*share_.sharedValues)[0] + n_;
    }
    for (std::size_t k = 0; k < owned_->rowCount(); ++k) {
        y[k] = owned_->rowProduct(k, px);
    }
}

std::span<double> SplitWork::keptInput(int area, Vec& local) {
    const auto k = static_cast<std::size_t>(area);
    if (!shared_) {
        local.resize(size());
        keptBase_[k] = local.data();
        return {local.data(), local.size()};
    }
    return {keptBase_[k] + lo_, size()};
}

void SplitWork::beforeKeptWrite(int area) {
    if (shared_ && keptRead_[static_cast<std::size_t>(area)]) {
        barrier();
    }
}

const double* SplitWork::keptForProduct(int area) {
    const auto k = static_cast<std::size_t>(area);
    if (shared_) {
        // Every process's chunk is written before any product reads the area.
        barrier();
        keptRead_[k] = true;
    }
    return keptBase_[k];
}

void SplitWork::applyKept(int area, Vec& y) {
    y.resize(size());
    const double* px = keptForProduct(area);
    for (std::size_t r = 0; r < owned_->rowCount(); ++r) {
        y[r] = owned_->rowProduct(r, px);
    }
}

double SplitWork::applyKeptDot(int area, Vec& y, const Vec& w) {
    y.resize(size());
    const double* px = keptForProduct(area);
    const double* pw = w.data();
    double* py = y.data();
    // Each block's sum from 0.0 in increasing row order as its rows come: dot's bits.
    for (std::size_t k = firstBlock_; k < lastBlock_; ++k) {
        double d = 0.0;
        for (std::size_t i = k * blockRows - lo_; i < blockEnd(k) - lo_; ++i) {
            const double v = owned_->rowProduct(i, px);
            py[i] = v;
            d += pw[i] * v;
        }
        partials_[k - firstBlock_] = d;
    }
    double total = 0.0;
    combine(1, &total);
    return total;
}

void SplitWork::applyKeptTriple(int area, Vec& y, double& yx, double& yy, double& xx) {
    y.resize(size());
    const double* px = keptForProduct(area);
    // This process's chunk of the input.
    const double* own = px + lo_;
    double* py = y.data();
    for (std::size_t k = firstBlock_; k < lastBlock_; ++k) {
        double s = 0.0;
        double t = 0.0;
        double u = 0.0;
        for (std::size_t i = k * blockRows - lo_; i < blockEnd(k) - lo_; ++i) {
            const double v = owned_->rowProduct(i, px);
            py[i] = v;
            s += v * own[i];
            t += v * v;
            u += own[i] * own[i];
        }
        keepTriple(k, s, t, u);
    }
    combineTriple(yx, yy, xx);
}

double SplitWork::residual(const Vec& b, const Vec& y, Vec& out) {
    out.resize(size());
    const double* py = y.data();
    if (shared_) {
        publishInput(y);
        py = &(*share_.sharedValues)[0] + n_;
    }
    const std::size_t kept = owned_->rowCount();
    for (std::size_t k = 0; k < out.size(); ++k) {
        out[k] = k < kept ? b[k] + owned_->rowProductNegated(k, py) : b[k];
    }
    const double* po = out.data();
    blockSums(firstBlock_, lastBlock_, lo_, n_, 1, 0, partials_.data(),
              [po](std::size_t i) { return po[i] * po[i]; });
    double squares = 0.0;
    combine(1, &squares);
    return squares;
}

void SplitWork::residualOfZero(const Vec& b, Vec& out) const {
    out.resize(size());
    for (std::size_t k = 0; k < out.size(); ++k) {
        // + 0.0 turns -0 into +0, as the product's sum does; no other value changes.
        out[k] = b[k] + 0.0;
    }
}

double SplitWork::dot(const Vec& a, const Vec& b) {
    const double* pa = a.data();
    const double* pb = b.data();
    blockSums(firstBlock_, lastBlock_, lo_, n_, 1, 0, partials_.data(),
              [pa, pb](std::size_t i) { return pa[i] * pb[i]; });
    double total = 0.0;
    combine(1, &total);
    return total;
}

void SplitWork::dotPair(const Vec& a, const Vec& b, double& ab, double& aa) {
    const double* pa = a.data();
    const double* pb = b.data();
    for (std::size_t k = firstBlock_; k < lastBlock_; ++k) {
        double s = 0.0;
        double t = 0.0;
        for (std::size_t i = k * blockRows - lo_; i < blockEnd(k) - lo_; ++i) {
            s += pa[i] * pb[i];
            t += pa[i] * pa[i];
        }
        partials_[(k - firstBlock_) * 2] = s;
        partials_[(k - firstBlock_) * 2 + 1] = t;
    }
    double totals[2] = {0.0, 0.0};
    combine(2, totals);
    ab = totals[0];
    aa = totals[1];
}

void SplitWork::dotTriple(const Vec& a, std::span<const double> b, double& ab, double& aa,
                          double& bb) {
    const double* pa = a.data();
    const double* pb = b.data();
    for (std::size_t k = firstBlock_; k < lastBlock_; ++k) {
        double s = 0.0;
        double t = 0.0;
        double u = 0.0;
        for (std::size_t i = k * blockRows - lo_; i < blockEnd(k) - lo_; ++i) {
            s += pa[i] * pb[i];
            t += pa[i] * pa[i];
            u += pb[i] * pb[i];
        }
        keepTriple(k, s, t, u);
    }
    combineTriple(ab, aa, bb);
}

double SplitWork::addScaledDotPair(std::span<const double> a, double s, const Vec& b, Vec& out,
                                   const Vec& w, double& outOut) {
    out.resize(a.size());
    const double* pa = a.data();
    const double* pb = b.data();
    const double* pw = w.data();
    double* po = out.data();
    for (std::size_t k = firstBlock_; k < lastBlock_; ++k) {
        double d = 0.0;
        double q = 0.0;
        for (std::size_t i = k * blockRows - lo_; i < blockEnd(k) - lo_; ++i) {
            const double v = pa[i] + s * pb[i];
            po[i] = v;
            d += pw[i] * v;
            q += v * v;
        }
        partials_[(k - firstBlock_) * 2] = d;
        partials_[(k - firstBlock_) * 2 + 1] = q;
    }
    double totals[2] = {0.0, 0.0};
    combine(2, totals);
    outOut = totals[1];
    return totals[0];
}

double SplitWork::addScaledDot(const Vec& a, double s, const Vec& b, Vec& out, const Vec& w) {
    out.resize(a.size());
    const double* pa = a.data();
    const double* pb = b.data();
    const double* pw = w.data();
    double* po = out.data();
    blockSums(firstBlock_, lastBlock_, lo_, n_, 1, 0, partials_.data(), [&](std::size_t i) {
        const double v = pa[i] + s * pb[i];
        po[i] = v;
        return pw[i] * v;
    });
    double total = 0.0;
    combine(1, &total);
    return total;
}

double SplitWork::addScaledSquares(const Vec& a, double s, const Vec& b, Vec& out) {
    out.resize(a.size());
    return addScaledSquares(a, s, b, std::span<double>(out));
}

double SplitWork::addScaledSquares(const Vec& a, double s, const Vec& b, std::span<double> out) {
    const double* pa = a.data();
    const double* pb = b.data();
    double* po = out.data();
    blockSums(firstBlock_, lastBlock_, lo_, n_, 1, 0, partials_.data(), [&](std::size_t i) {
        const double v = pa[i] + s * pb[i];
        po[i] = v;
        return v * v;
    });
    double total = 0.0;
    combine(1, &total);
    return total;
}

void SplitWork::keepTriple(std::size_t k, double s, double t, double u) {
    partials_[(k - firstBlock_) * 3] = s;
    partials_[(k - firstBlock_) * 3 + 1] = t;
    partials_[(k - firstBlock_) * 3 + 2] = u;
}

void SplitWork::combineTriple(double& first, double& second, double& third) {
    double totals[3] = {0.0, 0.0, 0.0};
    combine(3, totals);
    first = totals[0];
    second = totals[1];
    third = totals[2];
}

void SplitWork::combine(std::size_t width, double* totals) {
    const std::size_t mine = lastBlock_ - firstBlock_;
    if (!shared_) {
        for (std::size_t c = 0; c < width; ++c) {
            double s = 0.0;
            for (std::size_t k = 0; k < mine; ++k) {
                s += partials_[k * width + c];
            }
            totals[c] = s;
        }
        return;
    }
    auto& slots = *share_.sharedValues;
    double* area = &slots[0] + 2 * n_ + static_cast<std::size_t>(parity_) * 3 * blocks_;
    parity_ ^= 1;
    std::copy(partials_.begin(), partials_.begin() + static_cast<std::ptrdiff_t>(mine * width),
              area + firstBlock_ * width);
    barrier();
    for (std::size_t c = 0; c < width; ++c) {
        double s = 0.0;
        for (std::size_t k = 0; k < blocks_; ++k) {
            s += area[k * width + c];
        }
        totals[c] = s;
    }
}

} // namespace kirvo::detail
