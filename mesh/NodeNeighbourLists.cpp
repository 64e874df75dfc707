/*
 * Walks the model's node-to-element pairs on each request and joins the elements' nodes, or their
 * indices, into a fresh list, so the contents follow the model's current tables while the number
 * of lists stays as last assigned.
 */
#include "mesh/NodeNeighbourLists.h"

#include "model/femRezedi.h"

#include <stdexcept>
#include <string>

namespace kirvo {

std::vector<int> NodeNeighbourLists::operator[](std::size_t n) const {
    std::vector<int> list;
    if (n >= count_) {
        return list;
    }
    const auto pairs = model_->nodeElements.find(static_cast<int>(n));
    if (pairs == model_->nodeElements.end()) {
        return list;
    }
    // Sized as if each element were a hexahedron, the type with the most nodes.
    list.reserve(pairs->second.size() * static_cast<std::size_t>(HexNodeCount));
    for (const auto& pair : pairs->second) {
        const int e = pair.first;
        if (e < 0 || static_cast<std::size_t>(e) >= model_->elements.size()) {
            continue;
        }
        const auto& element = model_->elements[static_cast<std::size_t>(e)];
        // The last entry is the volume number: a tetrahedron's five entries give 4 nodes.
        const std::size_t nodes = element.empty() ? 0 : element.size() - 1;
        if (entry_ == Entry::Nodes) {
            list.insert(list.end(), element.begin(),
                        element.begin() + static_cast<std::ptrdiff_t>(nodes));
        } else {
            // One e per node keeps positions aligned with the Nodes list.
            list.insert(list.end(), nodes, e);
        }
    }
    return list;
}

std::vector<int> NodeNeighbourLists::at(std::size_t n) const {
    if (n >= count_) {
        std::string what("node neighbour list ");
        what += std::to_string(n);
        what += " of ";
        what += std::to_string(count_);
        throw std::out_of_range(what);
    }
    // Past the range check, an empty result means a node without usable elements.
    return (*this)[n];
}

std::vector<std::vector<int>> NodeNeighbourLists::lists() const {
    std::vector<std::vector<int>> out(count_);
    for (std::size_t n = 0; n < count_; ++n) {
        out[n] = (*this)[n];
    }
    return out;
}

} // namespace kirvo
