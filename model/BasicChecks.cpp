/*
 * Checks that the parsed model is consistent: that the lists cover every boundary, volume, source
 * and material number referring to them, and that the PIC and fluid switches agree with the
 * inputs. BasicChecks stops at the first failure, logs it and returns false, so later problems
 * show up once earlier ones are cured. It also changes the model: it appends the "NoSource" entry,
 * resolves the source kinds and may clear strictCycles. FluidRFCheck runs from it when fluid
 * cycles are coupled.
 */
#include "model/MaterialTable.h"
#include "model/ModelState.h"
#include "model/SourceSupport.h"
#include "model/femRezedi.h"
#include "run/RunState.h"

#include <ostream>

namespace kirvo {
namespace {

// Dereferences logStream on each call, so it must be set before the checks run.
std::ostream& log() {
    return *logStream;
}

int countOf(std::size_t n) {
    return static_cast<int>(n);
}

// Returns false so that a check can report and leave in one statement. The second line shows the
// number that was referenced or needed, then the number available.
bool fail(const char* message, long long a, long long b) {
    log() << message << std::endl << a << " " << b << std::endl;
    return false;
}

// A source number counts the volume-source list from 1; 0 and below name no source and are
// taken by the evaluators as the "NoSource" entry.
bool sourceNumberOk(int number, int sources) {
    // The upper bound is inclusive because numbering starts at 1: with 3 sources, 0 to 3 pass and
    // 4 fails.
    return number >= 0 && number <= sources;
}

// Material numbers and initial-value positions count from 1: 0 would address row -1.
bool positionOk(int number, std::size_t rows) {
    // With 2 rows, 1 and 2 pass and 3 fails; an empty list fails every number. The lower bound is
    // tested first, so the cast sees positive values.
    return number >= 1 && static_cast<std::size_t>(number) <= rows;
}

} // namespace

bool femRezedi::BasicChecks() {
    // The highest index counts from 0, so an index of 4 needs 5 entries. Surplus entries in the
    // call file are accepted.
    const int boundaries = maxBoundaryIndex + 1;
    const int volumes = maxVolumeIndex + 1;

    if (countOf(boundaryKinds.size()) < boundaries) {
        return fail("There are less boundaries in rezedi.call than "
                    "what is referenced in rezedi.bnd:",
                    boundaries, countOf(boundaryKinds.size()));
    }
    if (picFemSey) {
        if (seyBoundaryMaterials.size() != boundaryKinds.size()) {
            return fail("There are less SEY Boundaries in rezedi.call than "
                        "what is referenced in rezedi.bnd:",
                        boundaries, countOf(seyBoundaryMaterials.size()));
        }
        if (!ReadMaterialsDefined(*this)) {
            log() << "Problem processing materials_defined.dat" << std::endl;
            return false;
        }
    }
    const std::vector<TimeTable>* vectorTables[] = {&vectorBoundaryTablesX, &vectorBoundaryTablesY,
                                                    &vectorBoundaryTablesZ};
    const char* vectorMessages[] = {"There are less vector (x) boundaries ",
                                    "There are less vector (y) boundaries ",
                                    "There are less vector (z) boundaries "};
    for (int axis = 0; axis < 3; ++axis) {
        const auto& tables = *vectorTables[axis];
        // An empty list passes as an axis without vector boundaries; one that has entries must
        // cover every boundary.
        if (!tables.empty() && countOf(tables.size()) < boundaries) {
            // No line end here: fail continues the same sentence.
            log() << vectorMessages[axis];
            return fail("in rezedi.call than what is referenced in rezedi.bnd:", boundaries,
                        countOf(tables.size()));
        }
    }
    if (countOf(volumeDefinitions.size()) < volumes) {
        return fail("There are less volumes in rezedi.call than "
                    "what is referenced in rezedi.elmt:",
                    volumes, countOf(volumeDefinitions.size()));
    }

    // Taken before "NoSource" is appended, so a volume cannot name that entry by number: with 2
    // sources, number 3 fails although the list later holds 3 entries.
    const int sources = countOf(sourceKinds.size());
    const int materialRows = countOf(materials.size());
    const char* sourceMessage = "There are less sources than those "
                                "referenced in the volume information";
    for (const auto& definition : volumeDefinitions) {
        // The reader always writes a source and a material number; a shorter entry has none.
        const int source = definition.empty() ? 0 : definition[0];
        // A missing material reads as 0, which positionOk rejects, whereas a missing source reads
        // as 0 and passes.
        const int material = definition.size() < 2 ? 0 : definition[1];
        if (!sourceNumberOk(source, sources)) {
            return fail(sourceMessage, source, sources);
        }
        if (!positionOk(material, materials.size())) {
            return fail("There are less materials than those "
                        "referenced in the volume information",
                        material, materialRows);
        }
        // Entries from index 2 on are further source numbers and keep the same range.
        for (std::size_t k = 2; k < definition.size(); ++k) {
            if (!sourceNumberOk(definition[k], sources)) {
                return fail(sourceMessage, definition[k], sources);
            }
        }
    }

    // The entry that evaluators fall back to for volumes without a source of their own. Its
    // table and node set keep the source lists parallel.
    const bool parallel =
        sourceTables.size() == sourceKinds.size() && sourceNodes.size() == sourceKinds.size();
    // The flag parallel had to be taken before this push, which makes sourceKinds one longer than
    // the other two. Resolving comes after it so that the new entry is in the list too.
    sourceKinds.push_back(KindMap{{"NoSource", 0.0}});
    sources::resolveKinds(*this);
    if (parallel) {
        sourceTables.emplace_back();
        sourceNodes.emplace_back();
    }

    // Tested after the size checks, so a list that is too short is reported in its own words
    // first.
    if (errorFlag) {
        log() << "The initial parsing of mesh files "
                 "was unable to complete correctly."
              << std::endl
              << "Required mesh files may be missing or "
                 "have an unexpected naming convention."
              << std::endl;
        return false;
    }
    if (picSource && !picOn) {
        log() << "PIC_Source is listed in rezedi.call, but "
                 "PIC is set to FALSE in globalSim.dat"
              << std::endl;
        return false;
    }
    if (fluidSource && !fluidOn) {
        log() << "Fluid_Source is listed in rezedi.call, but "
                 "Fluid is set to FALSE in globalSim.dat"
              << std::endl;
        return false;
    }
    if (fluidOn) {
        const char* quantities[] = {" temperature", " density", " VX", " VY", " VZ"};
        for (int c = 0; c < fluidComponents; ++c) {
            const auto component = static_cast<std::size_t>(c);
            // A component without a list counts as 0 records and fails as soon as there is a
            // volume.
            const std::size_t records =
                component < fluidBodies.size() ? fluidBodies[component].size() : 0;
            if (countOf(records) < volumes) {
                return fail("There are less fluid volumes in rezedi.call than "
                            "what is referenced in rezedi.elmt:",
                            volumes, countOf(records));
            }
            for (std::size_t r = 0; r < records; ++r) {
                const auto& record = fluidBodies[component][r];
                // The five positions of a record run parallel to quantities and
                // fluidInitialValues: temperature, density, then the three velocities. Records
                // beyond the last referenced volume are checked as well.
                for (std::size_t q = 0; q < 5; ++q) {
                    if (!positionOk(record[q], fluidInitialValues[q].size())) {
                        log() << "Not enough fluid initial conditions:" << quantities[q]
                              << std::endl;
                        return false;
                    }
                }
            }
            const std::size_t rows =
                component < fluidMaterials.size() ? fluidMaterials[component].size() : 0;
            // Must match exactly, unlike the volume records, where a surplus passes.
            if (countOf(rows) != materialRows) {
                log() << "Not enough fluid material inputs:"
                      << " " << rows << " instead of " << materialRows << std::endl;
                return false;
            }
        }
    }
    if (fluidCyclesCoupled) {
        // Cleared before the check, so it stays cleared even if FluidRFCheck fails.
        strictCycles = false;
        if (!FluidRFCheck()) {
            log() << "Problem in Fluid RF Modeling" << std::endl;
            return false;
        }
    }
    // An electron flux boundary needs both switches; with both off, the PIC_FEM_Flux message is
    // the one logged.
    if (hasEFluxBoundary) {
        if (!picFemFlux) {
            log() << "Electron Flux Boundary is on "
                     " but PIC_FEM_Flux is off"
                  << std::endl;
            return false;
        }
        if (!picOn) {
            log() << "Electron Flux Boundary is on "
                     " but PIC is off"
                  << std::endl;
            return false;
        }
    }
    return true;
}

// Compares the fluid step with the time covered by the allowed iterations. The tests before the
// comparison make sure each operand exists.
bool femRezedi::FluidRFCheck() {
    struct Stage {
        std::size_t count;
        const char* processed;
        const char* wanted;
    };
    const Stage stages[] = {
        {intervals.size(), " entries processed for Intervals.", "one entry for Intervals."},
        {sizes.size(), " entries processed for Sizes.", "one entry for Sizes."},
        {outputs.size(), " entries processed for Output.", "one entry for Output."},
    };
    for (const auto& stage : stages) {
        // Exactly one entry: none would make front() below invalid, and several would leave all
        // but the first unused.
        if (stage.count != 1) {
            log() << stage.count << stage.processed << std::endl
                  << "Fluid RF Modeling should have " << stage.wanted << std::endl;
            return false;
        }
    }
    // Without these two the comparison below has no operand: the fluid step would be read
    // past an empty list, and a missing iteration limit would let any step pass.
    if (fluidSizes.empty()) {
        log() << "Fluid RF Modeling needs a FluidStep entry." << std::endl;
        return false;
    }
    if (fluidMaxIterations < 1) {
        log() << "Fluid RF Modeling needs a positive Fluid_Max_Iterations: " << fluidMaxIterations
              << std::endl;
        return false;
    }
    // The cast comes first, so the whole product is formed in double and cannot overflow an
    // integer. 100 intervals of size 1e-9 with 50 iterations give 5e-6, and the fluid step must
    // exceed that.
    const double cycle = static_cast<double>(intervals.front()) * sizes.front() *
                         static_cast<double>(fluidMaxIterations);
    // Written as a negated comparison so that a NaN on either side fails; a step equal to the
    // product fails too.
    if (!(fluidSizes.front() > cycle)) {
        log() << "FluidStep is less than the RF cycle "
                 "time times the Fluid_Max_Iterations."
              << std::endl;
        return false;
    }
    return true;
}

} // namespace kirvo
