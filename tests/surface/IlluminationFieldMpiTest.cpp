// Sun cosines with shading rays, the same on every process; the normal field and the element
// lengths of the charge limit.
#include "run/FatalRunError.h"
#include "tests/harness/TestSupport.h"
#include "tests/surface/SurfaceTestSupport.h"

#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <filesystem>

using namespace kirvo;
using namespace kirvo::test;

namespace {

void oneSun(SurfacePotentials& s, double x, double y, double z, double intensity = 1.0) {
    s.illumination.sunX = {x};
    s.illumination.sunY = {y};
    s.illumination.sunZ = {z};
    s.illumination.periodIntensity = {intensity};
    s.illumination.period = 0;
}

std::vector<double> illuminations(const SurfaceCase& c) {
    std::vector<double> v;
    for (const auto& r : c.records) {
        v.push_back(r.illumination);
    }
    return v;
}

// Every process holds the root's values.
void expectEqualEverywhere(const std::vector<double>& v) {
    std::vector<double> root = v;
    MPI_Bcast(root.data(), static_cast<int>(root.size()), MPI_DOUBLE, 0, MPI_COMM_WORLD);
    EXPECT_EQ(v, root);
}

} // namespace

TEST(DetermineIllum, PlateFacingAndFacingAway) {
    const SurfaceSwitches keep;
    const ScopedWorkDir dir(true);
    const ScopedLogCapture log;
    SurfaceCase c(plate(1.0, 0.0), {dielectricMaterial()}, allOf(2));
    c.object->DetermineCapacitance();
    oneSun(*c.object, 0, 0, -1);
    c.object->DetermineIllum();
    EXPECT_EQ(illuminations(c), (std::vector<double>{-1.0, -1.0}));
    oneSun(*c.object, 0, 0, 1);
    c.object->DetermineIllum();
    EXPECT_EQ(illuminations(c), (std::vector<double>{1e-6, 1e-6}));
    oneSun(*c.object, 0, 0, -1, 1e-7); // a dark period
    c.object->DetermineIllum();
    EXPECT_EQ(illuminations(c), (std::vector<double>{1e-6, 1e-6}));
    oneSun(*c.object, 0.6, 0.0, -0.8);
    c.object->DetermineIllum();
    EXPECT_NEAR(illuminations(c)[0], -0.8, 1e-15);
}

TEST(DetermineIllum, StackedPlatesShadeTheLowerOne) {
    const SurfaceSwitches keep;
    const ScopedWorkDir dir(true);
    const ScopedLogCapture log;
    for (double height : {1.0, 20000.0}) {
        // A small plate below a large one, and a lone triangle out of the shadow.
        SurfaceMesh mesh = plate(0.2, 0.0, 0.4, 0.4);
        mesh.append(plate(2.0, height, -0.5, -0.5));
        SurfaceMesh lone = loneTriangle();
        for (auto& p : lone.nodes) {
            p[0] += 5.0;
        }
        mesh.append(lone);
        SurfaceCase c(mesh, {dielectricMaterial()}, allOf(mesh.elements.size()));
        c.object->DetermineCapacitance();
        oneSun(*c.object, 0, 0, -1);
        c.object->DetermineIllum();
        const std::vector<double> v = illuminations(c);
        const double lower = height < 10000.0 ? 1e-6 : -1.0; // beyond the ray: no shade
        EXPECT_EQ(v, (std::vector<double>{lower, lower, -1.0, -1.0, -1.0})) << height;
        expectEqualEverywhere(v);
        shadingOn = false;
        c.object->DetermineIllum();
        EXPECT_EQ(illuminations(c), (std::vector<double>(5, -1.0)));
        shadingOn = true;
    }
}

TEST(DetermineIllum, SphereLitOnOneSideTheSameEverywhere) {
    const SurfaceSwitches keep;
    const ScopedWorkDir dir(true);
    const ScopedLogCapture log;
    const SurfaceMesh mesh = icosphere(2, 1.0);
    SurfaceCase c(mesh, {dielectricMaterial()}, allOf(mesh.elements.size()));
    c.object->DetermineCapacitance();
    oneSun(*c.object, 0, 0, -1);
    c.object->DetermineIllum();
    const std::vector<double> v = illuminations(c);
    expectEqualEverywhere(v);
    for (std::size_t i = 0; i < v.size(); ++i) {
        const auto& r = c.records[i];
        if (std::abs(r.normal[2]) < 1e-12) {
            continue; // edge-on: lit or dark by the rounding of its normal
        }
        if (r.normal[2] > 0.0) {
            // Facing the sun: nothing of a convex body shades it.
            EXPECT_EQ(v[i], -r.normal[2]);
        } else {
            EXPECT_EQ(v[i], 1e-6);
        }
    }
}

