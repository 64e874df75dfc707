#include "tests/harness/TestSupport.h"
#include "tests/surface/SurfaceTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

using namespace kirvo;
using namespace kirvo::test;

namespace {

int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Renumbering, sizing and matching, as the matrix build runs them.
void match(SurfacePotentials& s) {
    s.CreateMatrices();
    s.RenumberElements();
    s.MatchNeighbors();
}

const SurfaceElementRecord& recordOf(const SurfacePotentials& s, int e) {
    return e < s.dielectricElementCount
               ? s.dielectricRecords[static_cast<std::size_t>(e)]
               : s.conductorRecords[static_cast<std::size_t>(e - s.dielectricElementCount)];
}

} // namespace

TEST(DetermineCapacitance, SingleTriangleGeometryAndDiagnosticsFile) {
    const SurfaceSwitches keep;
    const ScopedWorkDir dir;
    const ScopedLogCapture log;
    SurfaceCase c(loneTriangle(), {dielectricMaterial(3.0, 1e-4)}, {0});
    c.records[0].transportCurrent = 5.0;
    c.object->DetermineCapacitance();
    const auto& r = c.records[0];
    EXPECT_DOUBLE_EQ(r.area, 0.5);
    EXPECT_EQ(r.normal, (std::array<double, 3>{0, 0, 1}));
    EXPECT_NEAR(r.centroid[0], 1.0 / 3, 1e-15);
    EXPECT_NEAR(r.centroid[1], 1.0 / 3, 1e-15);
    EXPECT_EQ(r.transportCurrent, 0.0);
    const double radius = std::sqrt(0.5 / 12.5663706);
    EXPECT_DOUBLE_EQ(c.object->defaultLength, radius);
    EXPECT_DOUBLE_EQ(c.object->totalArea, 0.5);
    EXPECT_NEAR(c.object->vehicleCapacitance / (12.5663706 * 8.854e-12 * radius), 1.0, 1e-12);
    EXPECT_DOUBLE_EQ(c.materials[0].layerCapacitance, 3.0 * 8.854e-12 / 1e-4);
    std::ostringstream expected;
    expected << "Element # Capacitance\nElement 1 " << 3.0 * 8.854e-12 * 0.5 / 1e-4 << "\n";
    EXPECT_EQ(readFile("diagnostic_information.dat"), expected.str());
    EXPECT_NE(log.text().find("Vehicle Capacitance associated with Chassis 1: "), std::string::npos);
    EXPECT_NE(log.text().find("leaving capacitance"), std::string::npos);
}

TEST(DetermineCapacitance, JointChassisListsElementsByChassisAndConductorsAtZero) {
    const SurfaceSwitches keep;
    const ScopedWorkDir dir;
    const ScopedLogCapture log;
    SurfaceMesh mesh = plate(1.0, 0.0);
    mesh.append(plate(1.0, 2.0));
    SurfaceCase c(mesh, {conductorMaterial(), dielectricMaterial()}, {1, 0, 0, 1});
    sharedSurfaceMatrix = true;
    chassisCount = 2;
    elementChassis = {{0, 2}, {1, 1}, {2, 2}, {3, 1}};
    c.object->unitArea = false;
    c.object->DetermineCapacitance();
    const std::string file = readFile("diagnostic_information.dat");
    const std::regex line("Element ([0-9]+) ([^\n]+)\n");
    std::vector<int> order;
    std::vector<double> values;
    for (auto it = std::sregex_iterator(file.begin(), file.end(), line); it != std::sregex_iterator(); ++it) {
        order.push_back(std::stoi((*it)[1]));
        values.push_back(std::stod((*it)[2]));
    }
    EXPECT_EQ(order, (std::vector<int>{2, 4, 1, 3}));
    EXPECT_EQ(values[0], 0.0); // element 2 is a conductor
    EXPECT_GT(values[1], 0.0);
    const double total = 12.5663706 * 8.854e-12 * c.object->defaultLength;
    ASSERT_EQ(c.object->chassisCapacitance.size(), 2u);
    EXPECT_NEAR(c.object->chassisCapacitance[0] + c.object->chassisCapacitance[1], total,
                1e-12 * total);
    EXPECT_NEAR(c.object->chassisCapacitance[0], total / 2, 1e-12 * total);
    // Area-weighted layer capacitance: the value of the material's last element.
    EXPECT_DOUBLE_EQ(c.materials[1].layerCapacitance, 3.0 * 8.854e-12 / 1e-4 * 0.5);
    EXPECT_EQ(c.materials[0].layerCapacitance, 0.0);
    EXPECT_NE(log.text().find("Vehicle Capacitance associated with Chassis 2: "), std::string::npos);
}

