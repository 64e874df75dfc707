#include "fluid/CKReactor.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "platform/kinetics/Kinetics.h"
#include "run/RunState.h"

namespace kirvo {

namespace {
constexpr double kelvinPerEv = 11604.525;
constexpr double fractionFloor = 1e-16;
} // namespace

void CKReactor::SetDefaults(int rank) {
    gasMechanismFile = "chem.inp";
    surfaceMechanismFile = "surf.inp";
    thermoFile = "therm.dat";
    transportFile = "tran.dat";
    const std::string r = std::to_string(rank);
    gasLinkFile = std::string("chem_") += r;
    gasLinkFile += ".asc";
    surfaceLinkFile = std::string("surf_") += r;
    surfaceLinkFile += ".asc";
    transportLinkFile = std::string("tran_") += r;
    transportLinkFile += ".asc";
    diagnosticsFile = std::string("diagnostics_") += r;
    diagnosticsFile += ".out";
    problemType = 1;
    surfaceChemistry = 0;
    speciesCount = 0;
    electronSpecies = -1;
    electronTemperature = 44000.0;
    backgroundElectronTemperature = 44000.0;
    backgroundElectronDensity = 1e19 * 9.10938356e-31;
    electronTracking = 0;
    ionTemperature = 5000.0;
    ionEnergy = 10.0;
    qlos = 1e-6;
    heatTransferCoefficient = 4.66e-4;
    ambientTemperature = 298.15;
    absoluteTolerance = 1e-15;
    relativeTolerance = 1e-6;
    forceNonnegative = 0;
    initialStepTime = 1e-10;
    maximumStepTime = 5e-7;
    reactorTime = 0.0;
    powerDeposition = 3000.0;
    sheathLossFactor = 6.0;
    biasPower = 0.0;
    bohmFactor = 0.6;
    surfaceTemperature = 300.0;
    firstCall = 1;
    unitSystem = 1;
    setupOptions = {1, problemType, 1, 1, 0, 0};
    chemistrySizes.fill(0);
    materialSizes.fill(0);
    gasSpeciesCount = 0;
    materialCount = 0;
    surfaceSpeciesTotal = 0;
    bulkSpeciesTotal = 0;
    worldRank = rank;
    RefreshViews();
}

void CKReactor::RefreshViews() {
    fileViews = {gasMechanismFile.c_str(),  surfaceMechanismFile.c_str(), thermoFile.c_str(),
                 transportFile.c_str(),     gasLinkFile.c_str(),          surfaceLinkFile.c_str(),
                 transportLinkFile.c_str(), diagnosticsFile.c_str()};
}

void CKReactor::PreProcess(std::vector<std::vector<double>>& siteFractionNodes) {
    const auto& k = kinetics::library();
    RefreshViews();
    setupOptions[1] = problemType;
    k.KINPreProcess(&surfaceChemistry, &preProcessOption, fileViews[0], fileViews[1],
                    fileViews[2], fileViews[3], fileViews[4], fileViews[5], fileViews[6],
                    fileViews[7], &chemSetIndex);
    k.KINSetUnitSystem(&unitSystem);
    k.KINGetChemistrySizes(&chemSetIndex, chemistrySizes.data());
    gasSpeciesCount = chemistrySizes[1];
    materialCount = chemistrySizes[3];
    std::ostream& log = *logStream;
    log << std::endl << starLine << std::endl << "Initial GetChemistry Parsing:" << " " << chemSetIndex;
    for (const int s : chemistrySizes) {
        log << " " << s;
    }
    log << std::endl;
    surfaceSpeciesTotal = 0;
    bulkSpeciesTotal = 0;
    for (int i = 0; i < materialCount; ++i) {
        int m = i;
        k.KINGetMaterialSizes(&chemSetIndex, &m, materialSizes.data());
        surfaceSpeciesTotal += materialSizes[0];
        bulkSpeciesTotal += materialSizes[1];
    }
    if (surfaceChemistry != 0) {
        siteFractionNodes.resize(static_cast<std::size_t>(surfaceSpeciesTotal));
    }
    log << "Initial GetMaterial Parsing:";
    for (const int s : materialSizes) {
        log << " " << s;
    }
    log << " " << surfaceSpeciesTotal << " " << bulkSpeciesTotal << std::endl;
    const auto gas = static_cast<std::size_t>(std::max(gasSpeciesCount, 0));
    massFractions.assign(gas, 0.0);
    if (surfaceChemistry != 0) {
        siteFractions.assign(static_cast<std::size_t>(surfaceSpeciesTotal), 0.0);
        depositionThickness.assign(static_cast<std::size_t>(bulkSpeciesTotal), 0.0);
        bulkActivities.assign(static_cast<std::size_t>(bulkSpeciesTotal), 0.0);
        materialFlags.assign(static_cast<std::size_t>(bulkSpeciesTotal), 0);
    }
    molecularWeights.assign(gas, 0.0);
    enthalpies.assign(gas, 0.0);
    const int d = gasSpeciesCount + materialSizes[0] + materialSizes[1];
    productionRates.assign(static_cast<std::size_t>(std::max(d, 0)), 0.0);
    extraRates.assign(static_cast<std::size_t>(std::max(d, 0)), 0.0);
    log << d << " " << materialSizes[1] << " " << materialSizes[0] << std::endl;
}

void CKReactor::surfaceOff() {
    surfaceTemperature = gasTemperature;
    powerDeposition = 0.0;
    ionEnergy = 1e-6;
    sheathLossFactor = 0.0;
    biasPower = 0.0;
    bohmFactor = 0.0;
    surfaceMaterial = -1;
    area = 1e-8;
}

void CKReactor::Calculate(const std::vector<double>& p) {
    const auto& k = kinetics::library();
    std::ostream& log = *logStream;
    const int gas = std::min(gasSpeciesCount, static_cast<int>(massFractions.size()));
    const int e = electronSpecies;
    // 1. Species order: the components with the electron inserted at E.
    const auto component = [&](int i) -> double {
        const int c = (e == -1 || i < e) ? i : i - 1;
        return c >= 0 && static_cast<std::size_t>(c) < p.size() ? p[static_cast<std::size_t>(c)]
                                                                 : 0.0;
    };
    for (int i = 0; i < gas; ++i) {
        massFractions[static_cast<std::size_t>(i)] = i == e ? electronMassFraction : component(i);
    }
    // 2. A cold plasma or a vanishing species runs with the surface switched off.
    if (2.0 * gasTemperature > electronTemperature) {
        surfaceOff();
    }
    for (int i = 0; i < gas; ++i) {
        double& y = massFractions[static_cast<std::size_t>(i)];
        if (y < fractionFloor) {
            y = fractionFloor;
            surfaceOff();
        }
    }
    // 3.
    electronTemperature = std::max(electronTemperature, gasTemperature);
    ionTemperature = std::min(ionTemperature, electronTemperature);
    // 4.
    if (verbose) {
        log << "Yinit values ";
        for (int i = 0; i < gas; ++i) {
            log << massFractions[static_cast<std::size_t>(i)] << " " << i << " ";
        }
        log << std::endl << "Area and Volume " << area << " " << volume << std::endl;
    }
    // 5.
    if (firstCall == 1) {
        if (verbose) {
            log << "Reactor First Call" << std::endl;
        }
        firstCall = 0;
        k.KINAll0D_Setup(&chemSetIndex, &setupOptions[0], &setupOptions[1], &setupOptions[2],
                         &setupOptions[3], &setupOptions[4], 0, &setupOptions[5]);
        k.KINAll0D_SetupWorkArrays(&worldRank, &chemSetIndex);
    }
    // 6.
    if (verbose) {
        log << "Initial electronT (K) = " << electronTemperature << std::endl
            << "IonT = " << ionTemperature << std::endl
            << std::endl
            << starLine << std::endl
            << std::endl
            << "Initial Temp = " << gasTemperature << std::endl
            << "Pres = " << pressure << std::endl;
    }
    // 7.
    double endTime = reactorTime;
    k.KINAll0D_SetupBatchInputs(&chemSetIndex, &endTime, &gasTemperature, &pressure, &volume,
                                &qlos, &area, massFractions.data(),
                                siteFractions.empty() ? nullptr : siteFractions.data(),
                                bulkActivities.empty() ? nullptr : bulkActivities.data());
    const bool surface = surfaceCalls();
    if (surface) {
        k.KINAll0D_SetHeatTransfer(&heatTransferCoefficient, &ambientTemperature);
    }
    double unset = -1.0;
    if (surface) {
        double a = unset, b = unset, c = unset, d = unset;
        k.KINAll0D_SetupPlasma(&chemSetIndex, &electronTemperature, &ionTemperature,
                               &powerDeposition, &a, &b, &c, &d);
        int material = surfaceMaterial;
        k.KINAll0D_SetPlasmaEtching(&material);
        k.KINAll0D_SetSurfaceTemperature(&material, &surfaceTemperature);
        k.KINAll0D_SetIonEnergy(&material, &ionEnergy);
        k.KINAll0D_SetSheathLossFactor(&material, &sheathLossFactor);
        k.KINAll0D_SetBiasPower(&material, &biasPower);
        k.KINAll0D_SetBohmFactor(&material, &bohmFactor);
    } else {
        k.KINAll0D_SetupPlasma(&chemSetIndex, &electronTemperature, &ionTemperature,
                               &powerDeposition, &ionEnergy, &sheathLossFactor, &biasPower,
                               &bohmFactor);
    }
    k.KINAll0D_SetTransientSolver(&absoluteTolerance, &relativeTolerance, &forceNonnegative);
    double initial = initialStepTime;
    double maximum = maximumStepTime;
    k.KINAll0D_SetSolverInitialStepTime(&initial);
    k.KINAll0D_SetSolverMaximumStepTime(&maximum);
    k.KINAll0D_SuppressOutput();
    k.KINAll0D_CalculateROP();
    k.KINAll0D_Calculate(&chemSetIndex);
    // 8.
    if (surface) {
        k.KINAll0D_GetDepositionThickness(depositionThickness.data());
        for (double& t : depositionThickness) {
            t *= depositionScale;
        }
    }
    // 9. A solution that is not a number contributes nothing.
    k.KINAll0D_GetSpeciesROP(productionRates.data(), extraRates.data());
    k.KINGetGasSpeciesEnthalpy(&chemSetIndex, &gasTemperature, enthalpies.data());
    k.KINGetGasMolecularWeights(&chemSetIndex, molecularWeights.data());
    bool poor = false;
    for (int i = 0; i < gas; ++i) {
        const auto s = static_cast<std::size_t>(i);
        poor = poor || std::isnan(productionRates[s]) || std::isnan(enthalpies[s]) ||
               std::isnan(molecularWeights[s]);
    }
    if (poor) {
        log << "poor quality solution" << std::endl;
        for (int i = 0; i < gas; ++i) {
            const auto s = static_cast<std::size_t>(i);
            productionRates[s] = 0.0;
            enthalpies[s] = 0.0;
            molecularWeights[s] = 0.0;
        }
    }
    // 10.
    if (verbose) {
        log << "Gas-Phase Species Rate-of-Production:" << std::endl;
        for (int i = 0; i < gas; ++i) {
            log << i << ", " << productionRates[static_cast<std::size_t>(i)] << std::endl;
        }
    }
    // 11.
    if (surface) {
        k.KINAll0D_GetSurfaceSolution(siteFractions.data());
    }
    if (verbose && surfaceChemistry != 0 && surfaceSpeciesTotal > 0) {
        log << "Gas-Phase Species Site Fractions:" << std::endl;
        for (std::size_t i = 0; i < siteFractions.size(); ++i) {
            log << i << ", " << siteFractions[i] << std::endl;
        }
    }
    // 12.
    if (verbose) {
        log << "Initial electronT (K) = " << electronTemperature << std::endl
            << std::endl
            << starLine << std::endl
            << std::endl;
    }
    // 13. The plasma solution may move the electrons by at most a factor of 4 per call.
    const double told = electronTemperature / kelvinPerEv;
    k.KINAll0D_GetPlasmaSolution(&electronTemperature, &electronDensityOut, &ionDensityOut);
    if (std::isnan(electronTemperature)) {
        electronTemperature = told;
    }
    electronTemperature = std::clamp(electronTemperature, 0.25 * told, 4.0 * told);
    if (std::isnan(electronDensityOut)) {
        electronDensityOut = referenceElectronDensity;
    }
    electronDensityOut = std::clamp(electronDensityOut, 0.25 * referenceElectronDensity,
                                    4.0 * referenceElectronDensity);
    if (std::isnan(ionDensityOut)) {
        ionDensityOut = 1e12;
    }
    // 14.
    if (verbose) {
        log << "Final electronT (K) = " << kelvinPerEv * electronTemperature << std::endl
            << "Final ENumberDensity = " << electronDensityOut << std::endl
            << "Final IonNumberDensity = " << ionDensityOut << std::endl
            << std::endl
            << starLine << std::endl
            << std::endl;
    }
}

std::vector<std::string> CKReactor::ErrorMessages() {
    std::vector<std::string> out;
    for (int i = 0;; ++i) {
        const char* m = kinetics::library().KINGetErrorMessages(&i);
        if (m == nullptr) {
            return out;
        }
        out.emplace_back(m);
    }
}

void CKReactor::Finish(bool printStack) {
    *logStream << "Leaving CKReactor" << std::endl;
    for (auto* v : {&massFractions, &siteFractions, &depositionThickness, &bulkActivities,
                    &molecularWeights, &enthalpies, &productionRates, &extraRates}) {
        std::vector<double>().swap(*v);
    }
    std::vector<int>().swap(materialFlags);
    const auto& k = kinetics::library();
    k.KINFinish();
    if (printStack) {
        std::ostream& out = *consoleStream;
        out << "Print error stack in CHEMKIN-CFD:\n";
        const auto messages = ErrorMessages();
        for (const auto& m : messages) {
            out << m << "\n";
        }
        if (messages.empty()) {
            out << "No Errors Encountered\n";
        }
        out.flush();
        k.KINEraseErrorMessages();
    }
}

} // namespace kirvo
