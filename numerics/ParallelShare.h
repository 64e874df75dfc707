#pragma once
// The host partition of one model: cyclic ownership of rows, nodes and elements, the shared
// vector with its reductions, and the linear-solver settings.
//
// Exchange contract: every collective operation begins with a barrier on hostComm before any
// process writes a slot; between two barriers each slot has one writer; reductions leave their
// result on the root (host index 0, world rank 0) only.
#include "numerics/DenseMatrix.h"
#include "numerics/SharedTypes.h"
#include "numerics/SparseMatrix.h"

#include <mpi.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace kirvo {

namespace detail {
class SplitWork;
}

class ParallelShare {
public:
    std::unique_ptr<shm::Segment> createdSegment;
    std::unique_ptr<shm::Segment> openedSegment;
    std::string shareName;
    std::string intShareName;
    std::string segmentName;
    std::string mutexName;
    shm::DoubleVector* sharedValues = nullptr;
    shm::IntVector* sharedInts = nullptr;
    bool sharedActive = false;
    std::array<bool, 4> solverFlags{};
    // Room the FEM segment keeps, beyond the exchange slots, for tables of the model held once
    // per host (set before CreateFemMatrixShare).
    std::uint64_t tableBytes = 0;

    // Solver settings.
    bool iterative = false;
    bool precondition = false;
    double tolerance = 1e-10;
    int maxIterations = 100;
    int bicgOrder = 1;

    std::vector<int> ownedFirstBlock;
    std::vector<int> ownedSecondBlock;
    std::vector<int> ownedRows;
    std::vector<int> matrixRows;
    std::unordered_map<int, int> rowOwner;

    // Host communicator and sizes.
    MPI_Comm hostComm = MPI_COMM_NULL;
    int hostSize = 1;
    int rowCount = 0;
    int sharedLength = 0;
    int secondBlockCount = 0;
    int firstBlockCount = 0;

    ParallelShare();
    ParallelShare(const ParallelShare&) = delete;
    ParallelShare& operator=(const ParallelShare&) = delete;
    ~ParallelShare();

    // ---- Ownership (local, no communication) ----
    // blocks false: rows mode (ownedRows, rowOwner); true: the two surface blocks.
    void PartitionOwners(bool blocks);
    // Rows owned within matrixComm (matrixRows).
    void PartitionOwnersSurf();

    // ---- Segments ----
    void CreateFemMatrixShare();  // world rank 0 only
    void AttachFemMatrixShare();  // every process, after a barrier
    void CreateSurfMatrixShare(); // world rank 0 only
    void AttachSurfMatrixShare(); // every process, after a barrier
    void RemoveFemShare();

    // ---- Reductions and exchanges (collective over hostComm unless stated) ----
    void NodeSum(double& value);
    void NodeMax(double& value);
    void NodeMin(double& value);
    void NodeBroadcastDouble(double& value);
    void NodeBroadcastInt(int& value);
    void NodeCopyVector(std::vector<double>& values, int source);
    void FetchOwnedValue(double& value, int row);
    // Not collective, no barrier: the callers bracket these.
    void PublishOwned(const std::vector<double>& values, int kind);
    void GatherOwnedValues(std::vector<double>& values); // root only acts
    void AddSharedVector(std::vector<double>& values);   // root only acts
    void AddSharedSlice(std::vector<double>& values, bool offset);
    void AddSharedPrefix(std::vector<double>& values);

