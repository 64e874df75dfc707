// Electrons that emission surfaces add to the moment rows: the thermionic and field-emission
// laws against their closed forms, the clamp, and secondaries that every process adds alike.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/MaterialTable.h"
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "numerics/SpatialTree.h"
#include "numerics/TreeState.h"
#include "pic/EmissionKernels.h"
#include "pic/MotionKernels.h"
#include "pic/PicState.h"
#include "run/RunState.h"
#include "surface/SurfaceMaterial.h"
#include "surface/Yields.h"
#include "tests/pic/PicFixture.h"

namespace kirvo {
namespace {

using namespace emission;
using test::PicRun;

constexpr double e = 1.60217662e-19;

TEST(PicEmission, LawsMatchTheirClosedForms) {
    // Richardson-Dushman in kelvin: A_R T^2 exp(-W e / k T) A dt / e, W = 4 eV, 1500 K.
    const double T = 1500.0;
    const double A = 1e-2, dt = 1e-16;
    const double rd = 1.2e6 * T * T * std::exp(-4.0 * 11604.525 / T) * A * dt / e;
    EXPECT_NEAR(ThermionicCount(T / 11604.525, 4.0, 0.0, A, dt), rd, 1e-12 * rd);
    ASSERT_LT(rd, 1000.0);
    ASSERT_GT(rd, 1e-6);
    // Schottky lowering: sqrt(e^3 E / 4 pi eps0) in eV.
    EXPECT_NEAR(SchottkyLowering(1e8), 0.3795, 5e-5);
    // A field that lowers the barrier past W leaves W' = 0, never a positive exponent.
    const double bare = 1.2e6 * T * T * A * dt / e;
    EXPECT_NEAR(ThermionicCount(T / 11604.525, 4.0, 1e13, A, dt), bare, 1e-12 * bare);
    // Fowler-Nordheim at 5 V/nm, W = 4.5 eV: J = a F^2 / W exp(-b W^1.5 v(y) / F).
    const double F = 5.0, W = 4.5;
    const double y = 1.439964 * F / (W * W);
    const double v = 1.0 - y + y * std::log(y) / 6.0;
    const double J =
        1.541434e-6 * (F * 1e9) * (F * 1e9) / W * std::exp(-6.83089 * std::pow(W, 1.5) * v / F);
    EXPECT_NEAR(FowlerNordheimCount(5e9, W, A, dt), J * A * dt / e, 1e-12 * J * A * dt / e);
    struct Case {
        const char* name;
        double field;
        double expected;
    };
    const Case weak[] = {{"1e-6 V/nm", 1e3, 0.0},
                         {"below", 1.0, 0.0},
                         {"none", 0.0, 0.0},
                         {"20 V/nm as 10", 2e10, FowlerNordheimCount(1e10, W, A, dt)}};
    for (const Case& c : weak) {
        EXPECT_EQ(FowlerNordheimCount(c.field, W, A, dt), c.expected) << c.name;
    }
    EXPECT_EQ(ClampCount(2000.0), 1000.0);
    EXPECT_EQ(ClampCount(5e-7), 0.0);
    EXPECT_EQ(ClampCount(0.5), 0.5);
}

// Sum over elements of V(e) times row r of picDensity and of picEnergyContent.
std::array<double, 2> rowTotals(const femRezedi& m, std::size_t r) {
    std::array<double, 2> t{};
    for (std::size_t k = 0; k < m.elements.size(); ++k) {
        t[0] += m.picDensity[r][k] * m.GetVolume(static_cast<int>(k));
        t[1] += m.picEnergyContent[r][k];
    }
    return t;
}

TEST(PicEmission, ThermionicSurfaceAddsItsCountAndEnergyPerElectron) {
    struct Case {
        const char* name;
        double dt;
        bool clamped;
    };
    for (const Case c : {Case{"below the clamp", 1e-16, false}, Case{"clamped", 1e-6, true}}) {
        SCOPED_TRACE(c.name);
        PicRun run(
            test::cubeMesh(0, 1.0),
            "PIC_Body 1 = Reflect 1 0\nFieldsOff = True\nPIC_Thermionic_Surface 1 = 4 1500 0.5\n",
            test::environmentsFile("10 10 10", 10000, {1e6}));
        femPIC& pic = *run.pic;
        pic.Initialize();
        const femRezedi& m = run.model();
        const auto r = static_cast<std::size_t>(picElectronEnvironment + 1);
        const auto before = rowTotals(m, r);
        pic.EmitFromSurfaces(c.dt);
        const auto after = rowTotals(m, r);
        const double emitted = after[0] - before[0];
        // Boundary 1 is the plate z = 0, 1 m^2 in 32 triangles.
        std::size_t faces = 0;
        for (const auto& f : m.boundaryFaces) {
            faces += f.back() == 0 ? 1 : 0;
        }
        const double expected = c.clamped
                                    ? 1000.0 * static_cast<double>(faces)
                                    : ThermionicCount(1500.0 / 11604.525, 4.0, 0.0, 1.0, c.dt);
        EXPECT_NEAR(emitted, expected, 1e-10 * expected);
        EXPECT_NEAR((after[1] - before[1]) / emitted, 0.5 * 11604.525 * 1.38e-23, 1e-30);
    }
}

SurfaceMaterial yieldingMaterial() {
    SurfaceMaterial mat;
    mat.deltaMax = 2.1;
    mat.eMax = 0.15;
    mat.range1 = 71.5;
    mat.exponent1 = 0.6;
    mat.range2 = 312.0;
    mat.exponent2 = 1.77;
    mat.protonYield = 0.455;
    mat.protonMax = 140.0;
    {
        test::ScopedLogCapture quiet;
        EXPECT_EQ(FitSEYCurve(mat), SEYFitResult::Fitted);
    }
    return mat;
}

TEST(PicEmission, SecondariesAreSummedOverProcessesBeforeTheyAreAdded) {
    PicRun run(test::cubeMesh(0, 1.0),
               "PIC_Body 1 = Reflect 1 0\nFieldsOff = True\nPIC_FEM_SEY = True\n",
               test::environmentsFile("10 10 10", 10000, {1e6}));
    femPIC& pic = *run.pic;
    pic.Initialize();
    femRezedi& m = run.model();
    m.surfaceMaterials = {yieldingMaterial()};
    m.seyBoundaryMaterials.assign(3, 1);
    int P = 1, me = 0;
    MPI_Comm_size(femComm, &P);
    MPI_Comm_rank(femComm, &me);
    // Every process records one electron of its own on the first boundary face; the slot
    // weights differ per process.
    const auto& list = pic.boundaryFaceIndices[0];
    ASSERT_FALSE(list.empty());
    const auto d = static_cast<std::size_t>(list[0]);
    const int q = pic.boundaryElements[0][0];
    const double dt = 1e-9;
    picEnvironmentTimeSteps.assign(pic.environments.size(), 1e-10);
    const double speed = 5e6;
    pic.ClearFluxTallies();
    const double w = 1.0 + me;
    boundaryFaceCopies[d] = {{0, {-e * w, motion::electronMass, speed * speed, w, 1e-10, true}}};
    const auto row = [&] { return m.picDensity[1][static_cast<std::size_t>(q)]; };
    const double before = row();
    pic.EmitFromSurfaces(dt);
    const double added = row() - before;
    const double Y =
        SEY_base_form1(m.surfaceMaterials[0], KineticKeV(speed * speed, motion::electronMass));
    ASSERT_GT(Y, 0.0);
    double weights = 0.0;
    for (int p = 0; p < P; ++p) {
        weights += 1.0 + p;
    }
    EXPECT_NEAR(added, Y * weights * dt / 1e-10 / m.GetVolume(q), 1e-12 * added);
    double lo = added, hi = added;
    MPI_Allreduce(MPI_IN_PLACE, &lo, 1, MPI_DOUBLE, MPI_MIN, femComm);
    MPI_Allreduce(MPI_IN_PLACE, &hi, 1, MPI_DOUBLE, MPI_MAX, femComm);
    EXPECT_EQ(lo, hi);
    EXPECT_EQ(m.picMomentumX[1][static_cast<std::size_t>(q)], 0.0);
}


// The particle model with "PIC_FEM_SEY" on the 4 x 4 x 4 cube, every boundary of material 1.
struct SeyRun {
    PicRun run{test::cubeMesh(0, 1.0),
               "PIC_Body 1 = Reflect 1 1\nFieldsOff = True\nPIC_FEM_SEY = True\n",
               test::environmentsFile("10 10 10", 10000, {1e6})};
    femPIC& pic = *run.pic;
    SeyRun() {
        pic.Initialize();
        run.model().surfaceMaterials = {yieldingMaterial()};
        run.model().seyBoundaryMaterials.assign(3, 1);
    }
    // Particles emitted into row r, summed over the elements.
    double emitted(std::size_t r) const {
        const femRezedi& m = *pic.rezedi;
        double n = 0.0;
        for (std::size_t k = 0; k < m.elements.size(); ++k) {
            n += m.picDensity[r][k] * m.GetVolume(static_cast<int>(k));
        }
        return n;
    }
};

TEST(PicEmission, SecondariesComeFromTheCrossingsAsBookedNotFromTheirReusedSlots) {
    SeyRun r;
    femPIC& pic = r.pic;
    const double dtk = 1e-8, dt = 1e-7, speed = 5e6;
    pic.rangeBegin = 0;
    pic.rangeEnd = 3;
    pic.activeEnvironments.assign(pic.environments.size(), true);
    picEnvironmentTimeSteps.assign(pic.environments.size(), dtk);
    pic.ClearFluxTallies();
    // Three electrons (one per process at three) leave through the plate z = 0.
    const double weights[3] = {1.0, 2.0, 4.0};
    for (std::uint64_t s = 0; s < 3; ++s) {
        const double x = 0.15 + 0.3 * static_cast<double>(s);
        test::placeSlot(pic, s, {x, 0.4, 0.02}, {0, 0, -speed}, weights[s], -e * weights[s]);
    }
    MPI_Barrier(femComm);
    pic.AdvancePositions();
    pic.LocateParticles();
    pic.InjectParticles();
    pic.RemoveEscaped();
    MPI_Barrier(femComm);
    // A later sub-step (or the next step's renormalisation) makes every slot another particle:
    // a slow positive one of another weight, live inside the box.
    for (std::uint64_t s = 0; s < 3; ++s) {
        test::placeSlot(pic, s, {0.6, 0.6, 0.6}, {1e3, 0, 0}, 50.0, e);
        if (pic.store.owns(s)) {
            auto& st = pic.store;
            const auto i = static_cast<std::size_t>(s);
            (*st.x1pos)[i] = (*st.x2pos)[i] = 0.6;
            (*st.y1pos)[i] = (*st.y2pos)[i] = 0.6;
            (*st.z1pos)[i] = (*st.z2pos)[i] = 0.6;
            (*st.elemwas)[i] = (*st.elem2was)[i] = (*st.elemnow)[i];
        }
    }
    MPI_Barrier(femComm);
    pic.tallyPass = true;
    pic.fluxCounter = 1;
    pic.SurfaceCrossing();
    std::uint64_t crossings = 0;
    for (const auto& list : boundaryFaceCopies) {
        crossings += list.size();
    }
    MPI_Allreduce(MPI_IN_PLACE, &crossings, 1, MPI_UINT64_T, MPI_SUM, femComm);
    ASSERT_EQ(crossings, 3u);
    // The next step opens with the secondaries of those crossings.
    const double before = r.emitted(1);
    pic.EmitFromSurfaces(dt);
    const double added = r.emitted(1) - before;
    const double Y = SEY_base_form1(r.run.model().surfaceMaterials[0],
                                    KineticKeV(speed * speed, motion::electronMass));
    ASSERT_GT(Y, 0.1);
    const double expected = Y * (weights[0] + weights[1] + weights[2]) * dt / dtk;
    EXPECT_NEAR(added, expected, 1e-12 * expected);
}
} // namespace
} // namespace kirvo
