#pragma once
// The per-triangle record of surface charging, shared with radiation transport.
#include <array>
#include <unordered_map>

namespace kirvo {

struct SurfaceElementRecord {
    double transportCurrent = 0.0;  // A/m^2 deposited by the transport runs
    double fluxSourceCurrent = 0.0; // A/m^2 from the particle flux source
    std::array<double, 3> normal{}; // unit normal (p2 - p1) x (p3 - p1)
    std::array<double, 3> centroid{};
    double illumination = 0.0; // sun cosine of the period (negative when lit), dark 1e-6
    double area = 0.0;         // m^2
    std::unordered_map<int, double> neighbourConductance;
    double potential = 0.0; // V
};

} // namespace kirvo
