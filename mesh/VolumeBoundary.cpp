// The closed surface of every body: the element face triangles no other element of the same
// body shares.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <unordered_map>
#include <vector>

#include "model/femRezedi.h"
#include "numerics/VectorOps.h"
#include "run/RunState.h"

namespace kirvo {
namespace {

// A triangle is known by its sorted node triple itself: packing the triple into one integer
// (as a pairing function would) collides on large meshes and silently drops triangles.
using TriangleKey = std::array<int, 3>;

struct TriangleKeyHash {
    std::size_t operator()(const TriangleKey& k) const noexcept {
        std::uint64_t h = static_cast<std::uint32_t>(k[0]);
        h = h * 0x9E3779B97F4A7C15ULL + static_cast<std::uint32_t>(k[1]);
        h = (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ULL + static_cast<std::uint32_t>(k[2]);
        h = (h ^ (h >> 32)) * 0x94D049BB133111EBULL;
        return static_cast<std::size_t>(h ^ (h >> 31));
    }
};

TriangleKey sortedKey(const std::array<int, 3>& t) {
    TriangleKey k = t;
    if (k[0] > k[1]) {
        std::swap(k[0], k[1]);
    }
    if (k[1] > k[2]) {
        std::swap(k[1], k[2]);
    }
    if (k[0] > k[1]) {
        std::swap(k[0], k[1]);
    }
    return k;
}

struct BodyTriangle {
    std::array<int, 3> nodes;
    int element;
};

} // namespace

void femRezedi::FindVolumeBoundary() {
    *logStream << "femRezedi::FindVolumeBoundary()" << std::endl;
    const std::size_t bodies = volumeDefinitions.size();
    volumeBoundaryFaces.resize(bodies);
    volumeBoundaryElements.resize(bodies);
    volumeBoundaryAreaX.resize(bodies);
    volumeBoundaryAreaY.resize(bodies);
    volumeBoundaryAreaZ.resize(bodies);

    std::vector<std::vector<BodyTriangle>> triangles(bodies);
    std::vector<std::unordered_map<TriangleKey, int, TriangleKeyHash>> counts(bodies);
    // Most triangles of a body are shared by two of its elements.
    std::vector<std::size_t> perBody(bodies, 0);
    for (const auto& list : elements) {
        if (!list.empty() && list.back() >= 0 && static_cast<std::size_t>(list.back()) < bodies) {
            perBody[static_cast<std::size_t>(list.back())] += 2 * (list.size() - 1) - 4;
        }
    }
    for (std::size_t u = 0; u < bodies; ++u) {
        triangles[u].reserve(perBody[u]);
        counts[u].reserve(perBody[u] / 2 + 16);
    }
    int withoutBody = 0;
    for (std::size_t e = 0; e < elements.size(); ++e) {
        const auto& list = elements[e];
        if (list.empty()) {
            continue;
        }
        const int u = list.back();
        // Such elements have no list to go to; the basic checks that follow report the
        // volume numbers that no "Body" line defines.
        if (u < 0 || static_cast<std::size_t>(u) >= bodies) {
            ++withoutBody;
            continue;
        }
        auto& bodyTriangles = triangles[static_cast<std::size_t>(u)];
        auto& bodyCounts = counts[static_cast<std::size_t>(u)];
        for (const auto& face : ElementFaces(std::vector<int>(list.begin(), list.end() - 1))) {
            const std::array<int, 3> t{face[0], face[1], face[2]};
            ++bodyCounts[sortedKey(t)];
            bodyTriangles.push_back({t, static_cast<int>(e)});
        }
    }
    if (withoutBody > 0) {
        *logStream << "femRezedi::FindVolumeBoundary(): " << withoutBody
                   << " elements have a volume number without a Body line (code 122a)" << std::endl;
    }

    for (std::size_t u = 0; u < bodies; ++u) {
        for (const auto& t : triangles[u]) {
            if (counts[u].at(sortedKey(t.nodes)) > 1) {
                continue;
            }
            const Vec& p0 = nodes[static_cast<std::size_t>(t.nodes[0])];
            const Vec& p1 = nodes[static_cast<std::size_t>(t.nodes[1])];
            const Vec& p2 = nodes[static_cast<std::size_t>(t.nodes[2])];
            const Vec m = VecCross(VecSub(p1, p0), VecSub(p2, p0));
            const double lengthSquared = VecNormSquared(m);
            const double area = TriangleArea(p0, p1, p2);
            // A triangle of collinear nodes has no area and no direction: its components are 0.
            const Vec n =
                lengthSquared > 0 ? VecScale(m, 1.0 / std::sqrt(lengthSquared)) : Vec(3, 0.0);
            volumeBoundaryFaces[u].push_back({t.nodes[0], t.nodes[1], t.nodes[2]});
            volumeBoundaryElements[u].push_back(t.element);
            volumeBoundaryAreaX[u].push_back(area * VecDot(n, {1.0, 0.0, 0.0}));
            volumeBoundaryAreaY[u].push_back(area * VecDot(n, {0.0, 1.0, 0.0}));
            volumeBoundaryAreaZ[u].push_back(area * VecDot(n, {0.0, 0.0, 1.0}));
        }
    }
}

} // namespace kirvo
