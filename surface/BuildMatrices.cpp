// The capacitance and field matrices of a surface object: pair integrals, E.n = F C^-1, the
// reduction to one row per dielectric element plus the ground, and the charge matrix.
#include "surface/MatrixBuildShared.h"
#include "numerics/Blas.h"
#include "numerics/CommHelpers.h"
#include "numerics/DenseLu.h"
#include "numerics/MatrixOps.h"
#include "numerics/ThreadTeam.h"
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

namespace {

// Large messages in pieces that an int count can hold.
constexpr std::size_t messageChunk = std::size_t{1} << 26;

void sendChunks(const double* data, std::size_t count, int to, MPI_Comm comm) {
    for (std::size_t k = 0; k < count; k += messageChunk) {
        MPI_Send(data + k, static_cast<int>(std::min(messageChunk, count - k)), MPI_DOUBLE, to, 72,
                 comm);
    }
}

void recvChunks(double* data, std::size_t count, int from, MPI_Comm comm) {
    for (std::size_t k = 0; k < count; k += messageChunk) {
        MPI_Recv(data + k, static_cast<int>(std::min(messageChunk, count - k)), MPI_DOUBLE, from,
                 72, comm, MPI_STATUS_IGNORE);
    }
}

void bcastChunks(double* data, std::size_t count, MPI_Comm comm) {
    for (std::size_t k = 0; k < count; k += messageChunk) {
        MPI_Bcast(data + k, static_cast<int>(std::min(messageChunk, count - k)), MPI_DOUBLE, 0,
                  comm);
    }
}

} // namespace

// Each row of the row-major F is one right-hand side: the factors go to every member, each
// solves one contiguous block of rows, and rank 0 takes the blocks back into f.
void surfacebuild::SolveRowBlocks(const detail::BlasRoutines& blas, MPI_Comm members, int rootSize,
                                  double* lu, int* pivots, double* f) {
    int size = 1;
    int rank = 0;
    MPI_Comm_size(members, &size);
    MPI_Comm_rank(members, &rank);
    int n = rootSize;
    MPI_Bcast(&n, 1, MPI_INT, 0, members);
    if (n <= 0) {
        return;
    }
    const auto un = static_cast<std::size_t>(n);
    std::vector<double> ownFactors;
    std::vector<int> ownPivots;
    if (rank != 0) {
        ownFactors.resize(un * un);
        ownPivots.resize(un);
        lu = ownFactors.data();
        pivots = ownPivots.data();
    }
    bcastChunks(lu, un * un, members);
    MPI_Bcast(pivots, n, MPI_INT, 0, members);
    const auto first = [&](int p) { return RowBlockStart(p, size, un); };
    std::vector<double> block;
    double* rows = f;
    if (rank == 0) {
        for (int p = 1; p < size; ++p) {
            sendChunks(f + first(p) * un, (first(p + 1) - first(p)) * un, p, members);
        }
    } else {
        block.resize((first(rank + 1) - first(rank)) * un);
        recvChunks(block.data(), block.size(), 0, members);
        rows = block.data();
    }
    const int count = static_cast<int>(first(rank + 1) - first(rank));
    int info = 0;
    if (count > 0) {
        blas.dgetrs("N", &n, &count, lu, &n, pivots, rows, &n, &info, 1);
    }
    if (rank == 0) {
        for (int p = 1; p < size; ++p) {
            recvChunks(f + first(p) * un, (first(p + 1) - first(p)) * un, p, members);
        }
    } else {
        sendChunks(block.data(), block.size(), 0, members);
    }
}

// A right-hand side's bits depend on the columns the library solves beside it: one left over
// alone at the end of a block goes through another kernel than a pair does. So every block
// but the last starts and ends at a multiple of solveBlockRows, where a solve of all rows at
// once also has its groups, and each row gets the bits of the one-process solve at any count.
std::size_t surfacebuild::RowBlockStart(int p, int size, std::size_t rows) {
    if (p >= size) {
        return rows;
    }
    const std::size_t even = static_cast<std::size_t>(p) * rows / static_cast<std::size_t>(size);
    return even - even % solveBlockRows;
}

