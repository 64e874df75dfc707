#pragma once
// Tables of fixed-size entries that a model builds once per mesh. Each lives either in this
// process (private storage, the default) or once per host in a shared segment that every
// process of a communicator has mapped, so that the processes of a host read one copy of the
// big per-element tables instead of holding one each. A shared table is filled in parts: each
// process writes the entries of its part between two barriers (one writer per entry), and
// every process reads all of it after the second.
#include "numerics/HeapBytes.h"
#include "numerics/SharedTypes.h"

#include <mpi.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

namespace kirvo {

// Where the tables of a model go and how the work of building them is divided: over the
// processes of comm (rank and size in it), with the shared tables in segment (mapped by every
// process of comm) when there is one.
struct TablePlace {
    shm::Segment* segment = nullptr;
    MPI_Comm comm = MPI_COMM_NULL;
    int size = 1;
    int rank = 0;

    // A place for the processes of comm (null or a single process: everything private and
    // unsplit); collective over comm.
    static TablePlace Over(MPI_Comm comm, shm::Segment* segment);

    bool split() const { return comm != MPI_COMM_NULL && size > 1; }
    bool shared() const { return split() && segment != nullptr; }
    // This process's part [first, second) of count items: the same contiguous cut on every
    // process, the lower ranks first.
    std::pair<std::size_t, std::size_t> part(std::size_t count) const { return partOf(rank, count); }
    std::pair<std::size_t, std::size_t> partOf(int who, std::size_t count) const;
    void barrier() const;
    // Every process ends with every part of values, each part as its process computed it
    // (values has count entries on every process; each filled its own part).
    void gatherParts(std::vector<double>& values) const;
    void gatherParts(std::vector<int>& values) const;
    // The sum over the processes, in rank order, of one count each.
    long long sumCounts(long long mine) const;
};

namespace detail {
// Collective over place.comm: rank 0 allocates bytes in the segment and every process learns
// where; null on every process when the segment has no room (then nothing was allocated).
void* takeSharedBlock(const TablePlace& place, std::size_t bytes);
void giveSharedBlock(shm::Segment* segment, void* block);
} // namespace detail

template <class T> class TableArray {
    static_assert(std::is_trivially_copyable_v<T>, "table entries are copied as bytes");

public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    // Smaller tables stay private: a copy each costs less than the segment's bookkeeping.
    static constexpr std::size_t sharedMinimumBytes = 4096;

    TableArray() = default;
    TableArray(const TableArray&) = delete;
    TableArray& operator=(const TableArray&) = delete;
    ~TableArray() { release(); }

    // count entries of value in private storage.
    void assign(std::size_t count, const T& value = T{}) {
        release();
        own_.assign(count, value);
        point();
    }
    // count entries, the existing ones kept and new ones value-initialised. A shared table
    // moves into private storage first: a mesh change rebuilds the tables on every process on
    // its own. Its block stays in the segment (which goes with the run), since the other
    // processes may still be copying from it.
    void resize(std::size_t count) {
        if (segment_ != nullptr) {
            std::vector<T> copy(data_, data_ + size_);
            owner_ = false;
            release();
            own_ = std::move(copy);
        }
        own_.resize(count);
        point();
    }
    // Collective over place.comm: count value-initialised entries in the place's segment
    // (each process initialises its part), or in private storage when the place has no
    // segment or the segment no room. True when the table is shared.
    bool assignShared(const TablePlace& place, std::size_t count) {
        if (!place.shared() || count * sizeof(T) < sharedMinimumBytes) {
            assign(count);
            return false;
        }
        void* block = detail::takeSharedBlock(place, count * sizeof(T));
        if (block == nullptr) {
            assign(count);
            return false;
        }
        release();
        data_ = static_cast<T*>(block);
        size_ = count;
        segment_ = place.segment;
        owner_ = place.rank == 0;
        const auto [lo, hi] = place.part(count);
        std::fill(data_ + lo, data_ + hi, T{});
        place.barrier();
        return true;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

    bool shared() const { return segment_ != nullptr; }
    // Heap bytes this process holds for the table, and bytes the host holds once for it.
    std::size_t privateBytes() const { return heap::bytes(own_); }
    std::size_t sharedBytes() const { return shared() ? size_ * sizeof(T) : 0; }

private:
    void point() {
        data_ = own_.data();
        size_ = own_.size();
    }
    void release() {
        if (segment_ != nullptr && owner_) {
            detail::giveSharedBlock(segment_, data_);
        }
        segment_ = nullptr;
        owner_ = false;
        std::vector<T>().swap(own_);
        data_ = nullptr;
        size_ = 0;
    }

    std::vector<T> own_;
    T* data_ = nullptr;
    std::size_t size_ = 0;
    shm::Segment* segment_ = nullptr;
    bool owner_ = false;
};

// Rows of ints one after another: row i is members[offsets[i], offsets[i + 1]). Its rows keep
// the order in which they were written.
class IntRows {
public:
    class Row {
    public:
        using value_type = int;
        using iterator = const int*;
        using const_iterator = const int*;
        Row(const int* first, const int* last) : first_(first), last_(last) {}
        const int* begin() const { return first_; }
        const int* end() const { return last_; }
        std::size_t size() const { return static_cast<std::size_t>(last_ - first_); }
        bool empty() const { return first_ == last_; }
        int operator[](std::size_t i) const { return first_[i]; }
        bool contains(int v) const { return std::find(first_, last_, v) != last_; }
        friend bool operator==(const Row& a, const std::vector<int>& b) {
            return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
        }

    private:
        const int* first_;
        const int* last_;
    };

    std::size_t size() const { return offsets.size() > 0 ? offsets.size() - 1 : 0; }
    bool empty() const { return size() == 0; }
    Row operator[](std::size_t i) const {
        return Row(members.data() + offsets[i], members.data() + offsets[i + 1]);
    }
    // No rows at all.
    void clear() {
        offsets.assign(0);
        members.assign(0);
    }
    // Private rows copied from lists.
    void assign(const std::vector<std::vector<int>>& rows) {
        offsets.assign(rows.size() + 1, 0);
        std::size_t total = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            total += rows[i].size();
            offsets[i + 1] = total;
        }
        members.assign(total);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            std::copy(rows[i].begin(), rows[i].end(), members.data() + offsets[i]);
        }
    }
    // Every row as a list.
    std::vector<std::vector<int>> lists() const {
        std::vector<std::vector<int>> out(size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            const Row r = (*this)[i];
            out[i].assign(r.begin(), r.end());
        }
        return out;
    }
    std::size_t privateBytes() const { return offsets.privateBytes() + members.privateBytes(); }
    std::size_t sharedBytes() const { return offsets.sharedBytes() + members.sharedBytes(); }

