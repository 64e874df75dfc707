// Pairing of surface-charging elements with element faces.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/pic/PicFixture.h"

namespace kirvo {
namespace {

using test::PicRun;

// Surface elements given directly: nodes and centroid.
class FakeSurface : public SurfaceElementView {
public:
    std::vector<std::vector<int>> elements;
    std::vector<std::array<double, 3>> centroids;
    int count() const override { return static_cast<int>(elements.size()); }
    std::vector<int> nodes(int s) const override { return elements[static_cast<std::size_t>(s)]; }
    std::array<double, 3> centroid(int s) const override {
        return centroids[static_cast<std::size_t>(s)];
    }
};

std::array<double, 3> centroidOf(const femRezedi& m, const std::vector<int>& nodes) {
    std::array<double, 3> c{};
    for (int n : nodes) {
        for (std::size_t a = 0; a < 3; ++a) {
            c[a] += m.nodes[static_cast<std::size_t>(n)][a] / static_cast<double>(nodes.size());
        }
    }
    return c;
}

TEST(PicMatch, SurfaceElementsFindTheirFaces) {
    for (int kind : {1, 0}) {
        SCOPED_TRACE(kind == 1 ? "tetrahedra" : "hexahedra");
        PicRun run(test::cubeMesh(kind), "PIC_Body 1 = Reflect 1 0\n",
                   test::environmentsFile("-1 10 10", 20000, {1e6}));
        femPIC& pic = *run.pic;
        pic.Initialize();
        femRezedi& m = run.model();
        // An outer face and an interior face of element 0 (the corner cell at the origin).
        const auto& el = m.elements[0];
        const auto faces = femPIC::ElementFaceNodes({el.begin(), el.end() - 1});
        int outer = -1;
        int inner = -1;
        for (std::size_t f = 0; f < faces.size(); ++f) {
            (picFaceNeighbours[0][f][0] == -1 ? outer : inner) = static_cast<int>(f);
        }
        ASSERT_NE(outer, -1);
        ASSERT_NE(inner, -1);
        FakeSurface surface;
        surface.elements = {faces[static_cast<std::size_t>(outer)],
                            faces[static_cast<std::size_t>(inner)], {0, 1, 2, 3, 4}};
        for (const auto& s : surface.elements) {
            surface.centroids.push_back(centroidOf(m, s));
        }
        pic.surfaceView = &surface;
        pic.surfaceElementMatches.assign(3, {});
        test::ScopedLogCapture log;
        for (int s = 0; s < 3; ++s) {
            pic.MatchSurfAndFem(s);
        }
        // The outer face: one pair, element 0 behind it, no longer an open element.
        ASSERT_EQ(pic.surfaceElementMatches[0], (std::vector<std::int32_t>{0, outer}));
        EXPECT_EQ(pic.openBoundaryElements.count(0), 0u);
        EXPECT_EQ(pic.surfaceBackedElements.count(0), 1u);
        const auto cs = surface.centroids[0];
        const auto ce = pic.elementCentroids[0];
        const double d[3] = {ce[0] - cs[0], ce[1] - cs[1], ce[2] - cs[2]};
        const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // The interior face: two pairs, the second candidate behind it.
        const auto& two = pic.surfaceElementMatches[1];
        ASSERT_EQ(two.size(), 4u);
        EXPECT_EQ(surfaceVolumeElement.at(1), two[2]);
        EXPECT_TRUE(two[0] == 0 || two[2] == 0);
        // Direction and launch point of element 0 are those of its last match (the interior
        // face when element 0 is the second candidate), so check the outer one on its own.
        pic.surfaceInwardDirection.assign(m.elements.size(), {});
        pic.MatchSurfAndFem(0);
        const auto& n = pic.surfaceInwardDirection[0];
        const auto& launch = pic.surfaceLaunchPoint[0];
        for (std::size_t a = 0; a < 3; ++a) {
            EXPECT_NEAR(n[a], d[a] / len, 1e-15);
            const double want = kind == 1 ? 0.95 * cs[a] + 0.05 * ce[a] : cs[a] + 1e-6 * d[a] / len;
            EXPECT_NEAR(launch[a], want, 1e-15);
        }
        // Five nodes: the message and no pair.
        EXPECT_TRUE(pic.surfaceElementMatches[2].empty());
        EXPECT_NE(log.text().find("Sizing issue in MatchSurfAndFem(): Code 0509 Y"),
                  std::string::npos);
        surfaceVolumeElement.clear();
    }
}

} // namespace
} // namespace kirvo
