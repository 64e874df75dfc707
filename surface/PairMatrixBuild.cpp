// The pair integrals of the surface matrices: every pair of elements gives a potential and a
// field entry, written into the row blocks of this process.
#include "surface/MatrixBuildShared.h"

#include "numerics/Blas.h"
#include "numerics/CommHelpers.h"
#include "numerics/MatrixOps.h"
#include "run/RunState.h"
#include "surface/FarFieldRule.h"
#include "surface/SurfaceGeometry.h"
#include "surface/SurfacePotentials.h"
#include "surface/SurfaceState.h"
#include "run/ProgressMeter.h"

#include <mpi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <chrono>
#include <climits>
#include <cmath>
#include <iomanip>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

namespace kirvo {

using namespace surfacebuild;

// ---- Pair integrals -----------------------------------------------------------------------

namespace {

// The vertices and area of each of the first count elements.
template <class Nodes, class Elements>
void triangleTable(const Nodes& nodes, const Elements& elements, std::size_t count,
                   std::vector<surface::Triangle>& triangles, std::vector<double>& areas) {
    triangles.resize(count);
    areas.resize(count);
    for (std::size_t j = 0; j < count; ++j) {
        triangles[j] = surface::vertices(nodes, elements[j]);
        areas[j] = surface::area(triangles[j]);
    }
}

// The sliver tests and the integrals of pair (i, j) with the reports of both builds. Returns
// false when the pair keeps its entries; true when f and c are to be written.
struct PairContext {
    SurfacePotentials& s;
    bool sparse;
    int i;
    Point3 point;
    Point3 normal;
};

// sourceArea: the area of j, computed once per source element.
bool sliverTests(PairContext& ctx, int j, const surface::Triangle& tj, double sourceArea,
                 double& area, PairEntries& out, bool& sliver) {
    sliver = false;
    const double sliverValue = ctx.sparse ? 1.0 : 0.0;
    area = sourceArea;
    bool testA = area < sliverArea;
    if (ctx.sparse) {
        testA = testA || std::isnan(ctx.normal[0]);
    }
    bool write = false;
    if (testA) {
        ctx.s.nanMatrix = true;
        out.f = out.c = sliverValue;
        write = true;
        if (ctx.sparse) {
            const int m = ctx.s.solverToMesh.count(j) != 0 ? ctx.s.solverToMesh.at(j) : j;
            *logStream << "and j and " << j << " " << m << "\n"
                       << "Sliver Element: " << m << "\n"
                       << "Element Vertex Locations:" << "\n";
        } else {
            *logStream << "Sliver Element: " << ctx.i << "\n"
                       << "Element Vertex Locations:" << "\n";
        }
        vertexLines(tj);
        logStream->flush();
    }
    if (!std::isfinite(ctx.normal[0])) {
        area = 0.0;
    }
    if (area < sliverArea) {
        ctx.s.nanMatrix = true;
        out.f = out.c = sliverValue;
        write = true;
        sliver = true;
        *logStream << "Sliver Element: " << ctx.i << std::endl;
    }
    return write;
}

void integratePair(PairContext& ctx, int j, const surface::Triangle& tj, PairEntries& out) {
    const int i = ctx.i;
    if (i == j) {
        out.f = diagonalField;
        out.c = TriangleSelfPotential(tj[0], tj[1], tj[2], ctx.normal);
        if (!std::isfinite(out.c) || out.c == 0.0) {
            ctx.s.nanMatrix = true;
            *logStream << "NaN Element: Cij " << i << " " << (ctx.sparse ? i : j);
            if (!ctx.sparse) {
                *logStream << " " << out.c;
            }
            *logStream << "\n" << "Integral Element Vertex Locations:" << "\n";
            vertexLines(tj);
            *logStream << "Test Point:" << "\n";
            pointLine(ctx.point);
            logStream->flush();
        }
        return;
    }
    double f = 0.0;
    double c = 0.0;
    TriangleIntegralPair(ctx.point, tj[0], tj[1], tj[2], ctx.normal, c, f);
    out.c = c;
    out.f = f;
    if (!std::isfinite(f)) {
        const double a = ApproxFieldKernel(ctx.point, tj[0], tj[1], tj[2], ctx.normal);
        if (std::isfinite(a)) {
            out.f = a;
            *logStream << "Warning: NaN Element: Fij " << i << " " << j << "\n";
        } else {
            ctx.s.nanMatrix = true;
            *logStream << "Error: NaN Element: Fij " << i << " " << j << "\n";
        }
        *logStream << "Element Vertex Locations:" << "\n";
        vertexLines(tj);
        *logStream << "Test Point:" << "\n";
        pointLine(ctx.point);
        logStream->flush();
    }
    if (!std::isfinite(c)) {
        ctx.s.nanMatrix = true;
        *logStream << "NaN Element: Cij " << i << " " << j << "\n"
                   << (ctx.sparse ? "Element Vertex Locations:" : "Integral Element Vertex Locations:")
                   << "\n";
        vertexLines(tj);
        *logStream << "Test Point:" << "\n";
        pointLine(ctx.point);
        logStream->flush();
    }
}

// The processes of one pair build. On one host they share one copy of the far-field tables
// (each process filling a part) and, where every pair is integrated, deal the chunks of rows
// among themselves: each takes the next chunk of its own block [p K / P, (p + 1) K / P) from a
// word in shared memory when it is done with its last, and once its block is done the last
// chunk of the block with the most left. Otherwise each makes its own tables and process p
// takes the chunks [p K / P, (p + 1) K / P). The chunks travel on a communicator of their own,
// tagged by chunk, so the root can take them in as they come.
constexpr std::size_t maxChunkTag = 32000;
// The message that ends a process's part: how many chunks it sent by message.
constexpr int doneTag = 32767;

class BuildTeam {
public:
    BuildTeam(MPI_Comm comm, int processes, int me, std::size_t chunks, bool dealt)
        : processes_(processes), me_(me), chunks_(chunks),
          next_(chunks * static_cast<std::size_t>(me) / static_cast<std::size_t>(processes)),
          last_(chunks * static_cast<std::size_t>(me + 1) / static_cast<std::size_t>(processes)) {
        if (processes > 1) {
            MPI_Comm_dup(comm, &wire_);
            MPI_Comm host = MPI_COMM_NULL;
            MPI_Comm_split_type(wire_, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &host);
            int local = host != MPI_COMM_NULL ? detail::commSize(host) : 1;
            if (host != MPI_COMM_NULL) {
                MPI_Comm_free(&host);
            }
            MPI_Allreduce(MPI_IN_PLACE, &local, 1, MPI_INT, MPI_MIN, wire_);
            if (local == processes) {
                // The root's token and the blocks' words.
                const std::size_t bytes =
                    headBytes + sizeof(std::uint64_t) * static_cast<std::size_t>(processes);
                void* base = nullptr;
                MPI_Win_allocate_shared(me == 0 ? static_cast<MPI_Aint>(bytes) : 0, 1,
                                        MPI_INFO_NULL, wire_, &base, &window_);
                MPI_Aint size = 0;
                int unit = 0;
                MPI_Win_shared_query(window_, 0, &size, &unit, &base);
                MPI_Win_lock_all(MPI_MODE_NOCHECK, window_);
                counter_ = static_cast<long long*>(base);
                blocks_ = reinterpret_cast<std::uint64_t*>(static_cast<char*>(base) + headBytes);
                if (me == 0) {
                    for (int p = 0; p < processes; ++p) {
                        const auto q = static_cast<std::size_t>(p);
                        const auto n = static_cast<std::size_t>(processes);
                        std::atomic_ref<std::uint64_t>(blocks_[q])
                            .store(pack(chunks * q / n, chunks * (q + 1) / n));
                    }
                }
                dealt_ = dealt;
            }
        }
    }
    ~BuildTeam() {
        if (tablesWindow_ != MPI_WIN_NULL) {
            MPI_Win_unlock_all(tablesWindow_);
            MPI_Win_free(&tablesWindow_);
        }
        if (window_ != MPI_WIN_NULL) {
            MPI_Win_unlock_all(window_);
            MPI_Win_free(&window_);
        }
        if (wire_ != MPI_COMM_NULL) {
            MPI_Comm_free(&wire_);
        }
    }
    BuildTeam(const BuildTeam&) = delete;
    BuildTeam& operator=(const BuildTeam&) = delete;

