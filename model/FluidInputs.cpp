#include "model/EvaluatorSupport.h"
#include "model/femRezedi.h"
#include "run/RunState.h"

#include <iomanip>
#include <ostream>

namespace kirvo {

using evaluate::entry;
using evaluate::hasKind;
using evaluate::kindValue;

namespace {

constexpr double joulesToElectronVolts = 6.242e18;

// Positions in a fluid body record.
enum BodyField { initTemp, initDens, initVx, initVy, initVz, heatSource };

const std::array<int, 6>* bodyRecord(const femRezedi& m, int element, int component) {
    const auto* bodies = entry(m.fluidBodies, component);
    return bodies == nullptr ? nullptr : entry(*bodies, evaluate::volumeOf(m, element));
}

// Value of initial-value list q at the 1-based position the element's record gives.
double initialValue(const femRezedi& m, int element, int component, BodyField q) {
    const auto* record = bodyRecord(m, element, component);
    if (record == nullptr) {
        return 0.0;
    }
    const auto* value = entry(m.fluidInitialValues[q], static_cast<long long>((*record)[q]) - 1);
    return value == nullptr ? 0.0 : *value;
}

// The source entry of a fluid volume: its heat source number minus one, or the last entry
// (the "NoSource" entry of the basic checks) when it names none.
long long fluidSourceEntry(const femRezedi& m, int element, int component) {
    const auto* record = bodyRecord(m, element, component);
    const long long last = static_cast<long long>(m.sourceKinds.size()) - 1;
    if (record == nullptr) {
        return last;
    }
    const long long i = static_cast<long long>((*record)[heatSource]) - 1;
    return i < 0 ? last : i;
}

double valueOrFile(const femRezedi& m, long long i, const char* value, const char* file, double t) {
    const auto* kinds = entry(m.sourceKinds, i);
    if (kinds == nullptr) {
        return 0.0;
    }
    if (hasKind(*kinds, value)) {
        return kindValue(*kinds, value);
    }
    if (hasKind(*kinds, file)) {
        const auto* table = entry(m.sourceTables, i);
        return table == nullptr ? 0.0 : timeTableValue(t, *table);
    }
    return 0.0;
}

// Mean over the node's elements of row r of a per-row, per-element table.
double nodeMean(const femRezedi& m, int node, const std::vector<std::vector<double>>& rows,
                int row) {
    const auto pairs = m.nodeElements.find(node);
    const auto* values = entry(rows, row);
    if (pairs == m.nodeElements.end() || pairs->second.empty() || values == nullptr) {
        return 0.0;
    }
    const double count = static_cast<double>(pairs->second.size());
    double sum = 0.0;
    for (const auto& pair : pairs->second) {
        if (const auto* v = entry(*values, pair.first)) {
            sum += *v / count;
        }
    }
    return sum;
}

} // namespace

double femRezedi::HeatSource(int element, int component, double t) const {
    return valueOrFile(*this, fluidSourceEntry(*this, element, component), "Heat", "HFile", t);
}

double femRezedi::VelocitySource(int element, int axis, int component, double t) const {
    static const char* values[] = {"XVel", "YVel", "ZVel"};
    static const char* files[] = {"XVFile", "YVFile", "ZVFile"};
    if (axis < 1 || axis > 3) {
        return 0.0;
    }
    return valueOrFile(*this, fluidSourceEntry(*this, element, component), values[axis - 1],
                       files[axis - 1], t);
}

double femRezedi::FluidInitTemperature(int node, int element, int component) const {
    if (element != -1) {
        return initialValue(*this, element, component, initTemp);
    }
    const auto pairs = nodeElements.find(node);
    if (pairs == nodeElements.end() || pairs->second.empty()) {
        return 0.0;
    }
    double sum = 0.0;
    for (const auto& pair : pairs->second) {
        sum += initialValue(*this, pair.first, component, initTemp);
    }
    return sum / static_cast<double>(pairs->second.size());
}

double femRezedi::FluidInitDensity(int /*node*/, int element, int component) const {
    return initialValue(*this, element, component, initDens);
}

double femRezedi::FluidInitVx(int element, int component) const {
    return initialValue(*this, element, component, initVx);
}

double femRezedi::FluidInitVy(int element, int component) const {
    return initialValue(*this, element, component, initVy);
}

double femRezedi::FluidInitVz(int element, int component) const {
    return initialValue(*this, element, component, initVz);
}

double femRezedi::NodePICMomentumX(int node, int row) const {
    return nodeMean(*this, node, picMomentumX, row);
}

double femRezedi::NodePICMomentumY(int node, int row) const {
    return nodeMean(*this, node, picMomentumY, row);
}

double femRezedi::NodePICMomentumZ(int node, int row) const {
    return nodeMean(*this, node, picMomentumZ, row);
}

double femRezedi::NodePICTemperature(int node, int row) const {
    return nodeMean(*this, node, picEnergy, row) * joulesToElectronVolts;
}

void femRezedi::VolumeInformation() const {
    double total = 0.0;
    std::vector<double> perVolume(volumeDefinitions.size(), 0.0);
    for (std::size_t e = 0; e < elements.size(); ++e) {
        const int element = static_cast<int>(e);
        const double v = ElementVolume(element);
        total += v;
        const int volume = evaluate::volumeOf(*this, element);
        if (volume >= 0 && static_cast<std::size_t>(volume) < perVolume.size()) {
            perVolume[static_cast<std::size_t>(volume)] += v;
        }
    }
    std::ostream& log = *logStream;
    log << std::endl << starLine << std::endl << "System Volume Information" << std::endl;
    log << "Total";
    for (std::size_t k = 1; k <= perVolume.size(); ++k) {
        log << "\tB" << k;
    }
    log << std::endl << total;
    // The body volumes leave the log in scientific notation, as later lines expect.
    for (double v : perVolume) {
        log << "\t" << std::scientific << std::setprecision(4) << v;
    }
    log << std::endl << starLine << std::endl << std::endl;
}

} // namespace kirvo
