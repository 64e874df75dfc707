#pragma once
// Photoelectron current of a lit surface element, with the optional space-charge barrier of
// the photoelectrons in front of it. Kernels: no MPI, no files.
#include "surface/SurfaceMaterial.h"

#include <array>

namespace kirvo {

// Entries: 0 out, escaping fraction (1 without a barrier); 1 in, electron density (m^-3);
// 2 in, the element's field length (m); 3 the caller's; 4 out, barrier potential (V), left
// unchanged when no barrier applies.
using PhotoBarrier = std::array<double, 5>;

// Fraction of photoelectrons with energy above e (eV); 1 for e <= 0.
double PhotoEscapeFraction(double e);

// A root of a y^3 + b y^2 + c y + d by Newton iteration from y0: stops when the cubic is within
// 1e-8 of 0 or after 1000 updates.
double SolveCubicNewton(double a, double b, double c, double d, double y0);

// Photo current density (A/m^2, electrons leaving) of an element with sun cosine
// `illumination` (negative when lit, 1e-6 dark) in a period of intensity `intensity`, at
// potential x (V).
double PhotoCurrent(const SurfaceMaterial& material, double illumination, double intensity,
                    double x, PhotoBarrier& barrier, bool barrierOff);

} // namespace kirvo
