#pragma once
// The declarations and column labels of the fluid result files; the writers themselves are
// operations of femFluid (FluidResults.cpp).
#include <string>
#include <vector>

#include "output/ResultLayout.h"

namespace kirvo {

// "fluid" + k: Temp, Density, Rezedi (charged fluid), MassRate, HeatRate, Velocity, SurfFlux
// (with "PIC_FEM_Flux = True").
std::vector<Declaration> fluidDeclarations(bool withCharge, bool withSurfaceFlux);
// "cycle" + k: component 0 also carries Potential, EDensity and ETemp.
std::vector<Declaration> cycleDeclarations(int component);
// chemSURFACE_results.dat: "scalar: deposition" + j for j < depositionCount.
std::vector<Declaration> depositionDeclarations(std::size_t depositionCount);

std::vector<std::string> fluidLabels(bool withCharge, bool withSurfaceFlux);
std::vector<std::string> cycleLabels(int component);
std::vector<std::string> depositionLabels(std::size_t depositionCount);

} // namespace kirvo
