// Separately floating chassis: the resistances and fixed potentials of chassis_defined.dat,
// moving a chassis, charge exchange through the resistors, and the copies between the chassis
// objects and the whole-vehicle object of separate mode.
#include "model/ReaderSupport.h"
#include "radiation/G4Control.h"
#include "run/FatalRunError.h"
#include "run/RunState.h"
#include "surface/SurfaceState.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kirvo {
namespace {

constexpr const char* chassisFile = "chassis_defined.dat";

bool blank(const std::string& line) {
    return line.find_first_not_of(" \t\r") == std::string::npos;
}

// The chassis state the exchange reads: the ground potential and capacitance of chassis k.
struct ChassisView {
    double& ground;
    double capacitance;
};

// Parses the file into resistance (count x count) and fixed (count); the refusal names the
// line and the value. Empty when the file is usable.
std::string parseChassisDefined(std::istream& in, int count, RowMajorMatrix& resistance,
                                std::vector<double>& fixed) {
    const auto n = static_cast<std::size_t>(count);
    std::string line;
    int lineNumber = 0;
    std::ostringstream error;
    error << chassisFile << " line ";
    if (!std::getline(in, line)) {
        error << 1 << ": the file is empty (a header line, then a label line and a row of "
              << count << " resistances and a fixed potential for each of the " << count
              << " chassis)";
        return error.str();
    }
    ++lineNumber;
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::getline(in, line)) {
            error << lineNumber + 1 << ": missing the label line of chassis " << i + 1 << " of "
                  << count;
            return error.str();
        }
        ++lineNumber;
        if (!std::getline(in, line)) {
            error << lineNumber + 1 << ": missing the row of chassis " << i + 1 << " of "
                  << count;
            return error.str();
        }
        ++lineNumber;
        std::istringstream words(line);
        std::vector<std::string> tokens;
        for (std::string w; words >> w;) {
            tokens.push_back(w);
        }
        if (tokens.size() != n + 1) {
            error << lineNumber << ": the row of chassis " << i + 1 << " holds " << tokens.size()
                  << " values, expected " << n + 1 << " (" << count
                  << " resistances and a fixed potential): '" << line << "'";
            return error.str();
        }
        for (std::size_t j = 0; j <= n; ++j) {
            const std::string& t = tokens[j];
            char* end = nullptr;
            const double v = std::strtod(t.c_str(), &end);
            if (end == t.c_str() || *end != '\0' || !std::isfinite(v)) {
                error << lineNumber << ": ";
                if (j < n) {
                    error << "resistance of chassis " << i + 1 << " to chassis " << j + 1;
                } else {
                    error << "fixed potential of chassis " << i + 1;
                }
                error << " is not a finite number: '" << t << "'";
                return error.str();
            }
            if (j < n) {
                resistance(i, j) = v;
            } else {
                // Exactly 0 means floating.
                fixed[i] = v == 0.0 ? floatingChassis : v;
            }
        }
    }
    while (std::getline(in, line)) {
        ++lineNumber;
        if (!blank(line)) {
            error << lineNumber << ": more rows than the " << count
                  << " chassis of elements_chassis.dat: '" << line << "'";
            return error.str();
        }
    }
    return {};
}

bool separateMode(const G4Control& g) {
    return !g.chassisSurfaces.empty();
}

bool jointMode(const G4Control& g) {
    return g.chassisSurfaces.empty() && chassisCount >= 2;
}

// The object that carries chassis k as a whole: its chassis object in separate mode, the
// whole-vehicle object (chassis 1 alone) in single mode.
SurfacePotentials& chassisObject(G4Control& g, int k) {
    if (separateMode(g)) {
        return *g.chassisSurfaces.at(static_cast<std::size_t>(k));
    }
    if (!g.wholeVehicleSurface || k != 0) {
        throw std::logic_error("no surface object carries chassis " + std::to_string(k + 1));
    }
    return *g.wholeVehicleSurface;
}

ChassisView chassisView(G4Control& g, int k) {
    if (jointMode(g)) {
        SurfacePotentials& w = *g.wholeVehicleSurface;
        const auto kk = static_cast<std::size_t>(k);
        return {w.chassisGround.at(kk), w.chassisCapacitance.at(kk)};
    }
    SurfacePotentials& o = chassisObject(g, k);
    return {o.groundPotential, o.vehicleCapacitance};
}

