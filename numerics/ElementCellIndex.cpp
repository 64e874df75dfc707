#include "numerics/ElementCellIndex.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>

namespace kirvo {

namespace {

// A leaf lists at most this many elements unless it is already small beside them.
constexpr std::size_t leafMax = 12;
// A cell is not split below half the smallest element that can reach it: around a node
// shared by many elements no split would shorten the list.
constexpr double smallestCellShare = 0.5;
// Faces of a record at most, in groups of four; an element with more is tested in double.
constexpr std::size_t maxGroups = 2;

using Box = std::array<double, 6>;
using V3 = std::array<double, 3>;

V3 cross(const V3& a, const V3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double dot(const V3& a, const V3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

double norm(const V3& a) {
    return std::sqrt(dot(a, a));
}

V3 normalOf(const FacePlane& f) {
    return {f[0], f[1], f[2]};
}

// The box of the region where every plane's test holds, from the corners where three planes
// meet. False when the planes bound no finite region: some axis direction is not a
// non-negative sum of three normals, so the region runs off along it, or no corner is found.
bool regionBox(const std::vector<FacePlane>& planes, double scale, Box& out) {
    const std::size_t m = planes.size();
    if (m < 4) {
        return false;
    }
    std::vector<double> length(m);
    std::vector<double> offset(m);
    for (std::size_t i = 0; i < m; ++i) {
        length[i] = norm(normalOf(planes[i]));
        offset[i] = planes[i][0] * planes[i][3] + planes[i][1] * planes[i][4] +
                    planes[i][2] * planes[i][5];
    }
    bool bounded[6] = {false, false, false, false, false, false};
    bool corner = false;
    out = {1e300, -1e300, 1e300, -1e300, 1e300, -1e300};
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = i + 1; j < m; ++j) {
            for (std::size_t k = j + 1; k < m; ++k) {
                const V3 ni = normalOf(planes[i]), nj = normalOf(planes[j]),
                         nk = normalOf(planes[k]);
                const V3 cjk = cross(nj, nk), cki = cross(nk, ni), cij = cross(ni, nj);
                const double det = dot(ni, cjk);
                if (!(std::fabs(det) > 1e-12 * length[i] * length[j] * length[k])) {
                    continue;
                }
                // Axis a (sign s) is bounded when s e_a = sum of l n with every l >= 0; l is
                // the row of the inverse: (cjk, cki, cij)[a] / det.
                for (std::size_t a = 0; a < 3; ++a) {
                    const double li = cjk[a] / det * length[i];
                    const double lj = cki[a] / det * length[j];
                    const double lk = cij[a] / det * length[k];
                    const double tiny = 1e-12;
                    if (li >= -tiny && lj >= -tiny && lk >= -tiny) {
                        bounded[2 * a + 1] = true;
                    }
                    if (li <= tiny && lj <= tiny && lk <= tiny) {
                        bounded[2 * a] = true;
                    }
                }
                V3 v{};
                for (std::size_t a = 0; a < 3; ++a) {
                    v[a] = (offset[i] * cjk[a] + offset[j] * cki[a] + offset[k] * cij[a]) / det;
                }
                bool inside = std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
                for (std::size_t f = 0; f < m && inside; ++f) {
                    const double s = (v[0] - planes[f][3]) * planes[f][0] +
                                     (v[1] - planes[f][4]) * planes[f][1] +
                                     (v[2] - planes[f][5]) * planes[f][2];
                    // Generous: a corner taken in error only widens the box.
                    inside = s <= 1e-8 * length[f] * scale;
                }
                if (inside) {
                    corner = true;
                    for (std::size_t a = 0; a < 3; ++a) {
                        out[2 * a] = std::min(out[2 * a], v[a]);
                        out[2 * a + 1] = std::max(out[2 * a + 1], v[a]);
                    }
                }
            }
        }
    }
    return corner && std::all_of(std::begin(bounded), std::end(bounded), [](bool b) { return b; });
}

// Spreads the low 21 bits of v to every third bit.
std::uint64_t spread(std::uint64_t v) {
    v &= 0x1fffff;
    v = (v | v << 32) & 0x1f00000000ffffULL;
    v = (v | v << 16) & 0x1f0000ff0000ffULL;
    v = (v | v << 8) & 0x100f00f00f00f00fULL;
    v = (v | v << 4) & 0x10c30c30c30c30c3ULL;
    v = (v | v << 2) & 0x1249249249249249ULL;
    return v;
}

} // namespace

ElementCellIndex::ElementCellIndex(const TreeBox& domain, const std::vector<int>& ids,
                                   const std::vector<std::vector<std::array<double, 3>>>& nodePoints,
                                   const std::vector<std::vector<FacePlane>>& planes, double pad)
    : domain_(domain) {
    const double diagonal = std::sqrt((domain[1] - domain[0]) * (domain[1] - domain[0]) +
                                      (domain[3] - domain[2]) * (domain[3] - domain[2]) +
                                      (domain[5] - domain[4]) * (domain[5] - domain[4]));
    // The elements the descent can meet: their padded boxes, clipped to the domain.
    struct Indexed {
        int element;
        Box box;
        double extent;
        std::uint64_t code;
    };
    std::vector<Indexed> indexed;
    indexed.reserve(ids.size());
    // Build-time arrays by compact index k: the element, and its faces faceStart[k] ..
    // faceStart[k + 1] of faces (six doubles each). addElement appends element e and returns
    // its compact index.
    std::vector<int> element;
    std::vector<std::uint32_t> faceStart{0};
    std::vector<double> faces;
    const auto addElement = [&](int e) {
        const auto k = static_cast<std::uint32_t>(element.size());
        element.push_back(e);
        for (const FacePlane& f : planes[static_cast<std::size_t>(e)]) {
            faces.insert(faces.end(), f.begin(), f.end());
        }
        faceStart.push_back(static_cast<std::uint32_t>(faces.size() / 6));
        return k;
    };
    std::vector<int> unbounded;
    for (int e : ids) {
        const auto ei = static_cast<std::size_t>(e);
        if (e < 0 || ei >= planes.size()) {
            continue; // the face-plane test holds no point for it
        }
        Box nodeBox{1e300, -1e300, 1e300, -1e300, 1e300, -1e300};
        if (ei < nodePoints.size()) {
            for (const auto& p : nodePoints[ei]) {
                for (std::size_t a = 0; a < 3; ++a) {
                    nodeBox[2 * a] = std::min(nodeBox[2 * a], p[a]);
                    nodeBox[2 * a + 1] = std::max(nodeBox[2 * a + 1], p[a]);
                }
            }
        }
        double scale = 0.0;
        for (std::size_t a = 0; a < 3; ++a) {
            scale = std::max(scale, nodeBox[2 * a + 1] - nodeBox[2 * a]);
        }
        if (!(scale > 0.0) || !std::isfinite(scale)) {
            scale = diagonal;
        }
        Box region{};
        if (!regionBox(planes[ei], scale, region)) {
            unbounded.push_back(e);
            continue;
        }
        Indexed item{e, region, 0.0, 0};
        bool meets = true;
        for (std::size_t a = 0; a < 3; ++a) {
            item.extent = std::max(item.extent, region[2 * a + 1] - region[2 * a]);
            // The nodes too, in case a corner was missed: a wider box is only slower.
            item.box[2 * a] = std::max(std::min(region[2 * a], nodeBox[2 * a]) - pad, domain[2 * a]);
            item.box[2 * a + 1] =
                std::min(std::max(region[2 * a + 1], nodeBox[2 * a + 1]) + pad, domain[2 * a + 1]);
            meets = meets && item.box[2 * a] <= item.box[2 * a + 1];
        }
        if (meets) {
            indexed.push_back(item);
        }
    }
    std::uint64_t codeAxes[3] = {0, 0, 0};
    for (Indexed& item : indexed) {
        for (std::size_t a = 0; a < 3; ++a) {
            const double width = domain[2 * a + 1] - domain[2 * a];
            const double c = 0.5 * (item.box[2 * a] + item.box[2 * a + 1]);
            const double u = width > 0 ? (c - domain[2 * a]) / width : 0.0;
            codeAxes[a] = static_cast<std::uint64_t>(std::clamp(u, 0.0, 1.0) * 2097151.0);
        }
        item.code = spread(codeAxes[0]) | spread(codeAxes[1]) << 1 | spread(codeAxes[2]) << 2;
    }
    std::stable_sort(indexed.begin(), indexed.end(),
                     [](const Indexed& p, const Indexed& q) { return p.code < q.code; });

    // Compact copies in curve order, then the elements tested everywhere.
    for (const Indexed& item : indexed) {
        addElement(item.element);
    }
    std::vector<std::uint32_t> everywhere;
    for (int e : unbounded) {
        everywhere.push_back(addElement(e));
    }
    std::vector<double> faceLength(faces.size() / 6);
    for (std::size_t f = 0; f < faceLength.size(); ++f) {
        faceLength[f] = norm({faces[6 * f], faces[6 * f + 1], faces[6 * f + 2]});
    }

    // Can element k's region reach the closed cell lo..hi? Its box must meet the cell and no
    // face may have the whole cell on its outer side by more than the pad.
    const auto reaches = [&](std::uint32_t k, const V3& lo, const V3& hi) {
        const Box& b = indexed[k].box;
        for (std::size_t a = 0; a < 3; ++a) {
            if (b[2 * a] > hi[a] || b[2 * a + 1] < lo[a]) {
                return false;
            }
        }
        for (std::uint32_t f = faceStart[k]; f < faceStart[k + 1]; ++f) {
            const double* p = &faces[6 * static_cast<std::size_t>(f)];
            double nearest = 0.0;
            for (std::size_t a = 0; a < 3; ++a) {
                const double c = 0.5 * (lo[a] + hi[a]);
                const double h = 0.5 * (hi[a] - lo[a]);
                nearest += (c - p[3 + a]) * p[a] - std::fabs(p[a]) * h;
            }
            if (nearest > faceLength[f] * pad) {
                return false;
            }
        }
        return true;
    };

    // Cells by integer position at their level; a cell's box is widened by a few quanta of
    // the finest level, so a point whose quantised position falls in it lies in the box.
    V3 slack{};
    for (std::size_t a = 0; a < 3; ++a) {
        const double width = domain[2 * a + 1] - domain[2 * a];
        scale_[a] = width > 0 ? std::ldexp(1.0, levels) / width : 0.0;
        slack[a] = std::ldexp(width, 4 - levels) +
                   4e-16 * (std::fabs(domain[2 * a]) + std::fabs(domain[2 * a + 1]));
    }
    struct Task {
        std::array<std::uint64_t, 3> cell;
        int level;
        std::vector<std::uint32_t> list;
        std::int64_t block; // the block whose child this cell is; -1 for the root
        int side;
    };
    std::vector<Task> tasks;
    {
        Task root{{0, 0, 0}, 0, {}, -1, 0};
        root.list.resize(indexed.size());
        std::iota(root.list.begin(), root.list.end(), 0u);
        tasks.push_back(std::move(root));
    }
    while (!tasks.empty()) {
        Task t = std::move(tasks.back());
        tasks.pop_back();
        depth_ = std::max(depth_, static_cast<std::size_t>(t.level + 1));
        std::uint64_t& slot = t.block < 0 ? root_
                                          : blocks_[static_cast<std::size_t>(t.block)]
                                                .child[static_cast<std::size_t>(t.side)];
        double smallest = 1e300;
        for (std::uint32_t k : t.list) {
            smallest = std::min(smallest, indexed[k].extent);
        }
        double cell = 0.0;
        for (std::size_t a = 0; a < 3; ++a) {
            cell = std::max(cell, std::ldexp(domain[2 * a + 1] - domain[2 * a], -t.level));
        }
        if (t.list.size() <= leafMax || t.level >= levels || cell < smallestCellShare * smallest) {
            complete_ = complete_ && t.list.size() < (std::uint64_t{1} << 23) &&
                        entries_.size() < (std::uint64_t{1} << 40);
            slot = leafBit | static_cast<std::uint64_t>(t.list.size()) << 40 |
                   static_cast<std::uint64_t>(entries_.size());
            entries_.insert(entries_.end(), t.list.begin(), t.list.end());
            ++leafCount_;
            continue;
        }
        const auto index = static_cast<std::int64_t>(blocks_.size());
        slot = static_cast<std::uint64_t>(index);
        blocks_.push_back({});
        // Pushed in reverse so that child 0 is built first and a subtree's data lie together.
        for (int c = 7; c >= 0; --c) {
            Task child{t.cell, t.level + 1, {}, index, c};
            V3 lo{}, hi{};
            for (std::size_t a = 0; a < 3; ++a) {
                child.cell[a] = 2 * t.cell[a] + static_cast<std::uint64_t>((c >> a) & 1);
                const double width = domain[2 * a + 1] - domain[2 * a];
                lo[a] = domain[2 * a] +
                        width * std::ldexp(static_cast<double>(child.cell[a]), -child.level) -
                        slack[a];
                hi[a] = domain[2 * a] +
                        width * std::ldexp(static_cast<double>(child.cell[a] + 1), -child.level) +
                        slack[a];
            }
            for (std::uint32_t k : t.list) {
                if (reaches(k, lo, hi)) {
                    child.list.push_back(k);
                }
            }
            tasks.push_back(std::move(child));
        }
    }
    // The top levels as one table: a descent starts at level topLevels_ with one read where
    // it would take one dependent read per level; it is as fine as eight entries per block
    // allow, so that on most meshes a descent ends in it.
    while (topLevels_ < levels && std::uint64_t{1} << (3 * topLevels_) <= blocks_.size()) {
        ++topLevels_;
    }
    const std::uint64_t side = std::uint64_t{1} << topLevels_;
    std::vector<std::uint64_t> cells(side * side * side, root_);
    struct Fill {
        std::uint64_t ref;
        int level;
        std::array<std::uint64_t, 3> cell;
    };
    std::vector<Fill> fills{{root_, 0, {0, 0, 0}}};
    while (!fills.empty()) {
        const Fill f = fills.back();
        fills.pop_back();
        if ((f.ref & leafBit) != 0 || f.level == topLevels_) {
            // Every table cell inside this one.
            const std::uint64_t span = std::uint64_t{1} << (topLevels_ - f.level);
            for (std::uint64_t k = 0; k < span; ++k) {
                for (std::uint64_t j = 0; j < span; ++j) {
                    for (std::uint64_t i = 0; i < span; ++i) {
                        const std::uint64_t cx = f.cell[0] * span + i;
                        const std::uint64_t cy = f.cell[1] * span + j;
                        const std::uint64_t cz = f.cell[2] * span + k;
                        cells[(cz * side + cy) * side + cx] = f.ref;
                    }
                }
            }
            continue;
        }
        for (unsigned c = 0; c < 8; ++c) {
            Fill child{blocks_[static_cast<std::size_t>(f.ref)].child[c], f.level + 1, f.cell};
            for (std::size_t a = 0; a < 3; ++a) {
                child.cell[a] = 2 * f.cell[a] + ((c >> a) & 1);
            }
            fills.push_back(child);
        }
    }
    if (!complete_) {
        return;
    }
    for (std::uint32_t& k : entries_) {
        k = static_cast<std::uint32_t>(element[k]);
    }
    for (std::uint32_t k : everywhere) {
        everywhere_.push_back(static_cast<std::uint32_t>(element[k]));
    }
    buildTop(cells);
    buildRecords(planes);
}

void ElementCellIndex::buildTop(const std::vector<std::uint64_t>& cells) {
    // A top cell that is a leaf of a short list holds the list itself; every other cell holds
    // its reference, and the blocks and lists still reached that way are copied into new
    // tables (the rest lie above the top level or in the cells' own lists).
    Table<Block> blocks;
    Table<std::uint32_t> entries;
    std::unordered_map<std::uint64_t, std::uint64_t> leaves; // old leaf reference -> new
    const auto copy = [&](auto&& self, std::uint64_t ref) -> std::uint64_t {
        if ((ref & leafBit) != 0) {
            const auto [at, made] = leaves.try_emplace(ref, 0);
            if (made) {
                const std::uint64_t count = (ref & ~leafBit) >> 40;
                const auto first = static_cast<std::ptrdiff_t>(ref & ((std::uint64_t{1} << 40) - 1));
                at->second = leafBit | count << 40 | static_cast<std::uint64_t>(entries.size());
                entries.insert(entries.end(), entries_.begin() + first,
                               entries_.begin() + first + static_cast<std::ptrdiff_t>(count));
            }
            return at->second;
        }
        const std::size_t b = blocks.size();
        blocks.push_back({});
        for (std::size_t c = 0; c < 8; ++c) {
            const std::uint64_t child = self(self, blocks_[static_cast<std::size_t>(ref)].child[c]);
            blocks[b].child[c] = child;
        }
        return b;
    };
    top_.assign(cells.size(), Slot{});
    inlineEntries_ = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const std::uint64_t ref = cells[i];
        const std::uint64_t count = (ref & ~leafBit) >> 40;
        Slot& slot = top_[i];
        if ((ref & leafBit) != 0 && count <= Slot::room) {
            slot.count = static_cast<std::uint32_t>(count);
            const auto first = entries_.begin() + static_cast<std::ptrdiff_t>(ref & ((std::uint64_t{1} << 40) - 1));
            std::copy(first, first + static_cast<std::ptrdiff_t>(count), slot.id);
            inlineEntries_ += count;
            continue;
        }
        const std::uint64_t moved = copy(copy, ref);
        slot.count = Slot::byReference;
        slot.id[0] = static_cast<std::uint32_t>(moved);
        slot.id[1] = static_cast<std::uint32_t>(moved >> 32);
    }
    blocks_ = std::move(blocks);
    entries_ = std::move(entries);
    blocks_.shrink_to_fit();
    entries_.shrink_to_fit();
}

