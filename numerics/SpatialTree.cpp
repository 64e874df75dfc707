#include "numerics/SpatialTree.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ostream>

#include "numerics/MemoryBudget.h"
#include "run/RunState.h"

namespace kirvo {

namespace {

// A generous bound on the cell index's tables per element (218 bytes measured at 1e6
// tetrahedra), so that the memory check errs on the side of the climb.
constexpr double indexBytesPerElement = 600.0;

bool pointInBox(const TreeBox& b, double x, double y, double z) {
    return b[0] <= x && x <= b[1] && b[2] <= y && y <= b[3] && b[4] <= z && z <= b[5];
}

bool recordInBox(const TreeBox& b, const ElementPointRecord& r) {
    return pointInBox(b, r.x, r.y, r.z);
}

// The first listed element holding the point at this node or the nearest ancestor with one.
int climbFrom(const BaseTree* node, double x, double y, double z) {
    while (true) {
        const int r = node->search_leaf(x, y, z);
        if (r >= 0 || node->root || node->parent == nullptr) {
            return r;
        }
        node = node->parent;
    }
}

// Holders of one point that find_element keeps; a node shared by more takes the climb.
constexpr int holderRoom = 64;
// Elements without a finite region beyond which the cell index is not built.
constexpr std::size_t maxEverywhere = 32;

} // namespace

// Marks seen elements with a per-list stamp so that collecting the distinct elements of a
// child costs one pass over its records.
struct BaseTree::BuildScratch {
    std::vector<unsigned> stamp;
    unsigned counter = 0;

