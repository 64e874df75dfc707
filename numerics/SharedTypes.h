#pragma once
// Containers that live in managed host-shared segments.
#include <boost/functional/hash.hpp>
#include <boost/interprocess/allocators/allocator.hpp>
#include <boost/interprocess/containers/vector.hpp>
#include <boost/interprocess/managed_shared_memory.hpp>
#include <boost/unordered_map.hpp>

#include <cstddef>
#include <functional>
#include <utility>

namespace kirvo::shm {

using Segment = boost::interprocess::managed_shared_memory;
using SegmentManager = Segment::segment_manager;
template <class T> using Allocator = boost::interprocess::allocator<T, SegmentManager>;

namespace detail {
// Single objects of `bytes` bytes from the calling process's own pool in the segment: chunks
// are taken from the segment manager (under its mutex) and cut up without it, so processes
// filling rows side by side do not queue for the segment per entry. Null when the segment has
// no room for a chunk.
void* poolTake(SegmentManager* manager, std::size_t bytes);
// Back into the calling process's pool (which may not be the one it came from).
void poolGive(SegmentManager* manager, std::size_t bytes, void* p);
// Back into the calling process's own free list of that size, without a lock: for the small
// arrays (hash buckets) a row gives up each time it grows, which its process takes again for
// the next row.
void poolKeep(SegmentManager* manager, std::size_t bytes, void* p);
// Arrays up to this size come from the pools too: a row's bucket array is replaced several
// times while the row fills, and the segment's allocator would take its mutex for each. Only
// in segments of at least pooledArraySegmentBytes: each process then holds a part-used chunk
// per array size, which a small segment cannot spare.
inline constexpr std::size_t pooledArrayBytes = 1024;
inline constexpr std::size_t pooledArraySegmentBytes = std::size_t{32} << 20;
} // namespace detail

// Forgets this process's pools in a segment that it is about to unmap.
void DropPools(SegmentManager* manager);

// The segment allocator, with single objects (the row entries) taken from per-process pools.
template <class T> class PoolAllocator : public Allocator<T> {
public:
    using Base = Allocator<T>;
    using typename Base::pointer;
    using typename Base::size_type;
    template <class U> struct rebind {
        using other = PoolAllocator<U>;
    };

    PoolAllocator(SegmentManager* manager) : Base(manager) {}
    template <class U>
    PoolAllocator(const PoolAllocator<U>& other) : Base(other.get_segment_manager()) {}

    pointer allocate(size_type count) {
        if (count == 1 || pooledArray(count)) {
            if (void* p = detail::poolTake(this->get_segment_manager(), count * sizeof(T))) {
                return pointer(static_cast<T*>(p));
            }
        }
        return Base::allocate(count);
    }
    void deallocate(const pointer& p, size_type count) {
        if (count == 1) {
            detail::poolGive(this->get_segment_manager(), sizeof(T),
                             boost::interprocess::ipcdetail::to_raw_pointer(p));
            return;
        }
        if (pooledArray(count)) {
            detail::poolKeep(this->get_segment_manager(), count * sizeof(T),
                             boost::interprocess::ipcdetail::to_raw_pointer(p));
            return;
        }
        Base::deallocate(p, count);
    }

private:
    static constexpr size_type pooledArrayCount = detail::pooledArrayBytes / sizeof(T);
    // The same answer for an array's allocation and its release: it depends on the segment.
    bool pooledArray(size_type count) const {
        return count > 1 && count <= pooledArrayCount &&
               this->get_segment_manager()->get_size() >= detail::pooledArraySegmentBytes;
    }
};

template <class T, class U>
bool operator==(const PoolAllocator<T>& a, const PoolAllocator<U>& b) {
    return a.get_segment_manager() == b.get_segment_manager();
}
template <class T, class U>
bool operator!=(const PoolAllocator<T>& a, const PoolAllocator<U>& b) {
    return !(a == b);
}

using DoubleVector = boost::interprocess::vector<double, Allocator<double>>;
using IntVector = boost::interprocess::vector<int, Allocator<int>>;

// One sparse-matrix row: column -> stored value.
using RowAllocator = PoolAllocator<std::pair<const int, double>>;
using Row = boost::unordered_map<int, double, boost::hash<int>, std::equal_to<int>, RowAllocator>;
using RowVector = boost::interprocess::vector<Row, Allocator<Row>>;

} // namespace kirvo::shm