void ElementCellIndex::buildRecords(const std::vector<std::vector<FacePlane>>& planes) {
    planes_ = &planes;
    std::size_t mostFaces = 1;
    for (const auto& p : planes) {
        mostFaces = std::max(mostFaces, p.size());
    }
    groups_ = std::min<std::size_t>((mostFaces + 3) / 4, maxGroups);
    // Positions are taken from the domain's centre, so the rounding of a float coordinate
    // follows the domain's size rather than its distance from the origin.
    double reach = 0.0;
    for (std::size_t a = 0; a < 3; ++a) {
        centre_[a] = 0.5 * (domain_[2 * a] + domain_[2 * a + 1]);
        reach += 0.5 * (domain_[2 * a + 1] - domain_[2 * a]);
    }
    // With unit normals, |u| + |v| + |w| <= reach for a point of the domain, and |d| <= 2 reach
    // for a face point q that the records accept. The float test (the point, the normals and
    // the offset each rounded once, then three products and three sums) then lies within
    // about 14 * 2^-24 reach of the exact value, and the double expression far nearer;
    // 2^-20 * 3 reach (48 * 2^-24 reach) bounds both.
    const double bound = std::ldexp(3.0 * reach, -20);
    bound_ = std::nextafter(static_cast<float>(bound), std::numeric_limits<float>::infinity());
    if (!(bound_ < std::numeric_limits<float>::max())) {
        bound_ = std::numeric_limits<float>::infinity(); // every query goes to the double test
    }
    const std::size_t stride = 16 * groups_;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    records_.assign(planes.size() * stride, 0.0f);
    for (std::size_t e = 0; e < planes.size(); ++e) {
        float* r = records_.data() + e * stride;
        const auto& faces = planes[e];
        bool exact = faces.size() > 4 * groups_;
        for (std::size_t f = 0; f < 4 * groups_; ++f) {
            float* g = r + 16 * (f / 4) + f % 4;
            if (f >= faces.size()) {
                g[12] = std::numeric_limits<float>::max(); // never rejects
                continue;
            }
            const FacePlane& p = faces[f];
            const double length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            const V3 q{p[3] - centre_[0], p[4] - centre_[1], p[5] - centre_[2]};
            exact = exact || !(length > 0.0) || !std::isfinite(length) ||
                    !(std::fabs(q[0]) + std::fabs(q[1]) + std::fabs(q[2]) <= 2.0 * reach);
            for (std::size_t a = 0; a < 3; ++a) {
                g[4 * a] = static_cast<float>(p[a] / length);
            }
            g[12] = static_cast<float>((p[0] * q[0] + p[1] * q[1] + p[2] * q[2]) / length);
        }
        if (exact) {
            std::fill(r, r + stride, nan);
        }
    }
    records_.shrink_to_fit();
}

