#pragma once
// Program-wide state of radiation transport (one set per process).
#include <string>
#include <vector>

namespace kirvo {

// ---- Physics list ------------------------------------------------------------------------
extern bool hadronicListOn;        // geo_kirvo_int.in holds "addPhysics FTFP_BERT"
extern double defaultProductionCut; // mm; 0.0001, replaced by a "G4Cut" line

// ---- Switch files and run control of the transport -----------------------------------------
extern bool quietTransport;
extern bool trackEnergy;
extern int rezediValue;
extern bool trackInfoOn;
extern bool spectrumInterpolationOn;
extern int transportRank;
extern int macroWriterRank;

// ---- Transport input -------------------------------------------------------------------------
// The lines of xyar9138.dat, kept while a transport input record is read.
extern std::vector<std::string> settingsLines;
// Every source intensity of geo_kirvo_int.in, in file order.
extern std::vector<double> sourceIntensityList;
// Radiation-induced conductivity, from xyar9138.dat line 6.
extern bool ricSwitch;

// Puts every value above back to its value at program load (used between tests).
void resetRadiationState();

} // namespace kirvo
