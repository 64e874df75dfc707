// Readers of the volume mesh files rezedi.pts, rezedi.elmt and rezedi.bnd.
#include <fcntl.h>
#include <mpi.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "mesh/ElementCounts.h"
#include "mesh/MeshSupport.h"
#include "model/ModelState.h"
#include "model/ReaderSupport.h"
#include "model/femRezedi.h"
#include "numerics/NumericsState.h"
#include "run/RunState.h"

namespace kirvo {
namespace {

using meshdetail::parseFinite;
using meshdetail::parseInt;
using meshdetail::sizeElementArrays;
using meshdetail::sizeNodeArrays;
using meshdetail::splitFields;

// Codes of the line problems, one per kind of fault, so that a log can be searched for them.
constexpr const char* badNumberCode = "12a";
constexpr const char* shortLineCode = "12b";
constexpr const char* unknownNodeCode = "12c";
constexpr const char* badTypeCode = "12d";
constexpr const char* badGroupCode = "12e";

// Reports a line that cannot be used; the model's errorFlag marks the mesh as unusable.
void lineProblem(femRezedi& model, const std::string& file, int line, const char* code,
                 const std::string& detail) {
    *logStream << "Problem in " << file << " line " << line << " (code " << code << "): " << detail
               << std::endl;
    model.errorFlag = true;
}

std::string inQuotes(std::string_view s) {
    // Built in parts: "'" + a temporary string trips GCC 12's -Wrestrict in optimised builds.
    std::string q;
    q.reserve(s.size() + 2);
    q += '\'';
    q += s;
    q += '\'';
    return q;
}

// The integer fields [first, first + count) of a line; false after reporting the first field
// that is not an integer.
bool parseInts(femRezedi& model, const std::string& file, int line,
               const std::vector<std::string_view>& fields, std::size_t first, std::size_t count,
               std::vector<int>& values) {
    values.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (!parseInt(fields[first + i], values[i])) {
            lineProblem(model, file, line, badNumberCode,
                        "field " + std::to_string(first + i + 1) + " " +
                            inQuotes(fields[first + i]) + " is not an integer");
            return false;
        }
    }
    return true;
}

// The input of a reader: the kept copy of the first mesh when it exists, else the live file.
// With adaptive meshing on, the root keeps a verbatim copy of a live file as it reads it, so
// that later runs start from the mesh as first read. Every process chooses its file before the
// root creates the copy (a barrier over the world between), and the copy is written under a
// temporary name and renamed only when complete, so no process ever reads a partial copy.
class MeshSource {
public:
    MeshSource(const char* copyName, const char* liveName) {
        if (copyName != nullptr && openInputFile(copyName, in_)) {
            name_ = copyName;
            fromCopy_ = true;
            open_ = true;
        } else {
            in_.close();
            in_.clear();
            name_ = liveName;
            open_ = openInputFile(liveName, in_);
        }
        if (copyName == nullptr || !adaptMesh) {
            return;
        }
        int started = 0;
        int finished = 0;
        MPI_Initialized(&started);
        MPI_Finalized(&finished);
        if (started != 0 && finished == 0) {
            MPI_Barrier(MPI_COMM_WORLD);
        }
        if (worldRank == rootRank && open_ && !fromCopy_) {
            copyName_ = copyName;
            temporary_ = std::string(copyName) + ".tmp";
            copy_.open(temporary_, std::ios::out | std::ios::trunc);
            if (!copy_) {
                *logStream << "Error writing " << temporary_ << std::endl;
            }
        }
    }

    bool open() const { return open_; }
    bool fromCopy() const { return fromCopy_; }
    const std::string& name() const { return name_; }

    bool next(std::string& line) {
        if (!std::getline(in_, line)) {
            return false;
        }
        if (copy_.is_open()) {
            copy_ << line << '\n';
        }
        return true;
    }

    bool readFailed() const { return in_.bad(); }

