/*
 * Adds up the memory of a model's mesh tables and prints the result as one log line. The listing
 * function turns the model into named rows of private and shared bytes, and the line writer calls
 * it, sums the rows and ranks them by private size. Both only read the model, so the figures are a
 * snapshot of the moment of the call.
 */
#include "mesh/MeshMemory.h"

#include "mesh/HexQuadrature.h"
#include "mesh/TetQuadrature.h"
#include "mesh/TriFaceQuadrature.h"
#include "mesh/WedgeQuadrature.h"
#include "model/femRezedi.h"
#include "numerics/HeapBytes.h"

#include <algorithm>
#include <iomanip>

namespace kirvo {

// The rows are listed by hand: a table added to the model is missing from the totals until it gets
// a line here.
std::vector<TableMemory> MeshTableMemory(const femRezedi& m) {
    std::vector<TableMemory> t;
    // Rows that give no shared size count as wholly private to this process.
    auto add = [&t](const char* name, std::size_t own, std::size_t shared = 0) {
        t.push_back({name, own, shared});
    };
    add("nodes", heap::bytes(m.nodes));
    add("nodeIndex", heap::bytes(m.nodeIndex));
    add("nodeFileIndex", heap::bytes(m.nodeFileIndex));
    add("elements", heap::bytes(m.elements));
    add("nodeElements", heap::bytes(m.nodeElements));
    add("volumeNodes", heap::bytes(m.volumeNodes));
    add("elementAreas", heap::bytes(m.elementAreaX) + heap::bytes(m.elementAreaY) +
                            heap::bytes(m.elementAreaZ));
    // Containers joined in one row are ranked as one, so three lists of 800 bytes each compete as
    // 2400.
    add("boundaryFaces", heap::bytes(m.boundaryFaces) + heap::bytes(m.boundaryNodes) +
                             heap::bytes(m.nodeBoundaryFaces) + heap::bytes(m.faceAreas) +
                             heap::bytes(m.faceNormals) + heap::bytes(m.faceElement));
    add("typeElements", heap::bytes(m.hexElements) + heap::bytes(m.wedgeElements) +
                            heap::bytes(m.tetElements));
    add("typeIndex",
        heap::bytes(m.hexIndex) + heap::bytes(m.wedgeIndex) + heap::bytes(m.tetIndex));
    // A table that has not been built gives a row of zeros instead of no row, so every model
    // yields the same rows in the same order.
    add("hexTable", m.hexTable ? m.hexTable->PrivateBytes() : 0,
        m.hexTable ? m.hexTable->SharedBytes() : 0);
    add("wedgeTable", m.wedgeTable ? m.wedgeTable->PrivateBytes() : 0,
        m.wedgeTable ? m.wedgeTable->SharedBytes() : 0);
    add("tetTable", m.tetTable ? m.tetTable->PrivateBytes() : 0,
        m.tetTable ? m.tetTable->SharedBytes() : 0);
    // The face areas sit behind a pointer that may be null; the two other containers count either
    // way.
    add("triFaces", heap::bytes(m.triFaces) + heap::bytes(m.triFaceIndex) +
                        (m.triFaceTable ? heap::bytes(m.triFaceTable->areas) : 0));
    add("elementVolumes", heap::bytes(m.elementVolumes));
    add("nodeVolumes", heap::bytes(m.nodeVolumes));
    add("nodeSpacing", heap::bytes(m.nodeSpacing));
    add("elementNeighbours", m.elementNeighbours.privateBytes(),
        m.elementNeighbours.sharedBytes());
    add("elementFaceNeighbours", m.elementFaceNeighbours.privateBytes(),
        m.elementFaceNeighbours.sharedBytes());
    add("nodeAreas",
        heap::bytes(m.nodeAreaX) + heap::bytes(m.nodeAreaY) + heap::bytes(m.nodeAreaZ));
    add("nodeMaterialNumbers", heap::bytes(m.nodeMaterialNumbers));
    add("nodeSourceNumbers", heap::bytes(m.nodeSourceNumbers));
    add("nodeBoundary", heap::bytes(m.nodeBoundary) + heap::bytes(m.conductorNodes));
    add("sourceNodes", heap::bytes(m.sourceNodes));
    add("debyeTerms", heap::bytes(m.debyeNodeTerm) + heap::bytes(m.debyeElementTerm));
    return t;
}

void WriteMeshMemoryLine(std::ostream& out, const femRezedi& m) {
    const std::vector<TableMemory> tables = MeshTableMemory(m);
    std::size_t own = 0;
    std::size_t shared = 0;
    for (const auto& t : tables) {
        own += t.privateBytes;
        shared += t.sharedBytes;
    }
    // A mesh without elements divides by 1, so the line then shows plain byte totals. The double
    // makes the divisions below fractional until they are printed.
    const double elements = static_cast<double>(std::max<std::size_t>(m.elements.size(), 1));
    // Sorting a copy leaves the listing order of the rows intact; rows of equal size may come out
    // in either order.
    std::vector<TableMemory> largest = tables;
    std::sort(largest.begin(), largest.end(), [](const TableMemory& a, const TableMemory& b) {
        return a.privateBytes > b.privateBytes;
    });
    // The caller's number format is saved here and put back after the line, since fixed and
    // setprecision would otherwise stick to the stream.
    const auto flags = out.flags();
    const auto precision = out.precision();
    // With no decimals the figures are rounded: 250600 bytes over 1000 elements is 250.6 and
    // prints as 251.
    out << std::fixed << std::setprecision(0) << "Mesh tables: " << own / elements
        << " bytes per element in this process, " << shared / elements
        << " per element shared by the host's processes; largest:";
    // At most four tables are named, by private bytes only, so a table held mainly in shared
    // memory may not appear.
    for (std::size_t i = 0; i < largest.size() && i < 4; ++i) {
        out << ' ' << largest[i].name << ' ' << largest[i].privateBytes / elements;
    }
    out << std::endl;
    out.flags(flags);
    out.precision(precision);
}

} // namespace kirvo
