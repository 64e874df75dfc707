#include "output/ElmerPost.h"

#include "fem/FEMStepperBase.h"
#include "mesh/ElementCounts.h"
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "output/OutputState.h"
#include "run/RunState.h"

#include <charconv>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>

namespace kirvo {
namespace {

std::vector<std::string> splitTokens(const std::string& line) {
    std::vector<std::string> tokens;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
        tokens.push_back(word);
    }
    return tokens;
}

bool parseInteger(const std::string& token, int& value) {
    const char* end = token.data() + token.size();
    auto [ptr, ec] = std::from_chars(token.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// Reads the first `count` tokens of a mesh-file line as integers, of which the last
// `nodeNumbers` are 1-based node numbers that must lie in the node table. On failure the line
// is logged, naming the file, the line and the value, and false is returned.
bool readLineIntegers(const char* file, int lineNumber, const std::vector<std::string>& tokens,
                      std::size_t count, std::size_t nodeNumbers, std::size_t nodeCount,
                      std::vector<int>& values) {
    if (tokens.size() < count) {
        *logStream << file << " line " << lineNumber << ": " << tokens.size()
                   << " numbers where type " << tokens[count - nodeNumbers - 1] << " needs "
                   << count << "; the line is left out of the result header" << '\n';
        return false;
    }
    values.assign(count, 0);
    for (std::size_t k = 0; k < count; ++k) {
        if (!parseInteger(tokens[k], values[k])) {
            *logStream << file << " line " << lineNumber << ": '" << tokens[k]
                       << "' is not an integer; the line is left out of the result header" << '\n';
            return false;
        }
    }
    for (std::size_t k = count - nodeNumbers; k < count; ++k) {
        if (values[k] < 1 || static_cast<std::size_t>(values[k]) > nodeCount) {
            *logStream << file << " line " << lineNumber << ": node " << values[k]
                       << " is not in the node table (1 to " << nodeCount
                       << "); the line is left out of the result header" << '\n';
            return false;
        }
    }
    return true;
}

bool hasCode(const std::string& token, const char* code) {
    return token.find(code) != std::string::npos;
}

// Keeps the parsed line as an entry: the number at groupAt and the node numbers less one.
void keep(std::vector<HeaderElement>& list, const std::vector<int>& values, std::size_t groupAt,
          std::size_t nodeCountOfType) {
    HeaderElement e;
    e.group = values[groupAt];
    for (std::size_t k = values.size() - nodeCountOfType; k < values.size(); ++k) {
        e.nodes.push_back(values[k] - 1);
    }
    list.push_back(std::move(e));
}

void readBoundaryFile(HeaderMeshLists& lists, std::size_t nodeCount) {
    std::ifstream in("rezedi.bnd");
    if (!in) {
        *logStream << "Error opening rezedi.bnd " << std::endl;
        return;
    }
    std::string line;
    int lineNumber = 0;
    std::vector<int> values;
    while (std::getline(in, line)) {
        ++lineNumber;
        const auto tokens = splitTokens(line);
        if (tokens.size() < 5) {
            continue;
        }
        // Face number, boundary number, two further integers, type code, nodes.
        if (hasCode(tokens[4], "404")) {
            if (readLineIntegers("rezedi.bnd", lineNumber, tokens, 5 + QuadNodeCount, QuadNodeCount,
                                 nodeCount, values)) {
                keep(lists.quadrilaterals, values, 1, QuadNodeCount);
            }
        } else if (hasCode(tokens[4], "303")) {
            if (readLineIntegers("rezedi.bnd", lineNumber, tokens, 5 + TriangleNodeCount,
                                 TriangleNodeCount, nodeCount, values)) {
                keep(lists.triangles, values, 1, TriangleNodeCount);
            }
        }
    }
}

void readElementFile(HeaderMeshLists& lists, std::size_t nodeCount) {
    std::ifstream in("rezedi.elmt");
    if (!in) {
        *logStream << "Error opening rezedi.elmt " << std::endl;
        return;
    }
    std::string line;
    int lineNumber = 0;
    std::vector<int> values;
    while (std::getline(in, line)) {
        ++lineNumber;
        const auto tokens = splitTokens(line);
        if (tokens.size() < 3) {
            continue;
        }
        // Element number, volume number, type code, nodes.
        if (hasCode(tokens[2], "504")) {
            if (readLineIntegers("rezedi.elmt", lineNumber, tokens, 3 + TetNodeCount, TetNodeCount,
                                 nodeCount, values)) {
                keep(lists.tetrahedra, values, 1, TetNodeCount);
            }
        } else if (hasCode(tokens[2], "808")) {
            if (readLineIntegers("rezedi.elmt", lineNumber, tokens, 3 + HexNodeCount, HexNodeCount,
                                 nodeCount, values)) {
                keep(lists.hexahedra, values, 1, HexNodeCount);
            }
        } else if (hasCode(tokens[2], "706")) {
            if (readLineIntegers("rezedi.elmt", lineNumber, tokens, 3 + WedgeNodeCount,
                                 WedgeNodeCount, nodeCount, values)) {
                keep(lists.wedges, values, 1, WedgeNodeCount);
            }
        }
    }
}

// One element line; a hexahedron continues on a second line after its fourth node.
void writeElementLine(std::ostream& os, const std::string& group, int code,
                      const std::vector<int>& nodes, std::size_t nodeCountOfType) {
    os << group << "   " << code << "    ";
    for (std::size_t k = 0; k < nodeCountOfType && k < nodes.size(); ++k) {
        if (code == HexTypeCode && k == 4) {
            os << '\n' << "     ";
        }
        os << std::left << std::setw(10) << nodes[k];
    }
    os << '\n';
}

void writeGroup(std::ostream& os, const std::vector<HeaderElement>& list, const char* prefix,
                int code, std::size_t nodeCountOfType) {
    for (const auto& e : list) {
        // Built in parts: a literal + a temporary string trips GCC 12's -Wrestrict in
        // optimised builds.
        std::string name(prefix);
        name += std::to_string(e.group);
        writeElementLine(os, name, code, e.nodes, nodeCountOfType);
    }
}

Declaration scalar(const std::string& name, int width) {
    return {"scalar: " + name, width, 1};
}
Declaration vector(const std::string& name, int width) {
    return {"vector: " + name, width, 3};
}

} // namespace

std::size_t HeaderMeshLists::size() const {
    return hexahedra.size() + wedges.size() + tetrahedra.size() + quadrilaterals.size() +
           triangles.size();
}

HeaderMeshLists readHeaderMeshLists(std::size_t nodeCount) {
    HeaderMeshLists lists;
    readBoundaryFile(lists, nodeCount);
    readElementFile(lists, nodeCount);
    return lists;
}

std::vector<Declaration> femDeclarations(bool withMagneticField) {
    std::vector<Declaration> d{scalar("Potential", 18), vector("Efield", 15)};
    if (withMagneticField) {
        d.push_back(vector("Bfield", 15));
    }
    d.push_back(vector("JDens", 15));
    d.push_back(scalar("Sigma", 15));
    d.push_back(scalar("ArcNode", 18));
    d.push_back(scalar("EnDens", 15));
    d.push_back(scalar("ChDens", 15));
    return d;
}

std::vector<Declaration> radDeclarations() {
    return {scalar("Transport", 18),  scalar("FluxDens", 18), scalar("IDose", 15),
            scalar("TotalIDose", 22), scalar("NonIDose", 20), scalar("TotalNonIDose", 23),
            scalar("LET", 15),        scalar("TotalLET", 18)};
}

std::vector<Declaration> picDeclarations(std::size_t densityRows, bool averageSource) {
    std::vector<Declaration> d{scalar("Rezedi", 18)};
    for (std::size_t r = 0; r < densityRows; ++r) {
        const std::string row = std::to_string(r);
        for (const char* name : {"Density", "px", "py", "pz", "Temp"}) {
            d.push_back(scalar(name + row, 18));
        }
    }
    if (averageSource) {
        d.push_back(scalar("AveDen", 18));
        d.push_back(scalar("AveChg", 18));
    }
    return d;
}

std::vector<Declaration> fluxDeclarations(int entryCount) {
    std::vector<Declaration> d;
    for (int k = 0; k < entryCount; ++k) {
        d.push_back(scalar("EBin" + std::to_string(k), 15));
    }
    return d;
}

void writeHeader(std::ostream& os, const std::vector<std::vector<double>>& nodes,
                 const HeaderMeshLists& lists, long long stepCount,
                 const std::vector<Declaration>& declarations) {
    writeCountLine(os, nodes.size(), lists.size(), stepCount, declarations);
    writeStartAndNodeLines(os, nodes);
    os << "#group all" << '\n';
    writeGroup(os, lists.hexahedra, "w", HexTypeCode, HexNodeCount);
    writeGroup(os, lists.wedges, "w", WedgeTypeCode, WedgeNodeCount);
    writeGroup(os, lists.tetrahedra, "w", TetTypeCode, TetNodeCount);
    writeGroup(os, lists.quadrilaterals, "bound", QuadTypeCode, QuadNodeCount);
    writeGroup(os, lists.triangles, "bound", TriangleTypeCode, TriangleNodeCount);
    os << "#endgroup all" << '\n';
    os.flush();
}

void writeElmerFem(FEMStepperBase& stepper, long long stepCount) {
    if (!writesResults()) {
        return;
    }
    femRezedi& model = resultModel(stepper);
    const HeaderMeshLists lists = readHeaderMeshLists(model.nodes.size());
    writeHeader(femResultsStream, model.nodes, lists, stepCount, femDeclarations(fullWave));
    if (model.radiationCoupled) {
        writeHeader(radResultsStream, model.nodes, lists, stepCount, radDeclarations());
    }
}

void writeElmerPic(FEMStepperBase& stepper, long long stepCount) {
    if (!writesResults()) {
        return;
    }
    femRezedi& model = resultModel(stepper);
    const HeaderMeshLists lists = readHeaderMeshLists(model.nodes.size());
    writeHeader(picResultsStream, model.nodes, lists, stepCount,
                picDeclarations(model.picDensity.size(), model.picAverageSource));
}

void writeElmerEBin(FEMStepperBase& stepper, long long stepCount, int m) {
    if (!writesResults()) {
        return;
    }
    femRezedi& model = resultModel(stepper);
    const HeaderMeshLists lists = readHeaderMeshLists(model.nodes.size());
    const int entries = resultSources.fluxTableEntries ? resultSources.fluxTableEntries(m) : 0;
    writeHeader(fluxTableStreams.at(static_cast<std::size_t>(m)), model.nodes, lists, stepCount,
                fluxDeclarations(entries));
}

void appendElmerFem(FEMStepperBase& stepper, long long stepCount) {
    if (!writesResults()) {
        return;
    }
    femRezedi& model = resultModel(stepper);
    std::ostream& os = femResultsStream;
    writeCountLine(os, model.nodes.size(), model.elements.size(), stepCount,
                   femDeclarations(fullWave));
    writeStartAndNodeLines(os, model.nodes);
    os << "#group all" << '\n';
    // The type follows from the entry's length: its node indices and the volume number.
    for (const auto& element : model.elements) {
        if (element.size() == HexNodeCount + 1) {
            writeElementLine(os, "w1", HexTypeCode, element, HexNodeCount);
        } else if (element.size() == WedgeNodeCount + 1) {
            writeElementLine(os, "w1", WedgeTypeCode, element, WedgeNodeCount);
        } else {
            writeElementLine(os, "w3", TetTypeCode, element, TetNodeCount);
        }
    }
    os << "#endgroup all" << '\n';
    os.flush();
}

} // namespace kirvo
