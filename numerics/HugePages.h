#pragma once
// An allocator for large read-mostly tables that are read at random (the element search's
// cells and records): storage from 2 MiB upwards is aligned to 2 MiB and offered to the kernel
// for transparent huge pages, so that a random read costs a cache miss without a page-table
// walk as well. Smaller storage, or a kernel that declines, gets ordinary pages.
#include <cstddef>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

namespace kirvo {

template <class T>
struct HugePageAllocator {
    using value_type = T;
    static constexpr std::size_t page = std::size_t{2} << 20;

    HugePageAllocator() = default;
    template <class U>
    HugePageAllocator(const HugePageAllocator<U>&) {}

    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < page) {
            return static_cast<T*>(::operator new(bytes, std::align_val_t{alignof(T) < 64 ? 64 : alignof(T)}));
        }
        const std::size_t rounded = (bytes + page - 1) / page * page;
        void* p = std::aligned_alloc(page, rounded);
        if (p == nullptr) {
            throw std::bad_alloc();
        }
        madvise(p, rounded, MADV_HUGEPAGE); // advice only: ordinary pages if declined
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) {
        if (n * sizeof(T) < page) {
            ::operator delete(p, std::align_val_t{alignof(T) < 64 ? 64 : alignof(T)});
        } else {
            std::free(p);
        }
    }
    template <class U>
    bool operator==(const HugePageAllocator<U>&) const { return true; }
    template <class U>
    bool operator!=(const HugePageAllocator<U>&) const { return false; }
};

} // namespace kirvo
