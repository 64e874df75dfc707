#pragma once
// One species of a space-plasma environment: its constants, the data-file flags and the time
// tables that may replace them, and the evaluators of its parameters at a time.
//
// Header only and free of MPI and file I/O: the model definition, the particle model and
// radiation transport read the same record and call the same evaluators.
#include "surface/SurfaceConstants.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace kirvo {

// The distribution a species follows, fixed by the reader from the environment's kind line.
// `Derived` (the value-initialised default) leaves the kind to the parameters: Gaussian or
// power law when their zeta density is above 1e-12, else a zeta Maxwellian, else the plain
// density. A reader that knows the kind sets it, so that a zeta taken from a ".dat" file (the
// one table that serves all three zeta values) is only evaluated by its own kind's formula.
enum class EnvironmentKind {
    Derived = 0,
    General,        // Maxwellian, or Kappa when kappa at t is at least 1
    ZetaMaxwellian, // "Zeta Max"
    ZetaGauss,      // "Zeta Gauss"
    ZetaPowerLaw,   // "Zeta Power Law"
};

// (time in s, value) rows in file order; expected in increasing time.
using EnvironmentTable = std::vector<std::array<double, 2>>;

struct EnvironmentSpecies {
    // Indices into dataFileFlags: 0 marks an "Ambient" environment of the particle model;
    // 1 to 9 say that the parameter comes from its table.
    enum Flag : std::size_t {
        ambientFlag = 0,
        zetaFlag = 1,
        widthFlag = 2,
        ezeroFlag = 3,
        eupperFlag = 4,
        elowerFlag = 5,
        alphaFlag = 6,
        kappaFlag = 7,
        temperatureFlag = 8,
        densityFlag = 9,
    };

    double density = 0.0;     // m^-3
    double temperature = 0.0; // eV
    int species = 0;          // 1 electron, 2 proton, other codes ions in proton masses
    double kappa = 0.0;       // 0: no Kappa distribution
    double massMultiplier = 0.0;
    double rezediMultiplier = 0.0; // charge in elementary charges (its magnitude)
    double zetaMaxwellian = 0.0;   // A/m^2
    double zetaGauss = 0.0;        // A/m^2
    double zetaPowerLaw = 0.0;     // A/m^2
    double ezero = 0.0;            // Gaussian centre, eV
    double width = 0.0;            // Gaussian width, eV
    double alpha = 0.0;            // power-law exponent
    double eupper = 0.0;           // eV
    double elower = 0.0;           // eV
    std::array<bool, 10> dataFileFlags{};
    EnvironmentTable zetaTable;
    EnvironmentTable widthTable;
    EnvironmentTable ezeroTable;
    EnvironmentTable eupperTable;
    EnvironmentTable elowerTable;
    EnvironmentTable alphaTable;
    EnvironmentTable densityTable;
    EnvironmentTable temperatureTable;
    EnvironmentTable kappaTable;
    EnvironmentKind kind = EnvironmentKind::Derived;

    bool ambient() const { return dataFileFlags[ambientFlag]; }

    // The constant when the flag is clear or the table is empty; else the table at t, held at
    // its end values outside its rows and linear between them.
    static double ParamAt(bool fromFile, double constant, const EnvironmentTable& table, double t) {
        if (!fromFile || table.empty()) {
            return constant;
        }
        if (table.size() == 1 || t <= table.front()[0]) {
            return table.front()[1];
        }
        if (t >= table.back()[0]) {
            return table.back()[1];
        }
        for (std::size_t i = 0; i + 1 < table.size(); ++i) {
            const auto& a = table[i];
            const auto& b = table[i + 1];
            if (a[0] <= t && t < b[0]) {
                return a[1] + (b[1] - a[1]) * (t - a[0]) / (b[0] - a[0]);
            }
        }
        // Only rows out of time order leave t unbracketed; hold the last value.
        return table.back()[1];
    }