    // Puts the copy in place after a clean read; a copy of a file with errors is dropped, since
    // later runs would read it in preference to the corrected file.
    void finish(bool clean) {
        if (!copy_.is_open()) {
            return;
        }
        copy_.close();
        std::error_code ec;
        // The copy is what every later run starts from: it must be on the disk before it
        // takes its name.
        const bool synced = !copy_.fail() && meshdetail::syncToDisk(temporary_);
        if (!clean || !synced) {
            std::filesystem::remove(temporary_, ec);
            *logStream << copyName_ << " not written: "
                       << (clean ? "the copy could not be written" : name_ + " has errors")
                       << std::endl;
            return;
        }
        std::filesystem::rename(temporary_, copyName_, ec);
        if (ec) {
            *logStream << "Error writing " << copyName_ << ": " << ec.message() << std::endl;
            std::filesystem::remove(temporary_, ec);
        }
    }

private:
    std::ifstream in_;
    std::ofstream copy_;
    std::string name_;
    std::string copyName_;
    std::string temporary_;
    bool open_ = false;
    bool fromCopy_ = false;
};

// Node numbers of the element and face files are 1-based lines of the node file. False after
// reporting each number that names no node.
bool mapNodeNumbers(femRezedi& m, const std::string& file, int line,
                    const std::vector<int>& numbers, std::vector<int>& indices, bool boundaryFile) {
    bool ok = true;
    indices.clear();
    for (int number : numbers) {
        const auto it = number > 0 ? m.nodeIndex.find(number - 1) : m.nodeIndex.end();
        if (it == m.nodeIndex.end()) {
            if (boundaryFile) {
                *logStream << "Problem in boundary mesh (code 5b)" << std::endl;
            }
            lineProblem(m, file, line, unknownNodeCode,
                        "node number " + std::to_string(number) + " is not a node " +
                            (m.nodeCount > 0 ? "(1 to " + std::to_string(m.nodeCount) + ")"
                                             : "(there are none)"));
            ok = false;
            continue;
        }
        indices.push_back(it->second);
    }
    return ok;
}

} // namespace

