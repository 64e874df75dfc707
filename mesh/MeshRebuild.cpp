// The mesh tables brought up to date after layers changed the mesh in memory: the element
// lists re-read from the rewritten rezedi.elmt, the boundary faces re-tied to their elements,
// and the topology rebuilt.
#include <algorithm>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "mesh/BoundaryMatching.h"
#include "mesh/ElementCounts.h"
#include "mesh/HexQuadrature.h"
#include "mesh/MeshSupport.h"
#include "mesh/TetQuadrature.h"
#include "mesh/WedgeQuadrature.h"
#include "model/ReaderSupport.h"
#include "model/femRezedi.h"
#include "run/RunState.h"

namespace kirvo {
namespace {

using meshdetail::parseInt;
using meshdetail::splitFields;

constexpr const char* elementFile = "rezedi.elmt";

// A line of the re-read that cannot be used: the file was written by this run, so the mesh
// in memory and on disk no longer agree.
void lineProblem(femRezedi& m, int line, const std::string& detail) {
    *logStream << "Problem in " << elementFile << " line " << line << " (Adapt): " << detail
               << std::endl;
    m.errorFlag = true;
}

int nodeCountOfCode(int code) {
    return code == HexTypeCode     ? HexNodeCount
           : code == WedgeTypeCode ? WedgeNodeCount
           : code == TetTypeCode   ? TetNodeCount
                                   : 0;
}

// One type's list, index map, running counter and positions to recompute.
struct TypeUpdate {
    std::vector<std::vector<int>>& list;
    std::unordered_map<int, int>& index;
    std::vector<int> positions;