    MPI_Comm wire() const { return wire_; }
    // Whether the processes share the host's memory (and makeTables one copy).
    bool shared() const { return window_ != MPI_WIN_NULL; }
    // Storage for the tables of every source (collective): one copy on the host, each process
    // filling a part, or this process's own.
    void makeTables(std::size_t doubles) {
        if (window_ == MPI_WIN_NULL) {
            owned_.reset(new double[doubles]);
            tables_ = owned_.get();
            return;
        }
        void* base = nullptr;
        MPI_Win_allocate_shared(me_ == 0 ? static_cast<MPI_Aint>(sizeof(double) * doubles) : 0,
                                sizeof(double), MPI_INFO_NULL, wire_, &base, &tablesWindow_);
        MPI_Aint size = 0;
        int unit = 0;
        MPI_Win_shared_query(tablesWindow_, 0, &size, &unit, &base);
        MPI_Win_lock_all(MPI_MODE_NOCHECK, tablesWindow_);
        tables_ = static_cast<double*>(base);
    }
    double* tables() const { return tables_; }
    // The sources [first, last) of count whose tables this process fills.
    std::pair<std::size_t, std::size_t> tablePart(std::size_t count) const {
        if (window_ == MPI_WIN_NULL) {
            return {0, count};
        }
        const auto p = static_cast<std::size_t>(processes_);
        const auto m = static_cast<std::size_t>(me_);
        return {count * m / p, count * (m + 1) / p};
    }
    // Every part of the shared tables is filled and seen by every process.
    void tablesFilled() const {
        if (tablesWindow_ != MPI_WIN_NULL) {
            MPI_Win_sync(tablesWindow_);
            MPI_Barrier(wire_);
            MPI_Win_sync(tablesWindow_);
        }
    }
    // Rows of the root's two matrices (h columns each) that the other processes of the host
    // write into directly, each copying its own chunks rather than the root copying them all
    // off the wire. A process checks first that it reads the root's token, kept in the shared
    // window, at the address the root gave: else (no such permission, another process
    // namespace) its chunks go by message.
    void offerRows(double* f, double* c) {
        if (window_ == MPI_WIN_NULL) {
            return;
        }
        std::array<std::uint64_t, 4> where{};
        if (me_ == 0) {
            std::random_device seed;
            for (std::uint64_t& t : token_) {
                t = (std::uint64_t{seed()} << 32) ^ seed();
            }
            std::memcpy(tokenCopy(), token_.data(), sizeof(token_));
            where = {static_cast<std::uint64_t>(::getpid()), reinterpret_cast<std::uint64_t>(f),
                     reinterpret_cast<std::uint64_t>(c),
                     reinterpret_cast<std::uint64_t>(token_.data())};
        }
        MPI_Win_sync(window_);
        MPI_Bcast(where.data(), 4, MPI_UINT64_T, 0, wire_);
        MPI_Win_sync(window_);
        if (me_ == 0) {
            return;
        }
        rootPid_ = static_cast<pid_t>(where[0]);
        rootF_ = where[1];
        rootC_ = where[2];
        std::array<std::uint64_t, 2> seen{};
        iovec local{seen.data(), sizeof(seen)};
        iovec remote{reinterpret_cast<void*>(where[3]), sizeof(seen)};
        direct_ = directRowWrites &&
                  ::process_vm_readv(rootPid_, &local, 1, &remote, 1, 0) ==
                      static_cast<ssize_t>(sizeof(seen)) &&
                  std::memcmp(seen.data(), tokenCopy(), sizeof(seen)) == 0;
    }
    // Rows [r0, r0 + rows) of h columns into the root's matrices; false when they must go by
    // message instead.
    bool writeRows(std::size_t r0, std::size_t rows, std::size_t h, const double* f,
                   const double* c) const {
        if (!direct_) {
            return false;
        }
        const std::size_t bytes = rows * h * sizeof(double);
        const std::size_t offset = r0 * h * sizeof(double);
        std::array<iovec, 2> local{iovec{const_cast<double*>(f), bytes},
                                   iovec{const_cast<double*>(c), bytes}};
        std::array<iovec, 2> remote{iovec{reinterpret_cast<void*>(rootF_ + offset), bytes},
                                    iovec{reinterpret_cast<void*>(rootC_ + offset), bytes}};
        return ::process_vm_writev(rootPid_, local.data(), 2, remote.data(), 2, 0) ==
               static_cast<ssize_t>(2 * bytes);
    }
    // The next chunk this process builds; chunks or more when there is none left.
    std::size_t next() {
        if (dealt_) {
            // The front of this process's own block, then the back of the block with the
            // most chunks left.
            std::size_t k = takeFront(static_cast<std::size_t>(me_));
            while (k >= chunks_) {
                const auto none = static_cast<std::size_t>(processes_);
                std::size_t victim = none;
                std::uint64_t most = 0;
                for (std::size_t p = 0; p < static_cast<std::size_t>(processes_); ++p) {
                    const std::uint64_t w = std::atomic_ref<std::uint64_t>(blocks_[p]).load();
                    const std::uint64_t left = (w & 0xffffffffu) - (w >> 32);
                    if ((w >> 32) < (w & 0xffffffffu) && left > most) {
                        most = left;
                        victim = p;
                    }
                }
                if (victim == none) {
                    return chunks_;
                }
                k = takeBack(victim);
            }
            return k;
        }
        return next_ < last_ ? next_++ : chunks_;
    }

private:
    static constexpr std::size_t headBytes = 4 * sizeof(std::uint64_t);
    // Process p's block of chunks is [front, back) in one word, front in the high half: the
    // owner takes from the front, the others from the back, each by one exchange of the word,
    // so no chunk is taken twice. A process builds rows of one stretch of the mesh, and its
    // rule tables of near pairs stay few.
    static std::uint64_t pack(std::size_t front, std::size_t back) {
        return (static_cast<std::uint64_t>(front) << 32) | static_cast<std::uint64_t>(back);
    }
    std::size_t takeFront(std::size_t p) const {
        std::atomic_ref<std::uint64_t> word(blocks_[p]);
        std::uint64_t w = word.load();
        while ((w >> 32) < (w & 0xffffffffu)) {
            if (word.compare_exchange_weak(w, w + (std::uint64_t{1} << 32))) {
                return static_cast<std::size_t>(w >> 32);
            }
        }
        return chunks_;
    }
    std::size_t takeBack(std::size_t p) const {
        std::atomic_ref<std::uint64_t> word(blocks_[p]);
        std::uint64_t w = word.load();
        while ((w >> 32) < (w & 0xffffffffu)) {
            if (word.compare_exchange_weak(w, w - 1)) {
                return static_cast<std::size_t>((w & 0xffffffffu) - 1);
            }
        }
        return chunks_;
    }
    std::uint64_t* tokenCopy() const {
        return reinterpret_cast<std::uint64_t*>(reinterpret_cast<char*>(counter_) + 16);
    }
    std::array<std::uint64_t, 2> token_{};
    bool direct_ = false;
    pid_t rootPid_ = 0;
    std::uint64_t rootF_ = 0;
    std::uint64_t rootC_ = 0;
    int processes_;
    int me_;
    std::size_t chunks_;
    std::size_t next_;
    std::size_t last_;
    bool dealt_ = false;
    MPI_Comm wire_ = MPI_COMM_NULL;
    MPI_Win window_ = MPI_WIN_NULL;
    MPI_Win tablesWindow_ = MPI_WIN_NULL;
    long long* counter_ = nullptr;
    std::uint64_t* blocks_ = nullptr;
    double* tables_ = nullptr;
    std::unique_ptr<double[]> owned_;
};

} // namespace


void SurfacePotentials::InitialMatrixBuild(int h) {
    const LogFormat keep;
    const Clock::time_point t0 = Clock::now();
    const bool root = worldRank == rootRank;
    MPI_Comm comm = share.hostComm;
    const int processes = comm != MPI_COMM_NULL ? std::max(share.hostSize, 1) : 1;
    const int me = processes > 1 ? hostRankIndex() : 0;
    const auto uh = static_cast<std::size_t>(h);
    // A triangle's vertices are taken from the node table where they are wanted; only the
    // areas, which every row reads, are kept.
    const auto triangle = [this](std::size_t j) { return surface::vertices(nodes, elements[j]); };
    std::vector<double> areas(uh);
    for (std::size_t j = 0; j < uh; ++j) {
        areas[j] = surface::area(triangle(j));
    }
    const bool mode = sharedMatrixMode();
    const bool everyPair = !mode || fullFieldMatrix >= 1.0;
    // The rows go out in chunks of whole blocks of four (the rule builds four rows together).
    // Where every pair is integrated, the processes of one host deal the chunks among
    // themselves (each its own block first, then others' last chunks), so a process takes more
    // of them the sooner it is done with its last: rows of near pairs cluster, and the root
    // also takes in what the others send. A selective refill draws random numbers per pair,
    // so it keeps one fixed block of chunks per process and the draws of its rows. On one
    // host the others write each chunk straight into the root's rows; elsewhere they send it,
    // and the root receives it into them. No process holds more than two chunks and its few
    // piece blocks besides the root's two matrices and the host's one copy of the far tables.
    // Two message tags a chunk and one more, within the 32767 every MPI library offers.
    const std::size_t tagRows = (2 * uh + maxChunkTag - 1) / maxChunkTag;
    const std::size_t chunkRows = std::max<std::size_t>(
        (tagRows + 3) / 4 * 4,
        std::max<std::size_t>(4, (std::size_t{1} << 15) / std::max<std::size_t>(uh, 1) / 4 * 4));
    const std::size_t chunks = (uh + chunkRows - 1) / chunkRows;
    BuildTeam team(comm, processes, me, chunks, everyPair);
    team.offerRows(root ? fieldDense.row(0) : nullptr, root ? capacitanceDense.row(0) : nullptr);
    // A process that builds every pair itself builds the matrices in bands of columns, each
    // with the rule tables of its own sources only, so the two matrices are the whole of the
    // build's memory; the entries are the same whatever the bands. Processes that share the
    // work build whole rows with the host's one copy of the tables of every source: the
    // others' rows then reach the root in a few long writes (bands would cost a write per
    // band and row, about a fifth more time at four processes).
    const bool banded = bandBuild && everyPair && root && processes == 1;
    // Far pairs by the seven-point rule, the others by the closed-form integrals. Where every
    // pair is integrated (a full build, or a refill of all of them) the rule takes whole rows
    // at once; a selective refill takes it pair by pair, so both give the same entries.
    std::optional<FarFieldSources> far;
    // Nearer pairs, from about 5.5 to 10 source radii, by the same rule on the source's four
    // half-size pieces (split at its edge midpoints) when the point is far from every piece:
    // each piece then keeps the far rule's accuracy, at a fraction of the closed forms' cost.
    std::optional<PieceRule> pieces;
    if (!banded) {
        // Every row reads the far tables of every source: one copy on the host, filled in
        // parts. The pieces serve only the sources near a row: a few blocks of this
        // process's own, filled as the rows ask for them, rather than tables of every source.
        team.makeTables(FarFieldSources::StorageSize(uh));
        const auto [tableFirst, tableLast] = team.tablePart(uh);
        far.emplace(uh, triangle, team.tables(), tableFirst, tableLast);
        pieces.emplace(triangle, pieceSlots);
        team.tablesFilled();
    }
    // The columns [j0, j1) of a row build and the rule tables it reads, which hold source j at
    // j - base.
    struct Rules {
        const FarFieldSources* far;
        const PieceRule* pieces;
        std::size_t base;
        std::size_t j0;
        std::size_t j1;
    };
    const Rules allSources{far ? &*far : nullptr, pieces ? &*pieces : nullptr, 0, 0, uh};
    const auto pieceRule = [&](const Rules& rules, const Point3& p, const Point3& n,
                               std::size_t j, double& c, double& f) {
        // The nearest quarter of the pairs the pieces are asked for cannot take them.
        if (rules.far->WithinMiddlePiece(p, j - rules.base)) {
            return false;
        }
        double pc = 0.0;
        double pf = 0.0;
        if (!rules.pieces->Entry(p, n, j - rules.base, pc, pf) || !std::isfinite(pc) ||
            !std::isfinite(pf)) {
            return false;
        }
        c = pc;
        f = pf;
        return true;
    };
    // The rule's values of rows [i, i + count) (count up to 4) at the columns of rules, for the
    // rows that take it: rowF and rowC point at column j0.
    const auto farRows = [&](const Rules& rules, std::size_t i, std::size_t count,
                             double* const* rowF, double* const* rowC) {
        const FarFieldSources& rule = *rules.far;
        const std::size_t first = rules.j0 - rules.base;
        const std::size_t last = rules.j1 - rules.base;
        if (!everyPair) {
            return;
        }
        std::array<Point3, 4> points{};
        std::array<Point3, 4> normals{};
        bool finite = true;
        for (std::size_t r = 0; r < count; ++r) {
            const surface::Triangle t = triangle(i + r);
            points[r] = surface::centroid(t);
            normals[r] = surface::unitNormal(t);
            finite = finite && std::isfinite(normals[r][0]);
        }
        if (finite && count == 4) {
            rule.Rows(points.data(), normals.data(), 4, first, last, rowC, rowF);
            return;
        }
        for (std::size_t r = 0; r < count; ++r) {
            if (std::isfinite(normals[r][0])) {
                rule.Row(points[r], normals[r], first, last, rowC[r], rowF[r]);
            }
        }
    };
    // Row i after farRows, at the columns of rules: the near pairs and every pair the rule
    // cannot stand for. rowF and rowC point at column j0.
    const auto buildRow = [&](const Rules& rules, int i, double* rowF, double* rowC) {
        const FarFieldSources& rule = *rules.far;
        const std::size_t j0 = rules.j0;
        const std::size_t base = rules.base;
        const std::size_t span = rules.j1 - j0;
        rowF -= j0;
        rowC -= j0;
        const auto ui = static_cast<std::size_t>(i);
        const surface::Triangle ti = triangle(ui);
        PairContext ctx{*this, false, i, surface::centroid(ti), surface::unitNormal(ti)};
        const bool whole = everyPair && std::isfinite(ctx.normal[0]);
        // Which pairs the row's rule entries stand for, in one pass over the row; the loop
        // below then visits the others only.
        thread_local std::vector<unsigned char> ruled;
        ruled.assign(span, 0);
        // flags[j - j0] for the columns j of [j0, j1).
        unsigned char* const flags = ruled.data();
        if (whole) {
            rule.FarFlags(ctx.point, j0 - base, rules.j1 - base, flags);
            // Local pointers, so that the byte stores do not make the loop load them again.
            const double* __restrict const a = areas.data() + j0;
            const double* __restrict const c = rowC + j0;
            const double* __restrict const f = rowF + j0;
            unsigned char* __restrict const r = flags;
            constexpr double largest = std::numeric_limits<double>::max();
            for (std::size_t j = 0; j < span; ++j) {
                r[j] = static_cast<unsigned char>(r[j] & (a[j] >= sliverArea) &
                                                  (std::fabs(c[j]) <= largest) &
                                                  (std::fabs(f[j]) <= largest));
            }
            if (ui >= j0 && ui < rules.j1) {
                flags[ui - j0] = 0;
            }
        }
        constexpr std::uint64_t allRuled = 0x0101010101010101ULL;
        const std::size_t j1 = rules.j1;
        for (std::size_t j = j0; j < j1; ++j) {
            // Eight ruled pairs at a time.
            while (j + 8 <= j1) {
                std::uint64_t eight = 0;
                std::memcpy(&eight, flags + (j - j0), 8);
                if (eight != allRuled) {
                    break;
                }
                j += 8;
            }
            if (j >= j1) {
                break;
            }
            if (flags[j - j0] != 0) {
                continue;
            }
            if (whole && j != ui && areas[j] >= sliverArea &&
                pieceRule(rules, ctx.point, ctx.normal, j, rowC[j], rowF[j])) {
                continue;
            }
            const surface::Triangle tj = triangle(j);
            double area = 0.0;
            bool sliver = false;
            PairEntries e;
            const int jj = static_cast<int>(j);
            if (sliverTests(ctx, jj, tj, areas[j], area, e, sliver)) {
                rowF[j] = e.f;
                rowC[j] = e.c;
            }
            const bool selected =
                everyPair || fullFieldMatrix >= drawUniform() || NeighborWithinOrder(i, jj);
            if (selected && area >= sliverArea) {
                if (!whole && j != ui && std::isfinite(ctx.normal[0]) &&
                    rule.Far(ctx.point, j - base)) {
                    double c = 0.0;
                    double f = 0.0;
                    rule.Row(ctx.point, ctx.normal, j - base, j - base + 1, &c, &f);
                    if (std::isfinite(c) && std::isfinite(f)) {
                        rowF[j] = f;
                        rowC[j] = c;
                        continue;
                    }
                }
                if (!whole && j != ui && std::isfinite(ctx.normal[0])) {
                    double c = 0.0;
                    double f = 0.0;
                    if (pieceRule(rules, ctx.point, ctx.normal, j, c, f)) {
                        rowF[j] = f;
                        rowC[j] = c;
                        continue;
                    }
                }
                integratePair(ctx, jj, tj, e);
                rowF[j] = e.f;
                rowC[j] = e.c;
            }
        }
    };
    MPI_Comm wire = team.wire();
    const auto sized = [](std::size_t values) { return static_cast<int>(values); };
    const auto chunkSpan = [&](std::size_t k) {
        return std::pair<std::size_t, std::size_t>{k * chunkRows,
                                                   std::min(uh, (k + 1) * chunkRows)};
    };
    // Rows [r0, r0 + rows) into the given row storage, four at a time.
    const auto buildChunk = [&](std::size_t r0, std::size_t rows, double* chunkF,
                                double* chunkC, const std::function<void()>& between) {
        for (std::size_t r = 0; r < rows; ++r) {
            if (r % 4 == 0) {
                const std::size_t count = std::min<std::size_t>(4, rows - r);
                std::array<double*, 4> f{}, c{};
                for (std::size_t q = 0; q < count; ++q) {
                    f[q] = chunkF + (r + q) * uh;
                    c[q] = chunkC + (r + q) * uh;
                }
                farRows(allSources, r0 + r, count, f.data(), c.data());
            }
            buildRow(allSources, static_cast<int>(r0 + r), chunkF + r * uh, chunkC + r * uh);
            between();
        }
    };
    // The root's bookkeeping of what the others send by message.
    std::size_t received = 0;
    std::size_t expected = 0;
    int finished = 0;
    // Takes in every chunk that has arrived (wait: at least one), into its rows.
    const auto take = [&](bool wait) {
        for (;;) {
            MPI_Message message = MPI_MESSAGE_NULL;
            MPI_Status status;
            int found = 0;
            if (wait) {
                MPI_Mprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, wire, &message, &status);
                found = 1;
                wait = false;
            } else {
                MPI_Improbe(MPI_ANY_SOURCE, MPI_ANY_TAG, wire, &found, &message, &status);
            }
            if (found == 0) {
                return;
            }
            if (status.MPI_TAG == doneTag) {
                unsigned long long sent = 0;
                MPI_Mrecv(&sent, 1, MPI_UNSIGNED_LONG_LONG, &message, MPI_STATUS_IGNORE);
                expected += 2 * static_cast<std::size_t>(sent);
                ++finished;
                continue;
            }
            const auto k = static_cast<std::size_t>(status.MPI_TAG / 2);
            RowMajorMatrix& target = status.MPI_TAG % 2 == 0 ? fieldDense : capacitanceDense;
            const auto [r0, r1] = chunkSpan(k);
            MPI_Mrecv(target.row(r0), sized((r1 - r0) * uh), MPI_DOUBLE, &message,
                      MPI_STATUS_IGNORE);
            ++received;
        }
    };
    // The rows the root built itself.
    std::vector<unsigned char> own(root ? uh : 0, 0);
    if (banded) {
        // Bands of bandColumns columns, each in blocks of bandRows rows.
        const std::size_t width0 = std::max<std::size_t>(4, bandColumns / 4 * 4);
        const std::size_t rowsPerBlock = std::max<std::size_t>(4, bandRows / 4 * 4);
        std::vector<surface::Triangle> band;
        std::size_t logged = 0;
        const std::size_t step = std::max<std::size_t>(1, uh / 50);
        double built = 0.0;
        for (std::size_t j0 = 0; j0 < uh; j0 += width0) {
            const std::size_t j1 = std::min(uh, j0 + width0);
            band.clear();
            for (std::size_t j = j0; j < j1; ++j) {
                band.push_back(triangle(j));
            }
            const FarFieldSources bandFar(band);
            const PieceRule bandPieces(band);
            const Rules rules{&bandFar, &bandPieces, j0, j0, j1};
            for (std::size_t r0 = 0; r0 < uh; r0 += rowsPerBlock) {
                const std::size_t r1 = std::min(uh, r0 + rowsPerBlock);
                for (std::size_t r = r0; r < r1; r += 4) {
                    const std::size_t count = std::min<std::size_t>(4, r1 - r);
                    std::array<double*, 4> f{}, c{};
                    for (std::size_t q = 0; q < count; ++q) {
                        f[q] = fieldDense.row(r + q) + j0;
                        c[q] = capacitanceDense.row(r + q) + j0;
                    }
                    farRows(rules, r, count, f.data(), c.data());
                    for (std::size_t q = 0; q < count; ++q) {
                        buildRow(rules, static_cast<int>(r + q), f[q], c[q]);
                    }
                }
                // Progress as the share of the entries built, in rows.
                built += static_cast<double>((r1 - r0) * (j1 - j0));
                const auto done = static_cast<std::size_t>(
                    std::min(static_cast<double>(uh), built / static_cast<double>(uh)));
                if (h > 50 && done / step > logged) {
                    logged = done / step;
                    progress("Initial matrix build approximate: ", static_cast<int>(done), h);
                }
            }
        }
        std::fill(own.begin(), own.end(), 1);
    } else if (root) {
        std::size_t ownRows = 0;
        const std::size_t step = std::max<std::size_t>(1, uh / processes / 50);
        std::size_t k = 0;
        while ((k = team.next()) < chunks) {
            const auto [r0, r1] = chunkSpan(k);
            buildChunk(r0, r1 - r0, fieldDense.row(r0), capacitanceDense.row(r0), [&] {
                if (h > 50 && ownRows % step == 0) {
                    progress("Initial matrix build approximate: ",
                             static_cast<int>(std::min(ownRows * processes, uh)), h);
                }
                ++ownRows;
                if (processes > 1) {
                    take(false);
                }
            });
            std::fill(own.begin() + static_cast<std::ptrdiff_t>(r0),
                      own.begin() + static_cast<std::ptrdiff_t>(r1), 1);
        }
    } else {
        // Two chunks in turn: one is sent while the next is built.
        std::array<std::vector<double>, 2> chunksF;
        std::array<std::vector<double>, 2> chunksC;
        std::array<std::array<MPI_Request, 2>, 2> sends{};
        for (auto& pair : sends) {
            pair = {MPI_REQUEST_NULL, MPI_REQUEST_NULL};
        }
        std::size_t turn = 0;
        std::size_t k = 0;
        unsigned long long sent = 0;
        while ((k = team.next()) < chunks) {
            const auto [r0, r1] = chunkSpan(k);
            const std::size_t rows = r1 - r0;
            MPI_Waitall(2, sends[turn].data(), MPI_STATUSES_IGNORE);
            std::vector<double>& chunkF = chunksF[turn];
            std::vector<double>& chunkC = chunksC[turn];
            if (chunkF.size() < rows * uh || mode) {
                chunkF.assign(chunkRows * uh, 0.0);
                chunkC.assign(chunkRows * uh, 0.0);
            }
            buildChunk(r0, rows, chunkF.data(), chunkC.data(), [&] {
                // The previous chunk moves only while both ends make progress calls.
                for (int call = 0; call < 8; ++call) {
                    int done = 0;
                    MPI_Testall(2, sends[turn ^ 1].data(), &done, MPI_STATUSES_IGNORE);
                    if (done != 0) {
                        break;
                    }
                }
            });
            if (team.writeRows(r0, rows, uh, chunkF.data(), chunkC.data())) {
                continue;
            }
            const int tag = static_cast<int>(2 * k);
            MPI_Isend(chunkF.data(), sized(rows * uh), MPI_DOUBLE, 0, tag, wire,
                      &sends[turn][0]);
            MPI_Isend(chunkC.data(), sized(rows * uh), MPI_DOUBLE, 0, tag + 1, wire,
                      &sends[turn][1]);
            turn ^= 1;
            ++sent;
        }
        for (auto& pair : sends) {
            MPI_Waitall(2, pair.data(), MPI_STATUSES_IGNORE);
        }
        MPI_Send(&sent, 1, MPI_UNSIGNED_LONG_LONG, 0, doneTag, wire);
    }
    if (root) {
        // Every other process says how many chunks or blocks it sent by message; two messages
        // each.
        while (processes > 1 && (finished < processes - 1 || received < expected)) {
            take(true);
        }
        // The pair reports of other rows are in their processes' logs: the root's names every
        // sliver of the mesh once, and knows the matrices are bad.
        for (std::size_t j = 0; j < uh && processes > 1; ++j) {
            if (own[j] == 0 &&
                (areas[j] < sliverArea || !std::isfinite(surface::unitNormal(triangle(j))[0]))) {
                nanMatrix = true;
                *logStream << "Sliver Element: " << j << "\n"
                           << "Element Vertex Locations:" << "\n";
                vertexLines(triangle(j));
                logStream->flush();
            }
        }
    }
    detail::barrierOn(comm);
    if (root) {
        *logStream << "Time to build matrix: " << std::setprecision(3) << secondsSince(t0)
                   << std::endl;
    }
}

