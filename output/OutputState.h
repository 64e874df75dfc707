#pragma once
// Program-wide state of the result writers: block counters, the first-call state of the
// integral writer, and the node evaluators of other models that some result columns read.
#include <functional>
#include <vector>

namespace kirvo {

class femRezedi;

// ---- Block counters ------------------------------------------------------------------------
// Block number of the FEM ElmerPost files: writeIntegrals increments it before its time blocks;
// the flux and space-charge blocks of the same output step reuse it.
extern int femOutputCount;
// Run control's name for the same counter, zeroed before the final results block.
inline int& integralBlockCount = femOutputCount;
// Block number of picREZEDI_results.dat, incremented by writePicTable.
extern int picOutputCount;

// ---- Integral writer ------------------------------------------------------------------------
// True until the first writeIntegrals call ends: that call writes the label lines of the
// integral files and takes the node count of the ElmerPost blocks.
extern bool firstIntegralCall;
// The model's node count at the first writeIntegrals call; the femREZEDI ElmerPost blocks have
// that many node value lines.
extern int integralNodeCount;
// Run control's switch for the final results block, set together with the zeroed counter. The
// final block needs nothing but the counter, so no writer reads it.
extern bool integralFemBlock;

// True until the first space-charge block written with ELMER_OUT, which carries the header.
extern bool firstSpaceRezediCall;

// Before the final results file: integralFemBlock = true, integralBlockCount = 0.
void startFinalIntegralBlock();

// ---- Values the result columns take from other models ---------------------------------------
// Each is installed by the program once the model that answers it is part of the build. An
// empty evaluator stands for a model that is not there: the radiation and particle columns
// are then 0, as they are in a run without those models; the writers that need material
// values say in the log that they are missing.
struct ResultSources {
    // femRezedi::MaterialProperties(node, -1, t): 0 permittivity (F/m), 1 conductivity (S/m).
    std::function<std::vector<double>(femRezedi&, int node, double t)> materialProperties;
    // femRezedi::VolumeSource(node, -1, t), the Transport column.
    std::function<double(femRezedi&, int node, double t)> volumeSource;
    // Entry count of radiation flux table m (0 to 2): the EBin columns of flux file m + 1.
    std::function<int(int m)> fluxTableEntries;
    // G4Control::FluxDens(m, j, i); (i, -1, -1) is the total flux density of node i.
    std::function<double(femRezedi&, int m, int j, int i)> fluxDensity;
    // G4Control::IDose, NonIDose and LET of node i.
    std::function<double(femRezedi&, int node)> ionizingDose;
    std::function<double(femRezedi&, int node)> nonIonizingDose;
    std::function<double(femRezedi&, int node)> linearEnergyTransfer;
    // femRezedi::NodePICRezedi(i), NodePICDensity(i, r, mode), NodePICMomentumX/Y/Z(i, r)
    // (axis 0, 1, 2) and NodePICTemperature(i, r) in eV.
    std::function<double(femRezedi&, int node)> picNodeRezedi;
    std::function<double(femRezedi&, int node, int row, int mode)> picNodeDensity;
    std::function<double(femRezedi&, int node, int row, int axis)> picNodeMomentum;
    std::function<double(femRezedi&, int node, int row)> picNodeTemperature;
};
extern ResultSources resultSources;

// Puts the counters and the first-call state back to their values at program start and empties
// every evaluator (used between tests).
void resetOutputState();

} // namespace kirvo
