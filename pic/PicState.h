#pragma once
// Program-wide state of the particle model: values that surface charging, the field steppers
// and the result writers read without holding the particle model object.
#include <array>
#include <cstdint>
#include <fstream>
#include <random>
#include <unordered_map>
#include <vector>

namespace kirvo {

// Default-seeded at load; the particle model reseeds it before first use.
extern std::mt19937_64 picRandomEngine;

// One particle time step (s) per environment.
extern std::vector<double> picEnvironmentTimeSteps;
// Index of the last electron environment of environmentsP.dat, -1 when there is none.
extern int picElectronEnvironment;
extern double picSemiEquilibriumTolerance; // 0.05
// Per-environment speed statistics (m/s).
extern std::vector<double> environmentMaxSpeed;
extern std::vector<double> environmentMinSpeed;
extern std::vector<double> environmentSpeedSum;
// Slot counts after the initial population and as the creators advance them.
extern std::uint64_t picInitialSlotCount;
extern std::uint64_t picSlotCountMirror;

// The background grid box (m).
extern std::array<double, 3> gridBoxMin;
extern std::array<double, 3> gridBoxMax;
// Per element its faces (0-based node lists); empty for an element of no face type.
extern std::vector<std::vector<std::vector<int>>> elementFaceLists;
// Per element and face position the element across the face (one entry), or -1.
extern std::vector<std::vector<std::vector<int>>> picFaceNeighbours;
// Surface-charging element -> the volume element behind it (the last match wins).
extern std::unordered_map<int, int> surfaceVolumeElement;

// Flux tallies: R = environments + 1 rows.
extern std::vector<std::vector<std::vector<double>>> faceRezediFlux; // rows x elements x faces
extern std::vector<std::vector<std::vector<std::uint64_t>>> faceParticleLists;
// A particle as it crossed a surface-charging face: later sub-steps and renormalisation may
// make its slot another particle before surface charging reads it.
struct BookedParticle {
    double rezedi = 0.0;       // C
    double mass = 0.0;         // kg, one real particle
    double speedSquared = 0.0; // m^2/s^2
    double weight = 0.0;
    double timeStep = 0.0;     // s, the sub-step it was booked over
    bool booked = false;       // false: no copy was kept, the slot is read instead
};
// Parallel to faceParticleLists and surfaceParticleLists, entry for entry.
extern std::vector<std::vector<std::vector<BookedParticle>>> faceParticleCopies;
extern std::vector<std::vector<BookedParticle>> surfaceParticleCopies;
extern std::vector<std::vector<double>> boundaryFaceFlux; // rows x boundary faces
extern std::vector<std::vector<std::uint64_t>> boundaryFaceParticles;
// A boundary-face crossing as the boundary pass saw it, for the secondaries the next step
// emits: by then the slot may hold another particle.
struct BookedBoundaryCrossing {
    int environment = -1;
    BookedParticle particle;
};
// Parallel to boundaryFaceParticles, entry for entry.
extern std::vector<std::vector<BookedBoundaryCrossing>> boundaryFaceCopies;
extern std::vector<std::vector<double>> nodeFluxRows; // rows x nodes

// The two-electron-volt electron environment exists only when both the two-eV switch and
// surface charging are on; every operation that sets it apart asks this one function.
bool twoElectronVoltEnvironmentOn();

// picFLUX_results.dat, opened by the root when the flux output is on.
extern std::ofstream picFluxStream;

// Two-body scattering of rezedi.scattering.rates: one row per environment, one column per
// rate block. A block lives only in the row of the environment it names; the other rows hold
// an energy loss of -1 and partner 0 there, and the row of an environment that takes no rates
// stays empty.
struct ScatterProduct {
    std::int32_t number = 0; // 1-based environment or fluid component; 0 or less: none
    double count = 0.0;      // read as an integer
};
extern std::vector<std::vector<double>> scatterEnergyLoss; // eV
// Encoded partner: 999 + background number, 4999 + fluid component, environment number - 1.
extern std::vector<std::vector<std::int32_t>> scatterPartner;
extern std::vector<std::vector<std::vector<ScatterProduct>>> scatterProducts; // four per block
extern std::vector<std::vector<std::vector<double>>> scatterTableEnergy;      // eV
extern std::vector<std::vector<std::vector<double>>> scatterTableValue;       // m^2

// Per element of the whole-vehicle surface-charging object, the slots that crossed its matched
// face during the current particle step, in process order; the same on every process.
extern std::vector<std::vector<std::uint64_t>> surfaceParticleLists;
// ElmerPost flux blocks written so far.
extern int fluxBlockCounter;

// Puts every value above back to its value at program load (used between tests).
void resetPicState();

} // namespace kirvo