std::size_t surfacebuild::NonFiniteOn(const std::vector<double>& values, int threads) {
    const std::size_t n = values.size();
    const auto parts = static_cast<std::size_t>(std::max(threads, 1));
    if (parts == 1 || n < parts * 4096) {
        return nonFinite(values);
    }
    std::vector<std::size_t> counts(parts, 0);
    std::atomic<std::size_t> taken{0};
    detail::runOnTeam(static_cast<int>(parts), nullptr, [&](bool) {
        for (std::size_t t = taken.fetch_add(1); t < parts; t = taken.fetch_add(1)) {
            std::size_t c = 0;
            for (std::size_t i = n * t / parts; i < n * (t + 1) / parts; ++i) {
                c += std::isfinite(values[i]) ? 0 : 1;
            }
            counts[t] = c;
        }
    });
    std::size_t total = 0;
    for (std::size_t c : counts) {
        total += c;
    }
    return total;
}

namespace {

// From this size on C is factored in panels on a team of threads (DenseLu.h), one core or many:
// its bits then do not depend on the process count. The matrix processes' cores go to the
// root's team when every member shares the root's host. Below it one core factors and solves
// faster than threads start.
constexpr int threadedSolveSize = 1024;

// The root's team for E.n: the member count when the members are all on one host and the
// library runs one thread a call (we set it), else 1 (the row-block solves).
int threadedMembers(const detail::BlasRoutines& blas, MPI_Comm members, int n) {
    if (members == MPI_COMM_NULL || blas.setThreads == nullptr) {
        return 1;
    }
    const int size = detail::commSize(members);
    if (size <= 1) {
        return 1;
    }
    const bool oneHost = detail::membersShareOneHost(members);
    int rows = n;
    MPI_Bcast(&rows, 1, MPI_INT, 0, members);
    return oneHost && rows >= threadedSolveSize ? size : 1;
}

// The members other than rank 0 wait for it asleep: a spinning wait would take the cores its
// threads run on.
void waitAsleepFor(MPI_Comm members) {
    int token = 0;
    MPI_Request request = MPI_REQUEST_NULL;
    MPI_Ibcast(&token, 1, MPI_INT, 0, members, &request);
    int done = 0;
    while (MPI_Test(&request, &done, MPI_STATUS_IGNORE) == MPI_SUCCESS && done == 0) {
        ::usleep(200);
    }
}

void releaseSleepers(MPI_Comm members) {
    int token = 1;
    MPI_Request request = MPI_REQUEST_NULL;
    MPI_Ibcast(&token, 1, MPI_INT, 0, members, &request);
    MPI_Wait(&request, MPI_STATUS_IGNORE);
}

} // namespace

// ---------------------------------------------------------------------------------------------

void SurfacePotentials::CreateMatrices() {
    const std::size_t h = elements.size();
    int dielectrics = 0;
    for (const SurfaceMaterial* m : elementMaterials) {
        dielectrics += m->conductor ? 0 : 1;
    }
    const std::size_t n = static_cast<std::size_t>(dielectrics) + 1;
    normalFields.assign(2, std::vector<double>(h, 0.0));
    for (auto* v : {&currents, &currentsAux1, &currentsAux2, &potentials, &potentialsBack1,
                    &potentialsBack2, &potentialsBack3, &capacitanceDiagonal, &capacitanceGroundColumn,
                    &capacitanceGroundRow, &currentSlopeDiagonal}) {
        v->resize(n, 0.0);
    }
    if (worldRank != rootRank) {
        return;
    }
    if (sharedMatrixMode()) {
        for (SparseMatrix* m : {&fieldRezediMatrix, &layerMatrix, &currentSlopeMatrix,
                                &conductionMatrix, &stepMatrix}) {
            m->Allocate(static_cast<int>(n), localMatrices);
        }
        for (SparseMatrix* m : {&normalFieldMatrix, &capacitance, &field, &inverseCapacitance}) {
            m->Allocate(static_cast<int>(h), localMatrices);
        }
        return;
    }
    for (RowMajorMatrix* m :
         {&fieldRezediDense, &layerDense, &currentSlopeDense, &conductionDense, &stepDense}) {
        m->assign(n, n);
    }
    // C and F now; E.n takes F's storage or is formed later, and C^-1 exists only on the
    // distributed path: two full matrices on the root during the build, not four.
    capacitanceDense.assign(h, h);
    fieldDense.assign(h, h);
    normalFieldDense.release();
    inverseCapacitanceDense.release();
}

