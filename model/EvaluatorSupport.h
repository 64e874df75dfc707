#pragma once
// Look-up helpers of the model's evaluators: a position that a table does not hold gives
// nothing instead of reading past the table.
#include "model/femRezedi.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace kirvo::evaluate {

// Element at position i of v, or null when i is outside it.
template <class T> const T* entry(const std::vector<T>& v, long long i) {
    if (i < 0 || static_cast<unsigned long long>(i) >= v.size()) {
        return nullptr;
    }
    return &v[static_cast<std::size_t>(i)];
}

inline bool hasKind(const femRezedi::KindMap& kinds, std::string_view word) {
    return kinds.find(std::string(word)) != kinds.end();
}

// The value of a kind that is known to be present.
inline double kindValue(const femRezedi::KindMap& kinds, std::string_view word) {
    return kinds.find(std::string(word))->second;
}

// The 0-based volume index of element e (the last entry of its list), -1 when e has no list.
inline int volumeOf(const femRezedi& m, int e) {
    const auto* nodes = entry(m.elements, e);
    if (nodes == nullptr || nodes->empty()) {
        return -1;
    }
    return nodes->back();
}

// The node's 0-based boundary index, -1 when it lies on no boundary.
inline int boundaryOf(const femRezedi& m, int node) {
    const auto it = m.nodeBoundary.find(node);
    return it == m.nodeBoundary.end() ? -1 : it->second;
}

} // namespace kirvo::evaluate