TEST(MatchNeighbors, ClosedIcosphereHasThreeNeighboursEach) {
    const SurfaceSwitches keep;
    const ScopedLogCapture log;
    SurfaceCase c(icosphere(3, 1.0), {dielectricMaterial()}, allOf(1280));
    match(*c.object);
    EXPECT_EQ(log.text().find("Poorly Connected Element"), std::string::npos);
    EXPECT_EQ(log.text().find("code 309"), std::string::npos);
    for (int e = 0; e < 1280; ++e) {
        ASSERT_EQ(recordOf(*c.object, e).neighbourConductance.size(), 3u) << e;
    }
}

TEST(MatchNeighbors, LoneTriangleIsPoorlyConnectedOnEveryEdge) {
    const SurfaceSwitches keep;
    const ScopedLogCapture log;
    SurfaceCase c(loneTriangle(), {dielectricMaterial()}, {0});
    match(*c.object);
    EXPECT_EQ(occurrences(log.text(), "Poorly Connected Element: 0\nNumber of connections: 1\n"), 3);
    EXPECT_NE(log.text().find("\n0 0 0 1 0 0\n"), std::string::npos);
    EXPECT_TRUE(recordOf(*c.object, 0).neighbourConductance.empty());
    EXPECT_EQ(c.object->conductionDense(0, 0), 0.0);
}

TEST(MatchNeighbors, EdgeOfThreeTrianglesAndConductances) {
    const SurfaceSwitches keep;
    const ScopedLogCapture log;
    SurfaceMesh m;
    m.nodes = {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -1, 0}, {0.5, 0, 1}};
    m.elements = {{1, 2, 3}, {2, 1, 4}, {1, 2, 5}};
    const double rho = 100.0;
    SurfaceCase c(m, {dielectricMaterial(3, 1e-4, rho)}, allOf(3));
    match(*c.object);
    EXPECT_EQ(occurrences(log.text(), "Number of connections: 3"), 3);
    // Triangles 0 and 1 meet across the unit edge: centroids 1/3 from its midpoint.
    const double g = 1.0 / ((rho / 3 + rho / 3) / 1.0);
    for (int e = 0; e < 3; ++e) {
        EXPECT_EQ(recordOf(*c.object, e).neighbourConductance.size(), 2u);
    }
    EXPECT_NEAR(recordOf(*c.object, 0).neighbourConductance.at(1), g, 1e-12 * g);
    EXPECT_NEAR(recordOf(*c.object, 1).neighbourConductance.at(0), g, 1e-12 * g);
    // The conduction matrix holds minus the conductances between dielectric elements.
    EXPECT_NEAR(c.object->conductionDense(0, 1), -g, 1e-12 * g);
    EXPECT_EQ(c.object->conductionDense(0, 0), 0.0);
    EXPECT_EQ(c.object->conductionDense(0, 3), 0.0);
}

TEST(MatchNeighbors, NegativeResistivitiesAndConductorNeighbours) {
    const SurfaceSwitches keep;
    const ScopedLogCapture log;
    {
        SurfaceCase c(plate(1.0, 0.0), {dielectricMaterial(3, 1e-4, -5.0)}, allOf(2));
        match(*c.object);
        EXPECT_EQ(recordOf(*c.object, 0).neighbourConductance.at(1), 0.0);
        EXPECT_EQ(c.object->conductionDense(0, 1), 0.0);
    }
    {
        // One negative half-strip: the other is the whole resistance.
        SurfaceCase c(plate(1.0, 0.0), {dielectricMaterial(3, 1e-4, -5.0), dielectricMaterial(3, 1e-4, 50.0)},
                      {0, 1});
        match(*c.object);
        const double d = std::sqrt(2.0) / 6; // centroid to the diagonal's midpoint
        const double g = 1.0 / (50.0 * d / std::sqrt(2.0));
        EXPECT_NEAR(recordOf(*c.object, 0).neighbourConductance.at(1), g, 1e-12 * g);
    }
    {
        nearestNeighborOrder = 2;
        SurfaceCase c(plate(1.0, 0.0), {dielectricMaterial(), conductorMaterial()}, {0, 1});
        match(*c.object);
        ASSERT_EQ(recordOf(*c.object, 0).neighbourConductance.count(1), 1u);
        EXPECT_EQ(recordOf(*c.object, 0).neighbourConductance.at(1), 0.0);
        EXPECT_EQ(recordOf(*c.object, 1).neighbourConductance.at(0), 0.0);
        EXPECT_TRUE(c.object->NeighborWithinOrder(0, 1));
        EXPECT_EQ(c.object->conductionMatrix.Get(0, 1, 0), 0.0);
        EXPECT_NE(log.text().find("Finished matching element neighbors..."), std::string::npos);
    }
}