TEST(FieldLengths, ClampsTheFieldLengthAndTakesTheSmallerLength) {
    const SurfaceSwitches keep;
    const ScopedWorkDir dir(true);
    const ScopedLogCapture log;
    SurfaceMesh mesh = plate(1.0, 0.0);
    mesh.append(plate(1.0, 3.0));
    SurfaceCase c(mesh, {conductorMaterial()}, allOf(4));
    auto& s = *c.object;
    s.DetermineCapacitance();
    s.CreateMatrices();
    s.RenumberElements();
    s.elementPotentials.assign(4, 0.0);
    c.records[2].area = 0.25;
    if (worldRank == rootRank) {
        // Row sums: the normal field at unit potentials of 10, 0.25, 1 and 0 V/m.
        const std::vector<double> sums{10.0, 0.25, 1.0, 0.0};
        s.normalFieldDense.assign(4, 4);
        for (std::size_t i = 0; i < 4; ++i) {
            s.normalFieldDense(i, i) = sums[i] - 0.5;
            s.normalFieldDense(i, (i + 1) % 4) = 0.5;
        }
    }
    s.FieldLengths();
    if (worldRank == rootRank) {
        EXPECT_EQ(s.fieldLength, (std::vector<double>{0.3, 2.0, 1.0, 2.0}));
        EXPECT_EQ(s.elementLength[2], 0.5);
        EXPECT_EQ(s.elementLength[0], 0.3);
        EXPECT_NEAR(s.elementLength[1], std::sqrt(0.5), 1e-15);
        EXPECT_EQ(s.elementPotentials, std::vector<double>(4, 0.0));
        // Two refreshes: the old slot holds the first.
        s.elementPotentials = {1.0, 1.0, 1.0, 1.0};
        s.NormalEFields();
        EXPECT_EQ(s.normalFields[1][0], 10.0);
        EXPECT_EQ(s.allFieldsNegative, 0);
        s.normalFieldDense(3, 3) = 0.5; // row 3 now sums to 1
        s.elementPotentials = {-1.0, -1.0, -1.0, -1.0};
        s.NormalEFields();
        EXPECT_EQ(s.normalFields[0][0], 10.0);
        EXPECT_EQ(s.normalFields[1][0], -10.0);
        EXPECT_EQ(s.allFieldsNegative, 1);
    }
    nearestNeighborOrder = 2;
    for (const auto& [radius, length] : {std::pair{5.0, 2.0}, std::pair{0.1, 0.3}}) {
        s.defaultLength = radius;
        s.FieldLengths();
        if (worldRank == rootRank) {
            EXPECT_EQ(s.elementLength, std::vector<double>(4, length));
            EXPECT_EQ(s.fieldLength, std::vector<double>(4, 0.0));
        }
    }
}

// The fields of all elements at once are NormalEField's, bit for bit, whatever the count of
// rows beside the groups the full-matrix product takes them in.
TEST(NormalEField, AllElementsAtOnceGiveEachRowsBits) {
    const SurfaceSwitches keep;
    nearestNeighborOrder = 0; // a full field matrix
    SurfaceMesh mesh = plate(1.0, 0.0);
    mesh.append(plate(1.0, 3.0));
    mesh.append(plate(1.0, 6.0));
    mesh.append(plate(1.0, 9.0));
    SurfaceCase c(mesh, {conductorMaterial()}, allOf(8));
    // The matrix and the vectors are set by hand below, at sizes other than the mesh's.
    auto& s = *c.object;
    s.CreateMatrices();
    if (worldRank != rootRank) {
        return;
    }
    for (const std::size_t n : {std::size_t{20}, std::size_t{16}, std::size_t{9},
                                std::size_t{8}, std::size_t{7}, std::size_t{3}}) {
        s.normalFieldDense.assign(n, n);
        s.elementPotentials.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            s.elementPotentials[i] = 1e3 * std::cos(1.7 * static_cast<double>(i) + 0.3);
            for (std::size_t j = 0; j < n; ++j) {
                s.normalFieldDense(i, j) = std::sin(static_cast<double>(7 * i + 3 * j) + 0.1) /
                                           (1.0 + static_cast<double>(i + j));
            }
        }
        s.normalFields.assign(2, std::vector<double>(n, 0.0));
        s.NormalEFields();
        bool negative = true;
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(s.normalFields[static_cast<std::size_t>(s.fieldSlotNew)][i],
                      s.NormalEField(static_cast<int>(i)))
                << n << " rows, row " << i;
            negative = negative && s.NormalEField(static_cast<int>(i)) < 0.0;
        }
        EXPECT_EQ(s.allFieldsNegative, negative ? 1 : 0);
    }
}

TEST(NormalEField, SharedFormsReadTheDiagonalOrTheWholeRow) {
    const SurfaceSwitches keep;
    nearestNeighborOrder = 2;
    SurfaceCase c(plate(1.0, 0.0), {conductorMaterial()}, allOf(2));
    auto& s = *c.object;
    s.CreateMatrices();
    if (worldRank != rootRank) {
        return;
    }
    s.normalFieldMatrix.Set(0, 0, 3.0);
    s.normalFieldMatrix.Set(0, 1, 100.0);
    s.elementPotentials = {2.0, 1.0};
    EXPECT_EQ(s.NormalEField(0), 6.0); // separate chassis: the diagonal alone
    sharedSurfaceMatrix = true;
    EXPECT_EQ(s.NormalEField(0), 106.0);
}

TEST(DetermineCapacitance, UnwritableDiagnosticsStopEveryProcess) {
    const SurfaceSwitches keep;
    const ScopedWorkDir dir(true);
    const ScopedLogCapture log;
    if (worldRank == rootRank) {
        std::filesystem::create_directory("diagnostic_information.dat"); // cannot be opened
    }
    MPI_Barrier(MPI_COMM_WORLD);
    SurfaceCase c(plate(1.0, 0.0), {dielectricMaterial()}, allOf(2));
    int stopped = 0;
    try {
        c.object->DetermineCapacitance();
    } catch (const FatalRunError& e) {
        stopped = e.collective() ? 1 : 0;
    }
    int all = 0;
    MPI_Allreduce(&stopped, &all, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    EXPECT_EQ(all, 1);
}
