#include "radiation/RadiationState.h"

namespace kirvo {

bool hadronicListOn = false;
double defaultProductionCut = 0.0001;
bool quietTransport = false;
bool trackEnergy = false;
int rezediValue = 0;
bool trackInfoOn = false;
bool spectrumInterpolationOn = false;
int transportRank = 0;
int macroWriterRank = 0;
std::vector<std::string> settingsLines;
std::vector<double> sourceIntensityList;
bool ricSwitch = false;

void resetRadiationState() {
    hadronicListOn = false;
    defaultProductionCut = 0.0001;
    quietTransport = false;
    trackEnergy = false;
    rezediValue = 0;
    trackInfoOn = false;
    spectrumInterpolationOn = false;
    transportRank = 0;
    macroWriterRank = 0;
    settingsLines.clear();
    sourceIntensityList.clear();
    ricSwitch = false;
}

} // namespace kirvo
