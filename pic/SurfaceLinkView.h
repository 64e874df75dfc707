#pragma once
// The whole-vehicle surface elements, as the FEM model's link to surface charging gives them,
// in the form the particle model matches with element faces: each surface element stands for
// the FEM boundary face that carries it, so its nodes are that face's FEM nodes and its
// centroid their mean. An element on no FEM face has no nodes and stays unmatched.
#include "pic/femPIC.h"

namespace kirvo {

class SurfaceChargingLink;

class SurfaceLinkElementView final : public SurfaceElementView {
public:
    SurfaceLinkElementView(const femRezedi& model, const SurfaceChargingLink& link);
    int count() const override;
    std::vector<int> nodes(int s) const override;
    std::array<double, 3> centroid(int s) const override;

private:
    const femRezedi& model_;
    const SurfaceChargingLink& link_;
};

} // namespace kirvo
