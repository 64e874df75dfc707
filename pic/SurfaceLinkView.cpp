#include "pic/SurfaceLinkView.h"

#include "model/SurfaceChargingLink.h"
#include "model/femRezedi.h"

namespace kirvo {

SurfaceLinkElementView::SurfaceLinkElementView(const femRezedi& model,
                                               const SurfaceChargingLink& link)
    : model_(model), link_(link) {}

int SurfaceLinkElementView::count() const { return link_.SurfaceElementCount(); }

std::vector<int> SurfaceLinkElementView::nodes(int s) const {
    const int f = link_.ElementFace(s);
    if (f < 0 || static_cast<std::size_t>(f) >= model_.boundaryFaces.size()) {
        return {};
    }
    // A boundary face lists its corner nodes, then its boundary index.
    const auto& face = model_.boundaryFaces[static_cast<std::size_t>(f)];
    if (face.size() < 2) {
        return {};
    }
    std::vector<int> corners(face.begin(), face.end() - 1);
    for (int n : corners) {
        if (n < 0 || static_cast<std::size_t>(n) >= model_.nodes.size()) {
            return {};
        }
    }
    return corners;
}

std::array<double, 3> SurfaceLinkElementView::centroid(int s) const {
    const std::vector<int> corners = nodes(s);
    std::array<double, 3> c{0.0, 0.0, 0.0};
    if (corners.empty()) {
        return c;
    }
    for (int n : corners) {
        const auto& p = model_.nodes[static_cast<std::size_t>(n)];
        for (std::size_t a = 0; a < 3 && a < p.size(); ++a) {
            c[a] += p[a];
        }
    }
    for (double& x : c) {
        x /= static_cast<double>(corners.size());
    }
    return c;
}

} // namespace kirvo