TEST(NeighborWithinOrder, OrdersOneToThreeOnAStrip) {
    const SurfaceSwitches keep;
    const ScopedLogCapture log;
    // A strip of six triangles: element k meets k - 1 and k + 1 only.
    SurfaceMesh m;
    for (int k = 0; k < 4; ++k) {
        m.nodes.push_back({static_cast<double>(k), 0, 0});
        m.nodes.push_back({static_cast<double>(k), 1, 0});
    }
    for (int k = 0; k < 3; ++k) {
        const int a = 2 * k + 1;
        m.elements.push_back({a, a + 2, a + 1});
        m.elements.push_back({a + 1, a + 2, a + 3});
    }
    SurfaceCase c(m, {dielectricMaterial()}, allOf(6));
    const std::vector<std::pair<int, std::vector<int>>> expected{
        {0, {}}, {1, {2}}, {2, {1, 2, 3}}, {3, {0, 1, 2, 3, 4}}};
    for (const auto& [order, selected] : expected) {
        nearestNeighborOrder = order;
        c.object->edgeElements.clear();
        match(*c.object);
        std::vector<int> got;
        for (int b = 0; b < 6; ++b) {
            if (c.object->NeighborWithinOrder(2, b)) {
                got.push_back(b);
            }
        }
        EXPECT_EQ(got, selected) << "order " << order;
    }
}

TEST(MatchNeighbors, EdgeKeysMatchEitherOrientation) {
    const SurfaceSwitches keep;
    const ScopedLogCapture log;
    SurfaceMesh m = plate(1.0, 0.0);
    m.elements[1] = {3, 1, 4}; // the shared edge given as (3, 1) here, (1, 3) in the other
    SurfaceCase c(m, {dielectricMaterial()}, allOf(2));
    match(*c.object);
    EXPECT_EQ(recordOf(*c.object, 0).neighbourConductance.count(1), 1u);
    EXPECT_EQ(recordOf(*c.object, 1).neighbourConductance.count(0), 1u);
}

namespace {

// Two dielectric elements and one conductor with a hand-made E.n: the reduction, the charge
// matrix and its repairs.
SurfaceMesh threeTriangles() {
    SurfaceMesh m = plate(1.0, 0.0);
    m.append(loneTriangle());
    return m;
}

struct ReducedCase {
    SurfaceCase c;
    explicit ReducedCase(std::vector<int> materialOf)
        : c(threeTriangles(), {dielectricMaterial(), conductorMaterial()}, std::move(materialOf)) {
        auto& s = *c.object;
        s.DetermineCapacitance();
        s.CreateMatrices();
        s.RenumberElements();
    }
    void reduce(const std::vector<double>& en) {
        auto& s = *c.object;
        s.normalFieldDense.assign(3, 3);
        s.normalFieldDense.values() = en;
        double corner = 0.0;
        for (const SurfaceMaterial* m : s.dielectricMaterials) {
            corner += m->layerCapacitance;
        }
        s.MatrixBuildPhase1(corner);
        s.MatrixBuildPhase2();
        s.BuildChargeMatrix();
    }
};

} // namespace

