// Imported frequency-domain field data: the file reader, the projection of the plane grid
// onto the mesh nodes and the evaluation of the imported wave in time.
#include "model/FieldImportRecord.h"

#include "model/ReaderSupport.h"
#include "model/SourceSupport.h"
#include "model/femRezedi.h"
#include "run/RunState.h"

#include <mpi.h>

#include <cctype>
#include <cmath>
#include <sstream>

namespace kirvo {
namespace {

constexpr double speedOfLight = 299792458.0; // m/s
constexpr double twoPi = 6.283185307179586;
// Words of a data line: one leading word that is not used, three coordinates and twelve field
// components.
constexpr std::size_t dataWords = 16;

// The order is part of the file layout: list c takes word c + 5 of a data line, real before
// imaginary, Ex to Ez and then Bx to Bz. Word 12, for example, is c = 7 and goes to imBx.
// Reordering the list would silently exchange components.
std::vector<std::vector<std::vector<double>>*> componentLists(FieldImportRecord& r) {
    return {&r.reEx, &r.imEx, &r.reEy, &r.imEy, &r.reEz, &r.imEz,
            &r.reBx, &r.imBx, &r.reBy, &r.imBy, &r.reBz, &r.imBz};
}

// Drops what came from the file and keeps the file name, the orientation and the node mapping. The
// status is left to the caller.
void clearData(FieldImportRecord& r) {
    r.frequencies.clear();
    r.frequencyCount = 0;
    r.gridX.clear();
    r.gridY.clear();
    r.gridZ.clear();
    for (auto* list : componentLists(r)) {
        list->clear();
    }
}

// A file that breaks the layout: the line is named, nothing of the file is kept.
void rejectLine(FieldImportRecord& r, int lineNumber, const std::string& reason,
                const std::string& text) {
    // The message is put together before the data are cleared. A status of 0 is what
    // ReadFieldImportFiles later turns into the model's error flag.
    logNotice("Field import file " + r.fileName + " line " + std::to_string(lineNumber) + ": " +
                  reason + ": " + text,
              true);
    clearData(r);
    r.status = 0;
}

std::vector<std::string> wordsOf(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string w;
    while (in >> w) {
        words.push_back(w);
    }
    return words;
}

// Only the start of the word has to be a number, so "12," read as an integer gives 12. On failure
// out keeps its old value.
template <class T> bool readNumber(const std::string& word, T& out) {
    std::istringstream in(word);
    T v{};
    if (!(in >> v)) {
        return false;
    }
    out = v;
    return true;
}

bool blank(const std::string& line) {
    // The unsigned type matters: std::isspace is undefined for negative values, which a plain char
    // may hold. A carriage return counts as space, so an empty line with a Windows line end is
    // blank too.
    for (unsigned char ch : line) {
        if (!std::isspace(ch)) {
            return false;
        }
    }
    return true;
}

// One data line into the block: false (with the reason) when a word is not a number.
bool readDataLine(FieldImportRecord& r, int block, const std::vector<std::string>& words,
                  std::string& reason) {
    // All words are converted before anything is stored, so a bad word never leaves lists of
    // unequal length. The caller has made sure that there are at least 16 words and that the lists
    // of this block exist.
    double values[dataWords] = {};
    // Starts at 1 because the leading word is neither checked nor used.
    for (std::size_t w = 1; w < dataWords; ++w) {
        std::string word = words[w];
        if (w < dataWords - 1) {
            // Words 2 to 15 end with a separator; a digit there would be lost with it.
            const unsigned char last = static_cast<unsigned char>(word.back());
            // The separator may be any character except a digit or a point: "0.5," is read as 0.5,
            // while "0.5" is refused because removing its last character would turn it into "0.".
            if (std::isdigit(last) || last == '.') {
                reason = "word " + std::to_string(w + 1) + " '" + word + "' has no separator";
                return false;
            }
            word.pop_back();
        }
        if (!readNumber(word, values[w])) {
            reason = "word " + std::to_string(w + 1) + " '" + words[w] + "' is not a number";
            return false;
        }
    }
    // The grid is taken from the first block only. Later blocks must still have readable
    // coordinates, but these are dropped and not compared, so points are matched by their order in
    // the block.
    if (block == 0) {
        r.gridX.push_back(values[1]);
        r.gridY.push_back(values[2]);
        r.gridZ.push_back(values[3]);
    }
    const auto lists = componentLists(r);
    for (std::size_t c = 0; c < lists.size(); ++c) {
        (*lists[c])[static_cast<std::size_t>(block)].push_back(values[4 + c]);
    }
    return true;
}

// One list can speak for all twelve, since each data line adds one value to every component.
std::size_t pointsOf(const FieldImportRecord& r, int block) {
    return r.reEx[static_cast<std::size_t>(block)].size();
}

// The two in-plane axes across the axis of travel; false for an orientation outside 0 to 2.
bool planeAxes(int orientation, int& first, int& second) {
    // The axes are counted 0, 1, 2 for x, y, z, and the lower one always comes first. When the
    // result is false, first and second keep the caller's values.
    switch (orientation) {
    case 0:
        first = 1;
        second = 2;
        return true;
    case 1:
        first = 0;
        second = 2;
        return true;
    case 2:
        first = 0;
        second = 1;
        return true;
    default:
        return false;
    }
}

const std::vector<double>& gridAxis(const FieldImportRecord& r, int axis) {
    return axis == 0 ? r.gridX : axis == 1 ? r.gridY : r.gridZ;
}

// Sums the waves of all frequencies at one mesh node. lists holds real and imaginary part in turn
// for the three components. Whatever prevents an evaluation (no nodes, an index outside the lists,
// a bad orientation, a node off the grid) gives a zero vector, so callers can always read three
// values.
std::vector<double> importedField(const FieldImportRecord& r, double t, int n,
                                  const std::vector<std::vector<double>>* const lists[6]) {
    std::vector<double> out(3, 0.0);
    if (r.nodes == nullptr || n < 0 || static_cast<std::size_t>(n) >= r.nodeGridIndex.size() ||
        static_cast<std::size_t>(n) >= r.nodes->size() || r.orientation < 0 || r.orientation > 2) {
        return out;
    }
    const int g = r.nodeGridIndex[static_cast<std::size_t>(n)];
    // MapImportGrid leaves -1 at nodes outside the imported plane; the wave is zero there.
    if (g < 0) {
        return out;
    }
    const auto& node = (*r.nodes)[static_cast<std::size_t>(n)];
    if (node.size() < 3) {
        return out;
    }
    const double s = node[static_cast<std::size_t>(r.orientation)];
    // This is s/c - t, a wave moving towards larger s: the node at s sees at time t what the plane
    // s = 0 saw at t - s/c. For s = 3 m the delay is about 10 ns.
    const double a = (s - speedOfLight * t) / speedOfLight;
    const double root2 = std::sqrt(2.0);
    const std::size_t gi = static_cast<std::size_t>(g);
    for (std::size_t k = 0; k < r.frequencies.size(); ++k) {
        const double p = twoPi * r.frequencies[k] * a;
        const double sinP = std::sin(p);
        const double cosP = std::cos(p);
        for (std::size_t c = 0; c < 3; ++c) {
            const auto& re = *lists[2 * c];
            const auto& im = *lists[2 * c + 1];
            if (k < re.size() && k < im.size() && gi < re[k].size() && gi < im[k].size()) {
                // Where the phase p is 0, as at s = 0 and t = 0, the sine term vanishes and the
                // contribution is -root2 times the imaginary part.
                out[c] += root2 * (re[k][gi] * sinP - im[k][gi] * cosP);
            }
        }
    }
    return out;
}

} // namespace

// Reads the whole file or nothing: each failure goes through status 0 with empty data, and status
// stays 1 only when all declared blocks are there with equal numbers of points. The record may be
// used again, since old data are cleared first.
void ReadFrequencyFieldFile(FieldImportRecord& r) {
    clearData(r);
    r.status = 1;
    std::ifstream in;
    if (!openInputFile(r.fileName, in)) {
        *logStream << "Error opening " << r.fileName << std::endl;
        r.status = 0;
        return;
    }
    std::string line;
    // The first line only has to exist; its text is not used.
    if (!std::getline(in, line)) {
        rejectLine(r, 1, "the file is empty", "");
        return;
    }
    if (!std::getline(in, line)) {
        rejectLine(r, 2, "no line with the number of frequency blocks", "");
        return;
    }
    {
        const auto words = wordsOf(line);
        int count = 0;
        if (words.size() < 2 || !readNumber(words[1], count) || count < 0) {
            rejectLine(r, 2, "no number of frequency blocks", line);
            return;
        }
        r.frequencyCount = count;
    }
    // The blocks are added as their frequency lines come, so a declared count the file does
    // not back costs nothing before it is refused at the end.

    int block = -1;
    int lineNumber = 2;
    // Every block lists the points of the first block.
    auto blockComplete = [&r, &block]() {
        // The first block sets the number of points, so there is nothing to compare until the
        // second one is under way.
        return block <= 0 || pointsOf(r, block) == pointsOf(r, 0);
    };
    while (std::getline(in, line)) {
        ++lineNumber;
        // Looked for before anything else, so a line with this word anywhere in it starts a new
        // block and is never read as data. The block it ends is checked for its length first.
        if (line.find("Frequency") != std::string::npos) {
            if (!blockComplete()) {
                rejectLine(r, lineNumber,
                           "frequency block " + std::to_string(block + 1) + " has " +
                               std::to_string(pointsOf(r, block)) + " points, the first block " +
                               std::to_string(pointsOf(r, 0)),
                           line);
                return;
            }
            // With 2 blocks declared, the third frequency line arrives with block = 1, and 1 + 1
            // >= 2 refuses it.
            if (block + 1 >= r.frequencyCount) {
                rejectLine(r, lineNumber,
                           "more frequency blocks than the " + std::to_string(r.frequencyCount) +
                               " declared",
                           line);
                return;
            }
            ++block;
            // The frequency and its twelve lists are added together, so that one block index fits
            // all of them. If the value then cannot be read, rejectLine clears the half-made block
            // again.
            r.frequencies.push_back(0.0);
            for (auto* list : componentLists(r)) {
                list->emplace_back();
            }
            const auto words = wordsOf(line);
            if (words.size() < 2 ||
                !readNumber(words[1], r.frequencies[static_cast<std::size_t>(block)])) {
                rejectLine(r, lineNumber, "no frequency on the line", line);
                return;
            }
            continue;
        }
        if (blank(line)) {
            continue;
        }
        if (block < 0) {
            rejectLine(r, lineNumber, "data line before the first frequency line", line);
            return;
        }
        const auto words = wordsOf(line);
        if (words.size() < dataWords) {
            rejectLine(r, lineNumber,
                       "a data line holds 16 words, this one " + std::to_string(words.size()),
                       line);
            return;
        }
        // Refuses the first surplus line, so the message names the very line. Too few points can
        // only be noticed when the block ends.
        if (block > 0 && pointsOf(r, block) >= pointsOf(r, 0)) {
            rejectLine(r, lineNumber,
                       "more points in frequency block " + std::to_string(block + 1) +
                           " than in the first block",
                       line);
            return;
        }
        std::string reason;
        if (!readDataLine(r, block, words, reason)) {
            rejectLine(r, lineNumber, reason, line);
            return;
        }
    }
    // The loop also ends on a read error, which would otherwise look like a normal end of file.
    if (in.bad()) {
        rejectLine(r, lineNumber, "read error after this line", line);
        return;
    }
    // The last block has no frequency line after it to trigger this check.
    if (!blockComplete()) {
        rejectLine(r, lineNumber,
                   "frequency block " + std::to_string(block + 1) + " has " +
                       std::to_string(pointsOf(r, block)) + " points, the first block " +
                       std::to_string(pointsOf(r, 0)),
                   "end of file");
        return;
    }
    // block counts from 0, so block + 1 blocks were read: with 3 declared and block = 1, 2 < 3 is
    // refused.
    if (block + 1 < r.frequencyCount) {
        rejectLine(r, lineNumber,
                   "only " + std::to_string(block + 1) + " of the " +
                       std::to_string(r.frequencyCount) + " declared frequency blocks",
                   "end of file");
        return;
    }
}

// Reads one file per import boundary. A failed file sets the model's error flag, but the remaining
// files are still read, so one run reports the problems of all of them.
void ReadFieldImportFiles(femRezedi& m) {
    for (int b : m.fieldImportBoundaries) {
        auto it = m.fieldImports.find(b);
        // Orientation and file name are taken over only when the record is created. A record that
        // exists already keeps its own and just has its file read again.
        if (it == m.fieldImports.end()) {
            FieldImportRecord record;
            if (const auto o = m.fieldImportOrientation.find(b);
                o != m.fieldImportOrientation.end()) {
                record.orientation = o->second;
            }
            if (const auto f = m.fieldImportFiles.find(b); f != m.fieldImportFiles.end()) {
                record.fileName = f->second;
            }
            it = m.fieldImports.emplace(b, std::move(record)).first;
        }
        ReadFrequencyFieldFile(it->second);
        if (it->second.status != 1) {
            m.errorFlag = true;
        }
    }
}

// Gives each mesh node the index of the nearest imported grid point, measured in the plane across
// the axis of travel, or -1 outside the grid's rectangle. With several processes each maps its own
// nodes and all end with the full list, so all must call it together. The grid has to be read
// before.
void FieldImportRecord::MapImportGrid() {
    if (nodes == nullptr) {
        nodeGridIndex.clear();
        return;
    }
    const std::size_t nodeTotal = nodes->size();
    nodeGridIndex.assign(nodeTotal, -1);
    int first = 0;
    int second = 0;
    // Without a usable plane all nodes stay at -1. The function still goes on to the exchange, so
    // that this process takes part in the messages and barriers.
    const bool mapped = planeAxes(orientation, first, second) && !gridX.empty();
    const std::vector<double>& u = gridAxis(*this, first);
    const std::vector<double>& v = gridAxis(*this, second);
    // The shortest axis limits the loops, so u and v can be read at every k whichever two axes
    // they are.
    const std::size_t points = std::min({gridX.size(), gridY.size(), gridZ.size()});
    double a = 0.0, c = 0.0, b = 0.0, d = 0.0;
    if (mapped) {
        // a to c is the range of the grid along the first axis, b to d along the second.
        a = c = u[0];
        b = d = v[0];
        for (std::size_t k = 1; k < points; ++k) {
            a = std::min(a, u[k]);
            c = std::max(c, u[k]);
            b = std::min(b, v[k]);
            d = std::max(d, v[k]);
        }
    }

    const int processes = sources::femSize();
    const int own = sources::femRank();
    // The process that maps a node; the same rule on both ends of every message.
    auto owner = [this, processes](int n) {
        if (processes == 1) {
            return 0;
        }
        const auto it = nodeOwner.find(n);
        // A node without a recorded owner, or with one outside the valid ranks, falls back to its
        // number modulo the processes: with 4 of them, node 10 goes to rank 2. nodeOwner must
        // agree on all processes, or a receive would wait for a message nobody sends.
        const int o = it == nodeOwner.end() ? n % processes : it->second;
        return (o >= 0 && o < processes) ? o : n % processes;
    };

    for (std::size_t n = 0; n < nodeTotal && mapped; ++n) {
        if (owner(static_cast<int>(n)) != own) {
            continue;
        }
        const auto& node = (*nodes)[n];
        if (node.size() < 3) {
            continue;
        }
        const double x = node[static_cast<std::size_t>(first)];
        const double y = node[static_cast<std::size_t>(second)];
        // The edges belong to the grid. The test is against the enclosing rectangle, so a node in
        // a gap of the grid still gets its nearest point.
        if (x < a || x > c || y < b || y > d) {
            continue;
        }
        int best = -1;
        double bestDistance = 0.0;
        for (std::size_t k = 0; k < points; ++k) {
            const double dx = x - u[k];
            const double dy = y - v[k];
            const double distance = std::sqrt(dx * dx + dy * dy);
            // Of equally near points the first in the file wins.
            if (best < 0 || distance < bestDistance) {
                best = static_cast<int>(k);
                bestDistance = distance;
            }
        }
        nodeGridIndex[n] = best;
    }
    if (processes == 1) {
        return;
    }

    sources::femBarrier();
    for (std::size_t n = 0; n < nodeTotal; ++n) {
        const int o = owner(static_cast<int>(n));
        // The root's own nodes are in place already and need no message.
        if (o == 0) {
            continue;
        }
        if (own == o) {
            // All messages carry tag 0 and no node number. They are matched by order alone: sender
            // and root both go through the nodes upwards, and MPI keeps the order between two
            // processes.
            MPI_Send(&nodeGridIndex[n], 1, MPI_INT, 0, 0, femComm);
        } else if (own == 0) {
            MPI_Recv(&nodeGridIndex[n], 1, MPI_INT, o, 0, femComm, MPI_STATUS_IGNORE);
        }
    }
    sources::femBarrier();
    // The field can be asked for at any node on any process, so everyone needs the full list, not
    // just its own part.
    sources::femBroadcast(nodeGridIndex);
}

// Needs the file read and MapImportGrid run; before the mapping the index list is empty and the
// result is zero. The lists go in real and imaginary pairs for x, y and z, the order importedField
// relies on.
std::vector<double> FieldImportRecord::ElectricField(double time, int node) const {
    const std::vector<std::vector<double>>* const lists[6] = {&reEx, &imEx, &reEy,
                                                              &imEy, &reEz, &imEz};
    return importedField(*this, time, node, lists);
}

std::vector<double> FieldImportRecord::MagneticField(double time, int node) const {
    const std::vector<std::vector<double>>* const lists[6] = {&reBx, &imBx, &reBy,
                                                              &imBy, &reBz, &imBz};
    return importedField(*this, time, node, lists);
}

namespace {
// Adds the imported fields of all import boundaries at one node. Boundaries without a record add
// nothing, so with no imports the sum is zero. field must return three values.
template <class Field> std::vector<double> sumOverImports(const femRezedi& m, Field field) {
    std::vector<double> sum(3, 0.0);
    for (int b : m.fieldImportBoundaries) {
        const auto it = m.fieldImports.find(b);
        if (it == m.fieldImports.end()) {
            continue;
        }
        const std::vector<double> f = field(it->second);
        for (std::size_t c = 0; c < 3; ++c) {
            sum[c] += f[c];
        }
    }
    return sum;
}
} // namespace

// node is the 0-based mesh index. Each record applies its own orientation and mapping, so waves
// travelling along different axes are superposed here.
std::vector<double> femRezedi::ImportedElectricField(double time, int node) const {
    return sumOverImports(
        *this, [time, node](const FieldImportRecord& r) { return r.ElectricField(time, node); });
}

std::vector<double> femRezedi::ImportedMagneticField(double time, int node) const {
    return sumOverImports(
        *this, [time, node](const FieldImportRecord& r) { return r.MagneticField(time, node); });
}

} // namespace kirvo
