#include "numerics/SharedTypes.h"

#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/offset_ptr.hpp>
#include <boost/interprocess/sync/interprocess_mutex.hpp>
#include <boost/interprocess/sync/scoped_lock.hpp>

#include <map>
#include <new>
#include <string>
#include <vector>

namespace kirvo::shm {

namespace {

namespace bip = boost::interprocess;

// The objects of one size given back by any process, linked through their own first bytes; in
// the segment, so that an entry freed by one process (the root emptying every row) serves the
// next fill of another.
struct SharedFreeList {
    bip::interprocess_mutex mutex;
    bip::offset_ptr<void> head;
};

// One process's pool of equal-sized objects in one segment: the rest of the current chunk and
// the segment's free list of that size (or a private list when the segment has no room for
// one). Process-local; the memory is in the segment.
struct Pool {
    char* next = nullptr;
    char* end = nullptr;
    bool looked = false;
    SharedFreeList* shared = nullptr;
    std::vector<void*> free;
};

SharedFreeList* sharedList(SegmentManager* manager, std::size_t size, Pool& pool) {
    if (!pool.looked) {
        pool.looked = true;
        const std::string name = "kirvo_pool_free_" + std::to_string(size);
        try {
            pool.shared = manager->find_or_construct<SharedFreeList>(name.c_str())();
        } catch (const bip::bad_alloc&) {
            pool.shared = nullptr;
        }
    }
    return pool.shared;
}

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
        // Given-back objects first; the lock is taken only once the chunk is used up.
        if (SharedFreeList* list = sharedList(manager, size, pool)) {
            bip::scoped_lock<bip::interprocess_mutex> lock(list->mutex);
            if (list->head) {
                void* p = list->head.get();
                list->head = static_cast<bip::offset_ptr<void>*>(p)->get();
                return p;
            }
        }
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
    const std::size_t size = rounded(bytes);
    Pool& pool = pools()[{manager, size}];
    if (SharedFreeList* list = sharedList(manager, size, pool)) {
        bip::scoped_lock<bip::interprocess_mutex> lock(list->mutex);
        new (p) bip::offset_ptr<void>(list->head);
        list->head = p;
        return;
    }
    pool.free.push_back(p);
}

void poolKeep(SegmentManager* manager, std::size_t bytes, void* p) {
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
