// Node topology and element tables of the mesh as read.
#include <mpi.h>

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_set>
#include <utility>
#include <ostream>
#include <vector>

#include "mesh/ElementCounts.h"
#include "mesh/HexQuadrature.h"
#include "mesh/MeshSupport.h"
#include "mesh/TetQuadrature.h"
#include "mesh/TriFaceQuadrature.h"
#include "mesh/WedgeQuadrature.h"
#include "model/femRezedi.h"
#include "numerics/VectorOps.h"
#include "run/RunState.h"

namespace kirvo {
namespace {

// The node count of an element list (its length less the volume number).
std::size_t nodesOf(const std::vector<int>& list) {
    return list.empty() ? 0 : list.size() - 1;
}

} // namespace

void femRezedi::NodeNeighbors() {
    // Element lists by type, each with the element's position in its type's table.
    bool untyped = false;
    for (std::size_t e = 0; e < elements.size(); ++e) {
        const auto& list = elements[e];
        const std::size_t n = nodesOf(list);
        const int index = static_cast<int>(e);
        if (n == static_cast<std::size_t>(HexNodeCount)) {
            hexIndex[index] = static_cast<int>(hexElements.size());
            hexElements.push_back(list);
        } else if (n == static_cast<std::size_t>(WedgeNodeCount)) {
            wedgeIndex[index] = static_cast<int>(wedgeElements.size());
            wedgeElements.push_back(list);
        } else if (n == static_cast<std::size_t>(TetNodeCount)) {
            tetIndex[index] = static_cast<int>(tetElements.size());
            tetElements.push_back(list);
        } else {
            *logStream << "problem in element (code 51d)" << std::endl;
            untyped = true;
        }
    }
    hexTable = std::make_unique<HexQuadrature>(nodes, hexElements, tablePlace);
    wedgeTable = std::make_unique<WedgeQuadrature>(nodes, wedgeElements, tablePlace);
    tetTable = std::make_unique<TetQuadrature>(nodes, tetElements, tablePlace);

    for (std::size_t f = 0; f < boundaryFaces.size(); ++f) {
        const auto& face = boundaryFaces[f];
        const std::size_t n = nodesOf(face);
        if (n == static_cast<std::size_t>(QuadNodeCount)) {
            continue;
        }
        if (n == static_cast<std::size_t>(TriangleNodeCount)) {
            triFaceIndex[static_cast<int>(f)] = static_cast<int>(triFaces.size());
            triFaces.push_back(face);
        } else {
            *logStream << "problem in element (code 52d)" << std::endl;
        }
    }
    triFaceTable = std::make_unique<TriFaceQuadrature>(nodes, triFaces);

    // An element of no type logs a line for each of its nodes while the node volumes are
    // formed; those lines keep their order only when one process forms them all.
    const TablePlace& place = tablePlace;
    const TablePlace whole;
    meshdetail::buildVolumes(*this, place, untyped ? whole : place);
    meshdetail::buildNeighbourTables(*this, place);
}

namespace meshdetail {

void buildVolumes(femRezedi& m, const TablePlace& elementPlace, const TablePlace& nodePlace) {
    m.elementVolumes.assign(m.elements.size(), 0.0);
    {
        const auto [first, last] = elementPlace.part(m.elements.size());
        for (std::size_t e = first; e < last; ++e) {
            m.elementVolumes[e] = m.ElementVolume(static_cast<int>(e));
        }
        elementPlace.gatherParts(m.elementVolumes);
    }
    // The control volume of a node: the integral of its own shape function over each of its
    // elements, summed. The shape functions of an element add up to 1, so the node volumes
    // add up to the mesh volume.
    const std::size_t nodeTotal = m.nodes.size();
    m.nodeVolumes.assign(nodeTotal, 0.0);
    const auto [first, last] = nodePlace.part(nodeTotal);
    for (std::size_t node = first; node < last; ++node) {
        const auto pairs = m.nodeElements.find(static_cast<int>(node));
        if (pairs == m.nodeElements.end()) {
            continue;
        }
        double volume = 0.0;
        for (const auto& [e, position] : pairs->second) {
            volume += m.ElementShapeIntegral(e, position);
        }
        m.nodeVolumes[node] = volume;
    }
    nodePlace.gatherParts(m.nodeVolumes);
}

std::uint64_t sharedTableBytes(const femRezedi& m) {
    std::uint64_t hexahedra = 0;
    std::uint64_t wedges = 0;
    std::uint64_t tetrahedra = 0;
    for (const auto& list : m.elements) {
        const std::size_t n = nodesOf(list);
        if (n == static_cast<std::size_t>(HexNodeCount)) {
            ++hexahedra;
        } else if (n == static_cast<std::size_t>(WedgeNodeCount)) {
            ++wedges;
        } else if (n == static_cast<std::size_t>(TetNodeCount)) {
            ++tetrahedra;
        }
    }
    using Hex = HexQuadrature;
    const std::uint64_t hexEntry =
        sizeof(decltype(Hex::derivativeProducts)::value_type) +
        sizeof(decltype(Hex::shapeIntegrals)::value_type) +
        sizeof(decltype(Hex::determinants)::value_type) +
        sizeof(decltype(Hex::laplaceSums)::value_type);
    using Wedge = WedgeQuadrature;
    const std::uint64_t wedgeEntry =
        sizeof(decltype(Wedge::derivativeProducts)::value_type) +
        sizeof(decltype(Wedge::shapeValues)::value_type) +
        sizeof(decltype(Wedge::shapeIntegrals)::value_type) +
        sizeof(decltype(Wedge::determinants)::value_type);
    using Tet = TetQuadrature;
    const std::uint64_t tetEntry = sizeof(decltype(Tet::sixVolumes)::value_type) +
                                   sizeof(decltype(Tet::gradients)::value_type);
    // An element's neighbours are at most the other elements of each of its nodes, so the
    // rows hold at most k (k - 1) members for a node of k elements.
    std::uint64_t members = 0;
    for (const auto& [node, pairs] : m.nodeElements) {
        const auto k = static_cast<std::uint64_t>(pairs.size());
        members += k * (k > 0 ? k - 1 : 0);
    }
    // With the particle model, the face records: one per face of an element at most.
    const std::uint64_t faceRecords =
        picOn ? (6 * hexahedra + 5 * wedges + 4 * tetrahedra) * sizeof(IntRecord) +
                    (static_cast<std::uint64_t>(m.elements.size()) + 1) * sizeof(std::size_t)
              : 0;
    const std::uint64_t bytes = hexahedra * hexEntry + wedges * wedgeEntry +
                                tetrahedra * tetEntry + faceRecords +
                                (static_cast<std::uint64_t>(m.elements.size()) + 1) *
                                    sizeof(std::size_t) +
                                members * sizeof(int);
    // Alignment and the allocator's headers, a few per table.
    return bytes == 0 ? 0 : bytes + bytes / 64 + (1u << 20);
}

namespace {

// The distinct other elements that share a node with element e, ascending.
void sharingElements(const femRezedi& m, std::size_t e, std::vector<int>& shared) {
    const auto& list = m.elements[e];
    const std::size_t n = nodesOf(list);
    shared.clear();
    for (std::size_t i = 0; i < n; ++i) {
        const auto pairs = m.nodeElements.find(list[i]);
        if (pairs == m.nodeElements.end()) {
            continue;
        }
        for (const auto& pair : pairs->second) {
            if (pair.first != static_cast<int>(e)) {
                shared.push_back(pair.first);
            }
        }
    }
    std::sort(shared.begin(), shared.end());
    shared.erase(std::unique(shared.begin(), shared.end()), shared.end());
}

// Turns the per-element counts in offsets[1..count] into row offsets. Unsplit, every process
// does it on its own rows; split, the root does it between two barriers and broadcasts the
// total. The root's total decides for everyone whether the members are shared; after the
// broadcast the root may let the shared offsets go (when they are not), so nobody else reads
// them before.
template <class Offsets>
unsigned long long accumulateOffsets(Offsets& offsets, std::size_t count, const TablePlace& place,
                                     bool split) {
    if (split) {
        place.barrier();
    }
    if (!split || place.rank == 0) {
        for (std::size_t e = 0; e < count; ++e) {
            offsets[e + 1] += offsets[e];
        }
    }
    if (!split) {
        return offsets[count];
    }
    place.barrier();
    unsigned long long total = place.rank == 0 ? offsets[count] : 0;
    MPI_Bcast(&total, 1, MPI_UNSIGNED_LONG_LONG, 0, place.comm);
    return total;
}

// Element neighbour rows, each in the order a hash set built of its members (reserved for
// them, filled in ascending order) yields them: the particle sums over a row run in that order.
void buildElementNeighbours(femRezedi& m, const TablePlace& place) {
    const std::size_t count = m.elements.size();
    IntRows& rows = m.elementNeighbours;
    rows.offsets.assignShared(place, count + 1);
    const bool split = rows.offsets.shared();
    const auto [first, last] =
        split ? place.part(count) : std::pair<std::size_t, std::size_t>{0, count};
    std::vector<int> members;
    std::vector<int> shared;
    for (std::size_t e = first; e < last; ++e) {
        sharingElements(m, e, shared);
        std::unordered_set<int> set;
        set.reserve(shared.size());
        set.insert(shared.begin(), shared.end());
        members.insert(members.end(), set.begin(), set.end());
        rows.offsets[e + 1] = set.size();
    }
    if (split) {
        const unsigned long long total = accumulateOffsets(rows.offsets, count, place, true);
        rows.members.assignShared(place, static_cast<std::size_t>(total));
        if (rows.members.shared()) {
            std::copy(members.begin(), members.end(), rows.members.data() + rows.offsets[first]);
            place.barrier();
        } else {
            // No room for the members: every process holds all of them.
            buildElementNeighbours(m, TablePlace{});
            return;
        }
    } else {
        accumulateOffsets(rows.offsets, count, place, false);
        rows.members.assign(members.size());
        std::copy(members.begin(), members.end(), rows.members.data());
    }
    m.maxElementNeighbours = 0;
    for (std::size_t e = 0; e < count; ++e) {
        m.maxElementNeighbours =
            std::max(m.maxElementNeighbours, static_cast<int>(rows[e].size()) + 1);
    }
}

// The records of the neighbours of element e that share a face (three or more nodes) with it:
// the neighbour, then the first four shared nodes in e's order; in ascending neighbour order,
// so that every process builds the same records.
void faceRecords(const femRezedi& m, std::size_t e, std::vector<IntRecord>& out) {
    const auto& list = m.elements[e];
    const std::size_t n = nodesOf(list);
    const auto row = m.elementNeighbours[e];
    std::vector<int> neighbours(row.begin(), row.end());
    std::sort(neighbours.begin(), neighbours.end());
    for (int x : neighbours) {
        const auto& other = m.elements[static_cast<std::size_t>(x)];
        const std::size_t otherCount = nodesOf(other);
        IntRecord record;
        record.values[0] = x;
        std::size_t collected = 0;
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < otherCount; ++j) {
                if (other[j] == list[i]) {
                    if (collected < IntRecord::capacity - 1) {
                        record.values[collected + 1] = list[i];
                    }
                    ++collected;
                }
            }
        }
        if (collected >= 3) {
            record.count = static_cast<int>(std::min(collected, IntRecord::capacity - 1)) + 1;
            out.push_back(record);
        }
    }
}

// elementFaceNeighbours, held and divided as the element neighbour rows.
void buildFaceNeighbours(femRezedi& m, const TablePlace& place) {
    const std::size_t count = m.elements.size();
    RecordRows& rows = m.elementFaceNeighbours;
    rows.offsets.assignShared(place, count + 1);
    const bool split = rows.offsets.shared();
    const auto [first, last] =
        split ? place.part(count) : std::pair<std::size_t, std::size_t>{0, count};
    std::vector<IntRecord> records;
    for (std::size_t e = first; e < last; ++e) {
        const std::size_t before = records.size();
        faceRecords(m, e, records);
        rows.offsets[e + 1] = records.size() - before;
    }
    const unsigned long long total = accumulateOffsets(rows.offsets, count, place, split);
    if (!split) {
        rows.records.assign(records.size());
        std::copy(records.begin(), records.end(), rows.records.data());
        return;
    }
    rows.records.assignShared(place, static_cast<std::size_t>(total));
    if (!rows.records.shared()) {
        // No room for the records: every process holds all of them.
        buildFaceNeighbours(m, TablePlace{});
        return;
    }
    std::copy(records.begin(), records.end(), rows.records.data() + rows.offsets[first]);
    place.barrier();
}

} // namespace

