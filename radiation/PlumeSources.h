#pragma once
// A thruster plume as point ion sources of the particle source: plume_spectrum.dat names the
// plume table file and gives the statistics, the ion's mass number and excitation energy and
// the thruster's origin and orientation; the table file (read as lines, tags as substrings)
// gives the radial and polar grids and, per cell, beam densities and velocities. Every cell
// and component makes ten sources at sampled azimuths.
#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "radiation/engine/TransportEngine.h"

namespace kirvo {

struct PlumeSourceRecord {
    double weight = 0.0;
    std::array<double, 3> position{}; // mm
    double beta = 0.0;
    double theta = 0.0;
    double phi = 0.0;
};

class PlumeSources {
public:
    explicit PlumeSources(std::ostream& log);

    // Adds every plume source to the engine's source list (after the spectrum sources);
    // tables shorter than the cells they serve add none, with an error.
    void AddToGps(TransportEngine& engine);
    void SetIntensities(TransportEngine& engine) const;
    void BeamOn(TransportEngine& engine) const;
    void Mute(TransportEngine& engine) const;

    static double TagValue(const std::string& line);
    static double TokenValue(const std::string& token);
    static std::array<double, 3> RotateAboutAxis(const std::array<double, 3>& v, const std::array<double, 3>& k,
                                                 double a);
    static std::array<double, 3> RotateByOrientation(const std::array<double, 3>& v, double a1, double a2);
    // theta, phi of a direction, with the plume's constant 3.14159265.
    static std::array<double, 2> Angles(const std::array<double, 3>& d);

    bool hasMainBeam = false, hasScatteredBinned = false, hasRezediExchange = false;
    std::vector<double> radii, thetas;
    std::vector<double> mainBeamVelocity, mainBeamDensity;
    std::vector<double> rezediExchangeVelocity, rezediExchangeDensity;
    std::vector<double> plumeSourceWeights;
    std::vector<PlumeSourceRecord> pendingSources;
    std::array<std::vector<double>, 5> binnedVelocity, binnedDensity;
    std::string xmlFileName;
    std::int32_t atomicNumber = 0, massNumber = 0;
    double excitationEnergy = 0.0;
    double restEnergy = 0.0;
    std::array<double, 3> origin{};
    std::array<double, 2> orientation{};

private:
    void ReadPlumeXml();
    bool TablesCoverCells() const;
    std::ostream& log_;
};

} // namespace kirvo
