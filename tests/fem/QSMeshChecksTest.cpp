// The mesh checks of the quasistatic set-up, at 1 and 3 processes: an empty element file,
// elements with a non-positive volume or Jacobian determinant (each element type, inverted and
// flat) and a mesh in which no node has a fixed potential all fail the set-up with a message
// that names the fault; the intact slabs of every type pass.
#include "tests/fem/QSFixture.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace kirvo;
using test::MeshFiles;
using test::QSRun;

namespace {

test::SlabSpec slabShape() {
    test::SlabSpec s;
    s.nx = 2;
    s.ny = 2;
    s.nz = 2;
    s.sideBoundary = 0;
    return s;
}

const std::string plates = std::string("Material 1 = 1.0 1e-11 1e8 0 1\nBody 1 = 0 1\n"
                                       "Boundary 1 = 1.0\nBoundary 2 = 0.0\n") +
                           test::oneStage;

// The slab with element `e` changed by `edit`.
MeshFiles edited(MeshFiles mesh, std::size_t e, const std::function<void(std::vector<int>&)>& edit) {
    edit(mesh.elements.at(e).nodes);
    return mesh;
}

// Mirrors an element through its own mid-plane: the node order of the element is inverted.
void swapHalves(std::vector<int>& n) {
    const std::size_t half = n.size() / 2;
    for (std::size_t k = 0; k < half; ++k) {
        std::swap(n[k], n[k + half]);
    }
}

struct MeshCase {
    const char* name;
    MeshFiles mesh;
    std::string call;
    std::vector<std::string> logHas; // empty: the set-up passes
};

TEST(QSMeshChecks, ElementGeometryAndTheLevelOfThePotential) {
    const MeshFiles hex = test::hexSlab(slabShape());
    const MeshFiles tet = test::tetSlab(slabShape());
    const MeshFiles wedge = test::wedgeSlab(slabShape());
    test::SlabSpec small = slabShape();
    small.lx = small.ly = small.lz = 1e-7;
    const MeshFiles tiny = test::hexSlab(small); // cells of 1.25e-22 m^3
    MeshFiles noElements = hex;
    noElements.elements.clear();
    noElements.faces.clear();
    MeshFiles noFaces = hex;
    noFaces.faces.clear();
    const std::string inverted = "(its node order is inverted)";
    const std::string flat = "(it is degenerate)";
    const std::vector<MeshCase> cases = {
        {"hexahedra", hex, plates, {}},
        {"tetrahedra", tet, plates, {}},
        {"wedges", wedge, plates, {}},
        {"hexahedra of a tenth of a micrometre", tiny, plates, {}},
        {"an inverted hexahedron", edited(hex, 3, swapHalves), plates,
         {"rezedi.elmt: element 4 (type 808, nodes", inverted,
          "rezedi.elmt: 1 of 8 elements have a volume or a Jacobian determinant that is not "
          "positive"}},
        {"an inverted tetrahedron", edited(tet, 5, [](auto& n) { std::swap(n[1], n[2]); }), plates,
         {"rezedi.elmt: element 6 (type 504, nodes", inverted}},
        {"an inverted wedge", edited(wedge, 2, swapHalves), plates,
         {"rezedi.elmt: element 3 (type 706, nodes", inverted}},
        {"a flat hexahedron",
         edited(hex, 0, [](auto& n) { std::copy(n.begin(), n.begin() + 4, n.begin() + 4); }),
         plates,
         {"rezedi.elmt: element 1 (type 808, nodes", flat}},
        {"a flat tetrahedron", edited(tet, 0, [](auto& n) { n[3] = n[2]; }), plates,
         {"rezedi.elmt: element 1 (type 504, nodes", flat}},
        {"no element", noElements, plates,
         {"rezedi.elmt holds no volume element (type 504, 706 or 808)"}},
        {"no boundary face", noFaces, plates,
         {"No node has a fixed potential: rezedi.bnd gives no boundary node"}},
        {"only Null boundaries", hex,
         std::string("Material 1 = 1.0 1e-11 1e8 0 1\nBody 1 = 0 1\nBoundary 1 = Null\n"
                     "Boundary 2 = Null\n") +
             test::oneStage,
         {"No node has a fixed potential: rezedi.bnd gives only nodes of \"Null\" boundaries"}},
        {"one fixed plate is enough", hex,
         std::string("Material 1 = 1.0 1e-11 1e8 0 1\nBody 1 = 0 1\nBoundary 1 = Null\n"
                     "Boundary 2 = 0.0\n") +
             test::oneStage,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QSRun run(c.mesh, c.call);
        const std::string log = run.log.text();
        EXPECT_EQ(run.setupOk, c.logHas.empty()) << log;
        std::size_t from = 0;
        for (const auto& s : c.logHas) {
            const std::size_t at = log.find(s, from);
            EXPECT_NE(at, std::string::npos) << s << "\n" << log;
            from = at == std::string::npos ? from : at;
        }
        if (!c.logHas.empty()) {
            EXPECT_NE(log.find("The basic femRezedi checks failed."), std::string::npos) << log;
        }
    }
}

} // namespace