    // Element r takes its position in place when it has one, else the next position.
    void place(int r, const std::vector<int>& element) {
        const auto it = index.find(r);
        if (it != index.end() && it->second >= 0 &&
            static_cast<std::size_t>(it->second) < list.size()) {
            list[static_cast<std::size_t>(it->second)] = element;
            positions.push_back(it->second);
            return;
        }
        const int position = static_cast<int>(list.size());
        list.push_back(element);
        index[r] = position;
        positions.push_back(position);
    }
};

template <class Table>
void rebuildTable(std::unique_ptr<Table>& table, const std::vector<std::vector<double>>& nodes,
                  const std::vector<std::vector<int>>& list, const std::vector<int>& positions) {
    if (table) {
        table->Rebuild(nodes, list, positions);
    } else {
        table = std::make_unique<Table>(nodes, list);
    }
}

} // namespace

void femRezedi::fillElementsAdapt() {
    elementAreaX.clear();
    elementAreaY.clear();
    elementAreaZ.clear();
    nodeElements.clear();
    volumeNodes.clear();
    elements.clear();
    currentNodeSets.resize(3);
    for (auto& set : currentNodeSets) {
        set.clear();
    }

    std::ifstream in;
    if (!openInputFile(elementFile, in)) {
        *logStream << "Error opening rezedi.elmt (Adapt) " << partition << std::endl;
        errorFlag = true;
    } else {
        std::string line;
        std::vector<std::string_view> fields;
        std::vector<int> list;
        int lineNumber = 0;
        const int nodeTotal = static_cast<int>(nodes.size());
        while (std::getline(in, line)) {
            ++lineNumber;
            splitFields(line, fields);
            if (fields.empty()) {
                continue;
            }
            int number = 0;
            int volume = 0;
            int code = 0;
            if (fields.size() < 3 || !parseInt(fields[0], number) || !parseInt(fields[1], volume) ||
                !parseInt(fields[2], code)) {
                lineProblem(*this, lineNumber, "no element number, volume and type code");
                continue;
            }
            if (code == TriangleTypeCode || code == QuadTypeCode) {
                continue;
            }
            const int n = nodeCountOfCode(code);
            if (n == 0) {
                lineProblem(*this, lineNumber, "type code " + std::to_string(code));
                continue;
            }
            if (fields.size() < static_cast<std::size_t>(3 + n) || volume < 1) {
                lineProblem(*this, lineNumber, "short line or volume number below 1");
                continue;
            }
            list.clear();
            bool ok = true;
            for (int p = 0; p < n && ok; ++p) {
                int node = 0;
                ok = parseInt(fields[static_cast<std::size_t>(3 + p)], node) && node >= 1 &&
                     node <= nodeTotal;
                if (ok) {
                    list.push_back(node - 1);
                }
            }
            if (!ok) {
                lineProblem(*this, lineNumber, "a node number is not a node of the mesh");
                continue;
            }
            list.push_back(volume - 1);
            maxVolumeIndex = std::max(maxVolumeIndex, volume - 1);
            const int e = static_cast<int>(elements.size());
            elements.push_back(list);
            list.pop_back();

            volumeNodes.insert(list.begin(), list.end());
            const auto axis = volumeCurrentAxes.find(volume);
            if (axis != volumeCurrentAxes.end() && axis->second >= 1 && axis->second <= 3) {
                currentNodeSets[static_cast<std::size_t>(axis->second - 1)].insert(list.begin(),
                                                                                   list.end());
            }
            for (int p = 0; p < n; ++p) {
                nodeElements[list[static_cast<std::size_t>(p)]].emplace_back(e, p);
            }
            // The wedge is passed to the area sums as eight nodes, its sixth node repeated.
            if (n == WedgeNodeCount) {
                list.push_back(list[5]);
                list.push_back(list[5]);
            }
            elementAreaX.push_back(ElementArea(1, list));
            elementAreaY.push_back(ElementArea(2, list));
            elementAreaZ.push_back(ElementArea(3, list));
        }
        if (in.bad()) {
            *logStream << "Error reading rezedi.elmt (Adapt) " << partition << std::endl;
            errorFlag = true;
        }
    }
    maxVolumeIndex = std::max(maxVolumeIndex, 2);
    debyeNodeTerm.resize(nodes.size(), 1e-6);
    meshdetail::sizeElementArrays(*this);
}

void femRezedi::RelinkBoundaryFaces() {
    // -1, not 0: element 0 is a real element, and a face without one must be told apart.
    faceElement.assign(boundaryFaces.size(), -1);
    faceNormals.resize(boundaryFaces.size());
    for (std::size_t f = 0; f < boundaryFaces.size(); ++f) {
        if (!MatchBoundaryFace(*this, static_cast<int>(f))) {
            *logStream << "problem in boundary (code 230711a)" << std::endl;
            // The normal into an element it no longer has would mislead later users.
            faceNormals[f].clear();
        }
    }
}

void femRezedi::RebuildTopology(const std::vector<int>& changed, const std::vector<int>& added) {
    meshdetail::sizeNodeArrays(*this);
    meshdetail::sizeElementArrays(*this);

    nodeElements.clear();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const auto& list = elements[i];
        const std::size_t n = list.empty() ? 0 : list.size() - 1;
        if (n != static_cast<std::size_t>(HexNodeCount) &&
            n != static_cast<std::size_t>(WedgeNodeCount) &&
            n != static_cast<std::size_t>(TetNodeCount)) {
            continue;
        }
        for (std::size_t k = 0; k < n; ++k) {
            nodeElements[list[k]].emplace_back(static_cast<int>(i), static_cast<int>(k));
        }
    }
    // Every process rebuilds its own copy after a mesh change.
    const TablePlace own;
    meshdetail::buildNeighbourTables(*this, own);

    TypeUpdate hex{hexElements, hexIndex, {}};
    TypeUpdate wedge{wedgeElements, wedgeIndex, {}};
    TypeUpdate tet{tetElements, tetIndex, {}};
    auto updateFor = [&](std::size_t length) -> TypeUpdate* {
        if (length == static_cast<std::size_t>(HexNodeCount + 1)) {
            return &hex;
        }
        if (length == static_cast<std::size_t>(WedgeNodeCount + 1)) {
            return &wedge;
        }
        if (length == static_cast<std::size_t>(TetNodeCount + 1)) {
            return &tet;
        }
        return nullptr;
    };
    // An index beyond the element list (after a failed re-read) names nothing to place.
    auto exists = [&](int r) { return r >= 0 && static_cast<std::size_t>(r) < elements.size(); };

