#pragma once
// Square sparse matrix of doubles. Each row maps column -> stored value; every entry is read
// through the row and column scales: value(i, j) = rowScale[i] * stored * colScale[j].
// Rows live either in this process (local storage) or in a host-shared segment that every
// process of femComm reaches (shared storage), so the processes of one host can fill
// different rows of one matrix and all read the whole.
//
// Every change of the stored entries bumps the matrix's version (Set, ClearRow, Clear, Grow,
// NoteChange) and every change of the scales its scale version (SetScales); the products keep
// a compact snapshot of the rows while the version stands and refold only the scales when just
// they have changed. Code that writes rows or scales directly must call NoteChange afterwards.
#include "numerics/SharedTypes.h"

#include <boost/unordered_map.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kirvo {

namespace detail {
class CompactRows;
}

// The hold of one process on one shared storage: the mapped segment and the names of the three
// objects in it. Shared by a matrix and its copies; the last of them to let go releases it.
struct SharedMatrixStorage {
    std::unique_ptr<shm::Segment> segment;
    bool creator = false; // the root, which destroys the objects on release
    std::string segmentName;
    std::string rowScaleName;
    std::string colScaleName;
    std::string rowsName;
    std::string versionsName;
    std::uint64_t segmentBytes = 0;
    int createdRows = 0;

    SharedMatrixStorage() = default;
    SharedMatrixStorage(const SharedMatrixStorage&) = delete;
    SharedMatrixStorage& operator=(const SharedMatrixStorage&) = delete;
    ~SharedMatrixStorage();
};

class SparseMatrix {
public:
    using Row = boost::unordered_map<int, double>;
    using SharedRow = shm::Row;

    std::shared_ptr<SharedMatrixStorage> storageCreated;
    std::shared_ptr<SharedMatrixStorage> storageOpened;
    shm::RowVector* sharedRows = nullptr;
    shm::DoubleVector* sharedRowScale = nullptr;
    shm::DoubleVector* sharedColScale = nullptr;
    std::string rowScaleName = "str_cf_";
    std::string colScaleName = "str_rf_";
    std::string rowsName = "str_ust_";
    int n = 0;
    bool local = false;
    std::vector<Row> rows;
    std::vector<double> rowScale;
    std::vector<double> colScale;
    // The last compact snapshot taken of these rows and the versions it was taken at; kept by
    // detail::cachedRows. A copy of the matrix starts without one.
    mutable std::shared_ptr<detail::CompactRows> snapshot;
    mutable std::uint64_t snapshotVersion = 0;
    mutable std::uint64_t snapshotScaleVersion = 0;

    SparseMatrix() = default;
    SparseMatrix(int n, bool local);
    SparseMatrix(const SparseMatrix& other);
    SparseMatrix(SparseMatrix&& other) noexcept;
    SparseMatrix& operator=(const SparseMatrix& other);
    SparseMatrix& operator=(SparseMatrix&& other) noexcept;
    ~SparseMatrix();

    // Gives the matrix n rows in the storage asked for; shared storage is collective over
    // femComm.
    void Allocate(int n, bool local);
    // Scaled value of entry (i, j), 0 when absent. known = 1 says the entry exists; the value
    // read is the same either way and a read never writes.
    double Get(int i, int j, int known) const;
    // Local storage: 0 removes the entry. Shared storage: stores every value, 0 included.
    void Set(int i, int j, double v);
    // Local: empties row i. Shared: writes 0 into every entry of row i and keeps the entries.
    void ClearRow(int i);
    // Empties every row (collective over femComm for shared storage).
    void Clear();
    // Adds rows up to m (collective over femComm for shared storage).
    void Grow(int m);
    // n + 1 values: row k (or column k), the last one 0.
    std::vector<double> GetRowOrColumn(int k, bool column) const;
    void SetRowOrColumn(int k, const std::vector<double>& x, bool column);
    // Sets the row scale of row i and the column scale of column i.
    void SetScales(int i, double rowScaleValue, double colScaleValue);
    // SetScales(i, 1 / rowDivisors[i], 1 / colDivisors[i]) for the rows lo <= i < hi (null
    // divisors give scales of 1), counted as one change. Shared storage: a contiguous range
    // per process keeps the processes off each other's cache lines of the scales, and one
    // count spares an atomic add per row.
    void SetScaleRange(std::size_t lo, std::size_t hi, const std::vector<double>* rowDivisors,
                       const std::vector<double>* colDivisors);
    // Records a change made to rows or scales other than through the methods above.
    void NoteChange();
    // Grow with every change of the entries (Version) and of the scales (ScaleVersion). Shared
    // storage: they count the changes of every process; a process sees the others' after the
    // next barrier on femComm.
    std::uint64_t Version() const;
    std::uint64_t ScaleVersion() const;
    // Gives up the storage; shared storage goes when the last matrix holding it lets go.
    void Release();

    // The storage this process holds (created or opened), or null for local storage.
    const SharedMatrixStorage* sharedStorage() const;

private:
    // Change counters in the segment, one cache line per slot so that the processes filling
    // rows do not contend; a process counts in slot worldRank % versionSlots.
    static constexpr std::size_t versionSlots = 64;
    static constexpr std::size_t versionStride = 8;
    std::uint64_t localVersion_ = 0;
    std::uint64_t localScaleVersion_ = 0;
    std::uint64_t* sharedVersions_ = nullptr;
    void bump(std::size_t which);
    std::uint64_t sumOf(std::size_t which) const;
    void allocateShared(int n);
    void growShared(int m);
    [[noreturn]] void segmentFull(const char* what, bool collective = false) const;
};

} // namespace kirvo