TEST(ChargeMatrix, ReductionSumsTheConductorRowsAndColumns) {
    const SurfaceSwitches keep;
    const ScopedWorkDir dir;
    const ScopedLogCapture log;
    ReducedCase r({0, 1, 0});
    auto& s = *r.c.object;
    ASSERT_EQ(s.dielectricElementCount, 2);
    const double cl = r.c.materials[0].layerCapacitance;
    // Solver order: dielectric mesh elements 0 and 2, then the conductor, mesh element 1.
    EXPECT_EQ(s.solverToMesh.at(1), 2);
    EXPECT_EQ(s.meshToSolver.at(1), 2);
    r.reduce({-1.0, -2.0, -3.0, -4.0, -5.0, -6.0, -7.0, -8.0, -9.0});
    const double e0 = 8.854e-12;
    EXPECT_DOUBLE_EQ(s.fieldRezediDense(0, 1), e0 * -2.0);
    EXPECT_DOUBLE_EQ(s.fieldRezediDense(1, 2), e0 * -6.0);
    EXPECT_DOUBLE_EQ(s.fieldRezediDense(2, 0), e0 * -7.0);
    EXPECT_DOUBLE_EQ(s.fieldRezediDense(2, 2), e0 * -9.0);
    EXPECT_DOUBLE_EQ(s.rezediDense(0, 0), e0 * -1.0 + cl);
    EXPECT_DOUBLE_EQ(s.capacitanceGroundColumn[1], e0 * -6.0 - cl);    // M(1, N)
    EXPECT_DOUBLE_EQ(s.capacitanceGroundRow[0], e0 * -7.0 - cl); // M(N, 0)
    EXPECT_DOUBLE_EQ(s.capacitanceDiagonal[2], e0 * -9.0 + 2 * cl);
    EXPECT_FALSE(s.nanMatrix);
    EXPECT_EQ(log.text().find("Bad Mesh Element"), std::string::npos);
}

TEST(ChargeMatrix, GroundEntriesOfTheWrongSignTakeTheirMaterialsMean) {
    const SurfaceSwitches keep;
    const ScopedWorkDir dir;
    const ScopedLogCapture log;
    ReducedCase r({0, 0, 1});
    auto& s = *r.c.object;
    const double cl = r.c.materials[0].layerCapacitance;
    const double big = 1e6; // eps0 * big outweighs the layer capacitance
    r.reduce({0.0, 0.0, -1.0, 0.0, 0.0, big, big, -2.0, 0.0});
    const double e0 = 8.854e-12;
    EXPECT_DOUBLE_EQ(s.capacitanceGroundColumn[1], e0 * -1.0 - cl);
    EXPECT_DOUBLE_EQ(s.rezediDense(1, 2), e0 * -1.0 - cl);
    EXPECT_DOUBLE_EQ(s.capacitanceGroundRow[0], e0 * -2.0 - cl);
    EXPECT_DOUBLE_EQ(s.rezediDense(2, 0), e0 * -2.0 - cl);
    EXPECT_NE(log.text().find("Case 2 Bad Mesh Element 1 interpreted\n"), std::string::npos);
    EXPECT_NE(log.text().find("Case 3 Bad Mesh Element 0 interpreted\n"), std::string::npos);
}

TEST(ChargeMatrix, NotFiniteEntriesMarkTheMatrices) {
    const SurfaceSwitches keep;
    const ScopedWorkDir dir;
    const ScopedLogCapture log;
    ReducedCase r({0, 0, 1});
    r.c.object->nanMatrix = false;
    const double inf = std::numeric_limits<double>::infinity();
    r.reduce({0.0, 0.0, -1.0, 0.0, 0.0, -1.0, inf, -2.0, 0.0});
    EXPECT_TRUE(r.c.object->nanMatrix);
}

TEST(ChargeMatrix, AllDielectricAndAllConductorEdgeCases) {
    const SurfaceSwitches keep;
    const ScopedWorkDir dir;
    const ScopedLogCapture log;
    {
        ReducedCase r({0, 0, 0});
        auto& s = *r.c.object;
        const double cl = r.c.materials[0].layerCapacitance;
        r.reduce({1, 2, 3, 4, 5, 6, 7, 8, 9});
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(s.fieldRezediDense(3, static_cast<std::size_t>(k)), 0.0);
            EXPECT_EQ(s.fieldRezediDense(static_cast<std::size_t>(k), 3), 0.0);
            EXPECT_EQ(s.rezediDense(3, static_cast<std::size_t>(k)), -cl);
        }
        EXPECT_DOUBLE_EQ(s.rezediDense(3, 3), 3 * cl);
    }
    {
        ReducedCase r({1, 1, 1});
        auto& s = *r.c.object;
        r.reduce({1, 2, 3, 4, 5, 6, 7, 8, 9});
        ASSERT_EQ(s.rezediDense.rows(), 1u);
        EXPECT_DOUBLE_EQ(s.rezediDense(0, 0), 8.854e-12 * 45.0);
        EXPECT_EQ(s.layerDense(0, 0), 0.0);
    }
}