    std::unordered_set<int> placed;
    for (int r : changed) {
        if (!exists(r)) {
            continue;
        }
        const auto& list = elements[static_cast<std::size_t>(r)];
        if (TypeUpdate* u = updateFor(list.size())) {
            u->place(r, list);
            placed.insert(r);
        } else {
            *logStream << "problem in element (code 061223a)" << std::endl;
        }
    }
    for (std::size_t q = 0; q < added.size(); ++q) {
        const int r = added[q];
        if (!exists(r)) {
            continue;
        }
        const auto& list = elements[static_cast<std::size_t>(r)];
        TypeUpdate* u = updateFor(list.size());
        if (u == nullptr) {
            *logStream << q << " " << r << " " << list.size() << std::endl;
            *logStream << "problem in element (code 061223b)" << std::endl;
            continue;
        }
        // An element listed as changed and as added (the layer wedges of adaptive meshing) has
        // its place already; a second copy would leave an entry no index points to.
        if (placed.count(r) == 0) {
            u->place(r, list);
            placed.insert(r);
        }
    }
    rebuildTable(hexTable, nodes, hexElements, hex.positions);
    rebuildTable(wedgeTable, nodes, wedgeElements, wedge.positions);
    rebuildTable(tetTable, nodes, tetElements, tet.positions);

    meshdetail::buildVolumes(*this, own, own);

    // Elements added since the area lists were filled get their areas here, so the node means
    // below never read past the lists, whoever refilled them or not.
    for (std::size_t i = elementAreaX.size(); i < elements.size(); ++i) {
        std::vector<int> list = elements[i];
        const std::size_t n = list.empty() ? 0 : list.size() - 1;
        list.resize(n);
        if (n == static_cast<std::size_t>(WedgeNodeCount)) {
            list.push_back(list[5]);
            list.push_back(list[5]);
        }
        const bool volume = n == static_cast<std::size_t>(HexNodeCount) ||
                            n == static_cast<std::size_t>(WedgeNodeCount) ||
                            n == static_cast<std::size_t>(TetNodeCount);
        elementAreaX.push_back(volume ? ElementArea(1, list) : 0.0);
        elementAreaY.push_back(volume ? ElementArea(2, list) : 0.0);
        elementAreaZ.push_back(volume ? ElementArea(3, list) : 0.0);
    }

    // Nodes added since the maps were built get their entries; older nodes keep theirs.
    const std::size_t nodeTotal = nodes.size();
    const std::size_t first = static_cast<std::size_t>(std::max(nodeCount, 0));
    nodeMaterialNumbers.resize(nodeTotal);
    nodeSourceNumbers.resize(nodeTotal);
    for (std::size_t node = first; node < nodeTotal; ++node) {
        meshdetail::addNodeMaterials(*this, static_cast<int>(node));
        meshdetail::addNodeSourceMarks(*this, static_cast<int>(node));
    }
    for (std::size_t node = first; node < nodeTotal; ++node) {
        // One entry per node, also when the area lists were never filled up to nodeCount.
        if (nodeAreaX.size() != node) {
            continue;
        }
        const int n = static_cast<int>(node);
        nodeAreaX.push_back(meshdetail::nodeMean(*this, n, elementAreaX));
        nodeAreaY.push_back(meshdetail::nodeMean(*this, n, elementAreaY));
        nodeAreaZ.push_back(meshdetail::nodeMean(*this, n, elementAreaZ));
    }
    nodeCount = static_cast<int>(nodeTotal);
}

} // namespace kirvo