void SurfacePotentials::RenumberElements() {
    const std::size_t h = elements.size();
    elementRecords.resize(h);
    dielectricElements.clear();
    conductorElements.clear();
    dielectricMaterials.clear();
    conductorMaterials.clear();
    dielectricRecords.clear();
    conductorRecords.clear();
    meshToSolver.clear();
    solverToMesh.clear();
    meshToSolver.reserve(h);
    solverToMesh.reserve(h);
    // Each list at its final size at once: growing one element at a time would leave the heap
    // the blocks it outgrew.
    std::size_t conductors = 0;
    for (std::size_t g = 0; g < h; ++g) {
        conductors += elementMaterials[g]->conductor ? 1 : 0;
    }
    conductorElements.reserve(conductors);
    conductorMaterials.reserve(conductors);
    conductorRecords.reserve(conductors);
    dielectricElements.reserve(h - conductors);
    dielectricMaterials.reserve(h - conductors);
    dielectricRecords.reserve(h - conductors);
    for (std::size_t g = 0; g < h; ++g) {
        if (elementMaterials[g]->conductor) {
            conductorElements.push_back(elements[g]);
            conductorMaterials.push_back(elementMaterials[g]);
            conductorRecords.push_back(elementRecords[g]);
        } else {
            dielectricElements.push_back(elements[g]);
            dielectricMaterials.push_back(elementMaterials[g]);
            dielectricRecords.push_back(elementRecords[g]);
        }
    }
    const int n = static_cast<int>(dielectricElements.size());
    int d = 0;
    int c = 0;
    for (std::size_t g = 0; g < h; ++g) {
        const int solver = elementMaterials[g]->conductor ? n + c++ : d++;
        meshToSolver[static_cast<int>(g)] = solver;
        solverToMesh[solver] = static_cast<int>(g);
    }
    elements = dielectricElements;
    elements.insert(elements.end(), conductorElements.begin(), conductorElements.end());
    elementMaterials = dielectricMaterials;
    elementMaterials.insert(elementMaterials.end(), conductorMaterials.begin(),
                            conductorMaterials.end());
    elementRecords = dielectricRecords;
    elementRecords.insert(elementRecords.end(), conductorRecords.begin(), conductorRecords.end());
    dielectricElementCount = n;
    conductorElementCount = static_cast<int>(conductorElements.size());
}

std::vector<double> SurfacePotentials::elementAreas() const {
    std::vector<double> areas(elements.size());
    for (std::size_t e = 0; e < elements.size(); ++e) {
        areas[e] = surface::area(surface::vertices(nodes, elements[e]));
    }
    return areas;
}

void SurfacePotentials::SetGroundWeights() {
    const std::size_t h = elements.size();
    const auto n = static_cast<std::size_t>(dielectricElementCount);
    std::vector<double> areas(h);
    double conductorArea = 0.0;
    double allArea = 0.0;
    for (std::size_t e = 0; e < h; ++e) {
        areas[e] = surface::area(surface::vertices(nodes, elements[e]));
        allArea += areas[e];
        conductorArea += e >= n ? areas[e] : 0.0;
    }
    const std::size_t k = h - std::min(n, h);
    groundReferenceArea = k > 0 && conductorArea > 0.0 ? conductorArea / static_cast<double>(k)
                          : h > 0 && allArea > 0.0   ? allArea / static_cast<double>(h)
                                                     : 1.0;
    elementChassisIndex.clear();
    if (sharedSurfaceMatrix && chassisCount >= 2) {
        for (std::size_t e = 0; e < h; ++e) {
            elementChassisIndex.push_back(chassisOf(static_cast<int>(e)) - 1);
        }
    }
    groundWeights.resize(h);
    for (std::size_t e = 0; e < h; ++e) {
        // Another chassis's conductors and layers hold their charge on that chassis.
        const bool chassisOne = e >= elementChassisIndex.size() || elementChassisIndex[e] == 0;
        groundWeights[e] = chassisOne ? areas[e] / groundReferenceArea : 0.0;
    }
}

