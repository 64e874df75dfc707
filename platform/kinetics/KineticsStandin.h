#pragma once
// Our own stand-in for the kinetics library, which the project cannot use: a small mass-action
// model (not plasma chemistry) behind the same C calls (Kinetics.h). It is built unless CMake
// is given a vendor library (KIRVO_KINETICS_LIBRARY).
//
// The gas mechanism file that KINPreProcess names holds, one item a line ("!" or "#" starts a
// comment, blank lines are skipped):
//
//   SPECIES
//   A  28.0  0.0          name, molecular weight (g/mol), enthalpy (erg/mol)
//   B  28.0  -1.0e10
//   END
//   REACTIONS
//   A -> B  1000  0  0    reactants -> products, then k0, beta, Ea (erg/mol)
//   2 A + B -> C  1e6  0.5  4e11
//   END
//
// A coefficient may stand before a species ("2 A"); a reaction's rate is
// k0 T^beta exp(-Ea / (R T)) times the product of the reactant concentrations (mol/cm^3) to
// their coefficients, reactions go one way only. A species named "E" is the electron. With
// surface chemistry the surface mechanism file holds lines "MATERIAL name sites bulk": the
// number of surface and bulk species of each material. The stand-in has no surface reactions:
// site fractions come back as they went in and no deposition grows. The thermodynamic and
// transport files are not read.
//
// KINAll0D_Calculate integrates dY_i/dt = W_i w_i / rho at constant temperature and pressure
// (rho = P W / (R T), W the mean molecular weight) from 0 to the batch end time with
// fourth-order Runge-Kutta steps: the first of the initial step time, each next one twice the
// last, never above the maximum step time or 0.05 over the fastest destruction frequency,
// and the last one ending on the end time. The rates of production returned are those of the
// end state. The plasma solution echoes the electron temperature handed in (in eV) and gives
// the electron and ion number densities (per cm^3) of the end state's "E", or no number
// (NaN) when the mechanism has no electron.
//
// Each process writes its own files under the names it is given: the gas link file lists the
// species and reactions read, the surface link file the materials, the transport link file
// notes that no transport data are used, and the diagnostics file carries the set-up report
// and every error. Errors (unreadable or malformed mechanism, a call before the set-up, an
// integration that did not reach its end time, a link file that could not be written) go on
// the error stack that KINGetErrorMessages reads; a mechanism that was refused, or whose link
// files could not be written, yields a chemistry set without species.
#include <vector>

namespace kinetics::standin {

// Mass fractions of the gas species at the end of the last KINAll0D_Calculate.
std::vector<double> lastMassFractions();
// Runge-Kutta steps taken by the last KINAll0D_Calculate.
long lastStepCount();

} // namespace kinetics::standin
