#pragma once
// The fluid model as the particle model sees it: components, densities and collision tallies
// for the scattering pass, and the particle sources of its last step for the density coupling.
#include <cstddef>

#include "fluid/femFluid.h"
#include "pic/femPIC.h"
#include "run/RunState.h"

namespace kirvo {

class FluidPicView final : public FluidScatteringView, public FluidDensityView {
public:
    using NodeRows = FluidScatteringView::NodeRows;

    explicit FluidPicView(femFluid& fluid) : fluid_(fluid) {}

    int ComponentCount() const override { return fluid_.componentCount; }
    double ElementDensity(int e, int c) const override { return fluid_.ElementDensity(e, c); }
    NodeRows& ScatterComponentRate() override { return fluid_.scatterComponentRate; }
    NodeRows& ScatterEnvironmentRate() override { return fluid_.scatterEnvironmentRate; }
    NodeRows& ScatterEnergyLoss() override { return fluid_.scatterEnergyLoss; }

    // The fluid step writes the particles it makes per environment and node into the
    // program-wide density changes.
    const NodeRows& PicDensitySource() const override { return scSpeciesArrays.densityChange; }
    double NodeDensity(int c, int n) const override {
        const auto& d = fluid_.density;
        const auto cu = static_cast<std::size_t>(c);
        const auto nu = static_cast<std::size_t>(n);
        return c >= 0 && n >= 0 && cu < d.size() && nu < d[cu].size() ? d[cu][nu] : 0.0;
    }

private:
    femFluid& fluid_;
};

} // namespace kirvo