    // ---- Products and in-place updates (collective over hostComm in shared mode) ----
    // y = A x; each process computes its owned rows in shared mode.
    std::vector<double> SparseMatVec(const SparseMatrix& a, const std::vector<double>& x);
    // The same into y (resized to A's rows), which must not be x.
    void SparseMatVec(const SparseMatrix& a, const std::vector<double>& x,
                      std::vector<double>& y);
    // The rows of y = A x that SparseMatVec forms on this process (its solver chunk in shared
    // mode, every row otherwise), the others 0, with no exchange: for a caller that reads only
    // its chunk. In shared mode the caller puts a barrier before any later change to a.
    std::vector<double> SparseMatVecChunk(const SparseMatrix& a, const std::vector<double>& x);
    // The same into y (resized to A's rows, which must not be x): the rows of this process
    // written, the others left as they were.
    void SparseMatVecChunk(const SparseMatrix& a, const std::vector<double>& x,
                           std::vector<double>& y);
    // A(i, j) += x B(i, j) over the stored entries of B.
    void AddScaledSparse(SparseMatrix& a, const SparseMatrix& b, double x);
    // A(i, i) += x v_i.
    void AddToDiagonal(SparseMatrix& a, const std::vector<double>& v, double x);
    // Every stored entry times x.
    void ScaleSparseInPlace(SparseMatrix& a, double x);
    // C = A B, divided by rows over matrixComm; only world rank 0 keeps C (the other members
    // end with A and B emptied).
    DenseMatrix DenseMatMulParallel(DenseMatrix& a, DenseMatrix& b);

    // ---- Solvers ----
    // BiCGstab with a true-residual test; x is the start vector and receives the iterates.
    std::vector<double> SolveBiCGstab(const SparseMatrix& a, std::vector<double>& x,
                                      const std::vector<double>& b);
    // The same solve from x = 0 (x's entries are not read), its result (what SolveBiCGstab
    // returns from a zero start) written into this process's chunk of x (the rows of
    // SparseMatVecChunk), the other rows left as they were: only the chunk of b is read, the
    // start's residual is b itself (no product), and no n-long vector is made or put together.
    void SolveBiCGstabChunk(const SparseMatrix& a, std::vector<double>& x,
                            const std::vector<double>& b);
    // BiCGstab(l).
    std::vector<double> SolveBiCGstabL(const SparseMatrix& a, std::vector<double>& x,
                                       const std::vector<double>& b, int l);
    std::vector<double> SolveBiCGstabLDense(const DenseMatrix& a, std::vector<double>& x,
                                            const std::vector<double>& b, int l);
    // Products D_a (A (D_b y)).
    std::vector<double> SolveBiCGstabLDensePrecond(const DenseMatrix& a, std::vector<double>& x,
                                                   const std::vector<double>& b,
                                                   const std::vector<double>& db,
                                                   const std::vector<double>& da, int l);

    // ---- Inversion over matrixComm: the root ends with the inverse ----
    DenseMatrix InvertMatrixDense(DenseMatrix a);
    SparseMatrix InvertMatrixSparse(SparseMatrix a);

    // Slots the exchange vector must hold for every writer of this share: the shared length,
    // the row count, the host size and the two blocks together.
    std::size_t slotsNeeded() const;
    // Grows the exchange vector to need slots (the host root resizes it); collective over the
    // host. A segment too small stops the run on every process, naming the slots' use.
    void growExchangeVector(std::size_t need, const char* what);

private:
    int ownIndex() const;
    bool isHostRoot() const { return ownIndex() == 0; }
    void barrier() const;
    // Stops the run when the exchange vector holds fewer than count slots (or none while
    // other processes need one).
    void requireSlots(std::size_t count, const char* operation, bool collective) const;
    void createSegment(const std::string& name, const char* label, const std::string& valuesName,
                       const std::string* intsName);
    void attachSegment(const std::string& name, const std::string& valuesName,
                       const std::string* intsName);
    template <class Fold> void reduce(double& value, const char* operation, Fold fold);
    template <class Treat> void treatRows(SparseMatrix& a, Treat treat);
    // Stops the run when a matrix of n rows has rows without an owner or slots to write.
    void requireOwnedRows(int n, const char* operation) const;
    // The same for the operations over matrixComm.
    void requireMatrixShare(int n, const char* operation) const;
    // The solve behind both forms: with result null, from x = 0 with the result into x's
    // chunk; otherwise from x, which receives the last accepted iterate in full, and result
    // the solution.
    void solveBiCGstab(const SparseMatrix& a, std::vector<double>& x,
                       const std::vector<double>& b, std::vector<double>* result);
    friend class detail::SplitWork;

    // The BiCGstab solve's chunk vectors, kept for the share's life so that a solve makes no
    // fresh pages (they keep their length from solve to solve).
    std::array<std::vector<double>, 10> bicgVectors_;

    std::string createFailure_;
};

} // namespace kirvo
