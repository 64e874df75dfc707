// The surface result files: the element table of kirvoSURF_results.dat, the ElmerPost node
// blocks of kirvoSURF_results_v2.dat with the mean potential of average.dat, and the status
// report of each step with its line of simple_plot.dat.
#include "model/ModelState.h"
#include "model/ReaderSupport.h"
#include "output/ResultLayout.h"
#include "radiation/G4Control.h"
#include "run/CheckedStream.h"
#include "run/RunState.h"
#include "run/RunStops.h"
#include "surface/SurfaceState.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iomanip>
#include <ios>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace kirvo {
namespace {

constexpr const char* resultsFile = "kirvoSURF_results.dat";
constexpr const char* resultsV2File = "kirvoSURF_results_v2.dat";
constexpr const char* averageFile = "average.dat";
constexpr const char* plotFile = "simple_plot.dat";

// Solver index of mesh element m; objects that were never renumbered keep mesh order.
int solverIndex(const SurfacePotentials& o, int m) {
    const auto s = o.meshToSolver.find(m);
    return s == o.meshToSolver.end() ? m : s->second;
}

double entry(const std::vector<double>& v, int s) {
    return s >= 0 && static_cast<std::size_t>(s) < v.size() ? v[static_cast<std::size_t>(s)]
                                                           : 0.0;
}

double newestField(const SurfacePotentials& o, int s) {
    const auto slot = static_cast<std::size_t>(o.fieldSlotNew);
    return slot < o.normalFields.size() ? entry(o.normalFields[slot], s) : 0.0;
}

int chassisOfElement(int m) {
    const auto c = elementChassis.find(m);
    return c == elementChassis.end() ? 0 : c->second;
}

void putText(std::ostream& os, const std::string& text, int width) {
    os << std::left << std::setw(width) << text;
}

// Appends one line to a plot file, opened and closed around it.
void appendPlotLine(const std::string& name, double time, double low, double high, double mean) {
    std::ofstream out;
    if (!openChecked(out, name, std::ios::out | std::ios::app)) {
        return;
    }
    // Steps of long runs are short beside the time itself: twelve digits tell them apart.
    out << std::setprecision(12) << time << std::setprecision(6) << ' ' << low << ' ' << high
        << ' ' << mean << '\n';
    closeChecked(out, name);
}

// Skips `count` lines; false when the file ends first.
void skipLines(std::istream& in, int count) {
    std::string line;
    for (int k = 0; k < count && std::getline(in, line); ++k) {
    }
}

bool blank(const std::string& line) {
    return line.find_first_not_of(" \t\r") == std::string::npos;
}

void refuseLine(const char* file, int line, const std::string& text, const char* what) {
    std::ostringstream s;
    s << file << " line " << line << ": " << what << ": '" << text << "'";
    *logStream << s.str() << '\n';
    noteRunStop({s.str()});
}

} // namespace

