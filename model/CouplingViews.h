#pragma once
// What the source evaluators read of radiation transport and surface charging, as narrow
// interfaces that those models implement. The model holds plain, non-owning pointers to them;
// while a pointer is null its values read as absent (0, no species, no surface nodes).
//
// The particle and fluid models need no such interface: they write their values straight into
// the model's per-element and per-node arrays (picDensity, picRezedi, elementSourceRezedi,
// debyeElementTerm, fluidRezediDensity, debyeNodeTerm, ...).
#include "surface/EnvironmentSpecies.h"

#include <array>
#include <vector>

namespace kirvo {

// Per-element results of the last transport run.
class RadiationDeposition {
public:
    virtual ~RadiationDeposition() = default;
    // Radiation-deposited charge rate of a volume element; 0 for an index outside the results.
    virtual double DepositedRezedi(int element) const = 0;
    // Dose rate of a volume element; 0 for an index outside the results.
    virtual double DoseRate(int element) const = 0;
};

// The surface model of the whole vehicle (its main conductor set and surface mesh).
class SurfaceChargingCoupling {
public:
    virtual ~SurfaceChargingCoupling() = default;
    // The environment species, in list order.
    virtual const std::vector<EnvironmentSpecies>& Species() const = 0;
    // Density reduction factor of an environment at a point (metres); 1 without wake.
    virtual double WakeFactor(const std::array<double, 3>& point, int environment) const = 0;
    // Surface-node coordinates (metres), surface node k at position k (number k + 1).
    virtual const std::vector<std::array<double, 3>>& SurfaceNodes() const = 0;
    // Per surface element (by index) its 1-based surface-node numbers.
    virtual const std::vector<std::vector<int>>& SurfaceElementNodes() const = 0;
    // Identifiers of the surface elements that hold the 1-based surface node; empty if none.
    virtual std::vector<int> ElementsOfSurfaceNode(int surfaceNode) const = 0;
    // Appends a volume-mesh node to the volume-node list of a surface element (by index).
    virtual void AddElementVolumeNode(int element, int volumeNode) = 0;
    // The field-coupling switch of surface charging.
    virtual bool FieldCoupling() const = 0;
};

} // namespace kirvo
