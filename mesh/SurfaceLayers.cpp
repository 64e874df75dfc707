// Surface-charging layers: the dielectric coating under every charging surface element becomes
// a stack of wedges along the surface normal, as thick as the element's material, cut into
// sub-layers, with the coating's permittivity and bulk conductivity.
//
// Every process of femComm builds the same nodes and wedges from the same data; the rewrite of
// the mesh files and the rebuild of the tables follow (WriteLayeredMesh).
#include <algorithm>
#include <cmath>
#include <iomanip>
#include <map>
#include <ostream>
#include <set>
#include <unordered_map>
#include <vector>

#include "model/SurfaceChargingLink.h"
#include "model/femRezedi.h"
#include "numerics/VectorOps.h"
#include "run/RunState.h"

namespace kirvo {
namespace {

constexpr double vacuumPermittivity = 8.854e-12; // F/m, as the coatings' layers take it

// The coating of one boundary face, from the last surface element that lies on it.
struct Coating {
    double thickness = 0.0;    // m
    double conductivity = 0.0; // S/m
    double dielectric = 0.0;   // relative permittivity
};

// The heights of the layer nodes: every coating thickness and, between 0 and the thinnest and
// between consecutive thicknesses, `parts` - 1 equal steps. A thickness that is not positive
// builds no layer (its wedges would have no volume).
std::vector<double> layerHeights(const std::map<int, Coating>& coatings, int parts) {
    std::set<double> thicknesses;
    for (const auto& entry : coatings) {
        const double t = entry.second.thickness;
        if (std::isfinite(t) && t > 0.0) {
            thicknesses.insert(t);
        }
    }
    std::set<double> heights = thicknesses;
    double previous = 0.0;
    for (double h : thicknesses) {
        for (int i = 1; i < parts; ++i) {
            heights.insert(previous + (h - previous) * i / parts);
        }
        previous = h;
    }
    return {heights.begin(), heights.end()};
}

} // namespace

bool femRezedi::SurfaceChargingLayers() {
    groundVolume = 0.0;
    SurfaceChargingLink* surface = surfaceLink;
    const int faceCount = static_cast<int>(boundaryFaces.size());

    // 2. The coating of every face that carries a surface element (a later element on the same
    // face overrides an earlier one).
    std::map<int, Coating> coatings;
    const int elementCount = surface == nullptr ? 0 : surface->SurfaceElementCount();
    for (int a = 0; a < elementCount; ++a) {
        const int f = surface->ElementFace(a);
        const SurfaceMaterial* material = surface->ElementMaterial(a);
        if (f < 0 || f >= faceCount || material == nullptr) {
            continue;
        }
        coatings[f] = {material->thickness, material->bulkConductivity,
                       material->dielectricConstant};
    }
    double shellHeight = 0.0;
    for (const auto& entry : coatings) {
        shellHeight = std::max(shellHeight, entry.second.thickness);
    }
    // 3.
    const std::vector<double> heights = layerHeights(coatings, std::max(surfaceLayers, 1));

    // 4. The layers conduct in the coatings' place.
    for (int a = 0; a < elementCount; ++a) {
        if (SurfaceMaterial* material = surface->ElementMaterial(a); material != nullptr) {
            material->bulkConductivity = 0.0;
        }
    }

    // 5.
    std::ostream& log = *logStream;
    log << std::endl << starLine << std::endl << "Surface Charging Layers" << std::endl;
    log << std::scientific << std::setprecision(4) << "Shell Height: " << shellHeight
        << std::endl
        << "Layers";
    for (double h : heights) {
        log << " " << h;
    }
    log << std::endl << starLine << std::endl << std::endl;

    auto charging = [&](const std::vector<int>& face) {
        const auto b = static_cast<std::size_t>(face.back());
        return b < boundaryKinds.size() && boundaryKinds[b].contains("Surf_I_Rezedi");
    };
    auto point = [&](int v) -> const Vec& { return nodes[static_cast<std::size_t>(v)]; };

    // 6. Per node the sum of the right-hand normals of its charging faces and their number;
    // faces without a surface element count too.
    std::unordered_map<int, Vec> normalSum;
    std::unordered_map<int, double> normalCount;
    for (const auto& face : boundaryFaces) {
        if (face.size() != 4 || !charging(face)) {
            continue;
        }
        const Vec n = TriangleUnitNormal({point(face[0]), point(face[1]), point(face[2])});
        for (int p = 0; p < 3; ++p) {
            Vec& sum = normalSum[face[static_cast<std::size_t>(p)]];
            sum = sum.empty() ? n : VecAdd(sum, n);
            normalCount[face[static_cast<std::size_t>(p)]] += 1.0;
        }
    }
    auto layered = [&](int f) {
        const auto& face = boundaryFaces[static_cast<std::size_t>(f)];
        return face.size() == 4 && charging(face) && coatings.contains(f);
    };

    // 7. One node per height for every node of a layered face, at that height along the
    // node's mean normal.
    std::vector<std::unordered_map<int, int>> layer(heights.size());
    for (std::size_t j = 0; j < heights.size(); ++j) {
        layerVisited.clear();
        for (int f = 0; f < faceCount; ++f) {
            if (!layered(f)) {
                continue;
            }
            for (int p = 0; p < 3; ++p) {
                const int v = boundaryFaces[static_cast<std::size_t>(f)][static_cast<std::size_t>(p)];
                if (!layerVisited.insert(v).second) {
                    continue;
                }
                const Vec mean = VecScale(normalSum.at(v), 1.0 / normalCount.at(v));
                layer[j][v] = static_cast<int>(nodes.size());
                nodes.push_back(VecAdd(point(v), VecScale(mean, heights[j])));
            }
        }
    }

    // 8. The wedge stack of every layered face, up to its own thickness.
    const int layerVolume = std::max(groundBoundary, vacuumBoundary) + 1;
    std::vector<int> added;
    for (std::size_t j = 0; j < heights.size(); ++j) {
        for (int f = 0; f < faceCount; ++f) {
            if (!layered(f)) {
                continue;
            }
            const Coating& c = coatings.at(f);
            if (!(c.thickness >= heights[j])) {
                continue;
            }
            const auto& face = boundaryFaces[static_cast<std::size_t>(f)];
            std::vector<int> wedge(7);
            for (int p = 0; p < 3; ++p) {
                const int v = face[static_cast<std::size_t>(p)];
                wedge[static_cast<std::size_t>(p)] = j == 0 ? v : layer[j - 1].at(v);
                wedge[static_cast<std::size_t>(p) + 3] = layer[j].at(v);
            }
            wedge[6] = layerVolume;
            const int e = static_cast<int>(elements.size());
            elements.push_back(std::move(wedge));
            added.push_back(e);
            faceLayerElements[f].push_back(e);
            layerElements[f].push_back(e);
            layerConductivity[e] = c.conductivity;
            layerPermittivity[e] = c.dielectric * vacuumPermittivity;
        }
    }

    // 9. The ground volume, from the element volumes of the mesh as read.
    for (std::size_t e = 0; e < elements.size() && e < elementVolumes.size(); ++e) {
        if (!elements[e].empty() && elements[e].back() == groundBoundary) {
            groundVolume += elementVolumes[e];
        }
    }

    // 10. Existing elements and faces keep their nodes.
    return WriteLayeredMesh({}, added, false);
}

} // namespace kirvo