void SurfacePotentials::FormChassisCapacitance(const double* lu, const int* pivots,
                                               const std::vector<std::vector<double>>* inverse) {
    chassisCapacitanceMatrix.clear();
    const std::vector<double> areas = elementAreas();
    const std::size_t h = areas.size();
    if (elementChassisIndex.size() != h) {
        double total = 0.0;
        for (double q : chargePerVolt) {
            total += q;
        }
        chassisCapacitanceMatrix.assign(1, total);
        return;
    }
    const auto g = static_cast<std::size_t>(std::max(chassisCount, 1));
    // Column b: the element densities (over 4 pi eps0) with chassis b at 1 V, the rest at 0.
    std::vector<double> x(h * g, 0.0);
    for (std::size_t j = 0; j < h; ++j) {
        const auto b = static_cast<std::size_t>(elementChassisIndex[j]);
        if (b < g) {
            x[b * h + j] = 1.0;
        }
    }
    if (lu != nullptr) {
        const auto& blas = detail::blasRoutines();
        const int n = static_cast<int>(h);
        const int columns = static_cast<int>(g);
        int info = 0;
        blas.dgetrs("T", &n, &columns, lu, &n, pivots, x.data(), &n, &info, 1);
    } else if (inverse != nullptr && inverse->size() == h) {
        const std::vector<double> ones = x;
        for (std::size_t b = 0; b < g; ++b) {
            for (std::size_t j = 0; j < h; ++j) {
                double sum = 0.0;
                for (std::size_t l = 0; l < h; ++l) {
                    sum += (*inverse)[j][l] * ones[b * h + l];
                }
                x[b * h + j] = sum;
            }
        }
    } else {
        return;
    }
    chassisCapacitanceMatrix.assign(g * g, 0.0);
    for (std::size_t b = 0; b < g; ++b) {
        for (std::size_t j = 0; j < h; ++j) {
            const auto a = static_cast<std::size_t>(elementChassisIndex[j]);
            if (a < g) {
                chassisCapacitanceMatrix[a * g + b] +=
                    fourPi * vacuumPermittivity * areas[j] * x[b * h + j];
            }
        }
    }
}

// ---- Inversion and E.n ---------------------------------------------------------------------

