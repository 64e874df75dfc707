#pragma once
// The calls the fluid model makes of a zero-dimensional kinetics library: C functions whose
// arguments are pointers (a few by value, as noted). The program reaches them only through
// one function table, kinetics::library(), so that a vendor library with the same entry
// points can be linked in place of our own stand-in (CMake option KIRVO_KINETICS_LIBRARY) and
// the tests can put a recording table in front of either (KineticsRecorder.h).
//
// Units are CGS throughout (cm, g, mol, erg, dyn/cm^2, K); rates of production are in
// mol/(cm^3 s).

extern "C" {
void KINPreProcess(int* surfaceChemistry, int* option, const char* gasMechanism,
                   const char* surfaceMechanism, const char* thermoData, const char* transportData,
                   const char* gasLink, const char* surfaceLink, const char* transportLink,
                   const char* diagnostics, int* chemSet);
void KINSetUnitSystem(int* unitSystem);
void KINGetChemistrySizes(int* chemSet, int* sizes8);
void KINGetMaterialSizes(int* chemSet, int* material, int* sizes4);
// Five options by address, one argument by value, then the sixth option.
void KINAll0D_Setup(int* chemSet, int* o1, int* o2, int* o3, int* o4, int* o5, int byValue,
                    int* o6);
void KINAll0D_SetupWorkArrays(int* rank, int* chemSet);
void KINAll0D_SetupBatchInputs(int* chemSet, double* endTime, double* temperature,
                               double* pressure, double* volume, double* qlos, double* area,
                               double* massFractions, double* siteFractions,
                               double* bulkActivities);
void KINAll0D_SetHeatTransfer(double* coefficient, double* ambientTemperature);
void KINAll0D_SetupPlasma(int* chemSet, double* electronTemperature, double* ionTemperature,
                          double* powerDeposition, double* ionEnergy, double* sheathLossFactor,
                          double* biasPower, double* bohmFactor);
void KINAll0D_SetPlasmaEtching(int* material);
void KINAll0D_SetSurfaceTemperature(int* material, double* value);
void KINAll0D_SetIonEnergy(int* material, double* value);
void KINAll0D_SetSheathLossFactor(int* material, double* value);
void KINAll0D_SetBiasPower(int* material, double* value);
void KINAll0D_SetBohmFactor(int* material, double* value);
void KINAll0D_SetTransientSolver(double* absoluteTolerance, double* relativeTolerance,
                                 int* forceNonnegative);
void KINAll0D_SetSolverInitialStepTime(double* step);
void KINAll0D_SetSolverMaximumStepTime(double* step);
void KINAll0D_SuppressOutput();
void KINAll0D_CalculateROP();
void KINAll0D_Calculate(int* chemSet);
void KINAll0D_GetDepositionThickness(double* thickness);
void KINAll0D_GetSpeciesROP(double* rates, double* extraRates);
void KINGetGasSpeciesEnthalpy(int* chemSet, double* temperature, double* enthalpies);
void KINGetGasMolecularWeights(int* chemSet, double* weights);
void KINAll0D_GetSurfaceSolution(double* siteFractions);
void KINAll0D_GetPlasmaSolution(double* electronTemperature, double* electronDensity,
                                double* ionDensity);
void KINFinish();
// The message of that index, or null when there is none.
const char* KINGetErrorMessages(int* index);
void KINEraseErrorMessages();
}

namespace kinetics {

// One entry per library call, in the order above.
struct Table {
    decltype(&::KINPreProcess) KINPreProcess;
    decltype(&::KINSetUnitSystem) KINSetUnitSystem;
    decltype(&::KINGetChemistrySizes) KINGetChemistrySizes;
    decltype(&::KINGetMaterialSizes) KINGetMaterialSizes;
    decltype(&::KINAll0D_Setup) KINAll0D_Setup;
    decltype(&::KINAll0D_SetupWorkArrays) KINAll0D_SetupWorkArrays;
    decltype(&::KINAll0D_SetupBatchInputs) KINAll0D_SetupBatchInputs;
    decltype(&::KINAll0D_SetHeatTransfer) KINAll0D_SetHeatTransfer;
    decltype(&::KINAll0D_SetupPlasma) KINAll0D_SetupPlasma;
    decltype(&::KINAll0D_SetPlasmaEtching) KINAll0D_SetPlasmaEtching;
    decltype(&::KINAll0D_SetSurfaceTemperature) KINAll0D_SetSurfaceTemperature;
    decltype(&::KINAll0D_SetIonEnergy) KINAll0D_SetIonEnergy;
    decltype(&::KINAll0D_SetSheathLossFactor) KINAll0D_SetSheathLossFactor;
    decltype(&::KINAll0D_SetBiasPower) KINAll0D_SetBiasPower;
    decltype(&::KINAll0D_SetBohmFactor) KINAll0D_SetBohmFactor;
    decltype(&::KINAll0D_SetTransientSolver) KINAll0D_SetTransientSolver;
    decltype(&::KINAll0D_SetSolverInitialStepTime) KINAll0D_SetSolverInitialStepTime;
    decltype(&::KINAll0D_SetSolverMaximumStepTime) KINAll0D_SetSolverMaximumStepTime;
    decltype(&::KINAll0D_SuppressOutput) KINAll0D_SuppressOutput;
    decltype(&::KINAll0D_CalculateROP) KINAll0D_CalculateROP;
    decltype(&::KINAll0D_Calculate) KINAll0D_Calculate;
    decltype(&::KINAll0D_GetDepositionThickness) KINAll0D_GetDepositionThickness;
    decltype(&::KINAll0D_GetSpeciesROP) KINAll0D_GetSpeciesROP;
    decltype(&::KINGetGasSpeciesEnthalpy) KINGetGasSpeciesEnthalpy;
    decltype(&::KINGetGasMolecularWeights) KINGetGasMolecularWeights;
    decltype(&::KINAll0D_GetSurfaceSolution) KINAll0D_GetSurfaceSolution;
    decltype(&::KINAll0D_GetPlasmaSolution) KINAll0D_GetPlasmaSolution;
    decltype(&::KINFinish) KINFinish;
    decltype(&::KINGetErrorMessages) KINGetErrorMessages;
    decltype(&::KINEraseErrorMessages) KINEraseErrorMessages;
};

// The table of the linked library's own entry points.
const Table& linkedLibrary();
// The table every caller goes through: the linked library unless a test installed another.
const Table& library();
// Installs t (which must outlive its use) as library(); null restores the linked library.
void install(const Table* t);

} // namespace kinetics
