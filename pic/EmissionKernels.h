#pragma once
// The emission laws of the particle model's surfaces, free of MPI and files: thermionic
// (Richardson-Dushman with Schottky lowering), field emission (Fowler-Nordheim) and the
// per-face and per-step clamp of an emitted count.
#include <cmath>

namespace kirvo::emission {

inline constexpr double elementaryCharge = 1.60217662e-19;       // C
inline constexpr double fourPiEpsilon0 = 1.1126500541764823e-10; // F/m
inline constexpr double evPerJoule = 6.242e18;
inline constexpr double kelvinPerEv = 11604.525;
inline constexpr double boltzmann = 1.38e-23;            // J/K
inline constexpr double richardsonConstant = 1.2e6;      // A m^-2 K^-2
inline constexpr double secondaryEnergy = 3.2028489e-19; // J, a 2 eV electron
inline constexpr double lightSpeed = 299792458.0;

// Work-function lowering (eV) in a field of E V/m.
double SchottkyLowering(double field);
// Electrons leaving a face of area A (m^2) at T eV with work function W eV in E V/m, in dt s.
double ThermionicCount(double temperature, double work, double field, double area, double dt);
// Electrons drawn from a face of area A by a field of E V/m (taken as at most 10 V/nm; none at
// or below 1e-6 V/nm) with work function W eV, in dt s.
double FowlerNordheimCount(double field, double work, double area, double dt);
// More than 1000 gives 1000, less than 1e-6 gives 0.
double ClampCount(double n);

// Energy (J) of an emitted electron of E eV.
inline double thermalJoules(double eV) {
    return kelvinPerEv * boltzmann * eV;
}
// Kinetic energy (keV) of a particle of rest mass m (kg) at squared speed v2.
inline double KineticKeV(double v2, double m) {
    const double gamma = 1.0 / std::sqrt(1.0 - v2 / (lightSpeed * lightSpeed));
    return (gamma - 1.0) * lightSpeed * lightSpeed * m * evPerJoule / 1000.0;
}

} // namespace kirvo::emission