TEST(ChargeMatrix, NeighbourModeFloorsTheDiagonal) {
    const SurfaceSwitches keep;
    const ScopedWorkDir dir;
    const ScopedLogCapture log;
    nearestNeighborOrder = 2;
    SurfaceCase c(threeTriangles(), {dielectricMaterial(), conductorMaterial()}, {0, 0, 1});
    auto& s = *c.object;
    s.DetermineCapacitance();
    s.CreateMatrices();
    s.RenumberElements();
    const double cl = c.materials[0].layerCapacitance;
    const double e0 = 8.854e-12;
    s.normalFieldMatrix.Set(0, 2, -1e5);
    s.normalFieldMatrix.Set(1, 1, 1e6);
    s.normalFieldMatrix.Set(1, 2, -1.0);
    s.normalFieldMatrix.Set(2, 0, -1.0);
    s.normalFieldMatrix.Set(2, 1, -1.0);
    s.MatrixBuildPhase1(2 * cl);
    s.MatrixBuildPhase2();
    s.BuildChargeMatrix();
    const double ground0 = e0 * -1e5 - cl;
    EXPECT_DOUBLE_EQ(s.capacitanceGroundColumn[0], ground0);
    EXPECT_DOUBLE_EQ(s.capacitanceDiagonal[0], -1.01 * ground0);
    EXPECT_DOUBLE_EQ(s.rezediMatrix.Get(0, 0, 0), -1.01 * ground0);
    EXPECT_DOUBLE_EQ(s.capacitanceDiagonal[1], e0 * 1e6 + cl);
    EXPECT_DOUBLE_EQ(s.rezediMatrix.Get(2, 2, 0), 2 * cl);
}

TEST(BuildMatrices, EarlyEndsKeepTheRefillFractionAtZero) {
    const SurfaceSwitches keep;
    const ScopedWorkDir dir;
    const ScopedLogCapture log;
    {
        // Chassis solved separately: the whole-vehicle object is only renumbered.
        buildingWholeVehicle = true;
        wholeVehicleMatrices = false;
        fullFieldMatrix = 0.5;
        SurfaceCase c(threeTriangles(), {dielectricMaterial(), conductorMaterial()}, {1, 0, 0});
        c.object->DetermineCapacitance();
        c.object->BuildMatrices();
        EXPECT_EQ(fullFieldMatrix, 0.0);
        EXPECT_EQ(c.object->solverToMesh.at(2), 0);
        EXPECT_TRUE(c.object->dielectricRecords[0].neighbourConductance.empty());
        EXPECT_EQ(c.object->capacitanceDense.rows(), 3u);
        EXPECT_EQ(c.object->capacitanceDense(0, 0), 0.0);
        buildingWholeVehicle = false;
        wholeVehicleMatrices = true;
    }
    {
        // Surface charging inside the FEM model: neighbours, no pair integrals.
        femSurfaceCharging = true;
        fullFieldMatrix = 0.5;
        SurfaceCase c(plate(1.0, 0.0), {dielectricMaterial()}, allOf(2));
        c.object->DetermineCapacitance();
        c.object->BuildMatrices();
        EXPECT_EQ(fullFieldMatrix, 0.0);
        EXPECT_EQ(c.object->dielectricRecords[0].neighbourConductance.size(), 1u);
        EXPECT_LT(c.object->conductionDense(0, 1), 0.0);
        EXPECT_EQ(c.object->fieldDense(0, 0), 0.0);
        femSurfaceCharging = false;
    }
    {
        // A small build: no progress lines, and the sums of the reduction.
        SurfaceCase c(plate(1.0, 0.0), {dielectricMaterial()}, allOf(2));
        c.object->DetermineCapacitance();
        c.object->BuildMatrices();
        EXPECT_FALSE(c.object->nanMatrix);
        EXPECT_EQ(log.text().find("Initial matrix build approximate: "), std::string::npos);
        EXPECT_NE(log.text().find("Time to build matrix: "), std::string::npos);
        EXPECT_NE(log.text().find("finished matrix inversion"), std::string::npos);
        EXPECT_EQ(c.object->elementPotentials.size(), 2u);
        EXPECT_EQ(c.object->normalFields.size(), 2u);
    }
}

