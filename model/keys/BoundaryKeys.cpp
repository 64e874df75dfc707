#include "model/CallKeyGroups.h"
#include "model/CallReader.h"
#include "model/ModelState.h"
#include "model/ReaderSupport.h"
#include "model/TimeTable.h"
#include "model/femRezedi.h"
#include "model/keys/KeyReports.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace kirvo {
namespace {

using KindMap = femRezedi::KindMap;

bool holds(const std::string& word, const char* part) {
    return word.find(part) != std::string::npos;
}

// The common rule of a value word: a ".dat" word feeds the entry's table ("BoundFile", or
// "Regular" with 0 when the file gives nothing), any other word is the fixed value. A missing
// word leaves the value at 0.
KindMap valueWordKind(CallLine& line, const std::string& word, TimeTable& table) {
    if (namesTimeTableFile(word)) {
        const bool read = line.readTable(word, table, "Error opening boundary ");
        return {{read ? "BoundFile" : "Regular", 0.0}};
    }
    double v = 0.0;
    if (!word.empty()) {
        line.wordValue(word, v);
    }
    return {{"Regular", v}};
}

// The fluid component that opens a fluid boundary line, or 0 when it is missing or outside
// 1 to fluidComponents (the caller then ends the reader with its format message).
int fluidComponent(CallLine& line) {
    int c = -1;
    line.read(c);
    return c >= 1 && c <= line.model().fluidComponents ? c : 0;
}

// Boundary numbers count from 1 (rezedi.bnd); a number below it names no boundary and would
// turn into a negative index. Refused with the line; the caller's entry keeps its place.
void refuseBoundaryBelowOne(CallLine& line, int n) {
    logNotice(std::string(callFileName) + " line " + std::to_string(line.number()) +
                  ": boundary number " + std::to_string(n) + " for \"" +
                  std::string(line.key()) + "\" is below 1: " + line.text(),
              true);
    line.model().errorFlag = true;
}

void generalBoundary(CallLine& line) {
    femRezedi& m = line.model();
    m.boundaryTables.emplace_back();
    int n = 0;
    std::string word;
    line.skip(1);
    if (line.value(n) && n < 1) {
        refuseBoundaryBelowOne(line, n);
    }
    line.skip(1);
    line.word(word);

    if (line.contains("Power")) {
        CallLine again(m, line.text(), line.number(), line.key());
        again.skip(5);
        double power = 0.0;
        again.value(power);
        // The fluid scaling takes sqrt(d / P): a power that is not positive has no scale.
        if (!(power > 0.0)) {
            rejectValue(line, "\"Power\" " + withLogValue("", power) + " is not positive");
        } else if (n > 0) {
            // Boundary numbers start at 1; a power on any other number reaches no face.
            m.powerValues[n - 1] = power;
            m.powerBoundaries.insert(n - 1);
            m.hasPowerBoundary = true;
        }
    }

    KindMap kind;
    if (holds(word, "SurfRezedi")) {
        kind = {{"SurfRezedi", 0.0}};
        m.hasSurfRezediBoundary = true;
    } else if (holds(word, "Surf_I_Rezedi")) {
        kind = {{"Surf_I_Rezedi", 0.0}};
        m.hasSurfIRezediBoundary = true;
    } else if (holds(word, "Conductive")) {
        kind = {{fullWave ? "Conductive" : "Regular", 0.0}};
    } else if (holds(word, "Null")) {
        kind = {{"Null", 0.0}};
    } else {
        kind = valueWordKind(line, word, m.boundaryTables.back());
    }
    m.boundaryKinds.push_back(std::move(kind));
}

void seyBoundary(CallLine& line) {
    int material = -1;
    if (!line.contains("Null")) {
        line.skip(4);
        line.value(material);
    }
    line.model().seyBoundaryMaterials.push_back(material >= 1 ? material : -1);
}

void sycBoundary(CallLine& line) {
    int n = -1;
    line.skip(2);
    if (line.value(n) && n < 1) {
        refuseBoundaryBelowOne(line, n);
    }
    if (n > 0) {
        line.model().sycBoundaries.insert(n - 1);
    }
}

void fieldImport(CallLine& line) {
    femRezedi& m = line.model();
    int n = -1;
    int component = -1;
    std::string file;
    line.skip(3);
    if (line.value(n) && n < 1) {
        refuseBoundaryBelowOne(line, n);
    }
    line.skip(1);
    line.word(file);
    line.value(component);
    if (component < 1 || component > 3) {
        line.formatError("Incorrect Component for Field Import:" + std::to_string(component));
        return;
    }
    if (n > 0) {
        m.fieldImportOn = true;
        m.fieldImportBoundaries.insert(n - 1);
        m.fieldImportFiles[n - 1] = file;
        m.fieldImportOrientation[n - 1] = component - 1;
    }
}

void chemkinSurface(CallLine& line) {
    femRezedi& m = line.model();
    std::string word;
    line.skip(4);
    line.word(word);
    if (holds(word, "Null")) {
        m.chemkinSurfaceKinds.push_back({{"Null", 0.0}});
        return;
    }
    // Surface types do not change with time. Taking nothing from the line would move every
    // later Chemkin line onto the boundary before its own.
    if (namesTimeTableFile(word)) {
        logNotice(std::string(callFileName) + " line " + std::to_string(line.number()) + ": \"" +
                      std::string(line.key()) +
                      "\" takes a surface type or Null, not the data file '" + word +
                      "'; the line is not used: " + line.text(),
                  true);
        m.errorFlag = true;
        return;
    }
    // A missing or unreadable surface type is no type: it fails the check below.
    int surface = -1;
    if (!word.empty()) {
        line.wordValue(word, surface);
    }
    m.chemkinSurfaceKinds.push_back({{"Regular", static_cast<double>(surface - 1)}});
    if (surface < 0) {
        line.formatError("Incorrect Format: Chemkin Surface (rezedi.call)");
    }
}

void temperatureBoundary(CallLine& line) {
    femRezedi& m = line.model();
    const int c = fluidComponent(line);
    if (c == 0) {
        line.formatError("Incorrect Format: Temperature (rezedi.call)");
        return;
    }
    std::string word;
    line.skip(3);
    line.word(word);
    auto& tables = m.temperatureBoundaryTables[c - 1];
    tables.emplace_back();
    m.temperatureBoundaryKinds[c - 1].push_back(
        holds(word, "Null") ? KindMap{{"Null", 0.0}} : valueWordKind(line, word, tables.back()));
}

void densityBoundary(CallLine& line) {
    femRezedi& m = line.model();
    const int c = fluidComponent(line);
    if (c == 0) {
        line.formatError("Incorrect Format: Density (rezedi.call)");
        return;
    }
    std::string word;
    line.skip(3);
    line.word(word);
    auto& tables = m.densityBoundaryTables[c - 1];
    tables.emplace_back();
    double p = -1.0;
    KindMap kind;
    if (holds(word, "Null")) {
        line.value(p);
        const bool partial = p > 0.0 && p < 1.0;
        kind = {{"Null", partial ? p : 0.0}};
        m.partialDensityNull = m.partialDensityNull || partial;
    } else if (holds(word, "DFlux")) {
        line.value(p);
        kind = {{"DFlux", p}};
    } else if (holds(word, "DOpen")) {
        kind = {{"DOpen", 0.0}};
    } else if (holds(word, "EFlux")) {
        kind = {{"EFlux", 0.0}};
        m.hasEFluxBoundary = true;
    } else {
        kind = valueWordKind(line, word, tables.back());
    }
    m.densityBoundaryKinds[c - 1].push_back(std::move(kind));
}

// The lists of one axis of a numbered boundary key.
struct AxisLists {
    std::vector<KindMap>& kinds;
    std::vector<TimeTable>& tables;
    std::unordered_map<int, int>& index;
};

// Reads "<3 words> n = word" into the axis's lists: the entry is appended and n points at it
// (position from 1; a repeated n points at the newest). `normal` admits the word "Normal".
void numberedEntry(CallLine& line, AxisLists lists, bool normal) {
    femRezedi& m = line.model();
    int n = 0;
    std::string word;
    line.skip(3);
    line.value(n);
    line.skip(1);
    line.word(word);
    lists.tables.emplace_back();
    lists.index[n] = static_cast<int>(lists.tables.size());
    KindMap kind;
    if (holds(word, "Null")) {
        kind = {{"Null", 0.0}};
    } else if (normal && holds(word, "Normal")) {
        kind = {{"Normal", 0.0}};
        m.hasNormalVelocityBoundary = true;
    } else {
        kind = valueWordKind(line, word, lists.tables.back());
    }
    lists.kinds.push_back(std::move(kind));
}

void velocityBoundary(CallLine& line, int axis) {
    femRezedi& m = line.model();
    const int c = fluidComponent(line);
    if (c == 0) {
        line.formatError("Incorrect Format: Velocity (rezedi.call)");
        return;
    }
    const auto k = static_cast<std::size_t>(c - 1);
    switch (axis) {
    case 0:
        numberedEntry(line,
                      {m.velocityBoundaryKindsX[k], m.velocityBoundaryTablesX[k],
                       m.velocityBoundaryIndexX[k]},
                      true);
        break;
    case 1:
        numberedEntry(line,
                      {m.velocityBoundaryKindsY[k], m.velocityBoundaryTablesY[k],
                       m.velocityBoundaryIndexY[k]},
                      false);
        break;
    default:
        numberedEntry(line,
                      {m.velocityBoundaryKindsZ[k], m.velocityBoundaryTablesZ[k],
                       m.velocityBoundaryIndexZ[k]},
                      false);
        break;
    }
}

// Gives every "Field Import" boundary a fresh record with its file name and orientation.
void fieldImportRecords(femRezedi& m) {
    if (!m.fieldImportOn) {
        return;
    }
    logNotice("Field Import is On");
    for (int b : m.fieldImportBoundaries) {
        FieldImportRecord record;
        record.orientation = m.fieldImportOrientation[b];
        record.fileName = m.fieldImportFiles[b];
        m.fieldImports[b] = std::move(record);
    }
}

} // namespace