    TableArray<std::size_t> offsets;
    TableArray<int> members;
};

// Rows of short int records (at most IntRecord::capacity ints each) one after another: row i
// is records[offsets[i], offsets[i + 1]), in the order in which they were written.
struct IntRecord {
    static constexpr std::size_t capacity = 5;
    using value_type = int;
    using iterator = const int*;
    using const_iterator = const int*;

    int count = 0;
    int values[capacity] = {};

    const int* begin() const { return values; }
    const int* end() const { return values + count; }
    std::size_t size() const { return static_cast<std::size_t>(count); }
    bool empty() const { return count == 0; }
    int operator[](std::size_t i) const { return values[i]; }
    friend bool operator==(const IntRecord& a, const std::vector<int>& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
    // The first capacity ints of list.
    static IntRecord of(const std::vector<int>& list) {
        IntRecord r;
        r.count = static_cast<int>(std::min(list.size(), capacity));
        std::copy(list.begin(), list.begin() + r.count, r.values);
        return r;
    }
};

class RecordRows {
public:
    class Row {
    public:
        using value_type = IntRecord;
        using iterator = const IntRecord*;
        using const_iterator = const IntRecord*;
        Row(const IntRecord* first, const IntRecord* last) : first_(first), last_(last) {}
        const IntRecord* begin() const { return first_; }
        const IntRecord* end() const { return last_; }
        std::size_t size() const { return static_cast<std::size_t>(last_ - first_); }
        bool empty() const { return first_ == last_; }
        const IntRecord& operator[](std::size_t i) const { return first_[i]; }
        // Every record as a list.
        std::vector<std::vector<int>> lists() const {
            std::vector<std::vector<int>> out;
            for (const IntRecord& r : *this) {
                out.emplace_back(r.begin(), r.end());
            }
            return out;
        }
        friend bool operator==(const Row& a, const std::vector<std::vector<int>>& b) {
            return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                                      [](const IntRecord& x,
                                                         const std::vector<int>& y) {
                                                          return x == y;
                                                      });
        }

    private:
        const IntRecord* first_;
        const IntRecord* last_;
    };

    std::size_t size() const { return offsets.size() > 0 ? offsets.size() - 1 : 0; }
    bool empty() const { return size() == 0; }
    Row operator[](std::size_t i) const {
        return Row(records.data() + offsets[i], records.data() + offsets[i + 1]);
    }
    void clear() {
        offsets.assign(0);
        records.assign(0);
    }
    // Private rows copied from lists of records (each cut to IntRecord::capacity ints).
    void assign(const std::vector<std::vector<std::vector<int>>>& rows) {
        offsets.assign(rows.size() + 1, 0);
        std::size_t total = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            total += rows[i].size();
            offsets[i + 1] = total;
        }
        records.assign(total);
        std::size_t k = 0;
        for (const auto& row : rows) {
            for (const auto& list : row) {
                records[k++] = IntRecord::of(list);
            }
        }
    }
    std::size_t privateBytes() const { return offsets.privateBytes() + records.privateBytes(); }
    std::size_t sharedBytes() const { return offsets.sharedBytes() + records.sharedBytes(); }

    TableArray<std::size_t> offsets;
    TableArray<IntRecord> records;
};

} // namespace kirvo
