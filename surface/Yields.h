#pragma once
// Electron yields of one surface material for one impact energy (keV): three secondary forms
// for electron impact, backscatter, and secondary emission under proton impact. Kernels: no
// MPI, no files (form 3 only notes in the log that it was reached).
#include "surface/SurfaceElementRecord.h"
#include "surface/SurfaceMaterial.h"

#include <cstddef>

namespace kirvo {

// The signature every secondary-yield form shares, so one can be held and called through it.
using SEYForm = double (*)(const SurfaceMaterial&, double energyKeV);

double SEY_base_form1(const SurfaceMaterial& material, double energyKeV);
double SEY_base_form2(const SurfaceMaterial& material, double energyKeV);
// Logs "You are in SEY_base_form3" and returns 0.
double SEY_base_form3(const SurfaceMaterial& material, double energyKeV);
double Backscatter_base_form(const SurfaceMaterial& material, double energyKeV);
double PEY_base_form(const SurfaceMaterial& material, double energyKeV);

// values[i] = law(material, energyKeV[i]) for i < count, with the same bits; the laws of this
// file take their material's terms once for the whole list rather than once per call.
void YieldLawValues(SEYForm law, const SurfaceMaterial& material, const double* energyKeV,
                    double* values, std::size_t count);

// The form of a secondary-yield form number: 1 and 2 their own, any other form 3.
SEYForm SEYFormFor(int formNumber);

// Net charge (elementary charges) a transported particle of energy E (MeV) and charge q
// leaves on whole-vehicle element `element` with record `record`.
double NetImpactRezedi(const SurfaceElementRecord& record, double energyMeV, double charge,
                       int element);

} // namespace kirvo