const std::uint32_t* ElementCellIndex::listOf(double x, double y, double z, std::size_t& count,
                                              int& levelsRead) const {
    // The point's position in quanta of the finest level; each level reads one bit of it,
    // with no comparison to branch on.
    const double p[3] = {x, y, z};
    std::uint64_t q[3];
    for (std::size_t a = 0; a < 3; ++a) {
        const double u = (p[a] - domain_[2 * a]) * scale_[a];
        q[a] = static_cast<std::uint64_t>(std::clamp(u, 0.0, std::ldexp(1.0, levels) - 1.0));
    }
    const int skip = levels - topLevels_;
    const std::uint64_t side = std::uint64_t{1} << topLevels_;
    const Slot& slot = top_[((q[2] >> skip) * side + (q[1] >> skip)) * side + (q[0] >> skip)];
    levelsRead = 1;
    if (slot.count != Slot::byReference) {
        count = slot.count;
        return slot.id;
    }
    std::uint64_t ref = slot.id[0] | static_cast<std::uint64_t>(slot.id[1]) << 32;
    for (int bit = skip - 1; (ref & leafBit) == 0; --bit) {
        const unsigned c = static_cast<unsigned>(((q[0] >> bit) & 1) | ((q[1] >> bit) & 1) << 1 |
                                                 ((q[2] >> bit) & 1) << 2);
        ref = blocks_[static_cast<std::size_t>(ref)].child[c];
        ++levelsRead;
    }
    count = static_cast<std::size_t>((ref & ~leafBit) >> 40);
    return entries_.data() + (ref & ((std::uint64_t{1} << 40) - 1));
}