void G4Control::WriteSurfaceResults(const SurfacePotentials& object, int stepIndex) {
    if (!writesResults()) {
        return;
    }
    // A call past the end of the step table follows no step: its block would repeat the last.
    if (stepIndex < 0 || static_cast<std::size_t>(stepIndex) >= object.stepSizes.size()) {
        return;
    }
    const bool separate = !chassisSurfaces.empty();
    const bool joint = !separate && chassisCount >= 2;
    const double time = separate ? chassisSurfaces.front()->illumination.time
                                 : object.illumination.time;
    const int elementCount = static_cast<int>(object.elements.size());

    if (elmerOut && surfaceResultsFirstWrite) {
        surfaceResultsFirstWrite = false;
        std::ofstream average;
        if (openChecked(average, averageFile)) {
            closeChecked(average, averageFile);
        }
        resultNodes.clear();
        resultElements.clear();
        resultNodeElements.clear();
        std::ifstream nodesIn;
        if (openInputFile("nodes.dat", nodesIn)) {
            skipLines(nodesIn, 2);
            std::string line;
            for (int n = 3; std::getline(nodesIn, line); ++n) {
                std::istringstream s(line);
                long long index = 0;
                double x = 0.0, y = 0.0, z = 0.0;
                if (s >> index >> x >> y >> z) {
                    resultNodes.push_back({x, y, z});
                } else if (!blank(line)) {
                    refuseLine("nodes.dat", n, line, "no node number and coordinates");
                }
            }
        } else {
            *logStream << "Cannot open nodes.dat: code 68a" << '\n';
        }
        std::ifstream meshIn;
        if (openInputFile("mesh.dat", meshIn)) {
            skipLines(meshIn, 3);
            std::string line;
            for (int n = 4; std::getline(meshIn, line); ++n) {
                std::istringstream s(line);
                std::string word;
                bool ok = true;
                for (int k = 0; k < 6 && ok; ++k) {
                    ok = static_cast<bool>(s >> word);
                }
                std::array<int, 3> e{};
                ok = ok && static_cast<bool>(s >> e[0] >> e[1] >> e[2]);
                const auto inTable = [&](int node) {
                    return node >= 1 && static_cast<std::size_t>(node) <= resultNodes.size();
                };
                if (ok && inTable(e[0]) && inTable(e[1]) && inTable(e[2])) {
                    resultElements.push_back(e);
                } else if (!blank(line)) {
                    refuseLine("mesh.dat", n, line, "no three node numbers of nodes.dat");
                }
            }
        } else {
            *logStream << "Cannot open mesh.dat: code 68b" << '\n';
        }
        if (openChecked(surfaceResultsV2Stream, resultsV2File)) {
            std::ostream& os = surfaceResultsV2Stream;
            writeCountLine(os, resultNodes.size(), resultElements.size(),
                           static_cast<long long>(object.stepSizes.size()),
                           {{"scalar: Potential", 18, 1}, {"scalar: Field ", 18, 1}});
            writeStartAndNodeLines(os, resultNodes);
            os << "#group all" << '\n';
            for (std::size_t k = 0; k < resultElements.size(); ++k) {
                os << "bound0" << "   " << 303 << "    ";
                for (int node : resultElements[k]) {
                    os << std::left << std::setw(10) << node - 1;
                    resultNodeElements[node - 1].push_back(static_cast<int>(k));
                }
                os << '\n';
            }
            os << "#endgroup all" << '\n';
            checkWritten(os, resultsV2File);
        }
    }

    if (!surfaceResultsStream.is_open()) {
        *logStream << "\n******************************" << '\n'
                   << "***** Surface Charging Message: ******" << '\n'
                   << "***** Results File Closed Unexpectedly ******" << '\n'
                   << "***** Attempting to Re-open Results File ******" << '\n'
                   << "******************************" << '\n';
        if (!openChecked(surfaceResultsStream, resultsFile, std::ios::out | std::ios::app)) {
            return;
        }
    }

    // The material column is as wide as the longest name and one blank, at least 15.
    int nameWidth = 0;
    for (const SurfaceMaterial* m : object.elementMaterials) {
        if (m != nullptr) {
            nameWidth = std::max(nameWidth, static_cast<int>(m->name.size()) + 1);
        }
    }
    const int r = std::max(nameWidth, resultValueWidth);
    std::ostream& os = surfaceResultsStream;
    os << "\n******************************" << '\n'
       << "***** Simulation Update ******" << '\n'
       << "******************************" << '\n';
    os << "\nCurrent time: " << std::scientific << std::setprecision(14) << time << '\n';
    os << "\nQuantities on the Elements:" << '\n';
    std::vector<std::string> labels = {"Potential", "Norm_EF",  "EnvFlux",   "TriboFlux",
                                       "PlumeFlux", "G4Flux",   "bulkFlux",  "PhotoFlux",
                                       "Chassis"};
    if (debugOutput) {
        labels.insert(labels.end(), {"SEYFlux", "PlasmaFlux", "PEYFlux", "BacksFlux", "Barrier"});
    }
    labels.emplace_back("Chassis#");
    putText(os, "Material", r);
    for (const std::string& label : labels) {
        putText(os, label, resultValueWidth);
    }
    os << '\n';

    if (elmerOut) {
        resultElementPotentials.clear();
        resultElementFields.clear();
    }
    double potentialSum = 0.0;
    ResultRow row(os);
    for (int m = 0; m < elementCount; ++m) {
        const int s = solverIndex(object, m);
        const int c = chassisOfElement(m);
        double ground = object.groundPotential;
        if (joint && c >= 1 && static_cast<std::size_t>(c) <= object.chassisGround.size()) {
            ground = object.chassisGround[static_cast<std::size_t>(c - 1)];
        } else if (separate && c >= 1 && static_cast<std::size_t>(c) <= chassisSurfaces.size()) {
            ground = chassisSurfaces[static_cast<std::size_t>(c - 1)]->groundPotential;
        }
        const SurfaceMaterial* material =
            s >= 0 && static_cast<std::size_t>(s) < object.elementMaterials.size()
                ? object.elementMaterials[static_cast<std::size_t>(s)]
                : nullptr;
        const SurfaceElementRecord* record =
            s >= 0 && static_cast<std::size_t>(s) < object.elementRecords.size()
                ? &object.elementRecords[static_cast<std::size_t>(s)]
                : nullptr;
        const double potential = entry(object.elementPotentials, s);
        const double field = newestField(object, s);
        const auto& flux = object.fluxVectors;
        potentialSum += potential;
        row.text(material != nullptr ? material->name : std::string(), r);
        row.real(potential);
        row.real(field);
        row.real(entry(flux[SurfaceRezediBase::totalCurrent], s));
        row.real(material != nullptr ? material->TriboCurrent(time) : 0.0);
        row.real(record != nullptr ? record->fluxSourceCurrent : 0.0);
        row.real(record != nullptr ? record->transportCurrent : 0.0);
        row.real(entry(flux[SurfaceRezediBase::bulkCurrent], s));
        row.real(entry(flux[SurfaceRezediBase::photoCurrent], s));
        row.real(ground);
        if (debugOutput) {
            row.real(entry(flux[SurfaceRezediBase::seyCurrent], s));
            row.real(entry(flux[SurfaceRezediBase::collectedCurrent], s));
            row.real(entry(flux[SurfaceRezediBase::protonYieldCurrent], s));
            row.real(entry(flux[SurfaceRezediBase::backscatterCurrent], s));
            row.real(entry(flux[SurfaceRezediBase::limitShiftVector], s));
        }
        row.integer(c);
        row.end();
        if (elmerOut) {
            resultElementPotentials.push_back(potential);
            resultElementFields.push_back(field);
        }
    }
    os << std::defaultfloat;
    checkWritten(os, resultsFile);

    if (!elmerOut) {
        return;
    }
    std::ofstream average;
    if (openChecked(average, averageFile, std::ios::out | std::ios::app)) {
        average << time << ' ' << (elementCount > 0 ? potentialSum / elementCount : 0.0) << '\n';
        closeChecked(average, averageFile);
    }
    if (!surfaceResultsV2Stream.is_open()) {
        return; // the header could not be written; the stop is noted
    }
    ++surfaceResultsBlock;
    std::ostream& v2 = surfaceResultsV2Stream;
    writeTimeLine(v2, surfaceResultsBlock, time);
    for (std::size_t n = 0; n < resultNodes.size(); ++n) {
        double potential = 0.0;
        double field = 0.0;
        const auto users = resultNodeElements.find(static_cast<int>(n));
        if (users != resultNodeElements.end() && !users->second.empty()) {
            for (int k : users->second) {
                potential += entry(resultElementPotentials, k);
                field += entry(resultElementFields, k);
            }
            potential /= static_cast<double>(users->second.size());
            field /= static_cast<double>(users->second.size());
        }
        putReal(v2, potential);
        v2 << ' ' << std::scientific << std::setprecision(6) << field << '\n';
    }
    v2 << std::defaultfloat;
    checkWritten(v2, resultsV2File);
}

