#pragma once
// Systems with known solutions for the solver tests, and the shares they run on.
#include "numerics/DenseMatrix.h"
#include "numerics/NumericsState.h"
#include "numerics/ParallelShare.h"
#include "numerics/SparseMatrix.h"
#include "run/RunState.h"

#include <mpi.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace kirvo::test {

// One row of a system: (column, value) in the order they are assembled.
using RowEntries = std::vector<std::pair<int, double>>;

struct System {
    int n = 0;
    std::function<RowEntries(int)> row; // entries of row i
    std::vector<double> b;
    std::vector<double> exact;
};

// -u'' = 1 on (0, 1), u = 0 at both ends, n interior nodes: the discrete solution is the
// parabola u = t (1 - t) / 2 at the nodes, exactly.
inline System poisson1d(int n) {
    System s;
    s.n = n;
    const double h = 1.0 / (n + 1);
    s.row = [n](int i) {
        RowEntries e;
        if (i > 0) {
            e.emplace_back(i - 1, -1.0);
        }
        e.emplace_back(i, 2.0);
        if (i + 1 < n) {
            e.emplace_back(i + 1, -1.0);
        }
        return e;
    };
    for (int i = 0; i < n; ++i) {
        const double t = (i + 1) * h;
        s.b.push_back(h * h);
        s.exact.push_back(t * (1.0 - t) / 2.0);
    }
    return s;
}

// The 7-point Laplacian on the unit cube with side m interior nodes and u = 0 on the boundary.
// For u = p(x) p(y) p(z), p(t) = t (1 - t), the second differences are exact, so the discrete
// solution is u at the nodes.
inline System poisson3d(int m) {
    System s;
    s.n = m * m * m;
    const double h = 1.0 / (m + 1);
    auto id = [m](int x, int y, int z) { return (z * m + y) * m + x; };
    s.row = [m, id](int i) {
        const int x = i % m, y = (i / m) % m, z = i / (m * m);
        RowEntries e;
        if (z > 0) {
            e.emplace_back(id(x, y, z - 1), -1.0);
        }
        if (y > 0) {
            e.emplace_back(id(x, y - 1, z), -1.0);
        }
        if (x > 0) {
            e.emplace_back(id(x - 1, y, z), -1.0);
        }
        e.emplace_back(i, 6.0);
        if (x + 1 < m) {
            e.emplace_back(id(x + 1, y, z), -1.0);
        }
        if (y + 1 < m) {
            e.emplace_back(id(x, y + 1, z), -1.0);
        }
        if (z + 1 < m) {
            e.emplace_back(id(x, y, z + 1), -1.0);
        }
        return e;
    };
    auto p = [](double t) { return t * (1.0 - t); };
    for (int i = 0; i < s.n; ++i) {
        const double x = (i % m + 1) * h, y = ((i / m) % m + 1) * h, z = (i / (m * m) + 1) * h;
        // -Laplacian of p(x) p(y) p(z) is 2 (p(y) p(z) + p(x) p(z) + p(x) p(y)).
        s.b.push_back(h * h * 2.0 * (p(y) * p(z) + p(x) * p(z) + p(x) * p(y)));
        s.exact.push_back(p(x) * p(y) * p(z));
    }
    return s;
}

// A convection-diffusion tridiagonal matrix (-1 - c, 2, -1 + c), not symmetric, with a chosen
// solution and b = A x.
inline System tridiagonalNonSymmetric(int n, double c) {
    System s;
    s.n = n;
    s.row = [n, c](int i) {
        RowEntries e;
        if (i > 0) {
            e.emplace_back(i - 1, -1.0 - c);
        }
        e.emplace_back(i, 2.0);
        if (i + 1 < n) {
            e.emplace_back(i + 1, -1.0 + c);
        }
        return e;
    };
    for (int i = 0; i < n; ++i) {
        s.exact.push_back(std::sin(0.3 * i) + 0.01 * i);
    }
    s.b.assign(static_cast<std::size_t>(n), 0.0);
    for (int i = 0; i < n; ++i) {
        for (const auto& [j, v] : s.row(i)) {
            s.b[static_cast<std::size_t>(i)] += v * s.exact[static_cast<std::size_t>(j)];
        }
    }
    return s;
}

// Local rows: every process holds the whole matrix.
inline SparseMatrix localMatrix(const System& s) {
    SparseMatrix a(s.n, true);
    for (int i = 0; i < s.n; ++i) {
        for (const auto& [j, v] : s.row(i)) {
            a.Set(i, j, v);
        }
    }
    return a;
}

// Shared rows, each written by its owner in the share's partition.
inline SparseMatrix sharedMatrix(const System& s, const ParallelShare& share) {
    SparseMatrix a(s.n, false);
    for (int i : share.ownedRows) {
        for (const auto& [j, v] : s.row(i)) {
            a.Set(i, j, v);
        }
    }
    MPI_Barrier(femComm);
    return a;
}

inline DenseMatrix denseMatrix(const System& s) {
    DenseMatrix d(static_cast<std::size_t>(s.n),
                  std::vector<double>(static_cast<std::size_t>(s.n)));
    for (int i = 0; i < s.n; ++i) {
        for (const auto& [j, v] : s.row(i)) {
            d[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = v;
        }
    }
    return d;
}

// || b - A x || / || b || with the system's own rows.
inline double trueResidual(const System& s, const std::vector<double>& x) {
    double rr = 0.0, bb = 0.0;
    for (int i = 0; i < s.n; ++i) {
        double ax = 0.0;
        for (const auto& [j, v] : s.row(i)) {
            ax += v * x[static_cast<std::size_t>(j)];
        }
        const double r = s.b[static_cast<std::size_t>(i)] - ax;
        rr += r * r;
        bb += s.b[static_cast<std::size_t>(i)] * s.b[static_cast<std::size_t>(i)];
    }
    return std::sqrt(rr / bb);
}

inline double maxError(const std::vector<double>& x, const std::vector<double>& exact) {
    double e = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        e = std::max(e, std::abs(x[i] - exact[i]));
    }
    return e;
}

// A FEM share over femComm in shared mode (with its segment) or in local mode (no segment).
inline std::unique_ptr<ParallelShare> femShare(int rows, bool shared) {
    auto s = std::make_unique<ParallelShare>();
    s->hostComm = femComm;
    s->hostSize = femProcessCount;
    s->rowCount = rows;
    s->sharedLength = rows;
    s->PartitionOwners(false);
    if (shared) {
        s->sharedActive = true;
        MPI_Barrier(femComm);
        s->CreateFemMatrixShare();
        MPI_Barrier(femComm);
        s->AttachFemMatrixShare();
    }
    return s;
}

} // namespace kirvo::test