std::pair<int, std::size_t> ElementCellIndex::path(double x, double y, double z) const {
    int levelsRead = 0;
    std::size_t count = 0;
    listOf(x, y, z, count, levelsRead);
    return {levelsRead, count + everywhere_.size()};
}

bool ElementCellIndex::holdsExactly(std::uint32_t e, double x, double y, double z) const {
    if (e >= planes_->size()) {
        return false;
    }
    for (const FacePlane& f : (*planes_)[e]) {
        if (planeRejects(f.data(), x, y, z)) {
            return false;
        }
    }
    return true;
}

inline bool ElementCellIndex::holds(std::uint32_t e, double x, double y, double z, float u,
                                    float v, float w) const {
    const float* r = records_.data() + static_cast<std::size_t>(e) * 16 * groups_;
    // Four faces at a time with no branch per face: a rejection anywhere decides; a face the
    // rounding cannot place (NaN included) sends the element to the double test.
    bool rejected = false;
    bool unsure = false;
    for (std::size_t g = 0; g < groups_; ++g, r += 16) {
        for (std::size_t l = 0; l < 4; ++l) {
            const float s = u * r[l] + v * r[4 + l] + w * r[8 + l] - r[12 + l];
            rejected |= s > bound_;
            unsure |= !(s < -bound_);
        }
    }
    if (rejected) {
        return false;
    }
    return !unsure || holdsExactly(e, x, y, z);
}

