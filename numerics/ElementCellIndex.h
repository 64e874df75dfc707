#pragma once
// Every element that holds a point, by one descent: an octree over the mesh box whose leaves
// list only the elements whose region can reach them, split until a leaf lists a few. A point
// goes down exactly one path (no climb, no second branch; the top levels are one table) and
// tests its leaf's short list with the elements' own face planes, so a location costs the
// depth, logarithmic in the mesh size, plus a bounded list, on graded meshes as on uniform
// ones and in holes as inside elements.
//
// An element's region is where the face-plane test holds: the polytope of its planes, whose
// corners are found from the planes themselves, so a warped face that bulges past the nodes
// is still covered. An element without planes (it holds every point), or whose planes bound no
// finite region or no corner of one, is tested on every query instead.
//
// A find reads one top-table cell, which on most meshes holds its leaf's list of element ids
// itself (else a block or two below it and the leaf's list), and then one 64-byte record per
// listed element, all at once: the element's face planes rounded to float, four faces side by
// side, in element order. The rounded test decides wherever the point is clear
// of every face by more than its rounding bound; nearer a face the element search's own test
// (planeRejects) on the double planes decides, so every answer is the double test's.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "numerics/HugePages.h"
#include "numerics/TreeState.h"

namespace kirvo {

class ElementCellIndex {
public:
    // Indexes the elements ids (indices into planes and nodePoints) over the query box domain;
    // pad widens every region against round-off in the face-plane test. The index reads planes
    // near a face, so they must outlive it unchanged.
    ElementCellIndex(const TreeBox& domain, const std::vector<int>& ids,
                     const std::vector<std::vector<std::array<double, 3>>>& nodePoints,
                     const std::vector<std::vector<FacePlane>>& planes, double pad);

    // Writes to out (room for capacity) the elements whose face planes hold the point, which
    // must lie in the domain; returns how many hold it (more than capacity: only capacity were
    // written).
    int holders(double x, double y, double z, int* out, int capacity) const;

    // False when the mesh outgrew the tables' offsets (a leaf of 2^23 elements or 2^40 list
    // entries): the index must then not be asked.
    bool complete() const { return complete_; }
    // The point lies in the domain the cells divide (bounds included).
    bool covers(double x, double y, double z) const {
        return domain_[0] <= x && x <= domain_[1] && domain_[2] <= y && y <= domain_[3] &&
               domain_[4] <= z && z <= domain_[5];
    }
    // For a point in the domain: the table reads of its descent (the top table and each
    // level below) and the number of elements it tests.
    std::pair<int, std::size_t> path(double x, double y, double z) const;
    // Elements tested on every query (no planes, or no finite region).
    std::size_t everywhereCount() const { return everywhere_.size(); }
    std::size_t leafCount() const { return leafCount_; }
    std::size_t depth() const { return depth_; }
    std::size_t entryCount() const { return entries_.size() + inlineEntries_; }
    // The index's own tables; the double planes it shares with its caller are not counted.
    std::size_t bytes() const;

private:
    // A child reference: bit 63 set, a leaf (entries first .. first + count, count in bits 40
    // to 62); clear, the index of an inner node's block of eight.
    static constexpr std::uint64_t leafBit = std::uint64_t{1} << 63;
    struct alignas(64) Block {
        std::uint64_t child[8];
    };
    // A top cell: a short leaf list in place, or (count byReference) the 64-bit reference of
    // a block or a longer leaf in id[0] (low half) and id[1].
    struct alignas(64) Slot {
        static constexpr std::uint32_t room = 15;
        static constexpr std::uint32_t byReference = room + 1;
        std::uint32_t count = 0;
        std::uint32_t id[room] = {};
    };
    // The list of the leaf that holds the point (count elements); levelsRead counts the reads.
    const std::uint32_t* listOf(double x, double y, double z, std::size_t& count,
                                int& levelsRead) const;
    // The top cells from the references of the tree's cells at level topLevels_.
    void buildTop(const std::vector<std::uint64_t>& cells);
    // Element e's face planes hold the point (u, v, w: the point less centre_, in float).
    bool holds(std::uint32_t e, double x, double y, double z, float u, float v, float w) const;
    // The element search's own test on the double planes.
    bool holdsExactly(std::uint32_t e, double x, double y, double z) const;
    // The float records of every element of planes, which the index keeps for holdsExactly.
    void buildRecords(const std::vector<std::vector<FacePlane>>& planes);

    // Levels of halving at most; positions are counted in quanta of the finest.
    static constexpr int levels = 30;
    TreeBox domain_{};
    std::array<double, 3> scale_{}; // quanta per unit length
    std::uint64_t root_ = leafBit; // an empty leaf
    template <class T>
    using Table = std::vector<T, HugePageAllocator<T>>;
    Table<Block> blocks_;
    int topLevels_ = 0;
    Table<Slot> top_; // the cells of level topLevels_, x fastest
    Table<std::uint32_t> entries_; // the leaves' lists of elements
    // Per element, groups_ groups of four faces: normals x, y, z and offsets, each four floats,
    // of the unit normal and the offset from centre_: u nx + v ny + w nz - d above bound_
    // rejects, below -bound_ accepts, between asks the double planes. Padding faces always
    // accept; an element the rounded test cannot hold (more faces than fit, a degenerate
    // plane, a face point far outside the domain) has NaN planes, so the double test decides.
    Table<float> records_;
    std::size_t groups_ = 1;
    std::array<double, 3> centre_{};
    // The rounded test's value lies within bound_ of the double test's, over unit normals.
    float bound_ = 0.0f;
    const std::vector<std::vector<FacePlane>>* planes_ = nullptr;
    std::vector<std::uint32_t> everywhere_;
    bool complete_ = true;
    std::size_t leafCount_ = 0;
    std::size_t inlineEntries_ = 0; // list entries held in top cells
    std::size_t depth_ = 0;
};

} // namespace kirvo