void SurfacePotentials::AdditionalMatrixOperations(int h) {
    const LogFormat keep;
    const Clock::time_point t0 = Clock::now();
    *logStream << "Starting additional matrix operations" << std::endl;
    const int step = h / 50;
    const auto uh = static_cast<std::size_t>(h);
    std::vector<surface::Triangle> triangles;
    std::vector<double> areas;
    triangleTable(nodes, elements, uh, triangles, areas);
    for (int i = 0; i < h; ++i) {
        if (h > 50 && i % step == 0) {
            progress("Additional matrix operations approximate: ", i, h);
        }
        const auto ui = static_cast<std::size_t>(i);
        PairContext ctx{*this, true, i, surface::centroid(triangles[ui]),
                        surface::unitNormal(triangles[ui])};
        for (int j = 0; j < h; ++j) {
            const double u = drawUniform();
            if (!(NeighborWithinOrder(i, j) || fullFieldMatrix >= u)) {
                continue;
            }
            const surface::Triangle& tj = triangles[static_cast<std::size_t>(j)];
            double area = 0.0;
            bool sliver = false;
            PairEntries e;
            if (sliverTests(ctx, j, tj, areas[static_cast<std::size_t>(j)], area, e, sliver)) {
                field.Set(i, j, e.f);
                capacitance.Set(i, j, e.c);
            }
            if (area >= sliverArea) {
                integratePair(ctx, j, tj, e);
                field.Set(i, j, e.f);
                capacitance.Set(i, j, e.c);
            }
        }
    }
    *logStream << "Time to build matrix: " << std::setprecision(3) << secondsSince(t0)
               << std::endl;
}

} // namespace kirvo
