#pragma once
// The element search's previous first step, kept as the benchmark's reference: a
// bounding-volume hierarchy over the elements' node boxes that visits every element whose box
// holds a point. Its boxes overlap wherever elements share nodes, so a query visits several
// branches, and every element it visits costs a face-plane test; find_element now uses the
// cell index (numerics/ElementCellIndex.h) instead.
//
// Layout for the cache: each inner node carries both children's boxes (floats, rounded
// outwards, so a box never shrinks), so a level of the descent reads one cache line.
#include <array>
#include <cstdint>
#include <vector>

namespace kirvo {

class ElementBoxIndex {
public:
    using Box = std::array<double, 6>; // x min, x max, y min, y max, z min, z max

    // boxes[k] is the box of element ids[k]; each is widened by pad on every side.
    ElementBoxIndex(const std::vector<int>& ids, const std::vector<Box>& boxes, double pad);

    // Calls visit(element) for the elements whose box holds the point, until visit returns
    // false. Visits in an order fixed by the build, not by element number.
    template <class Visit>
    void forEachHolding(double x, double y, double z, Visit&& visit) const;

    std::size_t nodeCount() const { return nodes_.size(); }
    std::size_t bytes() const {
        return nodes_.size() * sizeof(Node) + leaves_.size() * sizeof(Leaf) +
               entries_.size() * sizeof(Entry);
    }

private:
    using FBox = std::array<float, 6>;
    // A child reference: >= 0 an inner node, < 0 the leaf ~c.
    struct alignas(64) Node {
        FBox box[2];
        std::int32_t child[2];
    };
    struct Leaf {
        std::int32_t first;
        std::int32_t count;
    };
    struct Entry {
        FBox box;
        int element;
    };
    static bool holds(const FBox& b, float x, float y, float z) {
        return b[0] <= x && x <= b[1] && b[2] <= y && y <= b[3] && b[4] <= z && z <= b[5];
    }
    template <class Visit>
    bool scanLeaf(const Leaf& l, float x, float y, float z, Visit& visit) const;

    FBox rootBox_{};
    std::int32_t root_ = -1; // as a child reference; -1 (leaf 0) when one leaf holds all
    std::vector<Node> nodes_;
    std::vector<Leaf> leaves_;
    std::vector<Entry> entries_;
};

template <class Visit>
bool ElementBoxIndex::scanLeaf(const Leaf& l, float x, float y, float z, Visit& visit) const {
    for (std::int32_t k = l.first; k < l.first + l.count; ++k) {
        const Entry& e = entries_[static_cast<std::size_t>(k)];
        if (holds(e.box, x, y, z) && !visit(e.element)) {
            return false;
        }
    }
    return true;
}

template <class Visit>
void ElementBoxIndex::forEachHolding(double xd, double yd, double zd, Visit&& visit) const {
    if (entries_.empty()) {
        return;
    }
    // The boxes were rounded outwards, so the point rounded to nearest is held where its
    // double was.
    const auto x = static_cast<float>(xd), y = static_cast<float>(yd), z = static_cast<float>(zd);
    if (!holds(rootBox_, x, y, z)) {
        return;
    }
    if (root_ < 0) {
        scanLeaf(leaves_[static_cast<std::size_t>(~root_)], x, y, z, visit);
        return;
    }
    std::int32_t stack[128];
    int top = 0;
    stack[top++] = root_;
    while (top > 0) {
        const Node& n = nodes_[static_cast<std::size_t>(stack[--top])];
        for (int c = 1; c >= 0; --c) {
            if (!holds(n.box[c], x, y, z)) {
                continue;
            }
            const std::int32_t r = n.child[c];
            if (r < 0) {
                if (!scanLeaf(leaves_[static_cast<std::size_t>(~r)], x, y, z, visit)) {
                    return;
                }
            } else if (top < 128) {
                stack[top++] = r;
            }
        }
    }
}

} // namespace kirvo