int ElementCellIndex::holders(double x, double y, double z, int* out, int capacity) const {
    int levelsRead = 0;
    std::size_t count = 0;
    const std::uint32_t* first = listOf(x, y, z, count, levelsRead);
    const std::uint32_t* end = first + count;
    const std::size_t stride = 16 * groups_;
    for (const std::uint32_t* e = first; e != end; ++e) {
        __builtin_prefetch(records_.data() + *e * stride);
    }
    const auto u = static_cast<float>(x - centre_[0]);
    const auto v = static_cast<float>(y - centre_[1]);
    const auto w = static_cast<float>(z - centre_[2]);
    int n = 0;
    const auto test = [&](std::uint32_t e) {
        if (holds(e, x, y, z, u, v, w)) {
            if (n < capacity) {
                out[n] = static_cast<int>(e);
            }
            ++n;
        }
    };
    for (std::uint32_t e : everywhere_) {
        test(e);
    }
    for (const std::uint32_t* e = first; e != end; ++e) {
        test(*e);
    }
    return n;
}

std::size_t ElementCellIndex::bytes() const {
    return blocks_.size() * sizeof(Block) + top_.size() * sizeof(Slot) +
           entries_.size() * sizeof(std::uint32_t) + records_.size() * sizeof(float) +
           everywhere_.size() * sizeof(std::uint32_t);
}

} // namespace kirvo
