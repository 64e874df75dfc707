// Full-wave stepper: construction, rezedi.call, mesh set-up, field arrays, the derivative
// operators and their projections onto the nodes.
#include "fem/DischargePath.h"
#include "fem/ElementAccess.h"
#include "fem/FEMStepperFW.h"
#include "mesh/MeshChecks.h"
#include "fem/FemState.h"
#include "fem/StepperSupport.h"
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "numerics/ParallelShare.h"
#include "run/RunState.h"
#include "run/SystemCouplingParticipant.h"

#include <mpi.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <ostream>

namespace kirvo {

namespace {

std::ostream& log() {
    return *logStream;
}

const char* const potentialOperatorNames[16] = {
    "d(scalar)/dx",   "d(scalar)/dy",   "d(scalar)/dz",   "del-squared-(scalar)",
    "d(vector x)/dx", "d(vector x)/dy", "d(vector x)/dz", "d(vector y)/dx",
    "d(vector y)/dy", "d(vector y)/dz", "d(vector z)/dx", "d(vector z)/dy",
    "d(vector z)/dz", "d(J)/dx",        "d(J)/dy",        "d(J)/dz"};
const char* const fieldOperatorNames[9] = {"d(Ex)/dx", "d(Ex)/dy", "d(Ex)/dz",
                                           "d(Ey)/dx", "d(Ey)/dy", "d(Ey)/dz",
                                           "d(Ez)/dx", "d(Ez)/dy", "d(Ez)/dz"};

// The derivatives of a component of A along its own axis take no part in E or B.
bool skippedOperator(int k) {
    // The numbers are indices into the potential-mode operator tables: 4 is d(vector x)/dx, 8 is
    // d(vector y)/dy, 12 is d(vector z)/dz. AssembleGradRhs leaves their right-hand sides at zero
    // and GradSolver does not touch their field arrays, so those keep the zeros set in
    // DerivativeOperators.
    return k == 4 || k == 8 || k == 12;
}

} // namespace

FEMStepperFW::FEMStepperFW(femRezedi& m) : FEMStepperBase(m) {
    // Every run starts with an empty report series; only the root writes it.
    if (worldRank == rootRank) {
        std::ofstream plot("simple_plot_fem.dat", std::ios::out | std::ios::trunc);
    }
    firstSourceUpdate = true;
    // SolveFields prints the Courant limit on its first call and clears this flag, so the message
    // appears once.
    courantPending = true;
    overrideActive = false;
    systemCoupling = false;
    conductivityChanged = false;
    time = 0.0;
    // A lone process assembles all rows itself. With more processes the rows are split by owner,
    // and AssembleGradRhs has to exchange them before the right-hand sides are complete.
    assembleAllRows = worldSize <= 1;
    conductorRowsFree = true;
    model = &m;
    backgroundPrev.fill(0.0);
    systemCoupling = sysCouplingOn();
    model->share.hostSize = femProcessCount;
    model->share.hostComm = femComm;
}

FEMStepperFW::~FEMStepperFW() = default;

// This is a collective call: once one process of femComm enters, the others must enter a matching
// one or the run hangs. Without a communicator it does nothing, so serial code can call it freely.
void FEMStepperFW::barrier() const {
    if (femComm != MPI_COMM_NULL) {
        MPI_Barrier(femComm);
    }
}

// The flag decides what the field arrays mean. In field mode 0 to 2 hold E and 3 to 5 hold B, both
// solved directly. Otherwise 0 is the scalar potential, 1 to 3 are the components of A, and the
// projected derivatives start at 4.
bool FEMStepperFW::fieldMode() const {
    return model->analyticSources;
}

std::vector<char> FEMStepperFW::assembledRows() const {
    return detail::assembledRowFlags(*model, assembleAllRows);
}

// The result has one flag per mesh node, indexed by node number. Boundary entries outside the node
// range are dropped, and a node listed twice is simply set twice. The scalar potential solvers use
// the flags to replace those rows with Dirichlet rows.
std::vector<char> FEMStepperFW::constrainedFlags() const {
    std::vector<char> flags(model->nodes.size(), 0);
    for (int node : model->boundaryNodes) {
        if (node >= 0 && static_cast<std::size_t>(node) < flags.size() && ConstrainedNode(node)) {
            flags[static_cast<std::size_t>(node)] = 1;
        }
    }
    return flags;
}

// Permittivity is column 0 of the element's material row, conductivity column 1 and permeability
// column 5. A missing row, or one too short for the column, reads as 0.0.
double FEMStepperFW::elementPermittivity(int e) const {
    const auto* row = detail::materialRow(*model, e);
    return row != nullptr && !row->empty() ? (*row)[0] : 0.0;
}

double FEMStepperFW::elementConductivity(int e) const {
    const auto* row = detail::materialRow(*model, e);
    return row != nullptr && row->size() > 1 ? (*row)[1] : 0.0;
}

double FEMStepperFW::elementPermeability(int e) const {
    const auto* row = detail::materialRow(*model, e);
    return row != nullptr && row->size() > 5 ? (*row)[5] : 0.0;
}

// ---- rezedi.call and mesh -------------------------------------------------------------------

void FEMStepperFW::readCall() {
    log() << "femRezedi::readCall()" << std::endl;
    model->readCall();
}

bool FEMStepperFW::SetupMesh() {
    log() << "femRezedi::fillNodes()" << std::endl;
    model->fillNodes();
    if (model->fieldImportOn) {
        for (int b : model->fieldImportBoundaries) {
            // The import keeps the address of the model's node container, not of its elements, so
            // it still sees the nodes if the container grows later. The model has to outlive the
            // import's use of it.
            model->fieldImports[b].nodes = &model->nodes;
        }
    }
    log() << "femRezedi::fillElements()" << std::endl;
    model->fillElements();
    log() << "femRezedi::fillBoundary()" << std::endl;
    model->fillBoundary();
    detail::openTableShare(*model);
    log() << "femRezedi::NodeNeighbors()" << std::endl;
    model->NodeNeighbors();
    log() << "femRezedi::NodeMatForce()" << std::endl;
    model->NodeMatForce();
    log() << "femRezedi::NodeCst()" << std::endl;
    model->NodeCst();
    log() << "femRezedi::NodeAreas()" << std::endl;
    model->NodeAreas();
    log() << "femRezedi::VolumeBoundary()" << std::endl;
    model->FindVolumeBoundary();
    CheckVolumeElements(*model);
    log() << "femRezedi::BasicChecks()" << std::endl;
    // This is the one failure exit of the set-up. It comes before the counts, the row partition
    // and the shared segment, so none of them is set when false is returned.
    if (!model->BasicChecks()) {
        log() << "The basic femRezedi checks failed." << std::endl;
        log() << "Please make sure rezedi.call "
              << "is compatible with the simulation files." << std::endl;
        log() << "Exit Failure" << std::endl;
        return false;
    }
    // The counts are taken after the fill steps and checks. The share receives its row count and
    // length from them before it partitions the rows and creates its segment.
    model->nodeCount = static_cast<int>(model->nodes.size());
    model->elementCount = static_cast<int>(model->elements.size());
    model->share.rowCount = model->nodeCount;
    model->share.sharedLength = model->nodeCount;
    log() << "femRezedi::ParallelSums()" << std::endl;
    model->share.PartitionOwners(false);
    // A shared segment is needed only when several processes work on one mesh, and it is opened
    // once. The barrier between creation and attachment keeps a process from attaching to a
    // segment that another is still creating.
    if (worldSize > 1 && femComm != MPI_COMM_NULL && !model->share.openedSegment) {
        model->share.sharedActive = true;
        barrier();
        model->share.CreateFemMatrixShare();
        barrier();
        model->share.AttachFemMatrixShare();
    }
    // The vector stays empty when there is no power boundary, and RebuildAfterLayers relies on
    // that emptiness to decide whether it has anything to resize.
    if (model->hasPowerBoundary) {
        powerNodeValues.assign(static_cast<std::size_t>(model->nodeCount), 0.0);
    }
    log() << "femRezedi::MemorySet()" << std::endl;
    // With the override active, VectorPotentialSolver returns after imposing the boundary fields,
    // and ElectricFieldSolver skips its component solves.
    if (sysCouplingOn() && model->syscOverride) {
        overrideActive = true;
        overrideTime = model->overrideTime;
    }
    return true;
}

void FEMStepperFW::RebuildAfterLayers() {
    // The layers grew the mesh after the set-up: the field arrays, operator tables and matrices
    // are built again for it (nothing has been solved yet), so that no node-sized array keeps
    // the old node count. The layers take the materials of their volume here.
    barrier();
    // This must precede BuildLocalMatrices, because it empties the stiffness, mass and step matrix
    // containers.
    DerivativeOperators();
    if (!powerNodeValues.empty()) {
        // Existing node values are kept and the added nodes start at zero.
        powerNodeValues.resize(model->nodes.size(), 0.0);
    }
    BuildLocalMatrices();
    barrier();
}

// ---- Field arrays and operator tables -------------------------------------------------------

void FEMStepperFW::InitialMatrices() {
    log() << "femRezedi::InitialMatrices()" << std::endl;
    DerivativeOperators();
}

// This is a full reset: the fields, their three history levels, the right-hand sides and the
// matrix containers are all replaced. Calling it after a solve discards the solution.
void FEMStepperFW::DerivativeOperators() {
    const std::size_t n = model->nodes.size();
    const auto count = static_cast<std::size_t>(std::max(fieldComponentCount, 0));
    fields.assign(count, std::vector<double>(n, 0.0));
    fieldsPrev1 = fields;
    fieldsPrev2 = fields;
    fieldsPrev3 = fields;
    solveRhs.assign(count, {});
    // Start values of phi: the Dirichlet values of the boundary nodes that are not free.
    for (int node : model->boundaryNodes) {
        if (node < 0 || static_cast<std::size_t>(node) >= n || model->NullBoundaryNode(node)) {
            continue;
        }
        // The value goes into the current level and all three history levels, so the time
        // differences at these nodes start at zero. The history weights of the Coulomb solver sum
        // to 1, so a boundary value of 5 also gives a history term of 5.
        const double v = NodeBoundaryValue(node);
        const auto u = static_cast<std::size_t>(node);
        fields[0][u] = v;
        fieldsPrev1[0][u] = v;
        fieldsPrev2[0][u] = v;
        fieldsPrev3[0][u] = v;
    }
    gradRhs.assign(static_cast<std::size_t>(std::max(derivativeOperatorCount, 0)), {});
    stiffnessMatrices.clear();
    stiffnessMatrices.resize(3);
    // Slot 0 holds the scalar potential operator, slot 1 the second-order operator shared by the
    // three vector components, and slot 2 the work copy that takes one component's constrained
    // rows.
    stepMatrices.clear();
    stepMatrices.resize(3);
    massMatrices.clear();
    lumpedMasses.clear();
    // Either the lumped or the sparse set is sized, never both; massTimes and addMass choose by
    // the same flag. Index 0 serves the derivative projections, 1 and 2 the second and first time
    // derivatives of the second-order solves, and 4 the Lorenz scalar wave step.
    if (lumpedMatrices) {
        lumpedMasses.resize(5);
    } else {
        massMatrices.resize(5);
    }
    operatorNames.assign(std::begin(potentialOperatorNames), std::end(potentialOperatorNames));
    if (fieldMode()) {
        operatorNames.assign(std::begin(fieldOperatorNames), std::end(fieldOperatorNames));
    }
    // Operator k differentiates fields[operatorField[k]] along axis operatorDirection[k], and its
    // result lands in fields[4 + k]. For k = 9 that is field 2 along axis 2, d(vector y)/dz,
    // stored in field 13. The direction entry of k = 3 is a placeholder, since the Laplacian uses
    // all axes.
    operatorField = {0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
    operatorDirection = {0, 1, 2, 0, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2};
    integrals.assign(4, std::vector<double>(model->volumeDefinitions.size() + 1, 0.0));
    model->VolumeInformation();
}

void FEMStepperFW::BuildMatrices() {
    BuildLocalMatrices();
}

void FEMStepperFW::UpdateSources() {
    UpdateLocalSources();
}

// ---- Derivative projections -------------------------------------------------------------------

void FEMStepperFW::BuildGradRhs(femRezedi& m, int subSolve) {
    if (fieldMode()) {
        return;
    }
    if (subSolve == 0) {
        AssembleGradRhs(m, 0, 3);
    } else {
        AssembleGradRhs(m, 4, derivativeOperatorCount - 4);
    }
}

void FEMStepperFW::SolveGradients(int, int subSolve) {
    if (fieldMode()) {
        return;
    }
    if (subSolve == 0) {
        GradSolver(0, 3);
    } else {
        GradSolver(4, derivativeOperatorCount - 4);
    }
}

void FEMStepperFW::AssembleGradRhs(femRezedi& m, int first, int last) {
    const std::size_t n = m.nodes.size();
    for (int k = first; k <= last; ++k) {
        gradRhs[static_cast<std::size_t>(k)].assign(n, 0.0);
    }
    const std::vector<char> mine = detail::assembledRowFlags(m, assembleAllRows);
    // Every requested operator in one pass over the elements: each right-hand side takes its
    // terms in the order a pass of its own would add them, and an integral that several
    // operators need (the derivative along one axis of each component of A) is evaluated once.
    std::vector<int> active;
    bool direction[3] = {false, false, false};
    bool laplace = false;
    for (int k = first; k <= last; ++k) {
        if (skippedOperator(k) || k > 12) {
            continue;
        }
        active.push_back(k);
        if (k == 3) {
            laplace = true;
        } else {
            // For the range 4 to 12 the active operators are 5, 6, 7, 9, 10 and 11, which together
            // need all three axes.
            direction[operatorDirection[static_cast<std::size_t>(k)]] = true;
        }
    }
    const bool anyDirection = direction[0] || direction[1] || direction[2];
    // These raw pointers go straight into gradRhs and fields, so neither may be resized until the
    // function is done with them.
    std::vector<double*> rhs;
    std::vector<const double*> field;
    std::vector<int> axis;
    for (int k : active) {
        rhs.push_back(gradRhs[static_cast<std::size_t>(k)].data());
        field.push_back(
            fields[static_cast<std::size_t>(operatorField[static_cast<std::size_t>(k)])].data());
        axis.push_back(k == 3 ? -1 : operatorDirection[static_cast<std::size_t>(k)]);
    }
    for (std::size_t ei = 0; !active.empty() && ei < m.elements.size(); ++ei) {
        const int e = static_cast<int>(ei);
        const auto& el = m.elements[ei];
        // The last entry of an element's list is not used as a node.
        const int count = static_cast<int>(el.size()) - 1;
        const double eps = laplace ? elementPermittivity(e) : 0.0;
        const detail::ElementAccess integral(m, e);
        for (int i = 0; i < count; ++i) {
            const auto r = static_cast<std::size_t>(el[static_cast<std::size_t>(i)]);
            // Only the row is filtered by owner. The column node may belong to another process, so
            // fields must hold current values for neighbouring nodes as well.
            if (mine[r] == 0) {
                continue;
            }
            for (int j = 0; j < count; ++j) {
                const auto c = static_cast<std::size_t>(el[static_cast<std::size_t>(j)]);
                double g[3] = {0.0, 0.0, 0.0};
                double s[3] = {0.0, 0.0, 0.0};
                if (anyDirection) {
                    integral.gradientAxes(i, j, g);
                }
                if (laplace) {
                    integral.stiffnessDiagonal(i, j, s);
                }
                for (std::size_t a = 0; a < active.size(); ++a) {
                    const double fc = field[a][c];
                    // Axis -1 marks the Laplacian, which adds the permittivity-weighted diagonal
                    // stiffness terms of all three axes; the other operators take a single
                    // gradient component.
                    if (axis[a] < 0) {
                        for (int l = 0; l < 3; ++l) {
                            rhs[a][r] += eps * fc * s[l];
                        }
                    } else {
                        rhs[a][r] += g[axis[a]] * fc;
                    }
                }
            }
        }
    }
    barrier();
    int processes = 1;
    if (femComm != MPI_COMM_NULL) {
        MPI_Comm_size(femComm, &processes);
    }
    if (!assembleAllRows && processes > 1 && !active.empty()) {
        // Every row is assembled by its owner alone, so each process hands out its own rows
        // of every operator in one gather, and nothing is summed. A row takes its owner's value
        // plus 0, as a sum with the other processes' zeros would leave it (+0 for a -0); rows
        // nobody owns are zeros on every process.
        const std::vector<int>& own = m.share.ownedRows;
        // The processes must agree on the active operators, since the block sizes follow from
        // their number. With 3 and 2 owned rows and 4 operators, valueCounts is 12 and 8,
        // valueDispls 0 and 12, and displs 0 and 3.
        const auto ops = static_cast<int>(active.size());
        const int mineCount = static_cast<int>(own.size());
        std::vector<int> counts(static_cast<std::size_t>(processes));
        MPI_Allgather(&mineCount, 1, MPI_INT, counts.data(), 1, MPI_INT, femComm);
        std::vector<int> displs(counts.size(), 0), valueCounts(counts.size()),
            valueDispls(counts.size(), 0);
        for (std::size_t q = 0; q < counts.size(); ++q) {
            valueCounts[q] = counts[q] * ops;
            if (q > 0) {
                displs[q] = displs[q - 1] + counts[q - 1];
                valueDispls[q] = valueDispls[q - 1] + valueCounts[q - 1];
            }
        }
        const std::size_t total = static_cast<std::size_t>(displs.back() + counts.back());
        std::vector<int> rows(total);
        MPI_Allgatherv(own.data(), mineCount, MPI_INT, rows.data(), counts.data(), displs.data(),
                       MPI_INT, femComm);
        std::vector<double> send(static_cast<std::size_t>(mineCount) * active.size());
        for (std::size_t a = 0; a < active.size(); ++a) {
            for (std::size_t k = 0; k < own.size(); ++k) {
                const auto r = static_cast<std::size_t>(own[k]);
                // An owned row outside the mesh still fills its slot with zero, which keeps the
                // block at the announced length. The receiver drops it with the same range test.
                send[a * own.size() + k] = r < n ? rhs[a][r] : 0.0;
            }
        }
        std::vector<double> all(total * active.size());
        MPI_Allgatherv(send.data(), mineCount * ops, MPI_DOUBLE, all.data(), valueCounts.data(),
                       valueDispls.data(), MPI_DOUBLE, femComm);
        for (std::size_t q = 0; q < counts.size(); ++q) {
            const auto count = static_cast<std::size_t>(counts[q]);
            const int* qRows = rows.data() + displs[q];
            const double* qValues = all.data() + valueDispls[q];
            for (std::size_t a = 0; a < active.size(); ++a) {
                for (std::size_t k = 0; k < count; ++k) {
                    const auto r = static_cast<std::size_t>(qRows[k]);
                    if (r < n) {
                        // Values lie process by process, then operator by operator, then row by
                        // row. In the example of 3 and 2 rows, operator 2 and second row of
                        // process 1 is entry 12 + 2 * 2 + 1 = 17.
                        rhs[a][r] = qValues[a * count + k] + 0.0;
                    }
                }
            }
        }
    }
    barrier();
}

// Each derivative is found by solving the mass matrix system against its assembled right-hand
// side. With a scaled mass matrix the right-hand side is scaled in place, so it must be assembled
// again before another call.
void FEMStepperFW::GradSolver(int first, int last) {
    const std::size_t n = model->nodes.size();
    ParallelShare& share = model->share;
    for (int k = first; k <= last; ++k) {
        if (skippedOperator(k) || k > 12) {
            continue;
        }
        // The previous derivative doubles as the starting guess for the iterative solve.
        // VectorPotentialSolver later reads the scalar potential's gradient from fields 4 to 6,
        // the results of operators 0 to 2.
        auto& x = fields[static_cast<std::size_t>(4 + k)];
        auto& b = gradRhs[static_cast<std::size_t>(k)];
        if (lumpedMatrices) {
            // A node of no element has no mass and no derivative.
            const auto& mass = lumpedMasses[0];
            for (std::size_t r = 0; r < n; ++r) {
                x[r] = mass[r] != 0.0 ? b[r] / mass[r] : 0.0;
            }
            continue;
        }
        // Guess and right-hand side are moved into the scaled variables of the mass matrix before
        // the solve, and the solution is brought back to physical values afterwards.
        if (massScaled) {
            for (std::size_t r = 0; r < n; ++r) {
                b[r] *= massScaleInv[r];
                x[r] *= massScaleSigned[r];
            }
        }
        log() << std::endl
              << "Starting Grad Solver: " << operatorNames[static_cast<std::size_t>(k)]
              << std::endl;
        // An order of 0 or 1 selects plain BiCGstab; from 2 upwards the BiCGstab(L) variant runs
        // with that order.
        if (share.bicgOrder <= 1) {
            x = share.SolveBiCGstab(massMatrices[0], x, b);
        } else {
            x = share.SolveBiCGstabL(massMatrices[0], x, b, share.bicgOrder);
        }
        if (massScaled) {
            for (std::size_t r = 0; r < n; ++r) {
                x[r] *= massScaleSignedInv[r];
            }
        }
    }
}

// ---- Operations that do nothing in this stepper -----------------------------------------------

void FEMStepperFW::AttachRezedi(femRezedi&) {}
void FEMStepperFW::BeginStep() {}
void FEMStepperFW::FieldsToSurface() {}

// The multi-host global iteration is never run: one model per run.
double FEMStepperFW::GlobalIterate(int) {
    return 1.0;
}
double FEMStepperFW::GlobalError() {
    return 1.0;
}
// The value is a constant and says nothing about the accuracy of the projections.
double FEMStepperFW::GradError(int) {
    return 1.0;
}

bool FEMStepperFW::GeneralBoundaryChecks(const std::map<int, int>& boundaryConditions) {
    return SurfaceBoundaryChecks(boundaryConditions);
}

void FEMStepperFW::MarkDischargedNodes() {
    // The lower-case name is a separate free function that receives this stepper, so the call does
    // not recurse.
    markDischargedNodes(*this);
}


} // namespace kirvo
