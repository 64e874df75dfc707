#pragma once
// The leading parts of a surface solver object: the illumination schedule and the base part
// with the partition, the potential levels, the per-row vectors and the flux vectors.
#include "numerics/ParallelShare.h"

#include <vector>

namespace kirvo {

struct IlluminationSchedule {
    double time = 0.0; // s
    double yieldEnergyUpper = 0.0;
    double yieldEnergyLower = 0.0;
    std::vector<double> yieldIntegrand;
    std::vector<double> yieldEnergyGrid;
    double yieldGridFloor = 0.0;
    std::vector<double> periodIntensity;
    std::vector<int> periodSteps;
    std::vector<double> periodStart;
    std::vector<double> sunX, sunY, sunZ; // unit vectors, the way the light travels
    int period = 0;
};

struct SurfaceRezediBase : IlluminationSchedule {
    ParallelShare share;
    int elementCount = 0;
    int dielectricElementCount = 0;
    bool picMode = false;
    bool hybridPicMode = false;
    bool minDerivativeOn = false;
    double minDerivativeLowGround = 2.0;
    double minDerivativeHighGround = 1.0e6;
    double smallDerivativeWeight = 2.0;
    double smallDerivativeWidth = 5.0;
    std::vector<int> wakeFactors;
    double totalArea = 0.0;    // m2
    double sphereRadius = 0.0; // m, of the sphere of the same area
    // Normal field per element: slot fieldSlotNew holds the newest values, fieldSlotOld the
    // step before.
    std::vector<std::vector<double>> normalField;
    std::vector<double> potentialsNew, potentialsPrev, potentialsPrev2, potentialsPrev3;
    std::vector<double> currents, currentsAux1, currentsAux2;
    // With M the charge matrix and N the ground row and column: diagonalTerms[r] = M(r, r);
    // groundRowTerms[r] = M(r, N), row r's entry in the ground column (K[r][n] of the explicit
    // advance); groundColumnTerms[r] = M(N, r), the ground row's entry in column r (K[n][r]).
    std::vector<double> diagonalTerms, groundRowTerms, groundColumnTerms;
    double minPotential = 0.0;
    double maxPotential = 0.0;
    double vehicleCapacitance = 0.0;
    double groundPotential = 0.0;
    std::vector<double> chassisGround, chassisCapacitance;
    double totalCurrent = 0.0;
    double totalCurrentSlope = 0.0;
    double groundConduction = 0.0;
    std::vector<double> elementPotentials;
    std::vector<double> elementPotentialsPrev;
    std::vector<double> fluxTotal, fluxCollected, fluxConduction, fluxPhoto, fluxSecondary,
        fluxProton, fluxBackscatter, fluxRezediLimit;
    double elementCollected = 0.0, elementSecondary = 0.0, elementProton = 0.0,
           elementBackscatter = 0.0, elementPhoto = 0.0, elementRezediLimit = 0.0;
    std::vector<double> stepSizes;
    double dt = 0.0;
    double velocityX = 0.0, velocityY = 0.0, velocityZ = 0.0;
    bool velocityOn = false;
    int chassisIndex = 0;
    double groundChange = 0.0;
    std::vector<double> chassisGroundChange;
    bool unitArea = true;
    int allFieldsNegative = 0;
    double minDerivativeNominal = 1.0;
    int currentElement = 0;
};

} // namespace kirvo
