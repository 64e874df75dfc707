// The particle element current of surface charging: the recorded particles' charge over their
// time step and area, the yields their impacts release (none for the two-eV electrons), the
// retardation above 0 V, and the emission weights folded over the processes in rank order.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "model/MaterialTable.h"
#include "pic/EmissionKernels.h"
#include "pic/MotionKernels.h"
#include "pic/PicState.h"
#include "pic/SurfaceCurrentView.h"
#include "run/RunState.h"
#include "surface/SurfacePotentials.h"
#include "surface/SurfaceState.h"
#include "surface/Yields.h"
#include "tests/pic/PicFixture.h"

namespace kirvo {
namespace {

using test::PicRun;

constexpr double e = 1.60217662e-19;
constexpr double uElectron = 1e-8, uProton = 2e-8;

SurfaceMaterial yieldingMetal() {
    SurfaceMaterial m;
    m.conductor = true;
    m.thickness = 1e-4;
    m.atomicNumber = 13.0;
    m.deltaMax = 2.1;
    m.eMax = 0.15;
    m.range1 = 71.5;
    m.exponent1 = 0.6;
    m.range2 = 312.0;
    m.exponent2 = 1.77;
    m.protonYield = 0.455;
    m.protonMax = 140.0;
    m.photoemission = 2e-5;
    {
        test::ScopedLogCapture quiet;
        EXPECT_EQ(FitSEYCurve(m), SEYFitResult::Fitted);
    }
    return m;
}

struct Slot {
    double q, m, v, w;
    int env;
};
// An electron and a proton of the initial population, then a two-eV electron.
const Slot slots[] = {{-3.0 * e, motion::electronMass, 5e6, 3.0, 0},
                      {2.0 * e, motion::protonMass, 1e5, 2.0, 1},
                      {-e, motion::electronMass, 8.4e5, 1.0, 0}};

double keV(const Slot& s) {
    return emission::KineticKeV(s.v * s.v, s.m);
}

class SurfacePicCurrent : public ::testing::Test {
protected:
    SurfacePicCurrent()
        : run(test::cubeMesh(0, 1.0), "PIC_Body 1 = Reflect 1 0\nFieldsOff = True\n",
              test::environmentsFile("10 10 10", 10000, {1e6, 1e6})),
          object(nodes, elements, materials, records) {
        femPIC& pic = *run.pic;
        for (std::uint64_t s = 0; s < 3; ++s) {
            if (!pic.store.owns(s)) {
                continue;
            }
            const Slot& k = slots[s];
            (*pic.store.rezedi)[s] = k.q;
            (*pic.store.mass)[s] = k.m;
            (*pic.store.xvel)[s] = 0.0;
            (*pic.store.yvel)[s] = k.v;
            (*pic.store.zvel)[s] = 0.0;
            (*pic.store.densFrac)[s] = k.w;
            (*pic.store.kenv)[s] = k.env;
        }
        MPI_Barrier(femComm);
        picInitialSlotCount = 2;
        picEnvironmentTimeSteps = {uElectron, uProton};
        object.illumination.periodIntensity = {1.0};
        record.area = 0.25;
        record.illumination = 1e-6; // dark
    }
    ~SurfacePicCurrent() override {
        particleCurrentView = nullptr;
        resetSurfaceState();
    }

    double current(double v, const std::vector<std::uint64_t>& list,
                   const SurfaceElementRecord& r) {
        surfaceParticleLists = {list};
        object.elementIndex = 0;
        return object.PICElementCurrent(v, material, r, 0.0);
    }

