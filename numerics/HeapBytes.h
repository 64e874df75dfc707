#pragma once
// Estimates of the heap bytes a container holds (the memory allocator's chunks included), for
// the memory reports of the big per-node and per-element tables. They follow the layouts of
// the standard library and allocator this project builds with (GNU, 64-bit): a chunk is the
// request plus 8 bytes of header rounded up to 16, at least 32; a hash container holds one
// chunk per entry and its bucket array. Not exact (allocator slack and fragmentation are not
// counted), but what grows with the mesh is counted per entry.
#include <cstddef>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kirvo::heap {

inline std::size_t chunk(std::size_t request) {
    if (request == 0) {
        return 0;
    }
    const std::size_t rounded = (request + 8 + 15) / 16 * 16;
    return rounded < 32 ? 32 : rounded;
}

template <class T> std::size_t bytes(const std::vector<T>& v) {
    return chunk(v.capacity() * sizeof(T));
}

template <class T> std::size_t bytes(const std::vector<std::vector<T>>& v) {
    std::size_t total = chunk(v.capacity() * sizeof(std::vector<T>));
    for (const auto& row : v) {
        total += bytes(row);
    }
    return total;
}

namespace detail {
// One node of a hash container: the link to the next node, then the value (no cached hash for
// integer keys).
template <class Value> constexpr std::size_t nodeBytes() {
    constexpr std::size_t align = alignof(Value) > alignof(void*) ? alignof(Value) : alignof(void*);
    return (sizeof(void*) + sizeof(Value) + align - 1) / align * align;
}
// A container of one bucket keeps it inside itself.
inline std::size_t bucketBytes(std::size_t count) {
    return count > 1 ? chunk(count * sizeof(void*)) : 0;
}
} // namespace detail

template <class K, class H, class E, class A>
std::size_t bytes(const std::unordered_set<K, H, E, A>& s) {
    return s.size() * chunk(detail::nodeBytes<K>()) + detail::bucketBytes(s.bucket_count());
}

template <class K, class V, class H, class E, class A>
std::size_t bytes(const std::unordered_map<K, V, H, E, A>& m) {
    return m.size() * chunk(detail::nodeBytes<std::pair<const K, V>>()) +
           detail::bucketBytes(m.bucket_count());
}

template <class K, class T, class H, class E, class A>
std::size_t bytes(const std::unordered_map<K, std::vector<T>, H, E, A>& m) {
    std::size_t total = m.size() * chunk(detail::nodeBytes<std::pair<const K, std::vector<T>>>()) +
                        detail::bucketBytes(m.bucket_count());
    for (const auto& entry : m) {
        total += bytes(entry.second);
    }
    return total;
}

template <class K, class H, class E, class A>
std::size_t bytes(const std::vector<std::unordered_set<K, H, E, A>>& v) {
    std::size_t total = chunk(v.capacity() * sizeof(std::unordered_set<K, H, E, A>));
    for (const auto& s : v) {
        total += bytes(s);
    }
    return total;
}

template <class T> std::size_t bytes(const std::vector<std::vector<std::vector<T>>>& v) {
    std::size_t total = chunk(v.capacity() * sizeof(std::vector<std::vector<T>>));
    for (const auto& rows : v) {
        total += bytes(rows);
    }
    return total;
}

} // namespace kirvo::heap
