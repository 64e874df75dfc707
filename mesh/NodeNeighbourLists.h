#pragma once
// The neighbour lists of the nodes, formed when asked for instead of held: list n is the node
// indices of every element of node n (in the order of the node's element pairs, each element's
// nodes in local order, repetitions and n itself included), or the element each of those
// entries came from. Its source, the node-to-element pairs and the element lists, is held by
// the model anyway, and the lists are read rarely (the node spacing at set-up, the discharge
// check), so a process keeps no copy of them (about 0.5 KB per node on a hexahedron mesh).
#include <cstddef>
#include <vector>

namespace kirvo {

class femRezedi;

class NodeNeighbourLists {
public:
    enum class Entry { Nodes, Elements };

    NodeNeighbourLists(const femRezedi* model, Entry entry) : model_(model), entry_(entry) {}
    NodeNeighbourLists(const NodeNeighbourLists&) = delete;
    NodeNeighbourLists& operator=(const NodeNeighbourLists&) = delete;

    // One list per node from now on (the node topology sets it; 0 before).
    void assign(std::size_t count) { count_ = count; }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // List n; throws std::out_of_range outside 0 .. size() - 1 (at) or gives an empty list
    // (operator[], as the lists of nodes without elements).
    std::vector<int> operator[](std::size_t n) const;
    std::vector<int> at(std::size_t n) const;
    // Every list.
    std::vector<std::vector<int>> lists() const;

private:
    const femRezedi* model_;
    Entry entry_;
    std::size_t count_ = 0;
};

} // namespace kirvo
