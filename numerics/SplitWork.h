#pragma once
// The vector work of a sparse solver divided over the host's processes. The rows are cut into
// fixed blocks of blockRows; each process updates only a contiguous run of whole blocks (its
// chunk) of every working vector, and every sum is formed block by block (each block from 0.0
// in increasing row order, then the block sums from 0.0 in block order). The sums, and with
// them every scalar and branch of the solver, are therefore the same bits whatever the number
// of processes, and every process holds them.
//
// Shared mode uses the share's exchange vector, grown to hold four parts: [0, n) the rows of
// a product written by their owners, [n, 2n) the product's input written chunk by chunk, after
// them two areas of block sums (up to three per block) used in turn, so that a reduction
// never overwrites sums another process may still be reading (each reduction ends with a barrier,
// and the area is written again only after the next one), and last two areas of n where a
// solver keeps the vectors its products read, so that those products copy nothing. An input
// area is written after a barrier that follows every process's last product from it: the one
// that opens a product, or, where a reduction came between, that reduction's own. Local mode
// (no share) does the same arithmetic over one chunk that spans every row, without barriers.
#include "numerics/CompactRows.h"
#include "numerics/ParallelShare.h"
#include "numerics/SparseMatrix.h"

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace kirvo::detail {

inline constexpr std::size_t blockRows = 512;

// The exchange slots the solvers use for n rows (the vector work of the steppers keeps to the
// same length, so that neither grows the vector the other uses).
std::size_t solverExchangeSlots(std::size_t n);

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

    // Kept inputs: area 0 or 1 holds this process's chunk of a vector that products read
    // (in shared mode in the exchange vector, where every process reads it with no copy; in
    // local mode in `local`, sized to the chunk). The span stays valid for this object's life.
    std::span<double> keptInput(int area, Vec& local);
    // Call before writing a kept input: waits, where a product may still read the area on
    // another process, until every process is past it (one barrier, none where a reduction
    // came since the last product from it).
    void beforeKeptWrite(int area);
    // y = A x, x the kept input of area once every process has written its chunk (one barrier
    // in shared mode).
    void applyKept(int area, Vec& y);
    // The same, returning (w, y) with dot's bits: the block sums are formed as the rows come,
    // so y is not read again (the barriers of applyKept and dot).
    double applyKeptDot(int area, Vec& y, const Vec& w);
    // The same with (y, x), (y, y) and (x, x), x the kept input: the bits of dotTriple(y, x).
    void applyKeptTriple(int area, Vec& y, double& yx, double& yy, double& xx);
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
    void dotTriple(const Vec& a, std::span<const double> b, double& ab, double& aa, double& bb);
    // out = a + s b, returning (w, out) (the bits of addScaledDot) with (out, out) in outOut.
    double addScaledDotPair(std::span<const double> a, double s, const Vec& b, Vec& out,
                            const Vec& w, double& outOut);
    // out = a + s b, returning (w, out).
    double addScaledDot(const Vec& a, double s, const Vec& b, Vec& out, const Vec& w);
    // out = a + s b, returning (out, out) (the bits of dotTriple's (b, b) with out as b).
    double addScaledSquares(const Vec& a, double s, const Vec& b, Vec& out);
    // The same into a chunk-long span (a kept input).
    double addScaledSquares(const Vec& a, double s, const Vec& b, std::span<double> out);

private:
    // Turns the per-block partial sums (width per block) of this process's blocks into the
    // totals over every block.
    void combine(std::size_t width, double* totals);
    // Block k's three partial sums, and the three totals over every block.
    void keepTriple(std::size_t k, double s, double t, double u);
    void combineTriple(double& first, double& second, double& third);
    // Writes this process's chunk of a product's input into the exchange vector, between two
    // barriers (shared mode).
    void publishInput(const Vec& x);
    std::size_t blockEnd(std::size_t k) const;
    // The kept input of area for a product (after the barrier in shared mode).
    const double* keptForProduct(int area);
    // A barrier of the host's processes: every product before it is over on every process.
    void barrier();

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
    // The same for the kept-input areas.
    bool keptRead_[2] = {false, false};
    // The kept inputs: their areas' first rows (shared mode) or the local vectors.
    double* keptBase_[2] = {nullptr, nullptr};
    Vec partials_;
    std::shared_ptr<const CompactRows> owned_;
};

} // namespace kirvo::detail
