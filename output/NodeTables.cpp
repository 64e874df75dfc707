/*
 * Writes node-by-node tables beside the field results: flux density per bin, particle moments, and
 * a single table of boundary, volume and material numbers. The first two are written as ElmerPost
 * blocks or as labelled node tables depending on elmerOut; the third is always a node table in a
 * file it opens and closes itself. Values come from the callbacks in resultSources, with 0 where
 * one is not set, so the column count does not depend on which are installed. The flux tables take
 * their block number from the field results, while the particle table counts its own.
 */
#include "output/NodeTables.h"

#include "fem/FEMStepperBase.h"
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "output/OutputState.h"
#include "output/ResultLayout.h"
#include "run/CheckedStream.h"
#include "run/RunState.h"

#include <fstream>
#include <iomanip>
#include <set>
#include <string>

namespace kirvo {
namespace {

// The arguments are table m, bin j and node i, in that order.
double fluxDensity(femRezedi& model, int m, int j, int i) {
    return resultSources.fluxDensity ? resultSources.fluxDensity(model, m, j, i) : 0.0;
}

// The moments of one node, row by row: density (mode 1, the mean over the node's elements),
// the three momentum densities and the temperature.
void putPicMoments(std::ostream& os, femRezedi& model, int node, std::size_t rows) {
    // Gives 1 + 5 * rows values, so 11 for two rows. The node table labels in writePicTable repeat
    // this order and must change with it.
    const auto& s = resultSources;
    putReal(os, s.picNodeRezedi ? s.picNodeRezedi(model, node) : 0.0);
    for (int r = 0; r < static_cast<int>(rows); ++r) {
        putReal(os, s.picNodeDensity ? s.picNodeDensity(model, node, r, 1) : 0.0);
        for (int axis = 0; axis < 3; ++axis) {
            putReal(os, s.picNodeMomentum ? s.picNodeMomentum(model, node, r, axis) : 0.0);
        }
        putReal(os, s.picNodeTemperature ? s.picNodeTemperature(model, node, r) : 0.0);
    }
}

// A node beyond the end of the sums yields 0. Otherwise the sum is divided by the step count: 12
// over 4 steps gives 3.
double averageEntry(const std::vector<double>& sums, int node, int count) {
    const auto i = static_cast<std::size_t>(node);
    if (i >= sums.size()) {
        return 0.0;
    }
    // The particle step has counted at least one step before any output; a table written
    // before that shows the sums themselves rather than dividing by zero.
    return sums[i] / static_cast<double>(count > 0 ? count : 1);
}

} // namespace

// Reads femOutputCount without advancing it, so within a step writeIntegrals has to come first if
// the flux block is to carry the number of the field block.
void writeFluxTable(FEMStepperBase& stepper, int m) {
    if (!writesResults()) {
        return;
    }
    femRezedi& model = resultModel(stepper);
    std::ostream& os = fluxTableStreams.at(static_cast<std::size_t>(m));
    // With no source for the entry count there are 0 bins, and each node's row then holds no flux
    // values.
    const int bins = resultSources.fluxTableEntries ? resultSources.fluxTableEntries(m) : 0;
    const double t = blockTime(stepper);
    const int nodeCount = static_cast<int>(model.nodes.size());
    if (elmerOut) {
        *logStream << std::setprecision(6);
        writeTimeLine(os, femOutputCount, t);
        for (int i = 0; i < nodeCount; ++i) {
            for (int j = 0; j < bins; ++j) {
                putReal(os, fluxDensity(model, m, j, i));
            }
            os << '\n';
        }
    } else {
        std::vector<std::string> labels;
        for (int j = 0; j < bins; ++j) {
            labels.push_back("EBin" + std::to_string(j));
        }
        writeTableHead(os, t, 9, labels, 15);
        for (int i = 0; i < nodeCount; ++i) {
            writeRowStart(os, i, model.nodes[static_cast<std::size_t>(i)]);
            for (int j = 0; j < bins; ++j) {
                putReal(os, fluxDensity(model, m, j, i));
            }
            os << '\n';
        }
    }
    os.flush();
}

void writePicTable(FEMStepperBase& stepper) {
    if (!writesResults() || minimalFileWriting) {
        return;
    }
    femRezedi& model = resultModel(stepper);
    std::ostream& os = picResultsStream;
    const std::size_t rows = model.picDensity.size();
    const double t = blockTime(stepper);
    const int nodeCount = static_cast<int>(model.nodes.size());
    if (elmerOut) {
        // A separate counter, because this table need not be written as often as the field
        // results.
        ++picOutputCount;
        *logStream << std::setprecision(6);
        writeTimeLine(os, picOutputCount, t);
        for (int i = 0; i < nodeCount; ++i) {
            putPicMoments(os, model, i, rows);
            // The running averages appear in the ElmerPost form only; the node table below has
            // neither labels nor values for them.
            if (model.picAverageSource) {
                putReal(os, averageEntry(model.picAverageDensity, i, model.picAverageCount));
                putReal(os, averageEntry(model.picAverageRezedi, i, model.picAverageCount));
            }
            os << '\n';
        }
    } else {
        std::vector<std::string> labels{"Rezedi"};
        for (std::size_t r = 0; r < rows; ++r) {
            for (const char* name : {"Density", "px", "py", "pz", "Temp"}) {
                // Two rows give Rezedi, then Density0 to Temp0, then Density1 to Temp1.
                labels.push_back(name + std::to_string(r));
            }
        }
        writeTableHead(os, t, 9, labels, 18);
        for (int i = 0; i < nodeCount; ++i) {
            // A node outside every volume is logged and skipped, so the rows are identified by the
            // node number they start with.
            if (!model.volumeNodes.contains(i)) {
                logAbsentNode(i);
                continue;
            }
            writeRowStart(os, i, model.nodes[static_cast<std::size_t>(i)]);
            putPicMoments(os, model, i, rows);
            os << '\n';
        }
    }
    os.flush();
}

// Describes the mesh and not a time step, so the head carries time 0. If the file cannot be
// opened, nothing is written.
void writePreResults(FEMStepperBase& stepper) {
    if (!writesResults()) {
        return;
    }
    femRezedi& model = resultModel(stepper);
    std::ofstream os;
    if (!openChecked(os, "preREZEDI_results.dat")) {
        return;
    }
    writeTableHead(os, 0.0, 12, {"Boundary", "Body", "Material"}, 15);
    // Volumes without a "Body" line in rezedi.call, reported once each.
    std::set<int> undefinedVolumes;
    const int nodeCount = static_cast<int>(model.nodes.size());
    for (int i = 0; i < nodeCount; ++i) {
        if (!model.volumeNodes.contains(i)) {
            continue;
        }
        // Element and face lists end with the volume or boundary number less one; the table
        // shows the numbers of the mesh files.
        int boundary = -1;
        // The boundary stays -1 for a node on no boundary. Where several faces meet, the first
        // listed face decides; a stored 2 is shown as 3.
        if (model.boundaryNodes.contains(i)) {
            const auto faces = model.nodeBoundaryFaces.find(i);
            if (faces != model.nodeBoundaryFaces.end() && !faces->second.empty()) {
                boundary = model.boundaryFaces.at(static_cast<std::size_t>(faces->second[0].first))
                               .back() +
                           1;
            }
        }
        int volume = -1;
        int material = -1;
        const auto elements = model.nodeElements.find(i);
        if (elements != model.nodeElements.end() && !elements->second.empty()) {
            // Only the first listed element counts, so a node shared by two volumes shows just one
            // of them.
            volume = model.elements.at(static_cast<std::size_t>(elements->second[0].first)).back();
            const auto row = static_cast<std::size_t>(volume);
            // The number is still zero-based here and serves as the row index. A stored 2 reads
            // the material from entry 1 of volumeDefinitions[2], and the volume column then shows
            // 3.
            if (volume >= 0 && row < model.volumeDefinitions.size() &&
                model.volumeDefinitions[row].size() > 1) {
                material = model.volumeDefinitions[row][1];
            } else if (undefinedVolumes.insert(volume).second) {
                *logStream << "preREZEDI_results.dat: volume " << volume + 1
                           << " has no Body line with a material in rezedi.call; its nodes show"
                           << " Material -1" << '\n';
            }
            // Raised only after the lookup and the message, which both work from the zero-based
            // number. A node without elements skips this and keeps -1.
            ++volume;
        }
        writeRowStart(os, i, model.nodes[static_cast<std::size_t>(i)]);
        putInteger(os, boundary);
        putInteger(os, volume);
        putInteger(os, material);
        os << '\n';
    }
    closeChecked(os, "preREZEDI_results.dat");
}

} // namespace kirvo
