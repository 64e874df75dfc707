#pragma once
// What the boundary evaluators read of surface charging: the published surface-node
// potentials and the present state of the elements of the main conductor set. Surface
// charging implements it; the model holds a plain pointer and never owns it.

namespace kirvo {

struct SurfaceElementState {
    double potential = 0.0;        // V, the element's present potential
    bool conductive = false;       // the element's material is a conductor
    double bulkConductivity = 0.0; // S/m, of the element's material
};

class SurfaceChargingLink {
public:
    virtual ~SurfaceChargingLink() = default;
    // The potential published for the surface node with this identifier (its 1-based number
    // minus one); 0 on a process where none is published.
    virtual double SurfNodePotential(int identifier) = 0;
    // The element of the main conductor set with this surface-element identifier.
    virtual SurfaceElementState MainConductorElement(int identifier) = 0;
};

} // namespace kirvo