bool G4Control::CloseSurfaceResults() {
    const bool first = closeChecked(surfaceResultsStream, resultsFile);
    const bool second = closeChecked(surfaceResultsV2Stream, resultsV2File);
    return first && second;
}

void SurfacePotentials::PrintUpdate() {
    std::ostream& log = *logStream;
    const std::ios::fmtflags savedFlags = log.flags();
    const std::streamsize savedPrecision = log.precision();
    const double t = illumination.time;
    const int count = static_cast<int>(elements.size());
    const bool joint = chassisCount >= 2 && sharedSurfaceMatrix;

    auto head = [&](int chassis, double ground) {
        log << "\n******************************" << '\n'
            << "***** Simulation Update ******" << '\n'
            << "******** Chassis " << chassis << "/" << chassisCount << " *********" << '\n'
            << "******************************" << '\n';
        log << std::scientific << std::setprecision(4);
        log << "\nCurrent time: " << t << '\n';
        log << "\nGround Potential: " << ground << '\n';
    };
    auto potentialOf = [&](int s, double ground) {
        return s < dielectricElementCount ? entry(elementPotentials, s) : ground;
    };

    if (!joint) {
        minPotential = maxPotential = groundPotential;
        head(chassisIndex + 1, groundPotential);
        double low = groundPotential, high = groundPotential, sum = 0.0;
        double fieldLow = 0.0, fieldHigh = 0.0;
        for (int m = 0; m < count; ++m) {
            const int s = solverIndex(*this, m);
            const double v = potentialOf(s, groundPotential);
            const double f = newestField(*this, s);
            if (m == 0) {
                fieldLow = fieldHigh = f;
            }
            low = std::min(low, v);
            high = std::max(high, v);
            fieldLow = std::min(fieldLow, f);
            fieldHigh = std::max(fieldHigh, f);
            sum += v;
        }
        const double mean = count > 0 ? sum / count : 0.0;
        log << "\nMin and Max Potentials" << '\n' << low << '\n' << high << '\n';
        minPotential = std::min(minPotential, low);
        maxPotential = std::max(maxPotential, high);
        log << "\nMin and Max Normal E-fields" << '\n' << fieldLow << '\n' << fieldHigh << '\n';
        log.flags(savedFlags);
        log.precision(savedPrecision);
        if (chassisIndex == 0) {
            if (!buildStampedPlotName.empty()) {
                appendPlotLine(buildStampedPlotName, t, low, high, mean);
            }
            appendPlotLine(plotFile, t, low, high, mean);
        }
        return;
    }

    const double first = chassisGround.empty() ? groundPotential : chassisGround[0];
    minPotential = maxPotential = first;
    double low = first, high = first, mean = 0.0;
    for (int i = 1; i <= chassisCount; ++i) {
        const double ground = static_cast<std::size_t>(i) <= chassisGround.size()
                                  ? chassisGround[static_cast<std::size_t>(i - 1)]
                                  : groundPotential;
        head(i, ground);
        bool firstOfChassis = true;
        double fieldLow = 0.0, fieldHigh = 0.0;
        for (int m = 0; m < count; ++m) {
            if (chassisOfElement(m) != i) {
                continue;
            }
            const int s = solverIndex(*this, m);
            const double v = potentialOf(s, ground);
            const double f = newestField(*this, s);
            if (firstOfChassis) {
                fieldLow = fieldHigh = f;
                firstOfChassis = false;
            }
            low = std::min(low, v);
            high = std::max(high, v);
            fieldLow = std::min(fieldLow, f);
            fieldHigh = std::max(fieldHigh, f);
            mean += v / count;
        }
        log << "\nMin and Max Potentials" << '\n' << low << '\n' << high << '\n';
        minPotential = std::min(minPotential, low);
        maxPotential = std::max(maxPotential, high);
        log << "\nMin and Max Normal E-fields" << '\n' << fieldLow << '\n' << fieldHigh << '\n';
        if (i == 1 && !buildStampedPlotName.empty()) {
            log.flags(savedFlags);
            log.precision(savedPrecision);
            appendPlotLine(buildStampedPlotName, t, low, high, mean);
        }
    }
    log.flags(savedFlags);
    log.precision(savedPrecision);
    appendPlotLine(plotFile, t, minPotential, maxPotential, mean);
}

} // namespace kirvo
