#pragma once
// What the two halves of the surface matrix build share: its constants, its log lines and the
// random draws of the sliver repair.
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

namespace kirvo::surfacebuild {

constexpr double sliverArea = 1e-12;
constexpr double diagonalField = 6.2831853;
constexpr double vacuumPermittivity = 8.854e-12;
constexpr double repairFactor = -1.01;
constexpr double fourPi = 12.5663706;

using Clock = std::chrono::steady_clock;

// False sends every chunk of the pair build to the root by message even where the processes
// could write into the root's rows (the tests take both paths on one host).
inline bool directRowWrites = true;
// False builds the full matrices of one process by rows with the tables of every source, as
// several processes do, rather than in bands of columns (the tests hold the bands to the bits
// of the rows); the width of a band and the rows of one pass over it, both taken to
// multiples of four.
inline bool bandBuild = true;
inline std::size_t bandColumns = 256;
inline std::size_t bandRows = 512;

// The source blocks of the piece rule a process of the pair build keeps (1 kB each): a row
// asks for about 270 sources on a mesh of 5120 triangles, mostly the same as its neighbour
// rows', so twice that keeps the fills to a few in a hundred blocks asked for.
inline std::size_t pieceSlots = 512;

// Every block of rows that E.n's solve gives a process starts at a multiple of this.
inline constexpr std::size_t solveBlockRows = 16;

// The first row of process p's block among size processes; p = size gives the row count.
std::size_t RowBlockStart(int p, int size, std::size_t rows);

// The entries of values that are not finite, counted on that many threads (the cores the
// matrix processes lend the root while they sleep): one core reads a full matrix at a third
// of the host's memory bandwidth.
std::size_t NonFiniteOn(const std::vector<double>& values, int threads);

// Solves C^T X = F^T for the rows of the row-major F (rows x rows, on rank 0 of members) with
// the LU factors and pivots of C^T on rank 0, the rows dealt over the members in blocks; each
// row has the bits of a solve of all rows on one process.
void SolveRowBlocks(const detail::BlasRoutines& blas, MPI_Comm members, int rootSize, double* lu,
                    int* pivots, double* f);

inline double secondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Restores the log's number format when the build is done with it.
class LogFormat {
public:
    LogFormat() : flags_(logStream->flags()), precision_(logStream->precision()) {}
    ~LogFormat() {
        logStream->flags(flags_);
        logStream->precision(precision_);
    }
    LogFormat(const LogFormat&) = delete;
    LogFormat& operator=(const LogFormat&) = delete;

private:
    std::ios::fmtflags flags_;
    std::streamsize precision_;
};

inline void pointLine(const Point3& p) {
    const LogFormat keep;
    *logStream << std::scientific << std::setprecision(6) << p[0] << " " << p[1] << " " << p[2]
               << "\n";
}

inline void vertexLines(const surface::Triangle& t) {
    for (const Point3& p : t) {
        pointLine(p);
    }
}

inline void progress(const char* text, int i, int total) {
    const LogFormat keep;
    *logStream << text << std::fixed << std::setprecision(0) << 100.0 * i / total << "%"
               << std::endl;
}

// Gives the non-root processes their log back while the pair reports are written.
class AttachedLog {
public:
    AttachedLog() {
        if (worldRank != rootRank && detachedLogBuffer != nullptr && logStream->rdbuf() == nullptr) {
            logStream->rdbuf(detachedLogBuffer);
            attached_ = true;
        }
    }
    ~AttachedLog() {
        if (attached_) {
            logStream->flush();
            logStream->rdbuf(nullptr);
        }
    }
    AttachedLog(const AttachedLog&) = delete;
    AttachedLog& operator=(const AttachedLog&) = delete;

private:
    bool attached_ = false;
};

inline double drawUniform() {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    return u(surfaceEngine);
}

// Counts the entries that are not finite; the count is reported and marks the matrix bad.
inline std::size_t nonFinite(const std::vector<double>& values) {
    std::size_t count = 0;
    for (double v : values) {
        count += std::isfinite(v) ? 0 : 1;
    }
    return count;
}

// The outcome of the field and potential integrals of one pair.
struct PairEntries {
    double f = 0.0;
    double c = 0.0;
};

} // namespace kirvo::surfacebuild