namespace meshdetail {

bool syncToDisk(const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

namespace {

bool readWhole(const std::string& name, std::string& text) {
    std::ifstream in;
    if (!openInputFile(name, in)) {
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return !in.bad();
}

} // namespace

bool origCopyComplete(const std::string& copyName, const std::string& liveName,
                      bool readFromCopy, std::string& problem) {
    std::string copy;
    if (!readWhole(copyName, copy)) {
        problem = copyName + " cannot be read";
        return false;
    }
    if (readFromCopy) {
        return true;
    }
    std::string live;
    if (!readWhole(liveName, live)) {
        problem = liveName + " cannot be read";
        return false;
    }
    // The reader ends every copied line with a line feed, also a last line without one.
    if (copy == live || (!live.empty() && live.back() != '\n' && copy == live + '\n')) {
        return true;
    }
    problem = copyName + " does not hold " + liveName + " as read";
    return false;
}

void sizeNodeArrays(femRezedi& m) {
    const std::size_t n = m.nodes.size();
    if (m.picBarometric) {
        for (auto& level : m.barometricHistory) {
            level.resize(n, 0.0);
        }
        m.barometricCoefficientPrev.resize(n, 0.0);
        m.barometricCoefficient.resize(n, 0.0);
    }
    if (m.picNonlinear || m.rfNonlinear) {
        for (auto& level : m.nonlinearHistory) {
            level.resize(n, 0.0);
        }
        m.nonlinearCoefficient.resize(n, 0.0);
    }
    const std::size_t sources = m.sourceTables.size();
    m.nodeBasedRezedi.resize(sources);
    for (auto& v : m.nodeBasedRezedi) {
        v.resize(n, 0.0);
    }
    // Two rows per source entry: 2 j the sum of the increments of entry j, 2 j + 1 their count.
    m.nodeBasedIncrement.resize(2 * sources);
    for (auto& v : m.nodeBasedIncrement) {
        v.resize(n, 0.0);
    }
    // Filled where the volume charge is accumulated.
    m.nodeBasedDecay.resize(sources);
    m.debyeNodeTerm.resize(n, 1e-6);
    m.nodeSpacing.resize(n, 0.0);
    if (m.picAverageSource) {
        m.picAverageDensity.resize(n, 0.0);
        m.picAverageRezedi.resize(n, 0.0);
    }
}

void sizeElementArrays(femRezedi& m) {
    const std::size_t n = m.elements.size();
    m.debyeElementTerm.resize(n, 1e-6);
    if (m.picSource) {
        m.picRezedi.resize(n, 0.0);
    }
    if (m.particlePIC) {
        m.elementSourceRezedi.resize(n, 0.0);
    }
    if (lorenzGauge) {
        m.elementVolumeRezedi.resize(n, 0.0);
    }
    m.elementCount = static_cast<int>(n);
}

} // namespace meshdetail

void femRezedi::fillNodes() {
    MeshSource source("rezedi_orig.pts", "rezedi.pts");
    readOrigNodes = source.fromCopy();
    if (!source.open()) {
        *logStream << "Error opening rezedi.pts " << partition << std::endl;
        errorFlag = true;
        nodeCount = static_cast<int>(nodes.size());
        sizeNodeArrays(*this);
        return;
    }
    bool clean = true;
    std::string line;
    std::vector<std::string_view> fields;
    std::vector<int> numbers;
    int lineNumber = 0;
    while (source.next(line)) {
        ++lineNumber;
        splitFields(line, fields);
        // A blank line is no node; counting it would shift every later node index.
        if (fields.empty()) {
            continue;
        }
        if (fields.size() < 5) {
            lineProblem(*this, source.name(), lineNumber, shortLineCode,
                        std::to_string(fields.size()) +
                            " fields, a node needs 5: " + inQuotes(line));
            clean = false;
            continue;
        }
        if (!parseInts(*this, source.name(), lineNumber, fields, 0, 2, numbers)) {
            clean = false;
            continue;
        }
        std::vector<double> x(3);
        bool ok = true;
        for (std::size_t c = 0; c < 3 && ok; ++c) {
            if (!parseFinite(fields[2 + c], x[c])) {
                lineProblem(*this, source.name(), lineNumber, badNumberCode,
                            "field " + std::to_string(c + 3) + " " + inQuotes(fields[2 + c]) +
                                " is not a finite number");
                ok = false;
            }
        }
        if (!ok) {
            clean = false;
            continue;
        }
        const int i = static_cast<int>(nodes.size());
        nodeIndex[i] = i;
        nodeFileIndex[i] = i;
        nodes.push_back(std::move(x));
    }
    if (source.readFailed()) {
        *logStream << "Error reading " << source.name() << " " << partition << std::endl;
        errorFlag = true;
        clean = false;
    }
    source.finish(clean);
    nodeCount = static_cast<int>(nodes.size());
    sizeNodeArrays(*this);
}

void femRezedi::fillElements() {
    MeshSource source("rezedi_orig.elmt", "rezedi.elmt");
    readOrigElements = source.fromCopy();
    if (!source.open()) {
        *logStream << "Error opening rezedi.elmt " << partition << std::endl;
        errorFlag = true;
        sizeElementArrays(*this);
        return;
    }
    bool clean = true;
    std::string line;
    std::vector<std::string_view> fields;
    std::vector<int> numbers;
    std::vector<int> nodeNumbers;
    std::vector<int> list;
    int lineNumber = 0;
    int recognised = 0;
    while (source.next(line)) {
        ++lineNumber;
        splitFields(line, fields);
        if (fields.empty()) {
            continue;
        }
        if (fields.size() < 3) {
            lineProblem(*this, source.name(), lineNumber, shortLineCode,
                        std::to_string(fields.size()) +
                            " fields, an element needs its number, volume and type code: " +
                            inQuotes(line));
            clean = false;
            continue;
        }
        int code = 0;
        if (!parseInt(fields[2], code) ||
            (code != HexTypeCode && code != WedgeTypeCode && code != TetTypeCode &&
             code != TriangleTypeCode && code != QuadTypeCode)) {
            lineProblem(*this, source.name(), lineNumber, badTypeCode,
                        "type code " + inQuotes(fields[2]) + " is not 504, 706 or 808");
            clean = false;
            continue;
        }
        // Face codes in the element file carry no volume element.
        if (code == TriangleTypeCode || code == QuadTypeCode) {
            continue;
        }
        ++recognised;
        const int n = code == HexTypeCode     ? HexNodeCount
                      : code == WedgeTypeCode ? WedgeNodeCount
                                              : TetNodeCount;
        if (fields.size() < static_cast<std::size_t>(3 + n)) {
            lineProblem(*this, source.name(), lineNumber, shortLineCode,
                        std::to_string(fields.size() - 3) + " node numbers, type " +
                            std::to_string(code) + " needs " + std::to_string(n));
            clean = false;
            continue;
        }
        if (!parseInts(*this, source.name(), lineNumber, fields, 0, 2, numbers)) {
            clean = false;
            continue;
        }
        const int volume = numbers[1];
        if (volume < 1) {
            lineProblem(*this, source.name(), lineNumber, badGroupCode,
                        "volume number " + std::to_string(volume) + " is below 1");
            clean = false;
            continue;
        }
        maxVolumeIndex = std::max(maxVolumeIndex, volume - 1);
        if (!parseInts(*this, source.name(), lineNumber, fields, 3, static_cast<std::size_t>(n),
                       nodeNumbers) ||
            !mapNodeNumbers(*this, source.name(), lineNumber, nodeNumbers, list, false)) {
            clean = false;
            continue;
        }
        if (n == TetNodeCount) {
            const double volumeOfTet = TetVolume(list[0], list[1], list[2], list[3]);
            if (minVolume && volumeOfTet < minVolumeValue) {
                *logStream << "Near zero volume element " << recognised << " " << volumeOfTet
                           << std::endl;
                *logStream << "Element " << recognised << " will not be "
                           << "included in the simulation" << std::endl;
                continue;
            }
        }
        list.push_back(volume - 1);
        const int e = static_cast<int>(elements.size());
        elements.push_back(list);
        list.pop_back();

        for (int node : list) {
            volumeNodes.insert(node);
        }
        const auto axis = volumeCurrentAxes.find(volume);
        if (axis != volumeCurrentAxes.end() && axis->second >= 1 && axis->second <= 3) {
            auto& set = currentNodeSets[static_cast<std::size_t>(axis->second - 1)];
            set.insert(list.begin(), list.end());
        }
        for (int p = 0; p < n; ++p) {
            nodeElements[list[static_cast<std::size_t>(p)]].emplace_back(e, p);
        }
        // The area table of eight nodes serves the wedge, its sixth node standing in for the
        // two missing ones (elementAreas pads a six-node list so).
        const std::array<double, 3> areas = meshdetail::elementAreas(*this, list);
        elementAreaX.push_back(areas[0]);
        elementAreaY.push_back(areas[1]);
        elementAreaZ.push_back(areas[2]);
    }
    if (source.readFailed()) {
        *logStream << "Error reading " << source.name() << " " << partition << std::endl;
        errorFlag = true;
        clean = false;
    }
    // Said here, before the boundary faces are matched to elements that do not exist.
    if (elements.empty() && clean) {
        *logStream << source.name() << " holds no volume element (type 504, 706 or 808); the "
                   << "field model needs at least one" << std::endl;
        errorFlag = true;
    }
    source.finish(clean);
    sizeElementArrays(*this);
}

void femRezedi::fillBoundary() {
    MeshSource source(nullptr, "rezedi.bnd");
    if (!source.open()) {
        *logStream << "Error opening rezedi.bnd " << partition << std::endl;
        errorFlag = true;
        LinkBoundaryFaces();
        return;
    }
    std::string line;
    std::vector<std::string_view> fields;
    std::vector<int> numbers;
    std::vector<int> nodeNumbers;
    std::vector<int> corners;
    int lineNumber = 0;
    while (source.next(line)) {
        ++lineNumber;
        splitFields(line, fields);
        if (fields.empty()) {
            continue;
        }
        if (fields.size() < 5) {
            lineProblem(*this, source.name(), lineNumber, shortLineCode,
                        std::to_string(fields.size()) +
                            " fields, a face needs its number, boundary, two parents and type "
                            "code: " +
                            inQuotes(line));
            continue;
        }
        int code = 0;
        if (!parseInt(fields[4], code) || (code != QuadTypeCode && code != TriangleTypeCode)) {
            lineProblem(*this, source.name(), lineNumber, badTypeCode,
                        "type code " + inQuotes(fields[4]) + " is not 303 or 404");
            continue;
        }
        const int n = code == QuadTypeCode ? QuadNodeCount : TriangleNodeCount;
        if (fields.size() < static_cast<std::size_t>(5 + n)) {
            lineProblem(*this, source.name(), lineNumber, shortLineCode,
                        std::to_string(fields.size() - 5) + " node numbers, type " +
                            std::to_string(code) + " needs " + std::to_string(n));
            continue;
        }
        if (!parseInts(*this, source.name(), lineNumber, fields, 0, 4, numbers)) {
            continue;
        }
        const int boundary = numbers[1];
        if (boundary < 1) {
            lineProblem(*this, source.name(), lineNumber, badGroupCode,
                        "boundary number " + std::to_string(boundary) + " is below 1");
            continue;
        }
        maxBoundaryIndex = std::max(maxBoundaryIndex, boundary - 1);
        if (!parseInts(*this, source.name(), lineNumber, fields, 5, static_cast<std::size_t>(n),
                       nodeNumbers) ||
            !mapNodeNumbers(*this, source.name(), lineNumber, nodeNumbers, corners, true)) {
            continue;
        }
        auto store = [&](int a, int b, int c) {
            const int f = static_cast<int>(boundaryFaces.size());
            boundaryFaces.push_back({a, b, c, boundary - 1});
            const int faceNodes[3] = {a, b, c};
            for (int p = 0; p < 3; ++p) {
                boundaryNodes.insert(faceNodes[p]);
                nodeBoundaryFaces[faceNodes[p]].emplace_back(f, p);
            }
        };
        // Every face kept in memory is a triangle.
        if (n == QuadNodeCount) {
            store(corners[0], corners[1], corners[2]);
            store(corners[2], corners[3], corners[0]);
        } else {
            store(corners[0], corners[1], corners[2]);
        }
    }
    if (source.readFailed()) {
        *logStream << "Error reading rezedi.bnd " << partition << std::endl;
        errorFlag = true;
    }
    LinkBoundaryFaces();
}

} // namespace kirvo