TEST(SurfaceElementRecord, PacksIntoNineteenSlotsInFieldOrder) {
    SurfaceElementRecord r;
    r.transportCurrent = 1.0;
    r.fluxSourceCurrent = 2.0;
    r.normal = {3.0, 4.0, 5.0};
    r.centroid = {6.0, 7.0, 8.0};
    r.illumination = 9.0;
    r.area = 10.0;
    r.neighbourConductance = {{7, 17.0}, {2, 12.0}};
    r.potential = 19.0;
    const PackedRecord p = PackRecord(r);
    EXPECT_EQ(p[0], 1.0);
    EXPECT_EQ(p[1], 2.0);
    EXPECT_EQ(p[4], 5.0);
    EXPECT_EQ(p[7], 8.0);
    EXPECT_EQ(p[8], 9.0);
    EXPECT_EQ(p[9], 10.0);
    EXPECT_EQ(p[10], 12.0); // ascending neighbour order
    EXPECT_EQ(p[11], 17.0);
    EXPECT_EQ(p[12], 0.0);
    EXPECT_EQ(p[18], 19.0);
    SurfaceElementRecord back;
    back.neighbourConductance = {{1, 1.0}};
    UnpackRecord(p, back);
    EXPECT_EQ(back.area, 10.0);
    EXPECT_EQ(back.potential, 19.0);
    EXPECT_EQ(back.centroid, r.centroid);
    EXPECT_EQ(back.neighbourConductance.size(), 1u); // the slots carry no neighbour numbers
}

// The flat tables of the surface object read as the hash maps they stand for: random keys,
// values and orders of addition, checked against standard maps, with absent keys, keys
// added again, a second round of edge additions after the first was sorted in, and an
// initialiser list with a key given twice (the first counts).
TEST(CompactTables, ReadAsTheMapsTheyReplace) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> key(0, 199);
    IndexMap map;
    std::unordered_map<int, int> mapRef;
    for (int k = 0; k < 150; ++k) {
        const int a = key(rng);
        map[a] = k;
        mapRef[a] = k;
    }
    EXPECT_EQ(map.size(), mapRef.size());
    for (int a = -3; a < 260; ++a) {
        const auto it = map.find(a);
        const auto ref = mapRef.find(a);
        ASSERT_EQ(it == map.end(), ref == mapRef.end()) << a;
        EXPECT_EQ(map.count(a), mapRef.count(a)) << a;
        if (ref != mapRef.end()) {
            EXPECT_EQ(it->first, a);
            EXPECT_EQ(it->second, ref->second);
            EXPECT_EQ(map.at(a), ref->second);
        } else {
            EXPECT_THROW(static_cast<void>(map.at(a)), std::out_of_range);
        }
    }
    map = {{4, 1}, {9, 2}, {4, 3}};
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at(4), 1);
    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.find(4), map.end());

    EdgeElementTable edges;
    std::unordered_map<std::uint64_t, std::vector<int>> edgesRef;
    std::uniform_int_distribution<std::uint64_t> edgeKey(0, 400);
    for (int round = 0; round < 2; ++round) {
        for (int e = 0; e < 300; ++e) {
            const std::uint64_t k = edgeKey(rng) * 1000003u;
            edges.Add(k, e);
            edgesRef[k].push_back(e);
        }
        edges.Finish();
        EXPECT_EQ(edges.size(), edgesRef.size());
        for (std::uint64_t k = 0; k <= 401; ++k) {
            const std::uint64_t at = k * 1000003u;
            const auto list = edges.at(at);
            const auto ref = edgesRef.find(at);
            const std::vector<int> got(list.begin(), list.end());
            EXPECT_EQ(got, ref != edgesRef.end() ? ref->second : std::vector<int>{}) << k;
            EXPECT_EQ(edges.count(at), edgesRef.count(at)) << k;
            EXPECT_TRUE(edges.at(at + 1).empty());
        }
    }

    NeighbourConductances g;
    std::vector<std::pair<int, double>> order;
    for (int k = 0; k < 40; ++k) {
        const int a = key(rng) % 12;
        const double v = 0.5 * k;
        g[a] = v;
        const auto seen = std::find_if(order.begin(), order.end(),
                                       [a](const auto& e) { return e.first == a; });
        if (seen == order.end()) {
            order.emplace_back(a, v);
        } else {
            seen->second = v;
        }
    }
    const std::vector<std::pair<int, double>> got(g.begin(), g.end());
    EXPECT_EQ(got, order);
    EXPECT_EQ(g.count(12), 0u);
    EXPECT_THROW(static_cast<void>(g.at(12)), std::out_of_range);
    g = {{2, 1.0}, {5, 2.0}, {2, 3.0}};
    EXPECT_EQ(g.size(), 2u);
    EXPECT_EQ(g.at(2), 1.0);
}
