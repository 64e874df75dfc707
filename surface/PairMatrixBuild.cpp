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
#include <chrono>
#include <climits>
#include <cmath>
#include <iomanip>
#include <limits>
#include <map>
#include <ostream>
#include <random>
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

} // namespace

void SurfacePotentials::InitialMatrixBuild(int h) {
    const LogFormat keep;
    const Clock::time_point t0 = Clock::now();
    const bool root = worldRank == rootRank;
    MPI_Comm comm = share.hostComm;
    const int processes = comm != MPI_COMM_NULL ? std::max(share.hostSize, 1) : 1;
    const int me = processes > 1 ? hostRankIndex() : 0;
    const auto uh = static_cast<std::size_t>(h);
    std::vector<surface::Triangle> triangles;
    std::vector<double> areas;
    triangleTable(nodes, elements, uh, triangles, areas);
    const bool mode = sharedMatrixMode();
    // Far pairs by the seven-point rule, the others by the closed-form integrals. Where every
    // pair is integrated (a full build, or a refill of all of them) the rule takes whole rows
    // at once; a selective refill takes it pair by pair, so both give the same entries.
    const FarFieldSources far(triangles);
    // Nearer pairs, from about 5.5 to 10 source radii, by the same rule on the source's four
    // half-size pieces (split at its edge midpoints) when the point is far from every piece:
    // each piece then keeps the far rule's accuracy, at a fraction of the closed forms' cost.
    const PieceRule pieces(triangles);
    const auto pieceRule = [&](const Point3& p, const Point3& n, std::size_t j, double& c,
                               double& f) {
        double pc = 0.0;
        double pf = 0.0;
        if (!pieces.Entry(p, n, j, pc, pf) || !std::isfinite(pc) || !std::isfinite(pf)) {
            return false;
        }
        c = pc;
        f = pf;
        return true;
    };
    const bool everyPair = !mode || fullFieldMatrix >= 1.0;
    // The rule's values of rows [i, i + count) (count up to 4), for the rows that take it.
    const auto farRows = [&](std::size_t i, std::size_t count, double* const* rowF,
                             double* const* rowC) {
        if (!everyPair) {
            return;
        }
        std::array<Point3, 4> points{};
        std::array<Point3, 4> normals{};
        bool finite = true;
        for (std::size_t r = 0; r < count; ++r) {
            points[r] = surface::centroid(triangles[i + r]);
            normals[r] = surface::unitNormal(triangles[i + r]);
            finite = finite && std::isfinite(normals[r][0]);
        }
        if (finite && count == 4) {
            far.Rows(points.data(), normals.data(), 4, 0, uh, rowC, rowF);
            return;
        }
        for (std::size_t r = 0; r < count; ++r) {
            if (std::isfinite(normals[r][0])) {
                far.Row(points[r], normals[r], 0, uh, rowC[r], rowF[r]);
            }
        }
    };
    // Row i after farRows: the near pairs and every pair the rule cannot stand for.
    const auto buildRow = [&](int i, double* rowF, double* rowC) {
        const auto ui = static_cast<std::size_t>(i);
        PairContext ctx{*this, false, i, surface::centroid(triangles[ui]),
                        surface::unitNormal(triangles[ui])};
        const bool whole = everyPair && std::isfinite(ctx.normal[0]);
        // Which pairs the row's rule entries stand for, in one pass over the row; the loop
        // below then visits the others only.
        thread_local std::vector<unsigned char> ruled;
        ruled.assign(uh, 0);
        if (whole) {
            far.FarFlags(ctx.point, 0, uh, ruled.data());
            for (std::size_t j = 0; j < uh; ++j) {
                ruled[j] = static_cast<unsigned char>(
                    ruled[j] & (areas[j] >= sliverArea) &
                    (std::fabs(rowC[j]) <= std::numeric_limits<double>::max()) &
                    (std::fabs(rowF[j]) <= std::numeric_limits<double>::max()));
            }
            ruled[ui] = 0;
        }
        for (std::size_t j = 0; j < uh; ++j) {
            if (ruled[j] != 0) {
                continue;
            }
            if (whole && j != ui && areas[j] >= sliverArea &&
                pieceRule(ctx.point, ctx.normal, j, rowC[j], rowF[j])) {
                continue;
            }
            const surface::Triangle& tj = triangles[j];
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
                if (!whole && j != ui && std::isfinite(ctx.normal[0]) && far.Far(ctx.point, j)) {
                    double c = 0.0;
                    double f = 0.0;
                    far.Row(ctx.point, ctx.normal, j, j + 1, &c, &f);
                    if (std::isfinite(c) && std::isfinite(f)) {
                        rowF[j] = f;
                        rowC[j] = c;
                        continue;
                    }
                }
                if (!whole && j != ui && std::isfinite(ctx.normal[0])) {
                    double c = 0.0;
                    double f = 0.0;
                    if (pieceRule(ctx.point, ctx.normal, j, c, f)) {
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
    // Contiguous row blocks, one per process; the others send theirs to the root in chunks of
    // a few rows, received straight into the root's matrices, so no process holds more than two
    // chunks besides the root's two matrices. Both ends make progress calls between rows, so
    // the transfers run beside the building.
    const auto first = [&](int p) {
        return static_cast<std::size_t>(static_cast<long long>(p) * h / processes);
    };
    // Whole blocks of four rows, which the rule builds together.
    const std::size_t chunkRows = std::max<std::size_t>(
        4, (std::size_t{1} << 15) / std::max<std::size_t>(uh, 1) / 4 * 4);
    const auto sized = [](std::size_t values) { return static_cast<int>(values); };
    std::vector<MPI_Request> requests;
    if (root && processes > 1) {
        for (int p = 1; p < processes; ++p) {
            for (std::size_t r0 = first(p); r0 < first(p + 1); r0 += chunkRows) {
                const std::size_t rows = std::min(chunkRows, first(p + 1) - r0);
                for (RowMajorMatrix* target : {&fieldDense, &capacitanceDense}) {
                    requests.emplace_back();
                    MPI_Irecv(target->row(r0), sized(rows * uh), MPI_DOUBLE, p, 71, comm,
                              &requests.back());
                }
            }
        }
    }
    const std::size_t begin = first(me);
    const std::size_t end = first(me + 1);
    if (root) {
        const std::size_t own = end - begin;
        const std::size_t step = std::max<std::size_t>(1, own / 50);
        std::size_t pending = 0;
        for (std::size_t i = begin; i < end; ++i) {
            if (h > 50 && (i - begin) % step == 0) {
                progress("Initial matrix build approximate: ", static_cast<int>(i - begin),
                         static_cast<int>(own));
            }
            if ((i - begin) % 4 == 0) {
                const std::size_t count = std::min<std::size_t>(4, end - i);
                std::array<double*, 4> f{}, c{};
                for (std::size_t r = 0; r < count; ++r) {
                    f[r] = fieldDense.row(i + r);
                    c[r] = capacitanceDense.row(i + r);
                }
                farRows(i, count, f.data(), c.data());
            }
            buildRow(static_cast<int>(i), fieldDense.row(i), capacitanceDense.row(i));
            // Keeps the transfers moving while the root builds its own rows: the senders'
            // pieces move only as the root's progress calls take them, so it makes a few.
            for (int call = 0; call < 32 && pending < requests.size(); ++call) {
                int done = 0;
                MPI_Test(&requests[pending], &done, MPI_STATUS_IGNORE);
                pending += done != 0 ? 1 : 0;
            }
        }
        if (!requests.empty()) {
            MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
        }
        // The pair reports of other rows are in their processes' logs: the root's names every
        // sliver of the mesh once, and knows the matrices are bad.
        for (std::size_t j = 0; j < uh && processes > 1; ++j) {
            if ((j < begin || j >= end) &&
                (areas[j] < sliverArea || !std::isfinite(surface::unitNormal(triangles[j])[0]))) {
                nanMatrix = true;
                *logStream << "Sliver Element: " << j << "\n"
                           << "Element Vertex Locations:" << "\n";
                vertexLines(triangles[j]);
                logStream->flush();
            }
        }
    } else if (begin < end) {
        // Two chunks in turn: one is sent while the next is built.
        std::array<std::vector<double>, 2> chunksF{std::vector<double>(chunkRows * uh),
                                                   std::vector<double>(chunkRows * uh)};
        std::array<std::vector<double>, 2> chunksC{std::vector<double>(chunkRows * uh),
                                                   std::vector<double>(chunkRows * uh)};
        std::array<std::array<MPI_Request, 2>, 2> sends{};
        for (auto& pair : sends) {
            pair = {MPI_REQUEST_NULL, MPI_REQUEST_NULL};
        }
        std::size_t turn = 0;
        for (std::size_t r0 = begin; r0 < end; r0 += chunkRows, turn ^= 1) {
            const std::size_t rows = std::min(chunkRows, end - r0);
            MPI_Waitall(2, sends[turn].data(), MPI_STATUSES_IGNORE);
            std::vector<double>& chunkF = chunksF[turn];
            std::vector<double>& chunkC = chunksC[turn];
            if (mode) {
                std::fill(chunkF.begin(), chunkF.end(), 0.0);
                std::fill(chunkC.begin(), chunkC.end(), 0.0);
            }
            for (std::size_t r = 0; r < rows; ++r) {
                if (r % 4 == 0) {
                    const std::size_t count = std::min<std::size_t>(4, rows - r);
                    std::array<double*, 4> f{}, c{};
                    for (std::size_t q = 0; q < count; ++q) {
                        f[q] = chunkF.data() + (r + q) * uh;
                        c[q] = chunkC.data() + (r + q) * uh;
                    }
                    farRows(r0 + r, count, f.data(), c.data());
                }
                buildRow(static_cast<int>(r0 + r), chunkF.data() + r * uh,
                         chunkC.data() + r * uh);
                // The previous chunk moves only while both ends make progress calls.
                for (int call = 0; call < 8; ++call) {
                    int done = 0;
                    MPI_Testall(2, sends[turn ^ 1].data(), &done, MPI_STATUSES_IGNORE);
                    if (done != 0) {
                        break;
                    }
                }
            }
            MPI_Isend(chunkF.data(), sized(rows * uh), MPI_DOUBLE, 0, 71, comm, &sends[turn][0]);
            MPI_Isend(chunkC.data(), sized(rows * uh), MPI_DOUBLE, 0, 71, comm, &sends[turn][1]);
        }
        for (auto& pair : sends) {
            MPI_Waitall(2, pair.data(), MPI_STATUSES_IGNORE);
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