void SurfacePotentials::FormNormalFieldDense() {
    MPI_Comm comm = share.hostComm;
    const bool root = worldRank == rootRank;
    const Clock::time_point t0 = Clock::now();
    const auto& blas = detail::blasRoutines();
    const bool factorised = factorisedFieldSolve && blas.luAvailable();
    const LogFormat keep;
    // E.n's entries that are not finite, when counted already on the lent cores.
    std::size_t badField = 0;
    bool fieldCounted = false;
    if (factorised) {
        // E.n = F C^-1 without forming C^-1: the row-major blocks read column-major are C^T
        // and F^T, and C^T X = F^T gives X = (F C^-1)^T, which is F C^-1 read row-major.
        // The root factors C; the solves for the rows of F are split over the processes of
        // the matrix communicator. Every caller has just passed a barrier on comm with the
        // pair build's rows in place, so no second one opens the work.
        const int n = root ? static_cast<int>(capacitanceDense.rows()) : 0;
        std::vector<int> pivots(static_cast<std::size_t>(std::max(n, 1)));
        const int threads = threadedMembers(blas, matrixComm, n);
        if (threads > 1 && !root) {
            waitAsleepFor(matrixComm);
        }
        if (root && threads > 1) {
            *logStream << "E.n factorised and solved on " << threads << " threads" << std::endl;
        }
        if (root) {
            int info = 0;
            const int lead = std::max(n, 1);
            if (n >= threadedSolveSize) {
                info = detail::FactorLuOnThreads(blas, n, capacitanceDense.data(), lead,
                                                 pivots.data(), threads);
            } else if (n > 0) {
                blas.dgetrf(&n, &n, capacitanceDense.data(), &lead, pivots.data(), &info);
            }
            const std::size_t badFactors =
                surfacebuild::NonFiniteOn(capacitanceDense.values(), threads);
            if (info != 0 || badFactors != 0) {
                nanMatrix = true;
                *logStream << "cimatrix_um is singular: factorisation status " << info << ", "
                           << badFactors << " entries not finite" << std::endl;
            } else if (n > 0) {
                // The factors are those of C^T: the plain solve gives C^-T times the areas.
                chargePerVolt = elementAreas();
                const int one = 1;
                blas.dgetrs("N", &n, &one, capacitanceDense.data(), &n, pivots.data(),
                            chargePerVolt.data(), &n, &info, 1);
                for (double& q : chargePerVolt) {
                    q *= fourPi * vacuumPermittivity;
                }
                FormChassisCapacitance(capacitanceDense.data(), pivots.data(), nullptr);
            }
        }
        if (threads > 1) {
            if (root) {
                detail::SolveLuOnThreads(blas, n, n, capacitanceDense.data(), pivots.data(),
                                         fieldDense.data(), threads);
                badField = surfacebuild::NonFiniteOn(fieldDense.values(), threads);
                fieldCounted = true;
                releaseSleepers(matrixComm);
            }
        } else if (matrixComm != MPI_COMM_NULL && detail::commSize(matrixComm) > 1) {
            SolveRowBlocks(blas, matrixComm, n, capacitanceDense.data(), pivots.data(),
                           fieldDense.data());
        } else if (root && n > 0) {
            int info = 0;
            blas.dgetrs("N", &n, &n, capacitanceDense.data(), &n, pivots.data(),
                        fieldDense.data(), &n, &info, 1);
        }
        if (root) {
            std::swap(normalFieldDense, fieldDense);
        }
        *logStream << "Time to invert matrix: " << std::setprecision(3) << secondsSince(t0)
                   << std::endl
                   << "finished matrix inversion" << std::endl;
        detail::barrierOn(comm);
    } else {
        const auto toRows = [](const RowMajorMatrix& m) {
            DenseMatrix rows(m.rows());
            for (std::size_t i = 0; i < m.rows(); ++i) {
                rows[i].assign(m.row(i), m.row(i) + m.cols());
            }
            return rows;
        };
        const auto fromRows = [](const DenseMatrix& rows, RowMajorMatrix& m) {
            m.assign(rows.size(), rows.size());
            for (std::size_t i = 0; i < rows.size(); ++i) {
                std::copy(rows[i].begin(), rows[i].begin() + static_cast<std::ptrdiff_t>(rows.size()),
                          m.row(i));
            }
        };
        detail::barrierOn(comm);
        DenseMatrix inverse = share.InvertMatrixDense(toRows(capacitanceDense));
        *logStream << "Time to invert matrix: " << std::setprecision(3) << secondsSince(t0)
                   << std::endl
                   << "finished matrix inversion" << std::endl;
        detail::barrierOn(comm);
        DenseMatrix f = toRows(fieldDense);
        DenseMatrix product = share.DenseMatMulParallel(f, inverse);
        if (root) {
            fromRows(inverse, inverseCapacitanceDense);
            const std::vector<double> areas = elementAreas();
            chargePerVolt.assign(areas.size(), 0.0);
            for (std::size_t j = 0; j < areas.size() && j < inverse.size(); ++j) {
                for (std::size_t l = 0; l < areas.size(); ++l) {
                    chargePerVolt[l] += fourPi * vacuumPermittivity * areas[j] * inverse[j][l];
                }
            }
            FormChassisCapacitance(nullptr, nullptr, &inverse);
            fromRows(product, normalFieldDense);
            const std::size_t bad = nonFinite(inverseCapacitanceDense.values());
            if (bad != 0) {
                nanMatrix = true;
                *logStream << "cimatrix_um is not finite in " << bad << " entries" << std::endl;
            }
        }
        detail::barrierOn(comm);
    }
    if (root) {
        const std::size_t bad = fieldCounted ? badField : nonFinite(normalFieldDense.values());
        if (bad != 0) {
            nanMatrix = true;
            *logStream << "E.n matrix is not finite in " << bad << " entries" << std::endl;
        }
    }
}

void SurfacePotentials::FormNormalFieldSparse() {
    MPI_Comm comm = share.hostComm;
    const bool root = worldRank == rootRank;
    const Clock::time_point t0 = Clock::now();
    const LogFormat keep;
    const int h = static_cast<int>(elements.size());
    if (surfaceMatrixOrder() > 1) {
        detail::barrierOn(comm);
        inverseCapacitance = share.InvertMatrixSparse(capacitance);
        detail::barrierOn(comm);
    } else if (root) {
        for (int i = 0; i < h; ++i) {
            inverseCapacitance.Set(i, i, 1.0 / capacitance.Get(i, i, 0));
        }
    }
    *logStream << "Time to invert matrix: " << std::setprecision(3) << secondsSince(t0)
               << std::endl
               << "finished matrix inversion" << std::endl;
    if (!root) {
        return;
    }
    // Every entry that is not finite is reported; one in C^-1 or E.n marks the matrices bad.
    const auto scan = [&](const SparseMatrix& m, const char* name, bool marks) {
        for (int i = 0; i < m.n; ++i) {
            for (const auto& entry : m.rows[static_cast<std::size_t>(i)]) {
                const double v = m.Get(i, entry.first, 0);
                if (std::isnan(v)) {
                    *logStream << name << " is nan " << i << " " << entry.first << "\n";
                } else if (std::isinf(v)) {
                    *logStream << name << " is infinite " << i << " " << entry.first << "\n";
                } else {
                    continue;
                }
                nanMatrix = nanMatrix || marks;
            }
        }
        logStream->flush();
    };
    scan(capacitance, "cmatrix_um", false);
    scan(inverseCapacitance, "cimatrix_um", true);
    scan(field, "fmatrix_um", false);
    normalFieldMatrix = MultiplySparse(field, inverseCapacitance);
    scan(normalFieldMatrix, "enmatrix_um", true);
}

