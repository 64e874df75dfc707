#include "pic/PicState.h"

#include "model/ModelState.h"
#include "run/RunState.h"

namespace kirvo {

std::mt19937_64 picRandomEngine;
std::vector<double> picEnvironmentTimeSteps;
int picElectronEnvironment = -1;
double picSemiEquilibriumTolerance = 0.05;
std::vector<double> environmentMaxSpeed;
std::vector<double> environmentMinSpeed;
std::vector<double> environmentSpeedSum;
std::uint64_t picInitialSlotCount = 0;
std::uint64_t picSlotCountMirror = 0;
std::array<double, 3> gridBoxMin{};
std::array<double, 3> gridBoxMax{};
std::vector<std::vector<std::vector<int>>> elementFaceLists;
std::vector<std::vector<std::vector<int>>> picFaceNeighbours;
std::unordered_map<int, int> surfaceVolumeElement;
std::vector<std::vector<std::vector<double>>> faceRezediFlux;
std::vector<std::vector<std::vector<std::uint64_t>>> faceParticleLists;
std::vector<std::vector<std::vector<BookedParticle>>> faceParticleCopies;
std::vector<std::vector<BookedParticle>> surfaceParticleCopies;
std::vector<std::vector<double>> boundaryFaceFlux;
std::vector<std::vector<std::uint64_t>> boundaryFaceParticles;
std::vector<std::vector<BookedBoundaryCrossing>> boundaryFaceCopies;
std::vector<std::vector<double>> nodeFluxRows;
std::ofstream picFluxStream;
std::vector<std::vector<std::uint64_t>> surfaceParticleLists;
int fluxBlockCounter = 0;
std::vector<std::vector<double>> scatterEnergyLoss;
std::vector<std::vector<std::int32_t>> scatterPartner;
std::vector<std::vector<std::vector<ScatterProduct>>> scatterProducts;
std::vector<std::vector<std::vector<double>>> scatterTableEnergy;
std::vector<std::vector<std::vector<double>>> scatterTableValue;

bool twoElectronVoltEnvironmentOn() { return pic2eV && surfaceChargingOn; }

void resetPicState() {
    picRandomEngine = std::mt19937_64();
    picEnvironmentTimeSteps.clear();
    picElectronEnvironment = -1;
    picSemiEquilibriumTolerance = 0.05;
    environmentMaxSpeed.clear();
    environmentMinSpeed.clear();
    environmentSpeedSum.clear();
    picInitialSlotCount = 0;
    picSlotCountMirror = 0;
    gridBoxMin = {};
    gridBoxMax = {};
    elementFaceLists.clear();
    picFaceNeighbours.clear();
    surfaceVolumeElement.clear();
    faceRezediFlux.clear();
    faceParticleLists.clear();
    faceParticleCopies.clear();
    surfaceParticleCopies.clear();
    boundaryFaceFlux.clear();
    boundaryFaceParticles.clear();
    boundaryFaceCopies.clear();
    nodeFluxRows.clear();
    surfaceParticleLists.clear();
    fluxBlockCounter = 0;
    scatterEnergyLoss.clear();
    scatterPartner.clear();
    scatterProducts.clear();
    scatterTableEnergy.clear();
    scatterTableValue.clear();
}

} // namespace kirvo
