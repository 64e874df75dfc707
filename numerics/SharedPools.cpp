#include "numerics/SharedTypes.h"

#include <map>
#include <new>
#include <vector>

namespace kirvo::shm {

namespace {

// One process's pool of equal-sized objects in one segment: the rest of the current chunk
// and a list of given-back objects. Process-local; the memory is in the segment.
struct Pool {
    char* next = nullptr;
    char* end = nullptr;
    std::vector<void*> free;
};

// Chunks are cut into objects; a segment too small for one gets objects one by one.
constexpr std::size_t chunkBytes = 64 * 1024;

std::map<std::pair<SegmentManager*, std::size_t>, Pool>& pools() {
    static std::map<std::pair<SegmentManager*, std::size_t>, Pool> all;
    return all;
}

std::size_t rounded(std::size_t bytes) {
    constexpr std::size_t align = alignof(std::max_align_t);
    return (bytes + align - 1) / align * align;
}

} // namespace

namespace detail {

void* poolTake(SegmentManager* manager, std::size_t bytes) {
    const std::size_t size = rounded(bytes);
    Pool& pool = pools()[{manager, size}];
    if (!pool.free.empty()) {
        void* p = pool.free.back();
        pool.free.pop_back();
        return p;
    }
    if (pool.next == nullptr || static_cast<std::size_t>(pool.end - pool.next) < size) {
        // Leave the segment room for others when it is nearly full.
        if (manager->get_free_memory() < 4 * chunkBytes) {
            return nullptr;
        }
        void* chunk = manager->allocate(chunkBytes, std::nothrow);
        if (chunk == nullptr) {
            return nullptr;
        }
        pool.next = static_cast<char*>(chunk);
        pool.end = pool.next + chunkBytes;
    }
    void* p = pool.next;
    pool.next += size;
    return p;
}

void poolGive(SegmentManager* manager, std::size_t bytes, void* p) {
    pools()[{manager, rounded(bytes)}].free.push_back(p);
}

} // namespace detail

void DropPools(SegmentManager* manager) {
    auto& all = pools();
    for (auto it = all.begin(); it != all.end();) {
        if (it->first.first == manager) {
            it = all.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace kirvo::shm
