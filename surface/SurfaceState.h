#pragma once
// Program-wide state of surface charging.
#include "surface/SurfaceMaterial.h"

#include <array>
#include <map>
#include <random>
#include <unordered_map>
#include <vector>

namespace kirvo {

// Default-seeded at load; surface charging reseeds it before first use.
extern std::mt19937 surfaceRandomEngine;

// Set when the surface steps left at the end of a run have been taken; cleared by the FEM
// exchange reset.
extern bool surfaceStepsFinished;

// ---- The whole-vehicle surface mesh, filled once per run by its mesh_initialize -------------
// Node number n (1-based) is entry n - 1; metres.
extern std::vector<std::array<double, 3>> surfaceNodes;
// Triangles in mesh.dat order, three 1-based node numbers each.
extern std::vector<std::array<int, 3>> surfaceElements;
// One per triangle, into the whole-vehicle object's material table; null without a material.
extern std::vector<SurfaceMaterial*> surfaceElementMaterials;
// Surface boundary number to its whole-vehicle element indices, in elements_materials.dat order.
extern std::map<int, std::vector<int>> surfaceBoundaryElements;
// Secondary-electron-yield form 1, 2 or 3 of environments.dat; 0 until read.
extern int seyFormNumber;
// The clamp of bulk conductivities in (1e-12, 1e-8] to 1e-12; "NOCL" in rezediLimit.dat clears it.
extern bool lowConductivityClamp;

// ---- Chassis ----------------------------------------------------------------------------------
// Number of separately floating conductors.
extern int chassisCount;
// Whole-vehicle element index (0-based) to its chassis number (1-based).
extern std::unordered_map<int, int> elementChassis;
// (The joint-matrix switch sharedSurfaceMatrix is the model's, model/ModelState.h.)

// Intervals of the graded energy grid of the yield kernels.
inline constexpr int yieldGridIntervals = 250;

// Puts the state above back to its value at program load (used between tests).
void resetSurfaceState();

} // namespace kirvo
