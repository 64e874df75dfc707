#pragma once
// One material of materials_defined.dat, as surface charging and the FEM model read it.
#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace kirvo {

struct SurfaceMaterial {
    std::string name;
    double dielectricConstant = 0.0;
    double thickness = 0.0;        // m
    double bulkConductivity = 0.0; // S/m
    double atomicNumber = 0.0;
    double deltaMax = 0.0;
    double eMax = 0.0; // keV
    double range1 = 0.0;
    double exponent1 = 0.0;
    double range2 = 0.0;
    double exponent2 = 0.0;
    double protonYield = 0.0;
    double protonMax = 0.0;
    double photoemission = 0.0;      // A/m^2
    double surfaceResistivity = 0.0; // ohms/square
    double density = 0.0;            // kg/m^3
    double sixteenthValue = 0.0;
    double layerCapacitance = 0.0;
    bool conductor = false;
    double seyFitFactor = 0.0;
    double backscatterPeakEnergy = 0.0; // keV
    double triboCurrent = 0.0;
    bool triboFromFile = false;
    std::vector<std::array<double, 2>> triboTable; // (time, current) rows
    double fitA = 0.0;
    double fitC = 0.0;
    double fitB = 0.0;
    double fitD = 0.0;

    // The tribo-charging current at time t (s): the constant, or the table interpolated
    // linearly between its rows and held at its end values outside them.
    double TriboCurrent(double t) const {
        if (!triboFromFile || triboTable.empty()) {
            return triboCurrent;
        }
        if (triboTable.size() == 1 || t <= triboTable.front()[0]) {
            return triboTable.front()[1];
        }
        if (t >= triboTable.back()[0]) {
            return triboTable.back()[1];
        }
        for (std::size_t i = 0; i + 1 < triboTable.size(); ++i) {
            const auto& a = triboTable[i];
            const auto& b = triboTable[i + 1];
            if (a[0] <= t && t < b[0]) {
                return a[1] + (b[1] - a[1]) * (t - a[0]) / (b[0] - a[0]);
            }
        }
        // Only rows out of time order leave t unbracketed; hold the last current.
        return triboTable.back()[1];
    }
};

} // namespace kirvo
