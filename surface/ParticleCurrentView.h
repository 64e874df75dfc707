#pragma once
// The particle model as the particle element current of surface charging sees it: the slots
// recorded against each surface element in the last particle step, and the emission weights
// of the two-eV electrons it hands back. The particle model implements it; null while the
// particle model does not charge the surface.
#include <cstddef>

namespace kirvo {

struct RecordedParticle {
    double rezedi = 0.0;       // C, the macro-particle's charge
    double mass = 0.0;         // kg, one real particle
    double speedSquared = 0.0; // m^2/s^2
    double weight = 0.0;
    double timeStep = 0.0;     // s, its environment's particle step
    bool releasesYield = true; // false for the two-eV electrons
};

class ParticleCurrentView {
public:
    virtual ~ParticleCurrentView() = default;
    // The particles recorded against surface element s.
    virtual std::size_t RecordedCount(int s) const = 0;
    virtual RecordedParticle Recorded(int s, std::size_t k) const = 0;
    // The FEM volume element behind surface element s, -1 for none.
    virtual int MatchedElement(int s) const = 0;
    // The step the emission weights use (the last environment's).
    virtual double EmissionStep() const = 0;
    // Adds w to this process's own emission weight of FEM element e; the particle model folds
    // the processes' weights in rank order before it reads them. Outside the elements: nothing.
    virtual void AddEmissionWeight(int e, double w) = 0;
};

extern ParticleCurrentView* particleCurrentView;

} // namespace kirvo
