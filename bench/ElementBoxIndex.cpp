#include "ElementBoxIndex.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace kirvo {

namespace {

constexpr std::size_t leafSize = 4;

using Box = ElementBoxIndex::Box;

Box emptyBox() {
    return {1e300, -1e300, 1e300, -1e300, 1e300, -1e300};
}

void grow(Box& a, const Box& b) {
    for (int k = 0; k < 3; ++k) {
        a[2 * k] = std::min(a[2 * k], b[2 * k]);
        a[2 * k + 1] = std::max(a[2 * k + 1], b[2 * k + 1]);
    }
}

// Rounded outwards: every double inside the box stays inside once both are floats.
std::array<float, 6> toFloat(const Box& b) {
    std::array<float, 6> f{};
    const float inf = std::numeric_limits<float>::infinity();
    for (int k = 0; k < 3; ++k) {
        f[2 * k] = std::nextafter(static_cast<float>(b[2 * k]), -inf);
        f[2 * k + 1] = std::nextafter(static_cast<float>(b[2 * k + 1]), inf);
    }
    return f;
}

} // namespace

ElementBoxIndex::ElementBoxIndex(const std::vector<int>& ids, const std::vector<Box>& boxes,
                                 double pad) {
    const std::size_t n = std::min(ids.size(), boxes.size());
    if (n == 0) {
        return;
    }
    std::vector<Box> padded(n);
    std::vector<std::array<double, 3>> centre(n);
    for (std::size_t k = 0; k < n; ++k) {
        padded[k] = boxes[k];
        for (std::size_t a = 0; a < 3; ++a) {
            padded[k][2 * a] -= pad;
            padded[k][2 * a + 1] += pad;
            centre[k][a] = 0.5 * (boxes[k][2 * a] + boxes[k][2 * a + 1]);
        }
    }
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    entries_.resize(n);

    // Median splits along the longest axis of the centres, depth first so that a subtree's
    // nodes lie together; the depth is about log2(n / leafSize), far below the query stack.
    struct Task {
        std::size_t begin, end;
        std::int32_t parent; // the inner node that refers to this subtree; -1 for the root
        int side;
    };
    std::vector<Task> tasks;
    tasks.push_back({0, n, -1, 0});
    while (!tasks.empty()) {
        const Task t = tasks.back();
        tasks.pop_back();
        Box box = emptyBox();
        Box centres = emptyBox();
        for (std::size_t k = t.begin; k < t.end; ++k) {
            grow(box, padded[order[k]]);
            const auto& c = centre[order[k]];
            grow(centres, {c[0], c[0], c[1], c[1], c[2], c[2]});
        }
        const auto fbox = toFloat(box);
        std::int32_t& slot = t.parent < 0 ? root_ : nodes_[static_cast<std::size_t>(t.parent)].child[t.side];
        (t.parent < 0 ? rootBox_ : nodes_[static_cast<std::size_t>(t.parent)].box[t.side]) = fbox;
        const std::size_t count = t.end - t.begin;
        if (count <= leafSize) {
            slot = ~static_cast<std::int32_t>(leaves_.size());
            leaves_.push_back({static_cast<std::int32_t>(t.begin), static_cast<std::int32_t>(count)});
            for (std::size_t k = t.begin; k < t.end; ++k) {
                entries_[k] = {toFloat(padded[order[k]]), ids[order[k]]};
            }
            continue;
        }
        std::size_t axis = 0;
        for (std::size_t a = 1; a < 3; ++a) {
            if (centres[2 * a + 1] - centres[2 * a] > centres[2 * axis + 1] - centres[2 * axis]) {
                axis = a;
            }
        }
        const std::size_t mid = t.begin + count / 2;
        std::nth_element(order.begin() + static_cast<std::ptrdiff_t>(t.begin),
                         order.begin() + static_cast<std::ptrdiff_t>(mid),
                         order.begin() + static_cast<std::ptrdiff_t>(t.end),
                         [&](std::uint32_t p, std::uint32_t q) {
                             const double cp = centre[p][axis];
                             const double cq = centre[q][axis];
                             return cp < cq || (cp == cq && p < q);
                         });
        const auto index = static_cast<std::int32_t>(nodes_.size());
        slot = index;
        nodes_.push_back({});
        tasks.push_back({mid, t.end, index, 1});
        tasks.push_back({t.begin, mid, index, 0});
    }
    nodes_.shrink_to_fit();
    leaves_.shrink_to_fit();
}

} // namespace kirvo
