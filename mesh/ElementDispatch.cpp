// Element integrals of the model, dispatched by element type to the quadrature tables.
#include <memory>
#include <ostream>
#include <unordered_map>

#include "mesh/ElementCounts.h"
#include "mesh/HexQuadrature.h"
#include "mesh/TetQuadrature.h"
#include "mesh/TriFaceQuadrature.h"
#include "mesh/WedgeQuadrature.h"
#include "model/femRezedi.h"
#include "run/RunState.h"

namespace kirvo {

namespace {

// Node count of element e, or -1 for an index outside the element list.
int nodeCountOf(const std::vector<std::vector<int>>& elements, int e) {
    // The result -1 equals no type's node count, so a caller that compares it with the counts
    // falls through to its error branch without a range check of its own.
    if (e < 0 || static_cast<std::size_t>(e) >= elements.size()) {
        return -1;
    }
    // The last entry is the volume number: a list of nine entries is a hexahedron with eight
    // nodes.
    return static_cast<int>(elements[static_cast<std::size_t>(e)].size()) - 1;
}

// The table of e's type and e's position in it; null when the table or the position is
// missing (the tables have not been built over this element).
template <class Table>
const Table* tableFor(const std::unique_ptr<Table>& table,
                      const std::unordered_map<int, int>& index, int e, int& position) {
    // On a null result position is left as it was, so a caller may use it only after testing the
    // pointer.
    if (!table) {
        return nullptr;
    }
    const auto it = index.find(e);
    if (it == index.end()) {
        return nullptr;
    }
    position = it->second;
    return table.get();
}

void logUnrecognised(const char* code) {
    *logStream << "volume element "
               << "not recognized (" << code << ")" << std::endl;
}

} // namespace

// Finds the type from the node count, then asks that type's table. The table is addressed by p,
// the element's position within it, and not by e. An unknown type and a known type whose table
// lacks the element both end at the log line and yield 0.
double femRezedi::ElementMass(int i, int j, int e) const {
    const int n = nodeCountOf(elements, e);
    int p = 0;
    if (n == TetNodeCount) {
        // A null pointer leaves the whole if chain, so control reaches the log call after it
        // instead of trying another type.
        if (const auto* t = tableFor(tetTable, tetIndex, e, p)) {
            return t->Mass(p, i, j);
        }
    } else if (n == WedgeNodeCount) {
        if (const auto* t = tableFor(wedgeTable, wedgeIndex, e, p)) {
            return t->Mass(p, i, j);
        }
    } else if (n == HexNodeCount) {
        if (const auto* t = tableFor(hexTable, hexIndex, e, p)) {
            return t->Mass(p, i, j);
        }
    }
    logUnrecognised("code 18l");
    return 0.0;
}

// Same path as ElementMass with one more index; the element number stays the last argument here,
// while the table takes its position first.
double femRezedi::ElementGradient(int i, int j, int k, int e) const {
    const int n = nodeCountOf(elements, e);
    int p = 0;
    if (n == TetNodeCount) {
        if (const auto* t = tableFor(tetTable, tetIndex, e, p)) {
            return t->Gradient(p, i, j, k);
        }
    } else if (n == WedgeNodeCount) {
        if (const auto* t = tableFor(wedgeTable, wedgeIndex, e, p)) {
            return t->Gradient(p, i, j, k);
        }
    } else if (n == HexNodeCount) {
        if (const auto* t = tableFor(hexTable, hexIndex, e, p)) {
            return t->Gradient(p, i, j, k);
        }
    }
    logUnrecognised("code 18j");
    return 0.0;
}

// The four indices i, j, k, l are handed on unchecked, so their ranges are the caller's duty; just
// the element number is tested on the way.
double femRezedi::ElementStiffness(int i, int j, int k, int l, int e) const {
    const int n = nodeCountOf(elements, e);
    int p = 0;
    if (n == TetNodeCount) {
        if (const auto* t = tableFor(tetTable, tetIndex, e, p)) {
            return t->Stiffness(p, i, j, k, l);
        }
    } else if (n == WedgeNodeCount) {
        if (const auto* t = tableFor(wedgeTable, wedgeIndex, e, p)) {
            return t->Stiffness(p, i, j, k, l);
        }
    } else if (n == HexNodeCount) {
        if (const auto* t = tableFor(hexTable, hexIndex, e, p)) {
            return t->Stiffness(p, i, j, k, l);
        }
    }
    logUnrecognised("code 18j");
    return 0.0;
}

// Here the element comes first and the index second, the reverse of the three integrals above.
// Both are int, so swapped arguments would compile without complaint.
double femRezedi::ElementShapeIntegral(int e, int j) const {
    const int n = nodeCountOf(elements, e);
    int p = 0;
    if (n == TetNodeCount) {
        if (const auto* t = tableFor(tetTable, tetIndex, e, p)) {
            return t->ShapeIntegral(p, j);
        }
    } else if (n == WedgeNodeCount) {
        if (const auto* t = tableFor(wedgeTable, wedgeIndex, e, p)) {
            return t->ShapeIntegralEntry(p, j);
        }
    } else if (n == HexNodeCount) {
        if (const auto* t = tableFor(hexTable, hexIndex, e, p)) {
            return t->ShapeIntegralEntry(p, j);
        }
    }
    *logStream << "problem in element (code 51e)" << std::endl;
    return 0.0;
}

// Works the volume out anew at each call, whereas GetVolume reads the stored value. Hexahedra and
// tetrahedra use the current node coordinates; a wedge depends on its quadrature table.
double femRezedi::ElementVolume(int e) const {
    if (e < 0 || static_cast<std::size_t>(e) >= elements.size()) {
        *logStream << "index error in volume call" << std::endl;
        return 0.0;
    }
    const std::vector<int>& el = elements[static_cast<std::size_t>(e)];
    const int n = static_cast<int>(el.size()) - 1;
    if (n == HexNodeCount) {
        // Four corner tetrahedra around the inner one {0, 2, 5, 7}. On a unit cube each corner
        // gives 1/6 and the inner one 1/3, together 4/6 + 1/3 = 1.
        static constexpr int tets[5][4] = {
            {0, 4, 5, 7}, {0, 2, 3, 7}, {0, 2, 5, 7}, {0, 1, 2, 5}, {2, 5, 6, 7}};
        double sum = 0.0;
        for (const auto& t : tets) {
            sum += TetVolume(el[t[0]], el[t[1]], el[t[2]], el[t[3]]);
        }
        // TetVolume returns absolute values, so the sum cannot be negative; a fully collapsed
        // hexahedron gives 0 and is raised to 1e-20, which keeps a later division finite. The
        // other types have no such floor.
        return sum <= 0.0 ? 1e-20 : sum;
    }
    if (n == WedgeNodeCount) {
        int p = 0;
        if (const auto* t = tableFor(wedgeTable, wedgeIndex, e, p)) {
            return t->Volume(p);
        }
        // A wedge that is not in the table gives 0 without a log line, as does an unknown node
        // count below.
        return 0.0;
    }
    if (n == TetNodeCount) {
        return TetVolume(el[0], el[1], el[2], el[3]);
    }
    return 0.0;
}

// The index must lie within both lists, since elementVolumes can be shorter than elements, for
// example after elements are appended and before their volumes are stored. Nothing is recomputed
// here, so moved nodes do not show in the result.
double femRezedi::GetVolume(int e) const {
    if (e < 0 || static_cast<std::size_t>(e) >= elements.size() ||
        static_cast<std::size_t>(e) >= elementVolumes.size()) {
        *logStream << "index error in volume call" << std::endl;
        return 0.0;
    }
    return elementVolumes[static_cast<std::size_t>(e)];
}

// Each case that cannot be served returns 0 without a log line: an index out of range, a face that
// is not a triangle, a table not built, or a face absent from it. A caller cannot tell these from
// a true zero.
double femRezedi::FaceMass(int i, int j, int f) const {
    if (f < 0 || static_cast<std::size_t>(f) >= boundaryFaces.size()) {
        return 0.0;
    }
    const int n = static_cast<int>(boundaryFaces[static_cast<std::size_t>(f)].size()) - 1;
    if (n != TriangleNodeCount || !triFaceTable) {
        return 0.0;
    }
    const auto it = triFaceIndex.find(f);
    if (it == triFaceIndex.end()) {
        return 0.0;
    }
    return triFaceTable->MassEntry(it->second, i, j);
}

} // namespace kirvo
