#pragma once
// rezedi.call texts of the fluid tests: the field part and one fluid component.
#include <sstream>
#include <string>

#include "tests/fluid/FluidFixture.h"

namespace kirvo::test {

struct FluidDeck {
    double kinematic = 1e-3;
    double thermal = 1e-3;
    double mass = 6.6e-26;
    double charge = 0.0;
    double density = 1.0;
    double temperature = 300.0;
    int bodies = 1;
    std::string density1 = "Null"; // density boundary kinds of boundaries 1, 2, 3
    std::string density2 = "Null";
    std::string density3 = "Null";
    std::string temperature1 = "Null";
    std::string temperature2 = "Null";
    std::string temperature3 = "Null";
    std::string extra; // further lines
    double tolerance = 1e-14;

    std::string text() const {
        std::ostringstream s;
        s.precision(17);
        s << fieldDeck;
        s << "FluidComps = 1\nFluidInter = 10\nFluidStep = 1\nFluidOut = 1\n";
        s << "1 Fluid Material 1 = " << kinematic << " " << thermal << "\n";
        for (int b = 1; b <= bodies; ++b) {
            s << "1 Fluid_Body " << b << " = 1 1 1 1 1 -1\n";
        }
        s << "InitTemp 1 = " << temperature << "\nInitDens 1 = " << density << "\n";
        s << "InitVx 1 = 0\nInitVy 1 = 0\nInitVz 1 = 0\n";
        s << "1 Fluid_Particle_Mass = " << mass << "\n1 Fluid_Particle_Rezedi = " << charge << "\n";
        s << "1 Density 1 = " << density1 << "\n1 Density 2 = " << density2
          << "\n1 Density 3 = " << density3 << "\n";
        s << "1 Temperature 1 = " << temperature1 << "\n1 Temperature 2 = " << temperature2
          << "\n1 Temperature 3 = " << temperature3 << "\n";
        s << "Tolerance = " << tolerance << "\nMaxIter = 2000\n";
        s << extra;
        return s.str();
    }
};

} // namespace kirvo::test