// Boundaries (group 14) and the field-import records after the last line.
void addBoundaryKeys(CallKeyHandlers& h) {
    h.on("Boundary", generalBoundary);
    h.on("SEY Boundary", seyBoundary);
    h.on("SYC Boundary", sycBoundary);
    h.on("Field Import", fieldImport);
    h.on("Chemkin Surface", chemkinSurface);
    h.on("Temperature", temperatureBoundary);
    h.on("Density", densityBoundary);
    h.on("Vector Boundary X", [](CallLine& l) {
        femRezedi& m = l.model();
        numberedEntry(l, {m.vectorBoundaryKindsX, m.vectorBoundaryTablesX, m.vectorBoundaryIndexX},
                      false);
    });
    h.on("Vector Boundary Y", [](CallLine& l) {
        femRezedi& m = l.model();
        numberedEntry(l, {m.vectorBoundaryKindsY, m.vectorBoundaryTablesY, m.vectorBoundaryIndexY},
                      false);
    });
    h.on("Vector Boundary Z", [](CallLine& l) {
        femRezedi& m = l.model();
        numberedEntry(l, {m.vectorBoundaryKindsZ, m.vectorBoundaryTablesZ, m.vectorBoundaryIndexZ},
                      false);
    });
    h.on("Velocity Boundary X", [](CallLine& l) { velocityBoundary(l, 0); });
    h.on("Velocity Boundary Y", [](CallLine& l) { velocityBoundary(l, 1); });
    h.on("Velocity Boundary Z", [](CallLine& l) { velocityBoundary(l, 2); });
    h.atEnd(CallEndStep::FieldImport, fieldImportRecords);
}

} // namespace kirvo
