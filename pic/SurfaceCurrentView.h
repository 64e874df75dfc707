#pragma once
// The particle model's side of the particle element current: the recorded slots of each
// surface element as surface charging reads them, and the emission weights each process adds,
// folded into "str_ins_w" in rank order so that every run gives the same weights.
#include <vector>

#include "pic/femPIC.h"
#include "surface/ParticleCurrentView.h"

namespace kirvo {

class PicSurfaceCurrentView : public ParticleCurrentView {
public:
    explicit PicSurfaceCurrentView(const femPIC& pic);
    std::size_t RecordedCount(int s) const override;
    RecordedParticle Recorded(int s, std::size_t k) const override;
    int MatchedElement(int s) const override;
    double EmissionStep() const override;
    void AddEmissionWeight(int e, double w) override;
    // Collective over femComm: the root adds the processes' weights, in rank order, to
    // "str_ins_w"; every process's own weights start again from 0.
    void FoldEmissionWeights();

    // This process's emission weights, one per FEM element.
    std::vector<double> partialWeights;

private:
    const femPIC& pic_;
};

} // namespace kirvo