    PicRun run;
    SurfaceNodeTable nodes;
    SurfaceElementTable elements;
    std::vector<SurfaceMaterial*> materials;
    std::vector<SurfaceElementRecord> records;
    SurfacePotentials object;
    SurfaceMaterial material = yieldingMetal();
    SurfaceElementRecord record;
};

TEST_F(SurfacePicCurrent, ChargeOverStepAndAreaWithTheYieldsOfThePopulationOnly) {
    PicSurfaceCurrentView view(*run.pic);
    particleCurrentView = &view;
    // Dark, at -1 V: J = sum of q / u plus the yields, per m^2.
    const double sigma = SEY_base_form1(material, keV(slots[0]));
    const double beta = Backscatter_base_form(material, keV(slots[0]));
    const double gamma = PEY_base_form(material, keV(slots[1]));
    ASSERT_GT(sigma, 0.0);
    ASSERT_GT(gamma, 0.0);
    const double collected = slots[0].q / uElectron + slots[1].q / uProton + slots[2].q / uElectron;
    const double released = -slots[0].q * (sigma + beta) / uElectron + gamma * slots[1].q / uProton;
    const double J = current(-1.0, {0, 1, 2}, record);
    EXPECT_NEAR(J, (collected + released) / 0.25, 1e-12 * std::abs(collected / 0.25));
    EXPECT_NEAR(object.fluxTallies[SurfaceRezediBase::collectedTally], collected,
                1e-12 * std::abs(collected));
    // The two-eV electron is collected charge only.
    const double withoutTwoEv = current(-1.0, {0, 1}, record);
    EXPECT_NEAR(J - withoutTwoEv, slots[2].q / uElectron / 0.25,
                1e-9 * std::abs(slots[2].q / uElectron));
    // No particle: the photo current alone, 0 in the dark.
    EXPECT_EQ(current(-1.0, {}, record), 0.0);
    SurfaceElementRecord lit = record;
    lit.illumination = -1.0;
    EXPECT_NEAR(current(-1.0, {}, lit), 2e-5, 1e-18);
    // Above 0 V every yield and the photo current are retarded by exp(-V / 2).
    current(-1.0, {0, 1}, lit);
    const auto cold = object.fluxTallies;
    const double coldPhoto = object.lastPhotoCurrent;
    current(2.0, {0, 1}, lit);
    for (std::size_t t : {SurfaceRezediBase::seyTally, SurfaceRezediBase::backscatterTally,
                          SurfaceRezediBase::protonYieldTally}) {
        EXPECT_NEAR(object.fluxTallies[t], std::exp(-1.0) * cold[t], 1e-12 * std::abs(cold[t]));
    }
    EXPECT_NEAR(object.lastPhotoCurrent, std::exp(-1.0) * coldPhoto, 1e-20);
    EXPECT_EQ(object.fluxTallies[SurfaceRezediBase::collectedTally],
              cold[SurfaceRezediBase::collectedTally]);
}

TEST_F(SurfacePicCurrent, EmissionWeightsFoldInRankOrder) {
    int P = 1, me = 0;
    MPI_Comm_size(femComm, &P);
    MPI_Comm_rank(femComm, &me);
    // Seven lit surface elements of different areas over three FEM elements: elements of
    // different processes add to one weight.
    const int S = 7;
    std::vector<SurfaceElementRecord> lit(S, record);
    for (int s = 0; s < S; ++s) {
        lit[static_cast<std::size_t>(s)].illumination = -1.0;
        lit[static_cast<std::size_t>(s)].area = 0.1 + 0.013 * s;
        surfaceVolumeElement[s] = s % 3;
    }
    const auto evaluate = [&](ParticleCurrentView& view, bool all) {
        particleCurrentView = &view;
        surfaceParticleLists.assign(S, {0, 1, 2});
        for (int s = 0; s < S; ++s) {
            if (all || s % P == me) {
                object.elementIndex = s;
                object.PICElementCurrent(-1.0, material, lit[static_cast<std::size_t>(s)], 0.0);
            }
        }
    };
    // The serial sum, on every process.
    PicSurfaceCurrentView serial(*run.pic);
    evaluate(serial, true);
    ASSERT_GT(serial.partialWeights[0], 0.0);
    std::vector<std::vector<double>> folded;
    for (int repeat = 0; repeat < 2; ++repeat) {
        if (me == 0) {
            run.pic->store.insW->assign(run.model().elements.size(), 0.0);
        }
        MPI_Barrier(femComm);
        PicSurfaceCurrentView view(*run.pic);
        evaluate(view, false);
        view.FoldEmissionWeights();
        folded.emplace_back(run.pic->store.insW->begin(), run.pic->store.insW->end());
        MPI_Barrier(femComm); // everyone has read before the root clears it again
        for (std::size_t k = 0; k < serial.partialWeights.size(); ++k) {
            EXPECT_NEAR(folded.back()[k], serial.partialWeights[k],
                        1e-14 * serial.partialWeights[0])
                << k;
        }
        EXPECT_TRUE(std::all_of(view.partialWeights.begin(), view.partialWeights.end(),
                                [](double w) { return w == 0.0; }));
    }
    EXPECT_EQ(folded[0], folded[1]);
    // One element's weight: its particles' yields and its photoelectrons over the last step.
    const double Y0 =
        SEY_base_form1(material, keV(slots[0])) + Backscatter_base_form(material, keV(slots[0]));
    const double Y1 = PEY_base_form(material, keV(slots[1]));
    double w0 = 0.0;
    for (int s = 0; s < S; s += 3) {
        w0 += slots[0].w * uProton * Y0 / uElectron + slots[1].w * uProton * Y1 / uProton +
              2e-5 * lit[static_cast<std::size_t>(s)].area / e * uProton;
    }
    EXPECT_NEAR(folded[0][0], w0, 1e-12 * w0);
}

} // namespace
} // namespace kirvo
