#pragma once
// Tabata and co-workers' empirical and analytic formulas for electrons in elements, the
// references of the electron validation tests. T is the kinetic energy in MeV.
#include <cmath>

#include "radiation/engine/ElectronPhysics.h"

namespace kirvo::test {

// Tabata, Ito and Okabe's empirical equation for the number backscattering coefficient of
// electrons of kinetic energy T (MeV) normally incident on a thick element of atomic number Z,
// "An empirical equation for the backscattering coefficient of electrons" (1971; Nucl. Instrum.
// Methods 94 (1971) 509 as recalled): eta = a1 / (1 + a2 tau^a3), tau = T / mc^2, with
// a1 = b1 exp(-b2 Z^-b3), a2 = b4 + b5 Z^-b6, a3 = b7 - b8 / Z. The eight constants b1..b8
// (1.15, 8.35, 0.525, 0.0185, 15.7, 1.59, 1.56, 4.42) are as transcribed with their quoted
// uncertainties in a public benchmark data file, not read from the paper itself.
inline double tabataBackscatter(double T, double Z) {
    const double b[] = {0.0, 1.15, 8.35, 0.525, 0.0185, 15.7, 1.59, 1.56, 4.42};
    const double a1 = b[1] * std::exp(-b[2] * std::pow(Z, -b[3]));
    const double a2 = b[4] + b[5] * std::pow(Z, -b[6]);
    const double a3 = b[7] - b[8] / Z;
    return a1 / (1.0 + a2 * std::pow(T / kElectronMass, a3));
}

// Tabata, Andreo and Shinoda, Nucl. Instrum. Methods B 119 (1996) 463, eqs. 11-19 and Table 2:
// the CSDA range (g/cm^2) of electrons of kinetic energy T (MeV) in an element.
inline double tabataCsdaRange(double T, double Z, double A, double IeV) {
    const double d[] = {0.0,       3.600,     0.9882,   1.191e-3, 0.8622,
                        1.02501,   1.0803e-4, 0.99628,  1.303e-4, 1.02441,
                        1.2986e-4, 1.030,     1.110e-2, 1.10e-6,  0.959};
    const double c1 = d[1] * A / std::pow(Z, d[2]);
    const double c2 = d[3] * std::pow(Z, d[4]);
    const double c3 = d[5] - d[6] * Z;
    const double c4 = d[7] - d[8] * Z;
    const double c5 = d[9] - d[10] * Z;
    const double c6 = d[11] / std::pow(Z, d[12]);
    const double c7 = d[13] * std::pow(Z, d[14]);
    const double t = T / kElectronMass;
    const double I = IeV * 1e-6 / kElectronMass;
    const double B = std::log(std::pow(t / (I + c7 * t), 2)) + std::log(1.0 + 0.5 * t);
    return c1 / B *
           (std::log(1.0 + c2 * std::pow(t, c3)) / c2 - c4 * std::pow(t, c5) / (1.0 + c6 * t));
}

// Tabata, Moskvin, Andreo, Lazurik and Rogov, Radiat. Phys. Chem. 64 (2002) 161, eqs. 8-14 and
// Table 2: the ratio of the extrapolated range to the CSDA range.
inline double tabataDetourFactor(double T, double Z) {
    const double b[] = {0.0,   0.2946,  0.2740, 18.4,  3.457, 1.377, 6.59,   2.414,
                        1.094, 0.05242, 0.3709, 0.958, 2.02,  1.099, 0.2808, 0.2042};
    const double lz = std::log(Z);
    const double a1 = b[1] * std::pow(Z, b[2]);
    const double a2 = b[3] * std::pow(Z, -b[4] + b[5] * lz);
    const double a3 = b[6] * std::pow(Z, -b[7] + b[8] * lz);
    const double a4 = b[9] * std::pow(Z, b[10]);
    const double a5 = b[11] * std::pow(Z, -b[12] + b[13] * lz);
    const double a6 = b[14] * std::pow(Z, b[15]);
    const double t = T / kElectronMass;
    return 1.0 / (a1 + a2 / (1.0 + a3 / std::pow(t, a4) + a5 * std::pow(t, a6)));
}

} // namespace kirvo::test
