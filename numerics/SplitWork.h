#pragma once
// The vector work of a sparse solver divided over the host's processes. The rows are cut into
// fixed blocks of blockRows; each process updates only a contiguous run of whole blocks (its
// chunk) of every working vector, and every sum is formed block by block (each block from 0.0
// in increasing row order, then the block sums from 0.0 in block order). The sums, and with
// them every scalar and branch of the solver, are therefore the same bits whatever the number
// of processes, and every process holds them.
//
// Shared mode uses the share's exchange vector, grown to hold three parts: [0, n) the rows of
// a product written by their owners, [n, 2n) the product's input written chunk by chunk, and
// after them two areas of block sums (up to three per block) used in turn, so that a reduction
// never overwrites sums another process may still be reading (each reduction ends with a barrier,
// and the area is written again only after the next one). The input area is written after a
// barrier that follows every process's last product: the one that opens a product, or, where
// a reduction came between, that reduction's own. Local mode (no share) does the same
// arithmetic over one chunk that spans every row, without barriers.
#include "numerics/CompactRows.h"
#include "numerics/ParallelShare.h"
#include "numerics/SparseMatrix.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace kirvo::detail {

inline constexpr std::size_t blockRows = 512;

// Stops the run (on every process alike) when b or x does not have one entry per row of A.
void requireSolverSizes(const SparseMatrix& a, const std::vector<double>& x,
                        const std::vector<double>& b, const char* solver);

class SplitWork {
public:
    using Vec = std::vector<double>;

    // Collective over the host communicator in shared mode (it may grow the exchange vector).
    SplitWork(ParallelShare& share, const SparseMatrix& a);

    std::size_t rows() const { return n_; }
    std::size_t lo() const { return lo_; }
    std::size_t hi() const { return hi_; }
    std::size_t size() const { return hi_ - lo_; }

    // This process's chunk of a full vector.
    Vec chunk(const Vec& full) const;
    // The same into part (its storage kept where it is long enough).
    void chunkInto(const Vec& full, Vec& part) const;
    // The full vector from every process's chunk (three barriers in shared mode).
    Vec gather(const Vec& part);
    // The same into full (its storage kept where it is long enough); full must not be part.
    void gatherInto(const Vec& part, Vec& full);

    // y = A x over chunks (in shared mode one barrier, two where no reduction came since the
    // last product).
    void apply(const Vec& x, Vec& y);
    // out = b + A(-y) over chunks; returns the block-ordered sum of out_i^2.
    double residual(const Vec& b, const Vec& y, Vec& out);
    // The residual of y = 0 (no product, no exchange): out = b + 0.0, the bits residual gives
    // for a matrix of finite entries (each row sums v (-0) from 0.0 to +0).
    void residualOfZero(const Vec& b, Vec& out) const;

    // Block-ordered sums over chunks.
    double dot(const Vec& a, const Vec& b);
    // (a, b) and (a, a).
    void dotPair(const Vec& a, const Vec& b, double& ab, double& aa);
    // (a, b), (a, a) and (b, b) in one reduction; (a, b) and (a, a) are the bits of dotPair.
    void dotTriple(const Vec& a, const Vec& b, double& ab, double& aa, double& bb);
    // out = a + s b, returning (w, out) (the bits of addScaledDot) with (out, out) in outOut.
    double addScaledDotPair(const Vec& a, double s, const Vec& b, Vec& out, const Vec& w,
                            double& outOut);
    // out = a + s b, returning (w, out).
    double addScaledDot(const Vec& a, double s, const Vec& b, Vec& out, const Vec& w);
    // out = a + s b, returning (out, out) (the bits of dotTriple's (b, b) with out as b).
    double addScaledSquares(const Vec& a, double s, const Vec& b, Vec& out);

private:
    // Turns the per-block partial sums (width per block) of this process's blocks into the
    // totals over every block.
    void combine(std::size_t width, double* totals);
    // Writes this process's chunk of a product's input into the exchange vector, between two
    // barriers (shared mode).
    void publishInput(const Vec& x);
    std::size_t blockEnd(std::size_t k) const;

    ParallelShare& share_;
    const SparseMatrix& a_;
    bool shared_;
    std::size_t n_ = 0;
    std::size_t blocks_ = 0;
    std::size_t firstBlock_ = 0;
    std::size_t lastBlock_ = 0; // one past
    std::size_t lo_ = 0;
    std::size_t hi_ = 0;
    int parity_ = 0;
    // A product may have read the input area since the last barrier (shared mode).
    bool inputRead_ = false;
    Vec partials_;
    std::shared_ptr<const CompactRows> owned_;
};

} // namespace kirvo::detail
