#include "numerics/SparseMatrix.h"

#include "numerics/CommHelpers.h"
#include "run/FatalRunError.h"
#include "numerics/NumericsState.h"
#include "run/RunState.h"
#include "run/SharedMemoryNames.h"

#include "numerics/CompactRows.h"

#include <boost/interprocess/exceptions.hpp>

#include <algorithm>
#include <atomic>

#include <iomanip>
#include <ostream>
#include <sstream>
#include <utility>

namespace kirvo {
namespace bip = boost::interprocess;

namespace {

// Room the system asks for per row, in doubles: stored entries, map bookkeeping and scales.
constexpr std::uint64_t roomPerRow = 1000;
constexpr std::uint64_t roomPerRowAdaptive = 2000;
// Boost cannot map an empty segment; a matrix of no rows still gets one page.
constexpr std::uint64_t smallestSegment = 4096;
// Mapped beyond the requested size for the change counters and their bookkeeping.
constexpr std::uint64_t counterRoom = 8192;

std::uint64_t segmentBytesFor(int n) {
    const std::uint64_t rows = n > 0 ? static_cast<std::uint64_t>(n) : 0;
    return rows * (adaptMesh ? roomPerRowAdaptive : roomPerRow) * 8;
}

} // namespace

SharedMatrixStorage::~SharedMatrixStorage() {
    if (segment) {
        shm::DropPools(segment->get_segment_manager());
    }
    segment.reset();
    // Every matrix has a segment of its own and no later matrix opens it again, so the root
    // removes its name instead of destroying the rows entry by entry (seconds for a large
    // mesh, while the others wait); the pages go when the last process unmaps them.
    if (creator && !segmentName.empty()) {
        bip::shared_memory_object::remove(segmentName.c_str());
    }
}

SparseMatrix::SparseMatrix(int count, bool isLocal) {
    Allocate(count, isLocal);
}

SparseMatrix::SparseMatrix(const SparseMatrix& o)
    : storageCreated(o.storageCreated), storageOpened(o.storageOpened), sharedRows(o.sharedRows),
      sharedRowScale(o.sharedRowScale), sharedColScale(o.sharedColScale),
      rowScaleName(o.rowScaleName), colScaleName(o.colScaleName), rowsName(o.rowsName), n(o.n),
      local(o.local), rows(o.rows), rowScale(o.rowScale), colScale(o.colScale),
      localVersion_(o.localVersion_), localScaleVersion_(o.localScaleVersion_),
      sharedVersions_(o.sharedVersions_) {}

SparseMatrix::SparseMatrix(SparseMatrix&& o) noexcept
    : storageCreated(std::move(o.storageCreated)), storageOpened(std::move(o.storageOpened)),
      sharedRows(std::exchange(o.sharedRows, nullptr)),
      sharedRowScale(std::exchange(o.sharedRowScale, nullptr)),
      sharedColScale(std::exchange(o.sharedColScale, nullptr)),
      rowScaleName(std::move(o.rowScaleName)), colScaleName(std::move(o.colScaleName)),
      rowsName(std::move(o.rowsName)), n(std::exchange(o.n, 0)),
      local(std::exchange(o.local, false)), rows(std::move(o.rows)),
      rowScale(std::move(o.rowScale)), colScale(std::move(o.colScale)),
      snapshot(std::move(o.snapshot)), snapshotVersion(o.snapshotVersion),
      snapshotScaleVersion(o.snapshotScaleVersion), localVersion_(o.localVersion_),
      localScaleVersion_(o.localScaleVersion_), sharedVersions_(std::exchange(o.sharedVersions_, nullptr)) {
    o.snapshot.reset();
    ++o.localVersion_;
    o.rows.clear();
    o.rowScale.clear();
    o.colScale.clear();
}

SparseMatrix& SparseMatrix::operator=(const SparseMatrix& o) {
    if (this == &o) {
        return *this;
    }
    // Holding the source's storage first keeps it alive when both share it.
    SparseMatrix copy(o);
    Release();
    *this = std::move(copy);
    return *this;
}

SparseMatrix& SparseMatrix::operator=(SparseMatrix&& o) noexcept {
    if (this == &o) {
        return *this;
    }
    Release();
    storageCreated = std::move(o.storageCreated);
    storageOpened = std::move(o.storageOpened);
    sharedRows = std::exchange(o.sharedRows, nullptr);
    sharedRowScale = std::exchange(o.sharedRowScale, nullptr);
    sharedColScale = std::exchange(o.sharedColScale, nullptr);
    rowScaleName = std::move(o.rowScaleName);
    colScaleName = std::move(o.colScaleName);
    rowsName = std::move(o.rowsName);
    n = std::exchange(o.n, 0);
    local = std::exchange(o.local, false);
    rows = std::move(o.rows);
    rowScale = std::move(o.rowScale);
    colScale = std::move(o.colScale);
    snapshot = std::move(o.snapshot);
    snapshotVersion = o.snapshotVersion;
    snapshotScaleVersion = o.snapshotScaleVersion;
    localVersion_ = o.localVersion_;
    localScaleVersion_ = o.localScaleVersion_;
    sharedVersions_ = std::exchange(o.sharedVersions_, nullptr);
    o.snapshot.reset();
    ++o.localVersion_;
    o.rows.clear();
    o.rowScale.clear();
    o.colScale.clear();
    return *this;
}

SparseMatrix::~SparseMatrix() {
    Release();
}

void SparseMatrix::Allocate(int count, bool isLocal) {
    if (!isLocal) {
        allocateShared(count);
        return;
    }
    if (storageCreated || storageOpened) {
        Release();
    }
    local = true;
    n = count;
    NoteChange();
    const std::size_t rowCount = count > 0 ? static_cast<std::size_t>(count) : 0;
    rows.resize(rowCount);
    rowScale.resize(rowCount + 1, 1.0);
    colScale.resize(rowCount + 1, 1.0);
}

void SparseMatrix::allocateShared(int count) {
    Release();
    if (sharedMatrixCount >= static_cast<int>(sharedMatrixNameCount)) {
        std::ostringstream msg;
        msg << "Shared sparse matrix " << sharedMatrixCount + 1
            << " cannot be created: a run holds at most " << sharedMatrixNameCount
            << " shared sparse matrices (str_csr_mem_1 to str_csr_mem_" << sharedMatrixNameCount
            << ")";
        stopRunWith(msg.str(), true);
    }
    local = false;
    n = count;
    const int k = ++sharedMatrixCount;
    const std::string number = std::to_string(k);
    rowScaleName = "str_cf_" + number + "_";
    colScaleName = "str_rf_" + number + "_";
    rowsName = "str_ust_" + number + "_";
    const std::string versionsName = "str_ver_" + number + "_";
    const std::string segmentName = sharedMemoryNames().csrMem(k);
    const std::uint64_t bytes = segmentBytesFor(count);
    const std::uint64_t mapped = std::max(bytes, smallestSegment);
    const std::size_t rowCount = count > 0 ? static_cast<std::size_t>(count) : 0;

    auto storage = std::make_shared<SharedMatrixStorage>();
    storage->segmentName = segmentName;
    storage->rowScaleName = rowScaleName;
    storage->colScaleName = colScaleName;
    storage->rowsName = rowsName;
    storage->versionsName = versionsName;
    storage->segmentBytes = mapped;
    storage->createdRows = count;

    detail::barrierOn(femComm);
    std::string failure;
    if (worldRank == rootRank) {
        *logStream << "Approximate shared memory size (CSRFormat): " << std::setprecision(3)
                   << static_cast<double>(bytes) / 1e9 << " GB" << std::endl;
        try {
            storage->segment = std::make_unique<shm::Segment>(
                bip::open_or_create, segmentName.c_str(),
                static_cast<std::size_t>(mapped + counterRoom));
            storage->creator = true;
            auto* manager = storage->segment->get_segment_manager();
            sharedRowScale = storage->segment->construct<shm::DoubleVector>(rowScaleName.c_str())(
                rowCount, 1.0, shm::Allocator<double>(manager));
            sharedColScale = storage->segment->construct<shm::DoubleVector>(colScaleName.c_str())(
                rowCount, 1.0, shm::Allocator<double>(manager));
            sharedRows = storage->segment->construct<shm::RowVector>(rowsName.c_str())(
                rowCount, shm::Row(shm::RowAllocator(manager)),
                shm::Allocator<shm::Row>(manager));
            sharedVersions_ = storage->segment->construct<std::uint64_t>(versionsName.c_str())[
                versionSlots * versionStride](0);
            storageCreated = storage;
        } catch (const bip::interprocess_exception& e) {
            failure = e.what();
        }
    }
    detail::barrierOn(femComm);
    if (!detail::rootSucceeded(femComm, failure.empty())) {
        sharedRows = nullptr;
        sharedRowScale = nullptr;
        sharedColScale = nullptr;
        sharedVersions_ = nullptr;
        storageCreated.reset();
        storage.reset();
        n = 0;
        std::ostringstream msg;
        msg << "Shared memory segment " << segmentName << " of " << mapped
            << " bytes for a sparse matrix of " << count << " rows could not be set up"
            << (failure.empty() ? std::string() : ": " + failure);
        stopRunWith(msg.str(), true);
    }
    if (worldRank != rootRank) {
        try {
            storage->segment = std::make_unique<shm::Segment>(bip::open_only, segmentName.c_str());
        } catch (const bip::interprocess_exception& e) {
            stopRunWith("Shared memory segment " + segmentName +
                            " could not be opened: " + e.what(),
                        false);
        }
        sharedRowScale = storage->segment->find<shm::DoubleVector>(rowScaleName.c_str()).first;
        sharedColScale = storage->segment->find<shm::DoubleVector>(colScaleName.c_str()).first;
        sharedRows = storage->segment->find<shm::RowVector>(rowsName.c_str()).first;
        sharedVersions_ = storage->segment->find<std::uint64_t>(versionsName.c_str()).first;
        if (sharedRowScale == nullptr || sharedColScale == nullptr || sharedRows == nullptr ||
            sharedVersions_ == nullptr) {
            stopRunWith("Shared memory segment " + segmentName + " lacks the objects " +
                            rowScaleName + ", " + colScaleName + ", " + rowsName + " or " +
                            versionsName,
                        false);
        }
        storageOpened = storage;
    }
    detail::barrierOn(femComm);
}

double SparseMatrix::Get(int i, int j, int /*known*/) const {
    if (local) {
        const Row& row = rows[static_cast<std::size_t>(i)];
        const auto it = row.find(j);
        if (it == row.end()) {
            return 0.0;
        }
        return rowScale[static_cast<std::size_t>(i)] * it->second *
               colScale[static_cast<std::size_t>(j)];
    }
    const SharedRow& row = (*sharedRows)[static_cast<std::size_t>(i)];
    const auto it = row.find(j);
    if (it == row.end()) {
        return 0.0;
    }
    return (*sharedRowScale)[static_cast<std::size_t>(i)] * it->second *
           (*sharedColScale)[static_cast<std::size_t>(j)];
}

void SparseMatrix::Set(int i, int j, double v) {
    if (local) {
        Row& row = rows[static_cast<std::size_t>(i)];
        if (v == 0.0) {
            row.erase(j);
        } else {
            row[j] = v;
        }
        ++localVersion_;
        return;
    }
    try {
        (*sharedRows)[static_cast<std::size_t>(i)][j] = v;
    } catch (const bip::bad_alloc&) {
        segmentFull("a row entry");
    }
    ++localVersion_;
    bump(0);
}

void SparseMatrix::ClearRow(int i) {
    if (local) {
        rows[static_cast<std::size_t>(i)].clear();
        ++localVersion_;
        return;
    }
    for (auto& entry : (*sharedRows)[static_cast<std::size_t>(i)]) {
        entry.second = 0.0;
    }
    ++localVersion_;
    bump(0);
}

void SparseMatrix::Clear() {
    if (local) {
        for (Row& row : rows) {
            row.clear();
        }
        ++localVersion_;
        return;
    }
    detail::barrierOn(femComm);
    if (worldRank == rootRank && sharedRows != nullptr) {
        for (auto& row : *sharedRows) {
            row.clear();
        }
        NoteChange();
    }
    detail::barrierOn(femComm);
}

void SparseMatrix::Grow(int m) {
    if (m <= n) {
        return;
    }
    if (!local) {
        growShared(m);
        return;
    }
    n = m;
    ++localVersion_;
    const auto count = static_cast<std::size_t>(m);
    rows.resize(count);
    rowScale.resize(count + 1, 1.0);
    colScale.resize(count + 1, 1.0);
}

void SparseMatrix::growShared(int m) {
    detail::barrierOn(femComm);
    bool ok = true;
    if (worldRank == rootRank) {
        const auto count = static_cast<std::size_t>(m);
        try {
            sharedRowScale->resize(count, 1.0);
            sharedColScale->resize(count, 1.0);
            auto* manager = storageCreated->segment->get_segment_manager();
            sharedRows->resize(count,
                               shm::Row(shm::RowAllocator(manager)));
        } catch (const bip::bad_alloc&) {
            ok = false;
        }
        NoteChange();
    }
    detail::barrierOn(femComm);
    if (!detail::rootSucceeded(femComm, ok)) {
        segmentFull("the rows added by Grow", true);
    }
    n = m;
}

std::vector<double> SparseMatrix::GetRowOrColumn(int k, bool column) const {
    std::vector<double> values(static_cast<std::size_t>(n) + 1, 0.0);
    for (int i = 0; i < n; ++i) {
        values[static_cast<std::size_t>(i)] = column ? Get(i, k, 0) : Get(k, i, 0);
    }
    return values;
}

void SparseMatrix::SetRowOrColumn(int k, const std::vector<double>& x, bool column) {
    if (column) {
        for (int i = 0; i < n; ++i) {
            Set(i, k, x[static_cast<std::size_t>(i)]);
        }
        return;
    }
    for (std::size_t i = 0; i < x.size(); ++i) {
        Set(k, static_cast<int>(i), x[i]);
    }
}

void SparseMatrix::SetScales(int i, double rowScaleValue, double colScaleValue) {
    const auto k = static_cast<std::size_t>(i);
    if (local) {
        rowScale[k] = rowScaleValue;
        colScale[k] = colScaleValue;
        ++localScaleVersion_;
        return;
    }
    (*sharedRowScale)[k] = rowScaleValue;
    (*sharedColScale)[k] = colScaleValue;
    ++localScaleVersion_;
    bump(1);
}

void SparseMatrix::SetScaleRange(std::size_t lo, std::size_t hi,
                                 const std::vector<double>* rowDivisors,
                                 const std::vector<double>* colDivisors) {
    hi = std::min(hi, static_cast<std::size_t>(n > 0 ? n : 0));
    if (lo >= hi) {
        return;
    }
    double* rs = local ? rowScale.data() : sharedRowScale->data();
    double* cs = local ? colScale.data() : sharedColScale->data();
    for (std::size_t k = lo; k < hi; ++k) {
        rs[k] = rowDivisors != nullptr ? 1.0 / (*rowDivisors)[k] : 1.0;
        cs[k] = colDivisors != nullptr ? 1.0 / (*colDivisors)[k] : 1.0;
    }
    ++localScaleVersion_;
    bump(1);
}

void SparseMatrix::NoteChange() {
    ++localVersion_;
    ++localScaleVersion_;
    bump(0);
    bump(1);
}

// which: 0 the entries, 1 the scales.
void SparseMatrix::bump(std::size_t which) {
    if (sharedVersions_ != nullptr) {
        const auto slot = static_cast<std::size_t>(worldRank > 0 ? worldRank : 0) % versionSlots;
        std::atomic_ref<std::uint64_t>(sharedVersions_[slot * versionStride + which])
            .fetch_add(1, std::memory_order_relaxed);
    }
}

std::uint64_t SparseMatrix::sumOf(std::size_t which) const {
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < versionSlots; ++k) {
        sum += std::atomic_ref<std::uint64_t>(sharedVersions_[k * versionStride + which])
                   .load(std::memory_order_acquire);
    }
    return sum;
}

