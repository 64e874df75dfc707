#pragma once
// The kinds of one volume source entry resolved to flags and values, so that the per-step
// source evaluation does not look kind words up in the entry's map.
#include <array>
#include <map>
#include <string>

namespace kirvo {

struct SourceKindFlags {
    bool coupled = false;
    bool regFile = false;
    bool analytic = false;
    bool picSource = false;
    bool particlePic = false;
    bool fluidSource = false;
    bool picNonlinear = false;
    bool rfNonlinear = false;
    bool picBarometric = false;
    bool nodeBased = false;
    bool nodeBFile = false;
    double analyticValue = 0.0;
    double nodeBasedValue = 0.0;
    // Axes x, y, z: "CurrentX" ... with their values, and "CurrFileX" ...
    std::array<bool, 3> current{};
    std::array<double, 3> currentValue{};
    std::array<bool, 3> currentFile{};

    static SourceKindFlags of(const std::map<std::string, double>& kinds) {
        SourceKindFlags f;
        auto has = [&kinds](const char* kind, double* value) {
            const auto it = kinds.find(kind);
            if (it == kinds.end()) {
                return false;
            }
            if (value != nullptr) {
                *value = it->second;
            }
            return true;
        };
        f.coupled = has("Coupled", nullptr);
        f.regFile = has("RegFile", nullptr);
        f.analytic = has("Analytic", &f.analyticValue);
        f.picSource = has("PIC_Source", nullptr);
        f.particlePic = has("ParticlePIC", nullptr);
        f.fluidSource = has("Fluid_Source", nullptr);
        f.picNonlinear = has("PIC_Nonlinear", nullptr);
        f.rfNonlinear = has("RF_Nonlinear", nullptr);
        f.picBarometric = has("PIC_Barometric", nullptr);
        f.nodeBased = has("NodeBased", &f.nodeBasedValue);
        f.nodeBFile = has("NodeBFile", nullptr);
        const char* currents[3] = {"CurrentX", "CurrentY", "CurrentZ"};
        const char* files[3] = {"CurrFileX", "CurrFileY", "CurrFileZ"};
        for (std::size_t a = 0; a < 3; ++a) {
            f.current[a] = has(currents[a], &f.currentValue[a]);
            f.currentFile[a] = has(files[a], nullptr);
        }
        return f;
    }
};

} // namespace kirvo
