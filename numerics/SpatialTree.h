#pragma once
// A tree of axis-aligned boxes over the volume elements that finds the element holding a
// point: descend to the box of the point, test the elements listed there exactly, and climb
// towards the root until one holds it. Two kinds: OctTree (8 children) and KdTree (2 children,
// split axis cycling x, y, z with depth).
//
// An element is listed at a node when at least one of its node points lies in the node's box
// (bounds included, so a point on a splitting plane belongs to both children).
#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "numerics/ElementCellIndex.h"
#include "numerics/TreeState.h"
#include "numerics/VectorOps.h"

namespace kirvo {

class BaseTree {
public:
    std::vector<int> elementIds;
    // childCount entries, null where no child was made; the node owns its children.
    std::vector<std::unique_ptr<BaseTree>> children;
    BaseTree* parent = nullptr;
    TreeBox box{};
    std::array<double, 3> centre{};
    bool leaf = false;
    bool root = false;
    int childCount = 0;
    bool isOctree = false;
    bool isKdTree = false;
    // KdTree only: split axis 1 (x), 2 (y) or 3 (z).
    int axis = 0;
    int depth = 1;
    // Root only, made by refine(): the cells that list every element able to hold a point,
    // which find_element asks first (null: the climb alone, as before).
    std::unique_ptr<ElementCellIndex> cellIndex;
    // Root only, set by refine(): every node lists its elements in increasing order, so the
    // first listed holder at a node is the smallest.
    bool listsAscending = false;

    // Box of child i (1-based).
    virtual TreeBox divide(int i) const = 0;
    // 1-based number of the child whose box holds the point.
    virtual int which_child(double x, double y, double z) const = 0;
    virtual void set_branching() = 0;

    // Virtual so that elementTree, held through this base, destroys the right kind; counts the
    // node's kind out of the live-node counts, then its children go with it.
    virtual ~BaseTree();
    BaseTree(const BaseTree&) = delete;
    BaseTree& operator=(const BaseTree&) = delete;

    // On the root: takes treeBox and records every element node point inside it.
    void fill_root();
    // Splits this node and its children depth first, until a node lists no more than
    // treeLeafSize elements or reaches treeMaxDepth; on the root, then builds cellIndex over
    // meshBox from elementNodePoints and elementFacePlanes.
    void refine();
    // First listed element, in list order, that holds the point; -1 when none.
    int search_leaf(double x, double y, double z) const;
    // in_element_planes with the tree as argument, for the particle model.
    static bool in_element(const BaseTree* tree, double x, double y, double z, int e);
    void compute_centre();

protected:
    BaseTree() = default;

private:
    struct BuildScratch;
    // Splits using only the records (indices into elementPointRecords) whose point lies in
    // this node's box: no record outside it can fall in a child box.
    void refine(const std::vector<std::size_t>& records, BuildScratch& scratch);
    std::unique_ptr<BaseTree> make_child(const TreeBox& childBox,
                                         const std::vector<int>& childElements);
};

class OctTree : public BaseTree {
public:
    // The root: depth 1, eight null children.
    OctTree();
    OctTree(const TreeBox& box, const std::vector<int>& elements, BaseTree* parent);
    ~OctTree() override = default;

    TreeBox divide(int i) const override { return divide_oct_wise(i); }
    int which_child(double x, double y, double z) const override { return which_oct_node(x, y, z); }
    void set_branching() override;

    // Octant i: upper x half when (i - 1) mod 2 = 1, upper y half when (i - 1) / 2 mod 2 = 1,
    // upper z half when i > 4.
    TreeBox divide_oct_wise(int i) const;
    // A coordinate on the centre plane goes to the lower half.
    int which_oct_node(double x, double y, double z) const;
};

class KdTree : public BaseTree {
public:
    // The root: depth 1, two null children, axis 1.
    KdTree();
    KdTree(const TreeBox& box, const std::vector<int>& elements, BaseTree* parent);
    ~KdTree() override = default;

    TreeBox divide(int i) const override { return divide_kdtree_wise(i); }
    int which_child(double x, double y, double z) const override {
        return which_kdtree_node(x, y, z);
    }
    void set_branching() override;

    // Child 1 is the lower half along the node's axis, child 2 the upper.
    TreeBox divide_kdtree_wise(int i) const;
    int which_kdtree_node(double x, double y, double z) const;
    // Axis of a new node: 1 at the root, the parent's next axis below.
    void rotate_axis();
};

// The element holding the point, or -1 when the point is outside meshBox or in no element:
// the first element of the point's leaf list that holds it, else the first in the list of the
// nearest ancestor that has one. The root's cell index finds every element that holds the
// point by one descent to a short list; with none or one that is the answer, and a point held
// by several (on a shared face, edge or node) takes the smallest of them listed at the deepest
// node of its path, by binary search in the ascending lists: the climb's answer without
// scanning the lists.
int find_element(const BaseTree* root, double x, double y, double z);
// The same answer by the climb alone, without the box index (the reference in tests).
int find_element_by_climbing(const BaseTree* root, double x, double y, double z);
// Follows the which-child choice from node while the node is split and the child exists.
const BaseTree* descend_to_leaf(const BaseTree* node, double x, double y, double z);
bool in_mesh_box(double x, double y, double z);
// False as soon as the point is on the outer side of one of the element's face planes; a point
// on a face is inside, an element without planes holds every point, and an index outside
// elementFacePlanes holds none.
bool in_element_planes(double x, double y, double z, int e);
// Times find_element on points drawn uniformly in meshBox; with check, also compares each
// answer with a scan of all elements and returns the fraction of mismatches.
double tree_search_check(bool check);
// (b f - c e, c d - a f, a e - b d).
Vec CrossComponents(double a, double b, double c, double d, double e, double f);

// The build of the tree, once meshBox, treeBox, treeLeafSize, treeMaxDepth, elementNodePoints
// and elementFacePlanes are set: makes the root of the chosen kind in elementTree, fills and
// refines it, reports its size, runs the self-check and releases the build-only data.
void build_element_tree(bool kdTree);

} // namespace kirvo