    double Temperature(double t) const {
        return ParamAt(dataFileFlags[temperatureFlag], temperature, temperatureTable, t);
    }
    double Kappa(double t) const { return ParamAt(dataFileFlags[kappaFlag], kappa, kappaTable, t); }
    double GaussWidth(double t) const {
        return ParamAt(dataFileFlags[widthFlag], width, widthTable, t);
    }
    double GaussCenter(double t) const {
        return ParamAt(dataFileFlags[ezeroFlag], ezero, ezeroTable, t);
    }
    double UpperEnergy(double t) const {
        return ParamAt(dataFileFlags[eupperFlag], eupper, eupperTable, t);
    }
    double LowerEnergy(double t) const {
        return ParamAt(dataFileFlags[elowerFlag], elower, elowerTable, t);
    }
    double Exponent(double t) const {
        return ParamAt(dataFileFlags[alphaFlag], alpha, alphaTable, t);
    }

    // Number density of a zeta Maxwellian: the density whose one-way thermal current density
    // equals its zeta. 0 for a zeta below 1e-16 in size, or when the kind is another one.
    double ZetaMaxwellDensity(double t) const {
        if (!evaluates(EnvironmentKind::ZetaMaxwellian)) {
            return 0.0;
        }
        const double zeta = zetaAt(zetaMaxwellian, t);
        if (std::fabs(zeta) < 1e-16) {
            return 0.0;
        }
        using namespace surface_constants;
        const double q = rezediMultiplier * elementaryCharge;
        const double temp = Temperature(t);
        const double m = massMultiplier * electronMass;
        return zeta / (q * temp * std::sqrt(q / (twoPi * temp * m)));
    }

    // Number density of a Gaussian environment from its zeta, centre and width.
    double ZetaGaussDensity(double t) const {
        if (!evaluates(EnvironmentKind::ZetaGauss)) {
            return 0.0;
        }
        const double zeta = zetaAt(zetaGauss, t);
        if (std::fabs(zeta) < 1e-16) {
            return 0.0;
        }
        using namespace surface_constants;
        const double q = rezediMultiplier * elementaryCharge;
        const double c = GaussCenter(t);
        const double w = GaussWidth(t);
        const double a = -c / w;
        return zeta /
               (pi * q * (w * w / 2.0 * std::exp(-a * a) + sqrtPi * w / 2.0 * c * std::erfc(a)));
    }

    // Number density of a power-law environment from its zeta, exponent and energy bounds.
    double ZetaPowerLawDensity(double t) const {
        if (!evaluates(EnvironmentKind::ZetaPowerLaw)) {
            return 0.0;
        }
        const double zeta = zetaAt(zetaPowerLaw, t);
        if (std::fabs(zeta) < 1e-16) {
            return 0.0;
        }
        using namespace surface_constants;
        const double q = rezediMultiplier * elementaryCharge;
        const double a = Exponent(t);
        const double lower = LowerEnergy(t);
        const double upper = UpperEnergy(t);
        const double p = 1.0 - a;
        return zeta / ((std::pow(upper, p) / p - std::pow(lower, p) / p) * q * pi);
    }

    // Number density at t: the first zeta density (Gaussian, power law, Maxwellian) above
    // 1e-12, else the density constant or table.
    double Density(double t) const {
        const double g = ZetaGaussDensity(t);
        const double p = ZetaPowerLawDensity(t);
        const double m = ZetaMaxwellDensity(t);
        if (g > 1e-12) {
            return g;
        }
        if (p > 1e-12) {
            return p;
        }
        if (m > 1e-12) {
            return m;
        }
        return ParamAt(dataFileFlags[densityFlag], density, densityTable, t);
    }

private:
    double zetaAt(double constant, double t) const {
        return ParamAt(dataFileFlags[zetaFlag], constant, zetaTable, t);
    }
    bool evaluates(EnvironmentKind k) const {
        return kind == EnvironmentKind::Derived || kind == k;
    }
};

} // namespace kirvo
