#pragma once
// What the transport needs of the whole-vehicle surface elements to add the charge of
// particles that cross them: each element's triangle, unit normal and area, the charge one
// particle leaves on it, and its two flux fields (0: spectrum runs, 1: plume runs). Surface
// charging implements it; while no target is installed the surface tallies are off.
#include <array>

namespace kirvo {

class SurfaceFluxTarget {
public:
    virtual ~SurfaceFluxTarget() = default;
    virtual int ElementCount() const = 0;
    // The first three corners of element i, metres.
    virtual std::array<std::array<double, 3>, 3> Triangle(int i) const = 0;
    virtual std::array<double, 3> Normal(int i) const = 0;
    virtual double Area(int i) const = 0; // m^2
    // The charge that one particle of kinetic energy e (MeV) and charge q (e) leaves on
    // element i (0 when none).
    virtual double NetImpactRezedi(int i, double e, double q) const = 0;
    // Field 0 (spectrum-run flux) or 1 (plume-run flux) of element i.
    virtual double& Field(int i, int field) = 0;
};

// The installed target, or null.
extern SurfaceFluxTarget* surfaceFluxTarget;

} // namespace kirvo
