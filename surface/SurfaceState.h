#pragma once
// Program-wide state of surface charging.
#include "model/ModelState.h"
#include "numerics/NumericsState.h"
#include "surface/RowMajorMatrix.h"
#include "surface/SurfaceMaterial.h"

#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace kirvo {

// Default-seeded at load; surface charging reseeds it before first use.
extern std::mt19937 surfaceRandomEngine;
// The engine of the random pair sample of the matrix builds.
inline std::mt19937& surfaceEngine = surfaceRandomEngine;
// Ordinal of the surface object being built; also numbers the segments of its share.
inline int& surfaceGeometryCounter = surfaceModelCount;

// Set when the surface steps left at the end of a run have been taken; cleared by the FEM
// exchange reset.
extern bool surfaceStepsFinished;

// ---- Whole-vehicle surface tables, filled once per run on every process ---------------------
// Node number n is entry n - 1.
extern std::vector<std::array<double, 3>> surfaceNodes;
// Triangles in mesh order, three 1-based node numbers each.
extern std::vector<std::array<std::int32_t, 3>> surfaceElements;
// One per element, pointing into the whole-vehicle object's material table.
extern std::vector<SurfaceMaterial*> surfaceElementMaterials;
extern std::map<int, std::vector<int>> surfaceBoundaryElements;
// Secondary-electron-yield form 1, 2 or 3; 0 until read.
extern std::int32_t seyFormNumber;
// The clamp of bulk conductivities in (1e-12, 1e-8] to 1e-12; "NOCL" in rezediLimit.dat clears it.
extern bool lowConductivityClamp;

// Whole-vehicle element index (0-based) to chassis number (1-based); no entry is chassis 0.
extern std::unordered_map<int, int> elementChassis;
extern int chassisCount;
// Chassis modes: sharedSurfaceMatrix (model state, "SharedSurfaceMatrix" of rezedi.call) joins
// the chassis in one object; wholeVehicleMatrices gives the whole-vehicle object its matrices.
extern bool wholeVehicleMatrices;
// Set while the whole-vehicle object is being built.
extern bool buildingWholeVehicle;

// ---- Program-wide surface settings, written by the surface constructor ----------------------
extern bool eFieldRezediLimit;
extern bool photoBarrierLimit;
extern int stabilityLevel;
extern bool shadingOn;
extern bool analyticFormalismSwitch;
// Fraction of the element pairs integrated in the refill of the matrices; 0 = no refill.
extern double fullFieldMatrix;
// The normal fields are not recomputed between steps; the collection then evaluates the
// stored potentials and couples each element only to its own field.
extern bool frozenNormalFields;
extern bool femFieldCoupling;
extern bool adaptiveTimeStepping;
extern double surfaceConvergenceTolerance;
extern double firstStepSize;
extern double maxStepSize;
extern int stepCount;
extern double totalSurfaceTime;
extern std::string buildStampedPlotName;

// The surface-matrix mode of globalSim.dat: neighbour-restricted sparse matrices of order 1 to
// 3, otherwise full dense matrices.
bool sharedMatrixMode();
int surfaceMatrixOrder();

// Intervals of the graded energy grid of the yield kernels.
inline constexpr int yieldGridIntervals = 250;

// ---- Chassis definitions (chassis_defined.dat), set once by the surface set-up ---------------
// Resistance in ohms between chassis i + 1 and chassis j + 1 at (i, j); only j > i is used.
extern RowMajorMatrix chassisResistance;
// Per chassis, volts: a value above -1e10 holds the chassis there (chassis 2 and higher
// relative to chassis 1); floating chassis hold -1e20.
extern std::vector<double> chassisFixedPotential;
inline constexpr double floatingChassis = -1.0e20;
inline bool chassisFixed(double value) { return value > -1.0e10; }

// Puts the surface tables and settings back to their values at program load.
void resetSurfaceState();

} // namespace kirvo