// ---- Reduction to the dielectric rows and the ground -----------------------------------------

void SurfacePotentials::MatrixBuildPhase1(double corner) {
    const int n = dielectricElementCount;
    const bool sparse = sharedMatrixMode();
    const int rows = n + 1;
    const int step = rows / 50;
    for (int r = 0; r < n; ++r) {
        if (sparse && step != 0 && r % step == 0) {
            progress("Phase 1 matrix build approximate: ", r, rows);
        }
        const double c = dielectricMaterials[static_cast<std::size_t>(r)]->layerCapacitance;
        // The ground holds the layer's other plate: its charge, not its density.
        const double w = groundWeight(r);
        if (sparse) {
            layerMatrix.Set(r, r, c);
            layerMatrix.Set(r, n, -c);
            layerMatrix.Set(n, r, -c * w);
        } else {
            const auto ur = static_cast<std::size_t>(r);
            const auto un = static_cast<std::size_t>(n);
            layerDense(ur, ur) = c;
            layerDense(ur, un) = -c;
            layerDense(un, ur) = -c * w;
        }
    }
    if (sparse) {
        layerMatrix.Set(n, n, corner);
    } else {
        layerDense(static_cast<std::size_t>(n), static_cast<std::size_t>(n)) = corner;
    }
}

void SurfacePotentials::MatrixBuildPhase2() {
    const int n = dielectricElementCount;
    const int h = static_cast<int>(elements.size());
    const auto un = static_cast<std::size_t>(n);
    const auto uh = static_cast<std::size_t>(h);
    if (!sharedMatrixMode()) {
        fieldRezediDense.assign(un + 1, un + 1);
        // Row sums over the conductor columns first, then the ground row sums the conductor rows.
        std::vector<double> groundSums(uh, 0.0);
        for (std::size_t i = 0; i < uh; ++i) {
            const double* e = normalFieldDense.row(i);
            double s = 0.0;
            for (std::size_t l = un; l < uh; ++l) {
                s += inGround(l) ? e[l] : 0.0;
            }
            groundSums[i] = s;
        }
        for (std::size_t r = 0; r < un; ++r) {
            const double* e = normalFieldDense.row(r);
            double* p = fieldRezediDense.row(r);
            for (std::size_t s = 0; s < un; ++s) {
                p[s] += vacuumPermittivity * e[s];
            }
            p[un] += vacuumPermittivity * groundSums[r];
        }
        double* ground = fieldRezediDense.row(un);
        if (chargePerVolt.size() == uh) {
            // The conductors' charge is the whole charge, which the potentials fix through C
            // (Gauss's law over the closed surface), less the charge of the dielectric tops:
            // the field at the conductor centroids misses the charge near edges.
            // Another chassis's conductors are charged apart from the ground as well.
            const std::vector<double> areas = elementAreas();
            for (std::size_t s = 0; s < uh; ++s) {
                if (s < un || inGround(s)) {
                    ground[std::min(s, un)] += chargePerVolt[s] / groundReferenceArea;
                }
            }
            for (std::size_t r = 0; r < un; ++r) {
                const double* p = fieldRezediDense.row(r);
                const double w = areas[r] / groundReferenceArea;
                for (std::size_t s = 0; s <= un; ++s) {
                    ground[s] -= w * p[s];
                }
            }
            for (std::size_t k = un; k < uh; ++k) {
                if (inGround(k)) {
                    continue;
                }
                const double* e = normalFieldDense.row(k);
                const double w = vacuumPermittivity * areas[k] / groundReferenceArea;
                for (std::size_t s = 0; s < un; ++s) {
                    ground[s] -= w * e[s];
                }
                ground[un] -= w * groundSums[k];
            }
            return;
        }
        // The ground row is the conductors' charge: each conductor row weighted by its area.
        std::vector<double> columnSums(un, 0.0);
        double corner = 0.0;
        for (std::size_t k = un; k < uh; ++k) {
            const double* e = normalFieldDense.row(k);
            const double w = groundWeight(static_cast<int>(k));
            for (std::size_t s = 0; s < un; ++s) {
                columnSums[s] += w * e[s];
            }
            corner += w * groundSums[k];
        }
        for (std::size_t s = 0; s < un; ++s) {
            ground[s] += vacuumPermittivity * columnSums[s];
        }
        ground[un] += vacuumPermittivity * corner;
        return;
    }
    fieldRezediMatrix.Clear();
    fieldRezediMatrix.Release();
    fieldRezediMatrix.Allocate(n + 1, localMatrices);
    std::map<std::pair<int, int>, double> sums;
    for (int i = 0; i < normalFieldMatrix.n && i < h; ++i) {
        const int r = i < n ? i : n;
        const double w = i < n ? 1.0 : groundWeight(i);
        for (const auto& entry : normalFieldMatrix.rows[static_cast<std::size_t>(i)]) {
            if (entry.first >= n && !inGround(static_cast<std::size_t>(entry.first))) {
                continue; // another chassis's potential is not an unknown of this system
            }
            const int s = entry.first < n ? entry.first : n;
            sums[{r, s}] += w * normalFieldMatrix.Get(i, entry.first, 0);
        }
    }
    const int rows = n + 1;
    const int step = rows / 50;
    int lastRow = -1;
    for (const auto& [key, value] : sums) {
        if (key.first != lastRow) {
            lastRow = key.first;
            if (step != 0 && lastRow % step == 0) {
                progress("Phase 2 matrix build approximate: ", lastRow, rows);
            }
        }
        fieldRezediMatrix.Set(key.first, key.second, vacuumPermittivity * value);
    }
}

