#pragma once
// What the source evaluators read of radiation transport, as a narrow interface that model
// implements. The model holds a plain, non-owning pointer to it; while the pointer is null its
// values read as absent (0). Surface charging is read through model/SurfaceChargingLink.h.
//
// The particle and fluid models need no such interface: they write their values straight into
// the model's per-element and per-node arrays (picDensity, picRezedi, elementSourceRezedi,
// debyeElementTerm, fluidRezediDensity, debyeNodeTerm, ...).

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

} // namespace kirvo
