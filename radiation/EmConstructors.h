#pragma once
// The two electromagnetic constructors of the transport as data: per particle row, the
// processes in order with their names, step functions (fraction of the range and final range,
// mm) and ordering. The built-in engine takes its continuous-loss step function from the
// standard table, whichever constructor name was chosen; a toolkit adapter would build its
// processes from the same rows.
#include <array>
#include <string_view>

namespace kirvo {

struct EmProcessRow {
    std::string_view processClass;
    std::string_view processName;
    // Step function; a negative fraction means none is set.
    double stepFraction = -1.0;
    double finalRange = 0.0; // mm
    std::string_view model = {}; // a replacing or added model, "" for the default
    // Ordering of the direct registration (at rest, along step, post step); unused by the
    // standard constructor, whose helper orders its processes.
    std::array<int, 3> ordering = {0, 0, 0};
};

struct EmParticleRow {
    // Names matched, "" for unused slots; the last row of each table matches every charged,
    // long-lived particle that is not "chargedgeantino" and has no row of its own.
    std::array<std::string_view, 3> particles;
    std::array<EmProcessRow, 4> processes;
    int processCount = 0;
    bool otherCharged = false;
};

inline constexpr std::array<EmParticleRow, 8> standardEmRows = {{
    {{"gamma", "", ""},
     {{{"G4PhotoElectricEffect", "phot"},
       {"G4ComptonScattering", "compt", -1.0, 0.0, "KleinNishina"},
       {"G4GammaConversion", "conv"}}},
     3, false},
    {{"e-", "", ""},
     {{{"G4eMultipleScattering", "msc"},
       {"G4eIonisation", "eIoni", 0.1, 0.1},
       {"G4eBremsstrahlung", "eBrem"}}},
     3, false},
    {{"e+", "", ""},
     {{{"G4eMultipleScattering", "msc"},
       {"G4eIonisation", "eIoni", 0.1, 0.1},
       {"G4eBremsstrahlung", "eBrem"},
       {"G4eplusAnnihilation", "annihil"}}},
     4, false},
    {{"mu+", "mu-", ""},
     {{{"G4MuMultipleScattering", "muMsc"},
       {"G4MuIonisation", "muIoni", 0.1, 0.05},
       {"G4MuBremsstrahlung", "muBrems"},
       {"G4MuPairProduction", "muPairProd"}}},
     4, false},
    {{"proton", "pi-", "pi+"},
     {{{"G4hMultipleScattering", "msc"},
       {"G4hIonisation", "hIoni", 0.1, 0.02},
       {"G4hBremsstrahlung", "hBrems"},
       {"G4hPairProduction", "hPairProd"}}},
     4, false},
    {{"alpha", "He3", ""},
     {{{"G4hMultipleScattering", "msc"},
       {"G4ionIonisation", "ionIoni", 0.1, 0.001},
       {"G4NuclearStopping", "nuclearStopping"}}},
     3, false},
    {{"GenericIon", "", ""},
     {{{"G4hMultipleScattering", "msc"},
       {"G4ionIonisation", "ionIoni", 0.1, 0.001, "ParamICRU73"},
       {"G4NuclearStopping", "nuclearStopping"}}},
     3, false},
    {{"", "", ""},
     {{{"G4hMultipleScattering", "msc"}, {"G4hIonisation", "hIoni"}}},
     2, true},
}};

inline constexpr std::array<EmParticleRow, 7> singleScatteringEmRows = {{
    {{"gamma", "", ""},
     {{{"G4PhotoElectricEffect", "phot", -1.0, 0.0, "", {-1, -1, 1000}},
       {"G4ComptonScattering", "compt", -1.0, 0.0, "", {-1, -1, 1000}},
       {"G4GammaConversion", "conv", -1.0, 0.0, "", {-1, -1, 1000}}}},
     3, false},
    {{"e-", "", ""},
     {{{"G4eIonisation", "eIoni", -1.0, 0.0, "", {-1, 1, 1}},
       {"G4eBremsstrahlung", "eBrem", -1.0, 0.0, "", {-1, 2, 2}},
       {"G4CoulombScattering", "CoulombScat", -1.0, 0.0, "eSingleCoulombScat", {-1, -1, 1000}}}},
     3, false},
    {{"e+", "", ""},
     {{{"G4eIonisation", "eIoni", -1.0, 0.0, "", {-1, 1, 1}},
       {"G4eBremsstrahlung", "eBrem", -1.0, 0.0, "", {-1, 2, 2}},
       {"G4eplusAnnihilation", "annihil", -1.0, 0.0, "", {0, -1, 3}},
       {"G4CoulombScattering", "CoulombScat", -1.0, 0.0, "eSingleCoulombScat", {-1, -1, 1000}}}},
     4, false},
    {{"mu+", "mu-", ""},
     {{{"G4MuIonisation", "muIoni", -1.0, 0.0, "", {-1, 1, 1}},
       {"G4MuBremsstrahlung", "muBrems", -1.0, 0.0, "", {-1, 2, 2}},
       {"G4MuPairProduction", "muPairProd", -1.0, 0.0, "", {-1, 3, 3}},
       {"G4CoulombScattering", "CoulombScat", -1.0, 0.0, "G4hCoulombScatteringModel", {-1, -1, 1000}}}},
     4, false},
    {{"alpha", "He3", ""},
     {{{"G4ionIonisation", "ionIoni", -1.0, 0.0, "", {-1, 1, 1}},
       {"G4CoulombScattering", "CoulombScat", -1.0, 0.0, "IonCoulombScattering", {-1, -1, 1000}}}},
     2, false},
    {{"GenericIon", "", ""},
     {{{"G4ionIonisation", "ionIoni", -1.0, 0.0, "", {-1, 1, 1}},
       {"G4CoulombScattering", "CoulombScat", -1.0, 0.0, "IonCoulombScattering", {-1, -1, 1000}}}},
     2, false},
    {{"", "", ""},
     {{{"G4hIonisation", "hIoni", -1.0, 0.0, "", {-1, 1, 1}},
       {"G4CoulombScattering", "CoulombScat", -1.0, 0.0, "", {-1, -1, 1000}}}},
     2, true},
}};

// The first row of a table that applies to a particle; null when none does (neutral
// particles other than "gamma", "chargedgeantino", short-lived particles).
template <std::size_t N>
constexpr const EmParticleRow* EmRowFor(const std::array<EmParticleRow, N>& table,
                                        std::string_view particle, double charge,
                                        bool shortLived) {
    for (const auto& row : table) {
        if (row.otherCharged) {
            if (!shortLived && charge != 0.0 && particle != "chargedgeantino") {
                return &row;
            }
            continue;
        }
        for (auto name : row.particles) {
            if (!name.empty() && name == particle) {
                return &row;
            }
        }
    }
    return nullptr;
}

struct StepFunction {
    double fraction = 0.2;   // of the range
    double finalRange = 0.1; // mm
};

// The continuous-loss step function of a charged particle: that of its ionisation process in
// the standard table, else the ionisation default (0.2 of the range, 0.1 mm).
constexpr StepFunction StandardStepFunction(std::string_view particle, double charge) {
    const EmParticleRow* row = EmRowFor(standardEmRows, particle, charge, false);
    if (row != nullptr) {
        for (int k = 0; k < row->processCount; ++k) {
            const auto& p = row->processes[static_cast<std::size_t>(k)];
            if (p.stepFraction > 0.0) {
                return {p.stepFraction, p.finalRange};
            }
        }
    }
    return {};
}


} // namespace kirvo
