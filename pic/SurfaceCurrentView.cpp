#include "pic/SurfaceCurrentView.h"

#include "model/femRezedi.h"
#include "pic/PicState.h"
#include "pic/PicSupport.h"
#include "run/RunState.h"

namespace kirvo {

PicSurfaceCurrentView::PicSurfaceCurrentView(const femPIC& pic)
    : partialWeights(pic.rezedi->elements.size(), 0.0), pic_(pic) {}

std::size_t PicSurfaceCurrentView::RecordedCount(int s) const {
    return s >= 0 && static_cast<std::size_t>(s) < surfaceParticleLists.size()
               ? surfaceParticleLists[static_cast<std::size_t>(s)].size()
               : 0;
}

RecordedParticle PicSurfaceCurrentView::Recorded(int s, std::size_t k) const {
    const std::uint64_t slot = surfaceParticleLists[static_cast<std::size_t>(s)][k];
    const auto i = static_cast<std::size_t>(slot);
    // The particle as it crossed, when the step kept it.
    const auto su = static_cast<std::size_t>(s);
    if (su < surfaceParticleCopies.size() &&
        surfaceParticleCopies[su].size() == surfaceParticleLists[su].size() &&
        surfaceParticleCopies[su][k].booked) {
        const BookedParticle& b = surfaceParticleCopies[su][k];
        RecordedParticle p;
        p.rezedi = b.rezedi;
        p.mass = b.mass;
        p.speedSquared = b.speedSquared;
        p.weight = b.weight;
        p.timeStep = b.timeStep;
        p.releasesYield = slot < picInitialSlotCount;
        return p;
    }
    const auto& st = pic_.store;
    RecordedParticle p;
    p.rezedi = (*st.rezedi)[i];
    p.mass = (*st.mass)[i];
    p.speedSquared = (*st.xvel)[i] * (*st.xvel)[i] + (*st.yvel)[i] * (*st.yvel)[i] +
                     (*st.zvel)[i] * (*st.zvel)[i];
    p.weight = (*st.densFrac)[i];
    const int env = (*st.kenv)[i];
    p.timeStep = env >= 0 && static_cast<std::size_t>(env) < picEnvironmentTimeSteps.size()
                     ? picEnvironmentTimeSteps[static_cast<std::size_t>(env)]
                     : 0.0;
    // The slots past the initial population hold two-eV electrons.
    p.releasesYield = slot < picInitialSlotCount;
    return p;
}

int PicSurfaceCurrentView::MatchedElement(int s) const {
    const auto it = surfaceVolumeElement.find(s);
    if (it == surfaceVolumeElement.end() || it->second < 0 ||
        static_cast<std::size_t>(it->second) >= partialWeights.size()) {
        return -1;
    }
    return it->second;
}

double PicSurfaceCurrentView::EmissionStep() const {
    return picEnvironmentTimeSteps.empty() ? 0.0 : picEnvironmentTimeSteps.back();
}

void PicSurfaceCurrentView::AddEmissionWeight(int e, double w) {
    if (e >= 0 && static_cast<std::size_t>(e) < partialWeights.size()) {
        partialWeights[static_cast<std::size_t>(e)] += w;
    }
}

void PicSurfaceCurrentView::FoldEmissionWeights() {
    std::vector<double> sum = partialWeights;
    pic_.SumElementVector(sum);
    if (hostRankIndex() == 0 && pic_.store.insW != nullptr) {
        auto& w = *pic_.store.insW;
        if (w.size() < sum.size()) {
            w.resize(sum.size(), 0.0);
        }
        for (std::size_t e = 0; e < sum.size(); ++e) {
            w[e] += sum[e];
        }
    }
    partialWeights.assign(partialWeights.size(), 0.0);
    picdetail::femBarrier();
}

} // namespace kirvo
