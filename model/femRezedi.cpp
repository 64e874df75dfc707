#include "model/femRezedi.h"

#include "mesh/HexQuadrature.h"
#include "mesh/QuadFaceQuadrature.h"
#include "mesh/TetQuadrature.h"
#include "mesh/TriFaceQuadrature.h"
#include "mesh/WedgeQuadrature.h"
#include "model/ModelState.h"
#include "model/ReaderSupport.h"
#include "radiation/G4Control.h"
#include "run/RunState.h"

#include <sstream>

namespace kirvo {
namespace {

// Far above any gas mixture a fluid run tracks, and small enough that the per-component
// tables sized from the count stay a few kilobytes.
constexpr int maxFluidComponents = 1000;

bool contains(const std::string& line, const char* key) {
    return line.find(key) != std::string::npos;
}

// "FluidComps": the third word of the line is the count. A count that is not a number gives
// 0 components (reported, so it is not taken silently); a negative one is rejected, since the
// per-component tables are sized by it.
void scanFluidComponents(femRezedi& model, const std::string& line, int lineNumber) {
    std::istringstream words(line);
    std::string word;
    for (int i = 0; i < 3; ++i) {
        if (!(words >> word)) {
            return;
        }
    }
    int count = 0;
    std::istringstream value(word);
    if (!(value >> count)) {
        count = 0;
        *logStream << "rezedi.call line " << lineNumber << ": '" << word
                   << "' is not a number; FluidComps gives 0 components: " << line << std::endl;
    } else if (count > maxFluidComponents) {
        // The per-component tables are sized by the count before any line is read.
        logNotice("rezedi.call line " + std::to_string(lineNumber) + ": FluidComps '" + word +
                      "' is above the limit of " + std::to_string(maxFluidComponents) +
                      " components; the count stays " + std::to_string(model.fluidComponents),
                  true);
        model.errorFlag = true;
        return;
    } else if (count < 0) {
        logNotice("rezedi.call line " + std::to_string(lineNumber) + ": FluidComps '" + word +
                      "' is negative; the count stays " + std::to_string(model.fluidComponents),
                  true);
        model.errorFlag = true;
        return;
    }
    model.fluidComponents = count;
    logNotice(std::to_string(count) + " Fluid Components");
}

// The switches that must be known before the stepper is chosen; each test is a plain
// substring search and a line holding "#" is a comment.
void preScanCall(femRezedi& model, std::istream& in) {
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (contains(line, "#")) {
            continue;
        }
        if (contains(line, "FullWave")) {
            if (contains(line, "True")) {
                fullWave = true;
            }
        } else if (contains(line, "FieldsOff = True")) {
            fieldsOff = true;
            logNotice("FEM Fields Calculation is OFF");
        }
        if (contains(line, "PIC_Legacy Format = True")) {
            picLegacyFormat = true;
            logNotice("Using PIC Legacy Format");
        }
        if (contains(line, "PIC_Temp_Replacement = True")) {
            picTemperatureReplacement = true;
            logNotice("Using PIC Temperature Replacement");
        }
        if (contains(line, "PIC_Soft_Reflect = True")) {
            picSoftReflect = true;
            logNotice("PIC thermally normalized reflections");
        }
        if (contains(line, "PIC_Average_Source = True")) {
            model.picAverageSource = true;
            logNotice("Using PIC Average Source");
        }
        if (contains(line, "FluidComps")) {
            scanFluidComponents(model, line, lineNumber);
        }
    }
    if (in.bad()) {
        *logStream << "Error reading rezedi.call " << model.partition << std::endl;
        model.errorFlag = true;
    }
}

} // namespace

femRezedi::femRezedi(int partitionIndex) : currentNodeSets(3), partition(partitionIndex) {
    picMaxIterations = 25;
    steadyIterations = 50;
    globalTolerance = 1e-10;
    share.tolerance = 1e-10;
    share.maxIterations = 100;
    share.bicgOrder = 1;
    share.iterative = false;
    share.precondition = false;
    maxBoundaryIndex = -1;
    maxVolumeIndex = -1;
    fluidComponents = 1;
    errorFlag = false;

    std::ifstream in;
    if (!openInputFile("rezedi.call", in)) {
        *logStream << "Error opening rezedi.call " << partition << std::endl;
        errorFlag = true;
    } else {
        preScanCall(*this, in);
    }
    // A run without field calculation uses the quasistatic stepper.
    if (fieldsOff) {
        fullWave = false;
    }
}

femRezedi::~femRezedi() {
    // Tables held in the share's segment go while it is still mapped.
    hexTable.reset();
    wedgeTable.reset();
    tetTable.reset();
    elementNeighbours.clear();
    elementFaceNeighbours.clear();
}

} // namespace kirvo
