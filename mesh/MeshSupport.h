#pragma once
// Pieces of the mesh set-up shared by the first read and the rebuild after a mesh change:
// line parsing of the mesh files, sizing of other models' per-node and per-element arrays, and
// the topology steps that are recomputed from scratch.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kirvo {

class femRezedi;
struct TablePlace;

namespace meshdetail {

inline void splitFields(std::string_view line, std::vector<std::string_view>& fields) {
    fields.clear();
    std::size_t i = 0;
    const std::size_t n = line.size();
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    };
    while (i < n) {
        while (i < n && space(line[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < n && !space(line[i])) {
            ++i;
        }
        if (i > start) {
            fields.push_back(line.substr(start, i - start));
        }
    }
}

// A leading '+' is accepted, as a stream read would.
inline std::string_view withoutPlus(std::string_view s) {
    if (s.size() > 1 && s[0] == '+' && s[1] != '+' && s[1] != '-') {
        s.remove_prefix(1);
    }
    return s;
}

// The whole field must be the number; "12abc" or "1.5" is not an integer.
inline bool parseInt(std::string_view s, int& value) {
    s = withoutPlus(s);
    const char* end = s.data() + s.size();
    const auto [p, ec] = std::from_chars(s.data(), end, value);
    return !s.empty() && ec == std::errc() && p == end;
}

inline bool parseFinite(std::string_view s, double& value) {
    s = withoutPlus(s);
    const char* end = s.data() + s.size();
    const auto [p, ec] = std::from_chars(s.data(), end, value);
    return !s.empty() && ec == std::errc() && p == end && std::isfinite(value);
}

// The arrays of other models indexed by node or by element, grown to the mesh so that they can
// be used at once; entries that exist keep their values.
void sizeNodeArrays(femRezedi& m);
void sizeElementArrays(femRezedi& m);

// elementVolumes for every element, then nodeVolumes for every node; each divided over the
// processes of its place (every process ends with all of them).
void buildVolumes(femRezedi& m, const TablePlace& elementPlace, const TablePlace& nodePlace);
// nodeNeighbours with nodeNeighbourElements, nodeSpacing, elementNeighbours with
// maxElementNeighbours and, with picOn, elementFaceNeighbours, all from nodeElements; the
// spacing and the neighbour rows divided over the processes of the place, the rows held in
// its segment when it has one.
void buildNeighbourTables(femRezedi& m, const TablePlace& place);

// Bytes a shared segment needs for the tables NodeNeighbors holds there (the hexahedron,
// wedge and tetrahedron tables, the element neighbour rows and, with the particle model, the
// face records, at most), with room for the segment's bookkeeping.
std::uint64_t sharedTableBytes(const femRezedi& m);

// The material and source numbers of the volumes of the node's elements, added to its sets.
void addNodeMaterials(femRezedi& m, int node);
// The wave-source and no-fluid marks of the node from its source numbers.
void addNodeSourceMarks(femRezedi& m, int node);
// The mean over the node's elements of values[e]; 0 for a node without elements.
double nodeMean(const femRezedi& m, int node, const std::vector<double>& values);

// Flushes a closed file to the disk (fsync); false when the file cannot be opened or synced.
bool syncToDisk(const std::string& name);

// Whether the kept copy of a mesh file is complete on disk, read back from the disk: with
// `readFromCopy` (the mesh of this run came from the copy) it must be a readable file; else
// it must hold the live file's text line by line, as the reader copied it.
bool origCopyComplete(const std::string& copyName, const std::string& liveName,
                      bool readFromCopy, std::string& problem);

// {ElementArea(1, list), ElementArea(2, list), ElementArea(3, list)} with the same bits, each
// triangle's normal and area found once and nothing allocated: the element reader needs the
// three for every element.
std::array<double, 3> elementAreas(const femRezedi& m, const std::vector<int>& nodeList);

} // namespace meshdetail
} // namespace kirvo