std::uint64_t SparseMatrix::Version() const {
    if (local || sharedVersions_ == nullptr) {
        return localVersion_;
    }
    return sumOf(0);
}

std::uint64_t SparseMatrix::ScaleVersion() const {
    if (local || sharedVersions_ == nullptr) {
        return localScaleVersion_;
    }
    return sumOf(1);
}

void SparseMatrix::Release() {
    snapshot.reset();
    sharedVersions_ = nullptr;
    ++localVersion_;
    sharedRows = nullptr;
    sharedRowScale = nullptr;
    sharedColScale = nullptr;
    storageCreated.reset();
    storageOpened.reset();
    rows.clear();
    rows.shrink_to_fit();
    rowScale.clear();
    colScale.clear();
    n = 0;
}

const SharedMatrixStorage* SparseMatrix::sharedStorage() const {
    if (storageCreated) {
        return storageCreated.get();
    }
    return storageOpened.get();
}

void SparseMatrix::segmentFull(const char* what, bool collective) const {
    const SharedMatrixStorage* s = sharedStorage();
    std::ostringstream msg;
    msg << "Shared memory segment " << (s ? s->segmentName : std::string("?"))
        << " is full: no room for " << what << "; its size of " << (s ? s->segmentBytes : 0)
        << " bytes was requested for " << (s ? s->createdRows : n) << " rows at "
        << (adaptMesh ? roomPerRowAdaptive : roomPerRow) << " doubles per row";
    stopRunWith(msg.str(), collective);
}

} // namespace kirvo
