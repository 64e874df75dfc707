/*
 * Answers what value a boundary gives a node at a time, and whether it leaves the node free.
 * Potential, density and temperature go from the node to its boundary number and then to the kinds
 * and time table stored under it; vector and velocity values go through per-node record maps
 * picked by axis. Kinds are tested in a fixed order, and a missing list or record ends in 0 or
 * false instead of an error. SettleNodeBoundaries rewrites nodeBoundary for nodes shared by
 * several faces, preferring a boundary that holds a value.
 */
#include "model/EvaluatorSupport.h"
#include "model/SurfaceChargingLink.h"
#include "model/femRezedi.h"
#include "run/RunState.h"

#include <algorithm>
#include <map>
#include <utility>

namespace kirvo {

using evaluate::entry;
using evaluate::hasKind;
using evaluate::kindValue;

namespace {

// "Regular" before "BoundFile"; anything else gives 0.
double regularOrFile(const femRezedi::KindMap& kinds, const TimeTable* table, double t) {
    if (hasKind(kinds, "Regular")) {
        return kindValue(kinds, "Regular");
    }
    // A "BoundFile" kind without a table drops through to 0.
    if (hasKind(kinds, "BoundFile") && table != nullptr) {
        return timeTableValue(t, *table);
    }
    return 0.0;
}

// The record of a node in a per-node record map, or -1.
int recordOf(const std::unordered_map<int, int>& index, int node) {
    // Callers pass the -1 on to entry and treat a null result as no record.
    const auto it = index.find(node);
    return it == index.end() ? -1 : it->second;
}

// The lists of one axis. The map turns a node into a record number, and that number indexes both
// kinds and tables. The pointers refer into the model, so a VectorAxis is built for one lookup and
// not kept.
struct VectorAxis {
    const std::unordered_map<int, int>* nodes;
    const std::vector<femRezedi::KindMap>* kinds;
    const std::vector<TimeTable>* tables;
};

// Axis counts from 1 here but from 0 in velocityAxis. Any other axis gives null members, which end
// as value 0 or false.
VectorAxis vectorAxis(const femRezedi& m, int axis) {
    switch (axis) {
    case 1:
        return {&m.vectorNodeIndexX, &m.vectorBoundaryKindsX, &m.vectorBoundaryTablesX};
    case 2:
        return {&m.vectorNodeIndexY, &m.vectorBoundaryKindsY, &m.vectorBoundaryTablesY};
    case 3:
        return {&m.vectorNodeIndexZ, &m.vectorBoundaryKindsZ, &m.vectorBoundaryTablesZ};
    default:
        return {nullptr, nullptr, nullptr};
    }
}

// Axis 0 to 2 of fluid component c; null members where the component has no tables.
VectorAxis velocityAxis(const femRezedi& m, int axis, int component) {
    const std::vector<std::unordered_map<int, int>>* nodes = nullptr;
    const std::vector<std::vector<femRezedi::KindMap>>* kinds = nullptr;
    const std::vector<std::vector<TimeTable>>* tables = nullptr;
    switch (axis) {
    case 0:
        nodes = &m.velocityNodeIndexX;
        kinds = &m.velocityBoundaryKindsX;
        tables = &m.velocityBoundaryTablesX;
        break;
    case 1:
        nodes = &m.velocityNodeIndexY;
        kinds = &m.velocityBoundaryKindsY;
        tables = &m.velocityBoundaryTablesY;
        break;
    case 2:
        nodes = &m.velocityNodeIndexZ;
        kinds = &m.velocityBoundaryKindsZ;
        tables = &m.velocityBoundaryTablesZ;
        break;
    default:
        return {nullptr, nullptr, nullptr};
    }
    // The three can be null independently: a component with nodes and kinds but no tables still
    // answers "Regular" and the marker kinds.
    return {entry(*nodes, component), entry(*kinds, component), entry(*tables, component)};
}

// The kinds of the node's record on one axis, or null.
const femRezedi::KindMap* recordKinds(const VectorAxis& a, int node, const TimeTable** table) {
    // This return leaves *table unwritten, so callers start their pointer at null.
    if (a.nodes == nullptr || a.kinds == nullptr) {
        return nullptr;
    }
    const int r = recordOf(*a.nodes, node);
    if (table != nullptr) {
        *table = a.tables == nullptr ? nullptr : entry(*a.tables, r);
    }
    return entry(*a.kinds, r);
}

// A node without a record gives 0, the same as a record holding 0.
double recordValue(const VectorAxis& a, int node, double t) {
    const TimeTable* table = nullptr;
    const auto* kinds = recordKinds(a, node, &table);
    return kinds == nullptr ? 0.0 : regularOrFile(*kinds, table, t);
}

// Passes no table pointer, since presence of a kind does not depend on time.
bool recordHolds(const VectorAxis& a, int node, const char* kind) {
    const auto* kinds = recordKinds(a, node, nullptr);
    return kinds != nullptr && hasKind(*kinds, kind);
}

// The kinds and table of the node's boundary in a per-component, per-boundary list.
const femRezedi::KindMap* componentKinds(const femRezedi& m,
                                         const std::vector<std::vector<femRezedi::KindMap>>& kinds,
                                         const std::vector<std::vector<TimeTable>>* tables,
                                         int node, int component, const TimeTable** table) {
    // Lists are indexed by component first, then by boundary. An early return leaves *table
    // unwritten here as well.
    const int b = evaluate::boundaryOf(m, node);
    const auto* list = entry(kinds, component);
    if (b < 0 || list == nullptr) {
        return nullptr;
    }
    // The table is looked up separately from the kinds, so a missing table does not hide a
    // "Regular" value.
    if (table != nullptr) {
        const auto* tableList = tables == nullptr ? nullptr : entry(*tables, component);
        *table = tableList == nullptr ? nullptr : entry(*tableList, b);
    }
    return entry(*list, b);
}

// Weighted mean of the potentials of the surface elements mapped to a "Surf_I_Rezedi" node:
// weight 1/sigma, so an insulating element outweighs any number of conductive ones.
double independentPotential(const femRezedi& m, int node) {
    // An unmapped node, or a run without a surface link, gives 0.
    const auto it = m.independentElements.find(node);
    if (it == m.independentElements.end() || m.surfaceLink == nullptr) {
        return 0.0;
    }
    double sum = 0.0;
    double weights = 0.0;
    for (int identifier : it->second) {
        const SurfaceElementState element = m.surfaceLink->MainConductorElement(identifier);
        // A conductive element counts as conductivity 1e6, whatever its own value. The floor of
        // 1e-20 avoids a division by 0 and caps a weight at 1e20. For example, a conductive
        // element at 100 has weight 1e-6 and one of conductivity 1e-12 at -50 has weight 1e12, so
        // the mean is practically -50.
        const double k = element.conductive ? 1e6 : element.bulkConductivity;
        const double w = 1.0 / std::max(k, 1e-20);
        sum += w * element.potential;
        weights += w;
    }
    // The floor covers an empty element list, which gives 0 / 1e-20 = 0.
    return sum / std::max(weights, 1e-20);
}

} // namespace

// The first matching kind wins, so "Regular" hides the others. A "Null" boundary with none of the
// tested kinds also gives 0; NullBoundaryNode tells such a free node from one held at 0.
double femRezedi::BoundaryValue(int node, double t) const {
    const int b = evaluate::boundaryOf(*this, node);
    const auto* kinds = entry(boundaryKinds, b);
    if (kinds == nullptr) {
        return 0.0;
    }
    if (hasKind(*kinds, "Regular")) {
        return kindValue(*kinds, "Regular");
    }
    if (hasKind(*kinds, "BoundFile")) {
        const auto* table = entry(boundaryTables, b);
        return table == nullptr ? 0.0 : timeTableValue(t, *table);
    }
    if (hasKind(*kinds, "SurfRezedi")) {
        // The surface node whose number is the boundary number.
        return surfaceLink == nullptr ? 0.0 : surfaceLink->SurfNodePotential(b);
    }
    if (hasKind(*kinds, "Surf_I_Rezedi")) {
        return independentPotential(*this, node);
    }
    return 0.0;
}

// Takes axis 1 to 3, while the velocity methods below take 0 to 2; mixing them up reads another
// axis without an error.
double femRezedi::VectorBoundaryValue(int node, int axis, double t) const {
    return recordValue(vectorAxis(*this, axis), node, t);
}

bool femRezedi::VectorBoundaryNull(int node, int axis) const {
    return recordHolds(vectorAxis(*this, axis), node, "Null");
}

double femRezedi::VelocityBoundaryValue(int node, int axis, int component, double t) const {
    return recordValue(velocityAxis(*this, axis, component), node, t);
}

bool femRezedi::VelocityBoundaryNull(int node, int axis, int component) const {
    return recordHolds(velocityAxis(*this, axis, component), node, "Null");
}

// Looks at the x record alone, so a "Normal" kind stored just for y or z is not seen.
bool femRezedi::VelocityBoundaryNormal(int node, int component) const {
    return recordHolds(velocityAxis(*this, 0, component), node, "Normal");
}

double femRezedi::DensityBoundaryValue(int node, int component, double t) const {
    const TimeTable* table = nullptr;
    const auto* kinds = componentKinds(*this, densityBoundaryKinds, &densityBoundaryTables, node,
                                       component, &table);
    return kinds == nullptr ? 0.0 : regularOrFile(*kinds, table, t);
}

double femRezedi::TemperatureBoundaryValue(int node, int component, double t) const {
    const TimeTable* table = nullptr;
    const auto* kinds = componentKinds(*this, temperatureBoundaryKinds, &temperatureBoundaryTables,
                                       node, component, &table);
    return kinds == nullptr ? 0.0 : regularOrFile(*kinds, table, t);
}

// Works without tables: "Null" is a marker, independent of time.
bool femRezedi::TemperatureBoundaryNull(int node, int component) const {
    const auto* kinds =
        componentKinds(*this, temperatureBoundaryKinds, nullptr, node, component, nullptr);
    return kinds != nullptr && hasKind(*kinds, "Null");
}

// Open means "Null", one of the flux or open kinds, or a value at or below -9e29. That last test
// goes through DensityBoundaryValue, so a "Regular" value of -1e30 opens the node as a table value
// does, while 0 keeps it closed.
bool femRezedi::DensityBoundaryOpen(int node, int component, double t, double* nullValue) const {
    const auto* kinds =
        componentKinds(*this, densityBoundaryKinds, nullptr, node, component, nullptr);
    if (kinds == nullptr) {
        return false;
    }
    if (hasKind(*kinds, "Null")) {
        // The one place where nullValue is written; in other cases it keeps the caller's value, so
        // it must be preset.
        if (nullValue != nullptr && partialDensityNull) {
            *nullValue = kindValue(*kinds, "Null");
        }
        return true;
    }
    if (hasKind(*kinds, "DFlux") || hasKind(*kinds, "EFlux") || hasKind(*kinds, "DOpen")) {
        return true;
    }
    // A table row that gives no value reads as open.
    return DensityBoundaryValue(node, component, t) <= -9e29;
}

bool femRezedi::NullBoundaryNode(int node) const {
    const auto* kinds = entry(boundaryKinds, evaluate::boundaryOf(*this, node));
    if (kinds == nullptr) {
        return false;
    }
    // A "Surf_I_Rezedi" node is free just while femSurfaceCharging is set. BoundaryValue does not
    // look at that switch and gives its weighted mean either way.
    return hasKind(*kinds, "Null") || (hasKind(*kinds, "Surf_I_Rezedi") && femSurfaceCharging);
}

bool femRezedi::PowerBoundaryNode(int node, double* power) const {
    // Two steps: the node must map to a boundary number, and that number must be in
    // powerBoundaries. On false, *power is left as it was.
    const auto it = powerNodes.find(node);
    if (it == powerNodes.end() || powerBoundaries.count(it->second) == 0) {
        return false;
    }
    if (power != nullptr) {
        // A power boundary without a stored value still returns true, with power 0.
        const auto value = powerValues.find(it->second);
        *power = value == powerValues.end() ? 0.0 : value->second;
    }
    return true;
}

double femRezedi::DensitySurfaceValue(double t, int boundary, int environment) const {
    const auto tables = densitySurfaceTables.find(boundary);
    const auto species = densitySurfaceSpecies.find(boundary);
    if (tables == densitySurfaceTables.end() || species == densitySurfaceSpecies.end()) {
        return 0.0;
    }
    // Environments count from 0 in the argument but from 1 in the map: environment 0 looks up key
    // 1. The number found there is the index into this boundary's tables.
    const auto position = species->second.find(environment + 1);
    if (position == species->second.end()) {
        return 0.0;
    }
    const auto* table = entry(tables->second, position->second);
    return table == nullptr ? 0.0 : timeTableValue(t, *table);
}

// ---- Boundary of a node shared by several faces -------------------------------------------

namespace {

// A "Null" boundary leaves its nodes free; any other kind, and a boundary without an entry,
// holds them at a value.
bool freeBoundary(const femRezedi& m, int b) {
    // Tests "Null" alone, so a "Surf_I_Rezedi" boundary counts as fixed here even when
    // NullBoundaryNode calls its node free.
    const auto* kinds = entry(m.boundaryKinds, b);
    return kinds != nullptr && hasKind(*kinds, "Null");
}

} // namespace

// Walks the node's faces in stored order and keeps the last boundary of all and the last that is
// not free. If the faces give boundary 2 ("Regular") and then 4 ("Null"), it returns 2 and sets
// *fileOrderChoice to 4. Without a usable face both are -1; if all are free, both are the last
// one.
int femRezedi::NodeBoundaryChoice(int node, int* fileOrderChoice) const {
    int last = -1;
    int lastFixed = -1;
    const auto faces = nodeBoundaryFaces.find(node);
    if (faces != nodeBoundaryFaces.end()) {
        for (const auto& face : faces->second) {
            const auto* list = entry(boundaryFaces, face.first);
            if (list == nullptr || list->empty()) {
                continue;
            }
            // The boundary index is the last number of a face's list, which is why empty lists are
            // skipped above.
            last = list->back();
            if (!freeBoundary(*this, last)) {
                lastFixed = last;
            }
        }
    }
    if (fileOrderChoice != nullptr) {
        *fileOrderChoice = last;
    }
    return lastFixed >= 0 ? lastFixed : last;
}

// Needs the faces and boundary kinds loaded. NodeBoundaryChoice does not read nodeBoundary, so a
// second run on the same model changes nothing and merely repeats the warnings.
void femRezedi::SettleNodeBoundaries() {
    // (kept boundary, free boundary the file order would have given) -> nodes
    std::map<std::pair<int, int>, int> overridden;
    for (auto& [node, boundary] : nodeBoundary) {
        int fileOrder = -1;
        const int chosen = NodeBoundaryChoice(node, &fileOrder);
        // No face gave a boundary, so the node keeps the one it has.
        if (chosen < 0) {
            continue;
        }
        // They differ just when the last face is free and another is fixed. Counting by pair gives
        // one warning per pair of boundaries instead of one per node.
        if (chosen != fileOrder) {
            ++overridden[{chosen, fileOrder}];
        }
        boundary = chosen;
    }
    // Indices count from 0 inside and are printed from 1. The ordered map makes the warnings come
    // in the same order on each run.
    for (const auto& [pair, count] : overridden) {
        *logStream << "Warning: " << count << " node(s) shared by boundary " << pair.first + 1
                   << " and the Null boundary " << pair.second + 1 << " keep the value of boundary "
                   << pair.first + 1 << "; rezedi.bnd lists the Null face last" << std::endl;
    }
}

} // namespace kirvo