void buildNeighbourTables(femRezedi& m, const TablePlace& place) {
    const std::size_t nodeTotal = m.nodes.size();
    m.nodeNeighbours.assign(nodeTotal);
    m.nodeNeighbourElements.assign(nodeTotal);

    // The spacing runs over each node's neighbour list in list order.
    m.nodeSpacing.assign(nodeTotal, 0.0);
    {
        const auto [first, last] = place.part(nodeTotal);
        for (std::size_t node = first; node < last; ++node) {
            double spacing = 1e20;
            const auto pairs = m.nodeElements.find(static_cast<int>(node));
            if (pairs != m.nodeElements.end()) {
                const Vec& here = m.nodes[node];
                for (const auto& pair : pairs->second) {
                    const auto& list = m.elements[static_cast<std::size_t>(pair.first)];
                    const std::size_t n = nodesOf(list);
                    for (std::size_t i = 0; i < n; ++i) {
                        const int other = list[i];
                        if (other != static_cast<int>(node)) {
                            spacing = std::min(
                                spacing, VecDistance(here, m.nodes[static_cast<std::size_t>(other)]));
                        }
                    }
                }
            }
            m.nodeSpacing[node] = spacing;
        }
        place.gatherParts(m.nodeSpacing);
    }

    buildElementNeighbours(m, place);

    if (!picOn) {
        return;
    }
    buildFaceNeighbours(m, place);
}

} // namespace meshdetail

double femRezedi::NodeVolume(int node) const {
    return nodeVolumes[static_cast<std::size_t>(node)];
}

} // namespace kirvo
