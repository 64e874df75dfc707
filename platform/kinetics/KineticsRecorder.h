#pragma once
// Test hook in front of the kinetics library: while a Recorder lives, every call made through
// kinetics::library() is logged by name and then passed on to the linked library, and the
// faults it is told to inject are applied to what the library returns.
#include <string>
#include <vector>

namespace kinetics {

class Recorder {
public:
    Recorder();
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    std::vector<std::string> calls;
    // Faults: every gas species rate of production becomes NaN; the plasma solution's electron
    // temperature is multiplied by this factor (its densities are kept).
    bool nanRates = false;
    double electronTemperatureFactor = 1.0;
    // Gas species count of the last KINGetChemistrySizes (the entries the NaN fault spoils).
    int gasSpecies = 0;
    // The by-value argument of the last KINAll0D_Setup.
    int setupByValue = -12345;
};

} // namespace kinetics
