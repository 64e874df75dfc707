#include "output/SpaceResults.h"

#include "fem/FEMStepperBase.h"
#include "model/femRezedi.h"
#include "output/ElmerPost.h"
#include "output/OutputState.h"
#include "output/ResultLayout.h"
#include "run/RunState.h"

#include <iomanip>
#include <string>
#include <vector>

namespace kirvo {

namespace {

double entry(const std::vector<double>& v, int i) {
    const auto k = static_cast<std::size_t>(i);
    return k < v.size() ? v[k] : 0.0;
}

// The newest level of a space-charge history.
const std::vector<double>& newest(const std::array<std::vector<double>, 3>& history) {
    return history[0];
}

// The values of node i in column order: SC1 ... SCK, then Barometric or Nonlinear.
std::vector<double> spaceValues(const femRezedi& m, int i) {
    std::vector<double> v;
    for (const auto& row : m.wakeDensities) {
        v.push_back(entry(row, i));
    }
    if (m.picBarometric) {
        v.push_back(entry(newest(m.barometricHistory), i));
    }
    if (m.picNonlinear) {
        v.push_back(entry(newest(m.nonlinearHistory), i));
    }
    return v;
}

} // namespace

void writeElmerSpaceRezedi(FEMStepperBase& stepper, long long stepCount) {
    if (!writesResults()) {
        return;
    }
    femRezedi& m = resultModel(stepper);
    const double t = blockTime(stepper);
    const int n = static_cast<int>(m.nodes.size());
    std::ostream& os = spaceRezediResultsStream;
    const std::size_t species = m.wakeDensities.size();
    if (elmerOut) {
        if (firstSpaceRezediCall) {
            firstSpaceRezediCall = false;
            std::vector<Declaration> declarations;
            for (std::size_t k = 0; k < species; ++k) {
                declarations.push_back({"scalar: SC" + std::to_string(k + 1), resultValueWidth, 1});
            }
            if (m.picBarometric) {
                declarations.push_back({"scalar: Barometric", resultValueWidth, 1});
            }
            if (m.picNonlinear) {
                declarations.push_back({"scalar: Nonlinear", resultValueWidth, 1});
            }
            const HeaderMeshLists lists = readHeaderMeshLists(m.nodes.size());
            writeHeader(os, m.nodes, lists, stepCount, declarations);
        }
        *logStream << std::setprecision(6);
        writeTimeLine(os, femOutputCount, t);
        for (int i = 0; i < n; ++i) {
            for (double v : spaceValues(m, i)) {
                putReal(os, v);
            }
            os << '\n';
        }
        os.flush();
        return;
    }
    std::vector<std::string> labels;
    for (std::size_t k = 0; k < species; ++k) {
        labels.push_back("SpaceRezedi" + std::to_string(k + 1));
    }
    if (m.picBarometric) {
        labels.emplace_back("Barometric");
    }
    if (m.picNonlinear) {
        labels.emplace_back("Nonlinear");
    }
    writeTableHead(os, t, 12, labels, resultValueWidth);
    for (int i = 0; i < n; ++i) {
        if (!m.volumeNodes.contains(i)) {
            logAbsentNode(i);
            continue;
        }
        writeRowStart(os, i, m.nodes[static_cast<std::size_t>(i)]);
        for (double v : spaceValues(m, i)) {
            putReal(os, v);
        }
        os << '\n';
    }
    os.flush();
}

} // namespace kirvo
