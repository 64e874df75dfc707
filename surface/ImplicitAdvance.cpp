// The implicit potential advance of a surface step over the full linearised charge balance.
#include "numerics/GaussElimination.h"
#include "numerics/MatrixOps.h"
#include "run/RunState.h"
#include "surface/SurfacePotentials.h"
#include "surface/SurfaceState.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <ostream>
#include <vector>

namespace kirvo {

namespace {

// Copies the leading n by n part; rows or columns that m lacks stay zero and any surplus is
// dropped.
DenseMatrix denseRows(const RowMajorMatrix& m, std::size_t n) {
    DenseMatrix rows(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < n && i < m.rows(); ++i) {
        for (std::size_t j = 0; j < n && j < m.cols(); ++j) {
            rows[i][j] = m(i, j);
        }
    }
    return rows;
}

} // namespace

double SurfacePotentials::ChassisIterations(double& dt) {
    ++stepCount;
    // Shift the oldest first; the reverse order would copy the newest potentials into all three
    // levels.
    potentialsBack3 = potentialsBack2;
    potentialsBack2 = potentialsBack1;
    potentialsBack1 = potentials;
    const std::size_t count = potentials.size();
    const bool sparse = sharedMatrixMode();

    SparseMatrix a;
    DenseMatrix dense;
    if (sparse) {
        a = AddSparse(rezediMatrix, ScaleSparse(currentSlopeMatrix, -dt));
    } else {
        dense = DenseMatAdd(denseRows(rezediDense, count),
                            DenseScale(denseRows(currentSlopeDense, count), -dt));
    }

    // The step history: weights of equal steps, order by the number of advances.
    const std::vector<double>& v1 = potentialsBack1;
    const std::vector<double>& v2 = potentialsBack2;
    const std::vector<double>& v3 = potentialsBack3;
    std::vector<double> w = v1;
    double c = 1.0;
    // These are the backward differentiation weights of orders two and three. The weights in w sum
    // to 1, so steady potentials stay put. Example at order two: past values 2 then 5 give w =
    // 20/3 - 2/3 = 6, and c = 2/3 of a rise of 3 per step adds 2, reaching 8. Dense mode keeps w =
    // v1 and c = 1 at every step.
    if (sparse && stepCount == 2) {
        for (std::size_t i = 0; i < count; ++i) {
            w[i] = 1.3333333333333333 * v1[i] - 0.3333333333333333 * v2[i];
        }
        c = 2.0 / 3.0;
    } else if (sparse && stepCount >= 3) {
        for (std::size_t i = 0; i < count; ++i) {
            w[i] = 1.6363636363636365 * v1[i] - 0.8181818181818182 * v2[i] +
                   0.18181818181818182 * v3[i];
        }
        c = 6.0 / 11.0;
    }
    std::vector<double> b = sparse ? share.SparseMatVec(a, w) : DenseMatVec(dense, w);
    for (std::size_t i = 0; i < count; ++i) {
        b[i] += c * dt * currents[i];
    }

    std::vector<double> x;
    if (share.iterative) {
        *logStream << "\nIterations for chassis " << displayIndex + 1 << "/" << chassisCount
                   << std::endl;
    }
    // A single unknown goes to direct elimination even when the iterative solver is chosen.
    if (share.iterative && count >= 2) {
        const int order = std::max(2, share.bicgOrder);
        std::vector<double> rowFactor(count, 1.0);
        std::vector<double> columnFactor(count, 1.0);
        bool scaled = share.precondition;
        for (std::size_t i = 0; i < count && scaled; ++i) {
            const double d = sparse ? a.Get(static_cast<int>(i), static_cast<int>(i), 0)
                                    : dense[i][i];
            if (d == 0.0) {
                scaled = false; // a zero diagonal: this solve runs unscaled
                break;
            }
            // The factors bring each diagonal entry to +1: d = -4 gives root 2, row factor 0.5 and
            // column factor -0.5, and 0.5 * -4 * -0.5 = 1. The sign sits in the column factor
            // alone.
            const double root = std::sqrt(std::fabs(d));
            rowFactor[i] = 1.0 / root;
            columnFactor[i] = (d < 0.0 ? -1.0 : 1.0) / root;
        }
        std::vector<double> start = v1;
        std::vector<double> rhs = b;
        // Column scaling changes the unknown to x divided by its column factor, so the starting
        // guess is divided here and the solution multiplied back after the solve.
        if (scaled) {
            for (std::size_t i = 0; i < count; ++i) {
                rhs[i] *= rowFactor[i];
                start[i] /= columnFactor[i];
            }
        }
        if (sparse) {
            if (scaled) {
                // Growing only, with 1.0 as filler, leaves any entries beyond count neutral or as
                // they were.
                a.rowScale.resize(std::max(a.rowScale.size(), count), 1.0);
                a.colScale.resize(std::max(a.colScale.size(), count), 1.0);
                std::copy(rowFactor.begin(), rowFactor.end(), a.rowScale.begin());
                std::copy(columnFactor.begin(), columnFactor.end(), a.colScale.begin());
                a.NoteChange(); // the scales were written directly
            }
            x = share.SolveBiCGstabL(a, start, rhs, order);
        } else if (scaled) {
            // The dense matrix is passed unscaled with its factors alongside, column factors
            // before row factors; the right-hand side and start are already scaled.
            x = share.SolveBiCGstabLDensePrecond(dense, start, rhs, columnFactor, rowFactor,
                                                 order);
        } else {
            x = share.SolveBiCGstabLDense(dense, start, rhs, order);
        }
        if (scaled) {
            for (std::size_t i = 0; i < count; ++i) {
                x[i] *= columnFactor[i];
            }
        }
    } else {
        x = sparse ? GaussEliminateSparse(a, b) : GaussEliminate(dense, b);
    }
    // The old potentials are replaced only after the solve, and before StepAccepted runs.
    potentials = x;

    StepAccepted(dt, 20);
    illumination.time += dt;
    return illumination.time;
}

} // namespace kirvo
