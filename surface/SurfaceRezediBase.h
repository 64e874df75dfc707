#pragma once
// The base part of every surface solver object (the whole vehicle or one chassis): the
// illumination head, the process share, the plasma environments, potential histories, the
// evaluation context, the flux vectors and the table of surface step sizes. Its constructor
// builds the two sub-objects and leaves every list empty; the solver's constructor fills them.
#include "numerics/ParallelShare.h"
#include "surface/EnvironmentSpecies.h"
#include "surface/IlluminationSchedule.h"
#include "surface/Yields.h"

#include <array>
#include <cstddef>
#include <vector>

namespace kirvo {

// Appends n step sizes to `steps` that together span `duration` (s): geometric growth from
// `firstStep`, the last steps held at `maxStep` when growth alone would overshoot it, or n
// steps of `maxStep` when duration > n maxStep. A first or maximum step not above 0 (or not
// finite) leaves no growth ratio: nothing is appended and the result is false.
bool BuildTimeSteps(std::vector<double>& steps, double firstStep, double maxStep, int n,
                    double duration);

class SurfaceRezediBase {
public:
    // Slots of fluxTallies: the collected current, and minus the secondary, proton-induced and
    // backscattered electron currents.
    enum FluxTally : std::size_t {
        collectedTally = 0,
        seyTally = 1,
        protonYieldTally = 2,
        backscatterTally = 3,
    };
    // Slots of fluxVectors.
    enum FluxVector : std::size_t {
        totalCurrent = 0,
        collectedCurrent = 1,
        bulkCurrent = 2,
        photoCurrent = 3,
        seyCurrent = 4,
        protonYieldCurrent = 5,
        backscatterCurrent = 6,
        limitShiftVector = 7,
    };

    SurfaceRezediBase() = default;
    virtual ~SurfaceRezediBase() = default;
    SurfaceRezediBase(const SurfaceRezediBase&) = delete;
    SurfaceRezediBase& operator=(const SurfaceRezediBase&) = delete;

    IlluminationSchedule illumination;
    ParallelShare share;
    bool picMode = false;
    bool hybridMode = false;
    // Stability controls of SurfaceStabilityControl.in; kept for the record, no step reads
    // them (the environments may lower minDerivativeNominal).
    double smallDerivativeWeight = 2.0;
    double smallDerivativeWidth = 5.0;
    bool minDerivativeOn = false;
    double minDerivativeLowGround = 2.0;
    double minDerivativeHighGround = 1.0e6;
    double minDerivativeNominal = 1.0;
    std::vector<EnvironmentSpecies> environments;
    std::vector<int> wakeFactors;
    SEYForm seyForm = &SEY_base_form3;
    double totalArea = 0.0;
    double defaultLength = 0.0; // radius of the sphere of the same area, sqrt(area / 4 pi)
    std::vector<std::vector<double>> normalFields; // two per-element lists: current and previous
    std::vector<double> potentials;
    std::vector<double> potentialsBack1;
    std::vector<double> potentialsBack2;
    std::vector<double> potentialsBack3;
    std::vector<double> currents;
    std::vector<double> capacitanceDiagonal;
    // The two ground cuts of the reduced charge matrix M, indexed as the formulas index them:
    // capacitanceGroundColumn[r] = M(r, N) (K[i][n] of the explicit advance), and
    // capacitanceGroundRow[r] = M(N, r) (K[n][i]).
    std::vector<double> capacitanceGroundColumn;
    std::vector<double> capacitanceGroundRow;
    double contextLimitLength = 0.0;
    double contextFieldLength = 0.0;
    double contextNormalField = 0.0;
    double contextPreviousNormalField = 0.0;
    double minPotential = 0.0;
    double maxPotential = 0.0;
    double groundPotential = 0.0;
    std::vector<double> chassisGround;
    std::vector<double> chassisCapacitance;
    // Ground change of the last step: one object's, or one per chassis in the joint mode.
    double groundChange = 0.0;
    std::vector<double> chassisGroundChange;
    // Solver rows: the element count, plus 1 when every element is dielectric.
    int elementCount = 0;
    // Results of the last element-flux evaluation: the photo current, the four tallies
    // (indexed by FluxTally) and the raise of the emission potential by the charge limit (V).
    double lastPhotoCurrent = 0.0;
    std::array<double, 4> fluxTallies{};
    double limitShift = 0.0;
    // Minus the bulk currents to the object's own ground, summed over one collection pass
    // (the collection clears it), and the ground coefficient of the last element evaluated.
    double bulkGroundCurrent = 0.0;
    double groundCoefficient = 0.0;
    std::vector<double> allPotentials;
    std::vector<double> previousElementPotentials;
    // One entry per element in object order, indexed by FluxVector.
    std::array<std::vector<double>, 8> fluxVectors;
    std::vector<double> stepSizes; // s, in step order
    double stepLength = 0.0;       // s
    std::array<double, 3> globalVelocity{};
    bool wakeOn = false;
    std::vector<int> chassisList;

    // Set up by the matrix build (element geometry and renumbering).
    int dielectricElementCount = 0; // solver rows 0 .. n-1 are dielectric, the rest conductor
    bool unitArea = true;           // capacitances per unit area (the default) or per element
    double vehicleCapacitance = 0.0;
    int chassisIndex = 0;
    std::vector<double> currentsAux1, currentsAux2;
    std::vector<double> elementPotentials; // potentials the normal field is evaluated from
    int allFieldsNegative = 0;              // set when every element's normal field is < 0

    // Appends to stepSizes (see the free function).
    bool BuildTimeSteps(double firstStep, double maxStep, int n, double duration) {
        return kirvo::BuildTimeSteps(stepSizes, firstStep, maxStep, n, duration);
    }
};

} // namespace kirvo
