// The whole-vehicle surface object as the FEM model reads it: surface triangles matched to the
// FEM boundary faces they lie on, and the element, node and record answers in solver order.
#include "model/femRezedi.h"
#include "radiation/G4Control.h"
#include "surface/SurfaceState.h"
#include "surface/WholeVehicleLink.h"
#include "tests/harness/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kirvo;

// Two unit squares of the plane z = 0 as FEM faces (boundary index 0) and one on z = 1; the
// surface triangles name their corners in other orders and a little off the FEM nodes.
TEST(WholeVehicleLink, TrianglesFindTheFaceTheyLieOn) {
    const std::vector<std::vector<double>> volume = {
        {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}};
    const std::vector<std::vector<int>> faces = {{0, 1, 2, 0}, {0, 2, 3, 0}, {4, 5, 6, 1}};
    const double off = 1e-9;
    const std::vector<std::array<double, 3>> surface = {
        {1 + off, 1, 0}, {0, 0, -off}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}, {0.5, 0.5, 0}};
    struct Case {
        const char* what;
        std::array<int, 3> triangle; // 1-based surface nodes
        double tolerance;
        int face;
    };
    const std::vector<Case> cases = {
        {"corners in another order", {1, 2, 3}, 1e-6, 0},
        {"the other half of the square", {4, 1, 2}, 1e-6, 1},
        {"corners off by more than the tolerance", {1, 2, 3}, 1e-10, -1},
        {"a corner on no face node", {6, 2, 3}, 1e-6, -1},
        {"face nodes of no single face", {2, 3, 5}, 1e-6, -1},
        {"a node number outside the table", {2, 3, 9}, 1e-6, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<int> found = MatchSurfaceFaces(surface, {c.triangle}, volume, faces,
                                                         c.tolerance);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0], c.face);
    }
}

namespace {

class LinkTest : public ::testing::Test {
protected:
    LinkTest() {
        resetSurfaceState();
        nodes = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
        elements = {{1, 2, 3}, {1, 3, 4}};
        materials[0].bulkConductivity = 1e-16;
        materials[1].bulkConductivity = -1.0; // negative: counts as conductive
        pointers = {&materials[0], &materials[1]};
        records.resize(2);
        records[1].area = 0.5;
        records[1].normal = {0, 0, 1};
        control.wholeVehicleSurface =
            std::make_unique<SurfacePotentials>(nodes, elements, pointers, records);
        control.wholeVehicleSurface->elementPotentials = {-40.0, -7.0};
    }
    ~LinkTest() override {
        control.wholeVehicleSurface.reset();
        resetSurfaceState();
    }
    test::ScopedLogCapture log;
    SurfaceNodeTable nodes;
    SurfaceElementTable elements;
    std::vector<SurfaceMaterial> materials = std::vector<SurfaceMaterial>(2);
    std::vector<SurfaceMaterial*> pointers;
    std::vector<SurfaceElementRecord> records;
    G4Control control;
};

} // namespace

TEST_F(LinkTest, AnswersFromTheWholeVehicleObject) {
    WholeVehicleLink link(control, nullptr);
    EXPECT_EQ(link.SurfaceElementCount(), 2);
    EXPECT_EQ(link.ElementsOfSurfaceNode(1), (std::vector<int>{0, 1}));
    EXPECT_EQ(link.ElementsOfSurfaceNode(2), (std::vector<int>{0}));
    EXPECT_TRUE(link.ElementsOfSurfaceNode(5).empty());
    EXPECT_EQ(link.SurfaceElementNodes()[1], (std::vector<int>{1, 3, 4}));

    const SurfaceElementState insulating = link.MainConductorElement(0);
    EXPECT_EQ(insulating.potential, -40.0);
    EXPECT_FALSE(insulating.conductive);
    EXPECT_EQ(insulating.bulkConductivity, 1e-16);
    EXPECT_TRUE(link.MainConductorElement(1).conductive);
    EXPECT_EQ(link.MainConductorElement(1).potential, -7.0);
    EXPECT_EQ(link.MainConductorElement(9).potential, -40.0); // unknown: element 0

    // No FEM model: no face carries an element.
    EXPECT_EQ(link.ElementFace(0), -1);
    EXPECT_EQ(link.ElementMaterial(1), &materials[1]);
    EXPECT_EQ(link.ElementMaterial(2), nullptr);

    // The transport's view: corners, normal, area and the two flux fields of the record.
    EXPECT_EQ(link.ElementCount(), 2);
    EXPECT_EQ(link.Triangle(1)[2], (std::array<double, 3>{0, 1, 0}));
    EXPECT_EQ(link.Normal(1), (std::array<double, 3>{0, 0, 1}));
    EXPECT_EQ(link.Area(1), 0.5);
    link.Field(1, 0) += 2.0;
    link.Field(1, 1) += 3.0;
    EXPECT_EQ(records[1].transportCurrent, 2.0);
    EXPECT_EQ(records[1].fluxSourceCurrent, 3.0);

    // Volume nodes listed per element, as the model appends them.
    link.AddElementVolumeNode(1, 12);
    link.AddElementVolumeNode(1, 4);
    EXPECT_EQ(link.ElementVolumeNodes(1), (std::vector<int>{12, 4}));
    EXPECT_TRUE(link.ElementVolumeNodes(0).empty());
}

// With a model, each surface triangle is tied to the boundary face it lies on.
TEST_F(LinkTest, ElementFacesComeFromTheModelsBoundaryFaces) {
    femRezedi model(-1);
    model.nodes = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}};
    model.boundaryFaces = {{0, 3, 4, 2}, {3, 0, 2, 1}, {2, 1, 0, 1}};
    WholeVehicleLink link(control, &model);
    EXPECT_EQ(link.ElementFace(0), 2);
    EXPECT_EQ(link.ElementFace(1), 1);
    EXPECT_EQ(link.ElementFace(2), -1);
}