    explicit BuildScratch(const std::vector<std::size_t>& records) {
        int maxElement = -1;
        for (std::size_t r : records) {
            if (elementPointRecords[r].element > maxElement) {
                maxElement = elementPointRecords[r].element;
            }
        }
        stamp.assign(static_cast<std::size_t>(maxElement + 1), 0);
    }
    unsigned next() { return ++counter; }
};

// ---- BaseTree -----------------------------------------------------------------------------

BaseTree::~BaseTree() {
    if (isOctree) {
        --octreeNodesMade;
    } else if (isKdTree) {
        --kdTreeNodesMade;
    } else {
        *logStream << "ERROR - DESTRUCTOR UNABLE TO DETERMINE TREE TYPE" << std::endl;
    }
    // The children go with the children list, depth first.
}

void BaseTree::compute_centre() {
    centre[0] = (box[0] + box[1]) * 0.5;
    centre[1] = (box[2] + box[3]) * 0.5;
    centre[2] = (box[4] + box[5]) * 0.5;
}

void BaseTree::fill_root() {
    box = treeBox;
    // The records describe this tree only.
    elementPointRecords.clear();
    for (std::size_t j = 0; j < elementNodePoints.size(); ++j) {
        for (const auto& p : elementNodePoints[j]) {
            if (pointInBox(box, p[0], p[1], p[2])) {
                elementPointRecords.push_back({static_cast<int>(j), p[0], p[1], p[2]});
            }
        }
    }
    elementIds.clear();
    int last = -1;
    for (const auto& r : elementPointRecords) {
        // Records come element after element, so a change of element is a new element.
        if (r.element != last) {
            elementIds.push_back(r.element);
            last = r.element;
        }
    }
    compute_centre();
}

void BaseTree::refine() {
    std::vector<std::size_t> records;
    for (std::size_t r = 0; r < elementPointRecords.size(); ++r) {
        if (recordInBox(box, elementPointRecords[r])) {
            records.push_back(r);
        }
    }
    BuildScratch scratch(records);
    refine(records, scratch);
    if (!root) {
        return;
    }
    cellIndex.reset();
    listsAscending = true;
    std::vector<const BaseTree*> nodes{this};
    while (!nodes.empty() && listsAscending) {
        const BaseTree* node = nodes.back();
        nodes.pop_back();
        listsAscending = std::is_sorted(node->elementIds.begin(), node->elementIds.end(),
                                        [](int p, int q) { return p <= q; });
        for (const auto& child : node->children) {
            if (child) {
                nodes.push_back(child.get());
            }
        }
    }
    // A point that the face-plane test puts inside lies in the element's region up to
    // round-off.
    const double diagonal = std::sqrt((box[1] - box[0]) * (box[1] - box[0]) +
                                      (box[3] - box[2]) * (box[3] - box[2]) +
                                      (box[5] - box[4]) * (box[5] - box[4]));
    // The index only makes the search quicker, with the same answers: where its tables (about
    // 200 to 230 bytes an element on tetrahedron blocks) would not fit, the climb answers alone.
    std::unique_ptr<ElementCellIndex> index;
    sizeWithinMemory(indexBytesPerElement * static_cast<double>(elementIds.size()), [&] {
        index = std::make_unique<ElementCellIndex>(meshBox, elementIds, elementNodePoints,
                                                   elementFacePlanes, 1e-9 * diagonal);
    });
    // Elements that hold points everywhere are tested on every query: with many of them the
    // climb is as quick.
    if (index && index->complete() && index->everywhereCount() <= maxEverywhere) {
        cellIndex = std::move(index);
    }
}

void BaseTree::refine(const std::vector<std::size_t>& records, BuildScratch& scratch) {
    if (elementIds.size() <= treeLeafSize || static_cast<unsigned>(depth) >= treeMaxDepth) {
        leaf = true;
        return;
    }
    std::vector<TreeBox> childBoxes(static_cast<std::size_t>(childCount));
    for (int i = 1; i <= childCount; ++i) {
        childBoxes[static_cast<std::size_t>(i - 1)] = divide(i);
    }

    leaf = true;
    std::vector<std::vector<std::size_t>> childRecords(childBoxes.size());
    std::vector<std::vector<int>> childElements(childBoxes.size());
    for (std::size_t i = 0; i < childBoxes.size(); ++i) {
        const unsigned mark = scratch.next();
        for (std::size_t r : records) {
            const ElementPointRecord& rec = elementPointRecords[r];
            if (recordInBox(childBoxes[i], rec)) {
                childRecords[i].push_back(r);
                unsigned& seen = scratch.stamp[static_cast<std::size_t>(rec.element)];
                if (seen != mark) {
                    seen = mark;
                    childElements[i].push_back(rec.element);
                }
            }
        }
        if (!childRecords[i].empty()) {
            leaf = false;
        }
    }

    const unsigned mark = scratch.next();
    std::size_t placed = 0;
    for (const auto& list : childElements) {
        for (int e : list) {
            unsigned& seen = scratch.stamp[static_cast<std::size_t>(e)];
            if (seen != mark) {
                seen = mark;
                ++placed;
            }
        }
    }
    if (placed != elementIds.size()) {
        *logStream << "ERROR IN MOVING OBJECT POINTERS FROM PARENT TO CHILD" << std::endl;
    }

    for (std::size_t i = 0; i < childBoxes.size(); ++i) {
        if (childElements[i].empty()) {
            continue;
        }
        std::unique_ptr<BaseTree> child = make_child(childBoxes[i], childElements[i]);
        if (!child) {
            continue;
        }
        if (children.size() < childBoxes.size()) {
            children.resize(childBoxes.size());
        }
        children[i] = std::move(child);
        children[i]->refine(childRecords[i], scratch);
        // Done with this branch: its records are no longer needed.
        std::vector<std::size_t>().swap(childRecords[i]);
    }
}

std::unique_ptr<BaseTree> BaseTree::make_child(const TreeBox& childBox,
                                               const std::vector<int>& childElements) {
    if (isOctree) {
        return std::make_unique<OctTree>(childBox, childElements, this);
    }
    if (isKdTree) {
        return std::make_unique<KdTree>(childBox, childElements, this);
    }
    *logStream << "Unable to resolve tree type" << std::endl;
    return nullptr;
}

int BaseTree::search_leaf(double x, double y, double z) const {
    for (int e : elementIds) {
        if (in_element_planes(x, y, z, e)) {
            return e;
        }
    }
    return -1;
}

bool BaseTree::in_element(const BaseTree* /*tree*/, double x, double y, double z, int e) {
    return in_element_planes(x, y, z, e);
}

// ---- OctTree ------------------------------------------------------------------------------

OctTree::OctTree() {
    depth = 1;
    root = true;
    isOctree = true;
    childCount = 8;
    children.resize(8);
    ++octreeNodesMade;
}

OctTree::OctTree(const TreeBox& nodeBox, const std::vector<int>& elements, BaseTree* parentNode) {
    isOctree = true;
    childCount = 8;
    children.resize(8);
    parent = parentNode;
    depth = parentNode ? parentNode->depth + 1 : 1;
    box = nodeBox;
    elementIds = elements;
    compute_centre();
    ++octreeNodesMade;
}

void OctTree::set_branching() {
    isOctree = true;
    isKdTree = false;
    childCount = 8;
    children.resize(8);
}

TreeBox OctTree::divide_oct_wise(int i) const {
    if (i < 1 || i > 8) {
        *logStream << "i has wrong value in divide_oct_wise, using i = 0" << std::endl;
        i = 1;
    }
    const bool upperX = (i - 1) % 2 == 1;
    const bool upperY = (i - 1) / 2 % 2 == 1;
    const bool upperZ = i > 4;
    TreeBox b;
    b[0] = upperX ? centre[0] : box[0];
    b[1] = upperX ? box[1] : centre[0];
    b[2] = upperY ? centre[1] : box[2];
    b[3] = upperY ? box[3] : centre[1];
    b[4] = upperZ ? centre[2] : box[4];
    b[5] = upperZ ? box[5] : centre[2];
    return b;
}

int OctTree::which_oct_node(double x, double y, double z) const {
    const double p[3] = {x, y, z};
    int octant = 1;
    for (int a = 0; a < 3; ++a) {
        const double lo = box[static_cast<std::size_t>(2 * a)];
        const double hi = box[static_cast<std::size_t>(2 * a + 1)];
        const double c = centre[static_cast<std::size_t>(a)];
        if (lo <= p[a] && p[a] <= c) {
            continue;
        }
        if (c <= p[a] && p[a] <= hi) {
            octant += 1 << a;
            continue;
        }
        *logStream << "COULD NOT FIND PROPER MAPPING TO SUBOCTANT, RETURNING SUBOCTANT1"
                   << std::endl;
        *logStream << x << " " << y << " " << z << std::endl;
        return 1;
    }
    return octant;
}

// ---- KdTree -------------------------------------------------------------------------------

KdTree::KdTree() {
    depth = 1;
    root = true;
    isKdTree = true;
    childCount = 2;
    children.resize(2);
    axis = 1;
    ++kdTreeNodesMade;
}

KdTree::KdTree(const TreeBox& nodeBox, const std::vector<int>& elements, BaseTree* parentNode) {
    isKdTree = true;
    childCount = 2;
    children.resize(2);
    parent = parentNode;
    depth = parentNode ? parentNode->depth + 1 : 1;
    box = nodeBox;
    elementIds = elements;
    compute_centre();
    rotate_axis();
    ++kdTreeNodesMade;
}

void KdTree::set_branching() {
    isKdTree = true;
    isOctree = false;
    childCount = 2;
    children.resize(2);
}

void KdTree::rotate_axis() {
    if (root) {
        axis = 1;
    } else if (parent == nullptr) {
        *logStream << "Rotated axis without assigning in kdTree" << std::endl;
        axis = 1;
    } else if (parent->axis < 1 || parent->axis > 3) {
        *logStream << "Problem in rotating axis in kdTree" << std::endl;
        axis = 1;
    } else {
        axis = parent->axis % 3 + 1;
    }
}

TreeBox KdTree::divide_kdtree_wise(int i) const {
    int useAxis = axis;
    int useI = i;
    if (i != 1 && i != 2) {
        *logStream << "wrong selection in divide_kdtree_wise, using axis=1, i=1" << std::endl;
        useAxis = 1;
        useI = 1;
    } else if (axis < 1 || axis > 3) {
        *logStream << "axis has wrong value in divide_kdtree_wise, using axis=1, i=1" << std::endl;
        useAxis = 1;
        useI = 1;
    }
    TreeBox b = box;
    const auto a = static_cast<std::size_t>(useAxis - 1);
    if (useI == 1) {
        b[2 * a + 1] = centre[a];
    } else {
        b[2 * a] = centre[a];
    }
    return b;
}

int KdTree::which_kdtree_node(double x, double y, double z) const {
    if (axis < 1 || axis > 3) {
        *logStream << "COULD NOT FIND PROPER MAPPING TO SUB-KDTREE" << std::endl;
        return 1;
    }
    const double p[3] = {x, y, z};
    const auto a = static_cast<std::size_t>(axis - 1);
    const double v = p[a];
    if (box[2 * a] <= v && v <= centre[a]) {
        return 1;
    }
    if (centre[a] <= v && v <= box[2 * a + 1]) {
        return 2;
    }
    *logStream << "could not find child node in which_kdtree_node" << std::endl;
    return 1;
}

// ---- Queries ------------------------------------------------------------------------------

bool in_mesh_box(double x, double y, double z) {
    return pointInBox(meshBox, x, y, z);
}

bool in_element_planes(double x, double y, double z, int e) {
    if (e < 0 || static_cast<std::size_t>(e) >= elementFacePlanes.size()) {
        return false;
    }
    for (const FacePlane& f : elementFacePlanes[static_cast<std::size_t>(e)]) {
        if (planeRejects(f.data(), x, y, z)) {
            return false;
        }
    }
    return true;
}

const BaseTree* descend_to_leaf(const BaseTree* node, double x, double y, double z) {
    while (!node->leaf) {
        const int c = node->which_child(x, y, z);
        if (c < 1 || static_cast<std::size_t>(c) > node->children.size()) {
            break;
        }
        const BaseTree* child = node->children[static_cast<std::size_t>(c - 1)].get();
        if (child == nullptr) {
            break;
        }
        node = child;
    }
    return node;
}

int find_element(const BaseTree* rootNode, double x, double y, double z) {
    if (rootNode == nullptr || !in_mesh_box(x, y, z)) {
        return -1;
    }
    const ElementCellIndex* index = rootNode->cellIndex.get();
    if (index != nullptr && index->covers(x, y, z)) {
        // Every element listed at the root that holds the point: with none or one, the climb
        // ends with that answer.
        int held[holderRoom];
        const int n = index->holders(x, y, z, held, holderRoom);
        if (n <= 1) {
            return n == 1 ? held[0] : -1;
        }
        // Several (a shared face, edge or node): the climb's answer is the first holder listed
        // at the deepest node of the path, the smallest when the lists ascend.
        if (n <= holderRoom && rootNode->listsAscending) {
            const BaseTree* node = descend_to_leaf(rootNode, x, y, z);
            while (true) {
                int best = -1;
                for (int k = 0; k < n; ++k) {
                    if ((best < 0 || held[k] < best) &&
                        std::binary_search(node->elementIds.begin(), node->elementIds.end(),
                                           held[k])) {
                        best = held[k];
                    }
                }
                if (best >= 0 || node->root || node->parent == nullptr) {
                    return best;
                }
                node = node->parent;
            }
        }
    }
    return climbFrom(descend_to_leaf(rootNode, x, y, z), x, y, z);
}

int find_element_by_climbing(const BaseTree* rootNode, double x, double y, double z) {
    if (rootNode == nullptr || !in_mesh_box(x, y, z)) {
        return -1;
    }
    return climbFrom(descend_to_leaf(rootNode, x, y, z), x, y, z);
}

double tree_search_check(bool check) {
    const int samples = check ? 100 : 1000;
    double t = 0.0;
    long mismatches = 0;
    long count = 0;
    // Uniform in [0, 1] whatever the C library's RAND_MAX.
    const auto unit = [] { return static_cast<double>(std::rand()) / RAND_MAX; };
    for (int s = 0; s < samples; ++s) {
        const auto start = std::chrono::steady_clock::now();
        const double x = (meshBox[1] - meshBox[0]) * unit() + meshBox[0];
        const double y = (meshBox[3] - meshBox[2]) * unit() + meshBox[2];
        const double z = (meshBox[5] - meshBox[4]) * unit() + meshBox[4];
        const int rTree = find_element(elementTree.get(), x, y, z);
        if (check) {
            int rBrute = -1;
            const int n = static_cast<int>(elementFacePlanes.size());
            for (int j = 0; j < n; ++j) {
                if (in_element_planes(x, y, z, j)) {
                    rBrute = j;
                    break;
                }
            }
            if (rTree != rBrute) {
                ++mismatches;
            }
            ++count;
        }
        const auto end = std::chrono::steady_clock::now();
        if (rTree != -1) {
            t += static_cast<double>(
                     std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()) *
                 1e-9;
        }
    }
    if (check) {
        const double fraction = static_cast<double>(mismatches) / static_cast<double>(count);
        *logStream << "Final Tolerance Check (Target is 100%):" << std::endl;
        *logStream << "Reference Time with n^2 search: " << t << std::endl;
        *logStream << (1.0 - fraction) * 100 << "%" << std::endl;
        return fraction;
    }
    *logStream << "Min Size " << treeLeafSize << " Search Time: " << t << std::endl;
    return t;
}

Vec CrossComponents(double a, double b, double c, double d, double e, double f) {
    return {b * f - c * e, c * d - a * f, a * e - b * d};
}

void build_element_tree(bool kdTree) {
    if (kdTree) {
        elementTree = std::make_unique<KdTree>();
    } else {
        elementTree = std::make_unique<OctTree>();
    }
    elementTree->fill_root();
    *logStream << "Main Branch Size: " << elementPointRecords.size() << std::endl;
    elementTree->refine();
    if (kdTree) {
        *logStream << "kd_make " << kdTreeNodesMade << std::endl;
    } else {
        *logStream << "oct_make " << octreeNodesMade << std::endl;
    }
    tree_search_check(true);
    std::vector<std::vector<std::array<double, 3>>>().swap(elementNodePoints);
    std::vector<ElementPointRecord>().swap(elementPointRecords);
}

} // namespace kirvo