// The last entry of each potential level is the ground: the newest takes the ground value,
// the older ones move by x.
void moveGroundEntries(SurfaceRezediBase& o, double ground, double x) {
    if (!o.potentials.empty()) {
        o.potentials.back() = ground;
    }
    for (auto* level : {&o.potentialsBack1, &o.potentialsBack2, &o.potentialsBack3}) {
        if (!level->empty()) {
            level->back() += x;
        }
    }
}

std::array<std::vector<double>*, 4> levels(SurfaceRezediBase& o) {
    return {&o.potentials, &o.potentialsBack1, &o.potentialsBack2, &o.potentialsBack3};
}

} // namespace

void G4Control::ReadChassisDefined(MPI_Comm comm) {
    const auto n = static_cast<std::size_t>(std::max(chassisCount, 0));
    chassisResistance.assign(n, n);
    chassisFixedPotential.assign(n, floatingChassis);
    std::string refusal;
    std::ifstream in;
    if (openInputFile(chassisFile, in)) {
        refusal = parseChassisDefined(in, chassisCount, chassisResistance, chassisFixedPotential);
    } else {
        for (double& r : chassisResistance.values()) {
            r = 1.0e6;
        }
    }
    int bad = refusal.empty() ? 0 : 1;
    if (comm != MPI_COMM_NULL) {
        MPI_Allreduce(MPI_IN_PLACE, &bad, 1, MPI_INT, MPI_MAX, comm);
    }
    if (bad != 0) {
        if (refusal.empty()) {
            refusal = std::string(chassisFile) + " was refused on another process";
        }
        stopRunWith(refusal, true);
    }
    ApplyFixedChassisPotentials(0);
}

void G4Control::SetChassisPotential(int k, double x) {
    if (jointMode(*this)) {
        SurfacePotentials& w = *wholeVehicleSurface;
        w.chassisGround.at(static_cast<std::size_t>(k)) += x;
        for (std::vector<double>* level : levels(w)) {
            for (std::size_t e = 0; e + 1 < level->size(); ++e) {
                const auto mesh = w.solverToMesh.find(static_cast<int>(e));
                if (mesh == w.solverToMesh.end()) {
                    continue;
                }
                const auto c = elementChassis.find(mesh->second);
                if (c != elementChassis.end() && c->second == k + 1) {
                    (*level)[e] += x;
                }
            }
        }
        if (k == 0) {
            moveGroundEntries(w, w.chassisGround[0], x);
        }
        return;
    }
    SurfacePotentials& o = chassisObject(*this, k);
    o.groundPotential += x;
    for (std::vector<double>* level : levels(o)) {
        for (std::size_t e = 0; e + 1 < level->size(); ++e) {
            (*level)[e] += x;
        }
    }
    moveGroundEntries(o, o.groundPotential, x);
}

void G4Control::ShiftChassisPotential(int k, double x) {
    if (jointMode(*this)) {
        SurfacePotentials& w = *wholeVehicleSurface;
        w.chassisGround.at(static_cast<std::size_t>(k)) += x;
        if (k == 0) {
            moveGroundEntries(w, w.chassisGround[0], x);
        }
        return;
    }
    SurfacePotentials& o = chassisObject(*this, k);
    o.groundPotential += x;
    moveGroundEntries(o, o.groundPotential, x);
}

void G4Control::ApplyFixedChassisPotentials(int shiftForm) {
    const int n = static_cast<int>(chassisFixedPotential.size());
    for (int k = 0; k < n; ++k) {
        const double fixed = chassisFixedPotential[static_cast<std::size_t>(k)];
        if (!chassisFixed(fixed)) {
            continue;
        }
        const double vk = chassisView(*this, k).ground;
        // Chassis 1 as it stands now, after its own fixing.
        const double x = k == 0 ? fixed - vk : fixed - (vk - chassisView(*this, 0).ground);
        if (shiftForm != 0) {
            ShiftChassisPotential(k, x);
        } else {
            SetChassisPotential(k, x);
        }
    }
}