void SurfacePotentials::BuildChargeMatrix() {
    const int n = dielectricElementCount;
    const auto un = static_cast<std::size_t>(n);
    const bool sparse = sharedMatrixMode();
    if (sparse) {
        rezediMatrix = AddSparse(fieldRezediMatrix, layerMatrix);
    } else {
        rezediDense.assign(un + 1, un + 1);
        for (std::size_t k = 0; k < rezediDense.values().size(); ++k) {
            rezediDense.values()[k] = fieldRezediDense.values()[k] + layerDense.values()[k];
        }
    }
    const auto get = [&](int r, int c) {
        return sparse ? rezediMatrix.Get(r, c, 0)
                      : rezediDense(static_cast<std::size_t>(r), static_cast<std::size_t>(c));
    };
    const auto set = [&](int r, int c, double v) {
        if (sparse) {
            rezediMatrix.Set(r, c, v);
        } else {
            rezediDense(static_cast<std::size_t>(r), static_cast<std::size_t>(c)) = v;
        }
    };
    std::size_t bad = 0;
    if (sparse) {
        for (int r = 0; r <= n; ++r) {
            for (const auto& entry : rezediMatrix.rows[static_cast<std::size_t>(r)]) {
                bad += std::isfinite(rezediMatrix.Get(r, entry.first, 0)) ? 0 : 1;
            }
        }
    } else {
        bad = nonFinite(rezediDense.values());
    }
    if (bad != 0) {
        nanMatrix = true;
        *logStream << "Charge matrix is not finite in " << bad << " entries" << std::endl;
    }
    for (int r = 0; r <= n; ++r) {
        const auto ur = static_cast<std::size_t>(r);
        capacitanceDiagonal[ur] = get(r, r);
        capacitanceGroundColumn[ur] = get(r, n);
        capacitanceGroundRow[ur] = get(n, r);
    }
    const auto repair = [&](std::vector<double>& terms, const char* label, bool column) {
        std::map<const SurfaceMaterial*, std::pair<double, int>> means;
        for (int r = 0; r < n; ++r) {
            auto& m = means[dielectricMaterials[static_cast<std::size_t>(r)]];
            const double v = terms[static_cast<std::size_t>(r)];
            if (v < 0.0) {
                m.first += v;
                m.second += 1;
            }
        }
        const LogFormat keep;
        for (int r = 0; r < n; ++r) {
            const double v = terms[static_cast<std::size_t>(r)];
            if (!(v >= 0.0)) {
                continue;
            }
            const auto& m = means.at(dielectricMaterials[static_cast<std::size_t>(r)]);
            const double mean = m.first / std::max(m.second, 1);
            *logStream << label << r << " interpreted" << "\n"
                       << std::scientific << std::setprecision(6) << v << " " << mean
                       << std::defaultfloat << std::endl;
            terms[static_cast<std::size_t>(r)] = mean;
            if (column) {
                set(n, r, mean);
            } else {
                set(r, n, mean);
            }
        }
    };
    repair(capacitanceGroundColumn, "Case 2 Bad Mesh Element ", false);
    repair(capacitanceGroundRow, "Case 3 Bad Mesh Element ", true);
    if (sparse) {
        for (int r = 0; r < n; ++r) {
            const double floor = repairFactor * get(r, n);
            if (capacitanceDiagonal[static_cast<std::size_t>(r)] <= floor) {
                capacitanceDiagonal[static_cast<std::size_t>(r)] = floor;
                set(r, r, floor);
            }
        }
    }
}