void G4Control::ChassisDischarge(double dt) {
    const int n = static_cast<int>(chassisFixedPotential.size());
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            const double r = chassisResistance(static_cast<std::size_t>(i), static_cast<std::size_t>(j));
            const ChassisView ci = chassisView(*this, i);
            const ChassisView cj = chassisView(*this, j);
            const bool heldToReference =
                i == 0 && chassisFixed(chassisFixedPotential[static_cast<std::size_t>(j)]);
            const double current =
                (r >= 1.0e12 || r < 1.0e-8 || heldToReference) ? 0.0 : (cj.ground - ci.ground) / r;
            const double a = current * dt / ci.capacitance;
            const double b = -current * dt / cj.capacitance;
            const double e = cj.ground - ci.ground;
            if (std::abs(a - b) >= std::abs(e) && std::abs(current) > 0.0) {
                // The exchange would reach or pass equal potentials: end at the common one.
                if (e == 0.0) {
                    continue;
                }
                if (i > 0) {
                    const double sum = ci.capacitance + cj.capacitance;
                    ShiftChassisPotential(i, e * cj.capacitance / sum);
                    ShiftChassisPotential(j, -e * ci.capacitance / sum);
                } else {
                    ShiftChassisPotential(0, 0.0);
                    ShiftChassisPotential(j, -e);
                }
            } else if (std::abs(current) > 1.0e-12) {
                if (i > 0) {
                    ShiftChassisPotential(i, a);
                    ShiftChassisPotential(j, b);
                } else {
                    ShiftChassisPotential(0, 0.0);
                    ShiftChassisPotential(j, b - a);
                }
            }
        }
    }
}

void G4Control::SyncChassisObjects(int direction) {
    if (!separateMode(*this) || !wholeVehicleSurface) {
        return;
    }
    SurfacePotentials& whole = *wholeVehicleSurface;
    // The chassis object of whole-vehicle element e and the element's solver index in it;
    // false for an element no chassis object holds.
    auto locate = [&](int e, SurfacePotentials*& object, int& local) {
        const auto c = elementChassis.find(e);
        if (c == elementChassis.end() || c->second < 1 ||
            c->second > static_cast<int>(chassisSurfaces.size()) ||
            static_cast<std::size_t>(e) >= chassisElementIndex.size()) {
            return false;
        }
        object = chassisSurfaces[static_cast<std::size_t>(c->second - 1)].get();
        const auto s = object->meshToSolver.find(chassisElementIndex[static_cast<std::size_t>(e)]);
        if (s == object->meshToSolver.end()) {
            return false;
        }
        local = s->second;
        return true;
    };
    if (direction == 1) {
        if (!fluxSourceOn && !plumeOn) {
            return;
        }
        const int records = static_cast<int>(whole.elementRecords.size());
        for (int j = 0; j < records; ++j) {
            SurfacePotentials* object = nullptr;
            int m = 0;
            if (!locate(j, object, m) ||
                static_cast<std::size_t>(m) >= object->elementRecords.size()) {
                continue;
            }
            const SurfaceElementRecord& from = whole.elementRecords[static_cast<std::size_t>(j)];
            SurfaceElementRecord& to = object->elementRecords[static_cast<std::size_t>(m)];
            to.transportCurrent = from.transportCurrent;
            to.fluxSourceCurrent = from.fluxSourceCurrent;
        }
        return;
    }
    // The whole-vehicle object takes no steps here, so its flux vectors are sized for the copy.
    const std::size_t count = whole.elementPotentials.size();
    for (auto& v : whole.fluxVectors) {
        if (v.size() < count) {
            v.resize(count, 0.0);
        }
    }
    for (std::size_t e = 0; e < count; ++e) {
        SurfacePotentials* object = nullptr;
        int l = 0;
        const auto w = whole.meshToSolver.find(static_cast<int>(e));
        if (w == whole.meshToSolver.end() || !locate(static_cast<int>(e), object, l)) {
            continue;
        }
        const auto ws = static_cast<std::size_t>(w->second);
        const auto ls = static_cast<std::size_t>(l);
        // Other processes than the root hold only their own entries of the chassis vectors.
        if (ws < count && ls < object->elementPotentials.size()) {
            whole.elementPotentials[ws] = object->elementPotentials[ls];
        }
        for (std::size_t v = 0; v < whole.fluxVectors.size(); ++v) {
            if (ws < whole.fluxVectors[v].size() && ls < object->fluxVectors[v].size()) {
                whole.fluxVectors[v][ws] = object->fluxVectors[v][ls];
            }
        }
    }
}

} // namespace kirvo