// ---- The whole build --------------------------------------------------------------------------

void SurfacePotentials::BuildMatrices() {
    const SetupPhase phase("surface matrices");
    MPI_Comm comm = share.hostComm;
    const bool root = worldRank == rootRank;
    const bool sparse = sharedMatrixMode();
    const int h = static_cast<int>(elements.size());
    if (root) {
        *logStream << "**************************" << "\n"
                   << "Geometry Processing: " << surfaceGeometryCounter << "\n"
                   << "**************************" << std::endl;
    }
    const double savedFullField = fullFieldMatrix;
    fullFieldMatrix = 0.0;
    analyticFormalism = analyticFormalismSwitch;
    CreateMatrices();
    RenumberElements();
    SetGroundWeights();
    if (buildingWholeVehicle && !wholeVehicleMatrices) {
        return;
    }
    detail::barrierOn(comm);
    MatchNeighbors();
    if (femSurfaceCharging) {
        return;
    }
    {
        const AttachedLog attached;
        if (!sparse) {
            InitialMatrixBuild(h);
        } else if (root) {
            AdditionalMatrixOperations(h);
        }
    }
    detail::barrierOn(comm);
    if (root) {
        *logStream << "starting matrix inversion" << std::endl;
    }
    if (sparse) {
        FormNormalFieldSparse();
    } else {
        FormNormalFieldDense();
    }
    detail::barrierOn(comm);
    elementPotentials.resize(static_cast<std::size_t>(h), 0.0);
    detail::barrierOn(comm);
    if (root) {
        double corner = 0.0;
        for (std::size_t r = 0; r < dielectricMaterials.size(); ++r) {
            corner += dielectricMaterials[r]->layerCapacitance * groundWeight(static_cast<int>(r));
        }
        MatrixBuildPhase1(corner);
        MatrixBuildPhase2();
        BuildChargeMatrix();
    }
    detail::barrierOn(comm);
    if (root) {
        if (sparse) {
            for (SparseMatrix* m : {&inverseCapacitance, &field, &capacitance}) {
                m->Clear();
                m->Release();
            }
        } else {
            capacitanceDense.release();
            inverseCapacitanceDense.release();
            fieldDense.release();
        }
    }
    detail::barrierOn(comm);
    fullFieldMatrix = savedFullField;
    if (fullFieldMatrix > 0.0 && sparse) {
        refill();
    }
    // Every process holds the root's verdict, so the stop that follows is taken together.
    int flag = nanMatrix ? 1 : 0;
    if (comm != MPI_COMM_NULL) {
        MPI_Allreduce(MPI_IN_PLACE, &flag, 1, MPI_INT, MPI_MAX, comm);
    }
    nanMatrix = flag != 0;
}

void SurfacePotentials::refill() {
    MPI_Comm comm = share.hostComm;
    const bool root = worldRank == rootRank;
    const auto uh = elements.size();
    if (root) {
        normalFieldMatrix.Clear();
        normalFieldMatrix.Release();
        normalFieldDense.release();
        inverseCapacitanceDense.release();
        capacitanceDense.assign(uh, uh);
        fieldDense.assign(uh, uh);
    }
    *logStream << "Refilling the matrices " << worldRank << std::endl;
    detail::barrierOn(comm);
    InitialMatrixBuild(static_cast<int>(uh));
    *logStream << "Recalculating the inverse matrix" << std::endl;
    detail::barrierOn(comm);
    FormNormalFieldDense();
    detail::barrierOn(comm);
    if (root) {
        capacitanceDense.release();
        inverseCapacitanceDense.release();
        fieldDense.release();
    }
}

} // namespace kirvo
