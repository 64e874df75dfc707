#pragma once
// A fluid model on a deck written into a folder shared by every rank: a structured mesh and a
// rezedi.call text, set up in run control's order (model, stepper with its mesh, femFluid,
// initial state, matrices). The stepper is the quasistatic one with fixed node fields, so the
// fluid sees a prescribed electric and magnetic field.
#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fem/FEMStepperQS.h"
#include "fem/FemState.h"
#include "fluid/femFluid.h"
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "output/FluidOutputState.h"
#include "output/OutputState.h"
#include "run/RunState.h"
#include "tests/fixtures/MeshFixtures.h"
#include "tests/harness/TestSupport.h"
#include "tests/numerics/NumericsTestSupport.h"

namespace kirvo::test {

class FixedFieldStepper : public FEMStepperQS {
public:
    using FEMStepperQS::FEMStepperQS;
    std::array<double, 3> electric{0.0, 0.0, 0.0};
    std::array<double, 3> magnetic{0.0, 0.0, 0.0};
    double NodeValue(int, int component) override {
        return component >= 1 && component <= 3 ? electric[static_cast<std::size_t>(component - 1)]
                                                : 0.0;
    }
    double NodeMagneticField(int, int component) override {
        return component >= 1 && component <= 3 ? magnetic[static_cast<std::size_t>(component - 1)]
                                                : 0.0;
    }
};

// The field-solver part of every deck: one material and body, grounded plates.
inline const char* const fieldDeck = "Intervals = 1\nSizes = 1\nOutput = 1\n"
                                     "Material 1 = 1.0 1e-11 1e8 0 1\nBody 1 = 0 1\n"
                                     "Boundary 1 = 0.0\nBoundary 2 = 0.0\nBoundary 3 = 0.0\n";

class FluidRun {
public:
    // buildFluid false stops after the mesh set-up, before femFluid exists.
    FluidRun(const MeshFiles& mesh, const std::string& call, bool withFluid = true) : dir_(true) {
        resetModelSwitches();
        resetFemState();
        resetSharedMatrices();
        removeShareSegments();
        resetFluidOutputState();
        if (worldRank == 0) {
            mesh.write(dir_.path());
            dir_.write("rezedi.call", call);
        }
        MPI_Barrier(MPI_COMM_WORLD);
        model = std::make_unique<femRezedi>(-1);
        stepper = std::make_unique<FixedFieldStepper>(*model);
        stepper->subSolves = 1;
        stepper->globalModel = model.get();
        stepper->readCall();
        setupOk = stepper->SetupMesh();
        if (setupOk && withFluid) {
            buildFluid();
        }
    }
    void buildFluid() {
        fluid = std::make_unique<femFluid>(*model);
        fluid->stepper = stepper.get();
        fluid->InitialMatrices();
        fluid->SetupMatrices();
    }
    ~FluidRun() {
        MPI_Barrier(MPI_COMM_WORLD);
        fluid.reset();
        stepper.reset();
        model.reset();
        resetSharedMatrices();
        removeShareSegments();
        resetFluidOutputState();
        resetModelSwitches();
        resetFemState();
    }
    FluidRun(const FluidRun&) = delete;
    FluidRun& operator=(const FluidRun&) = delete;

    int nodeCount() const { return static_cast<int>(model->nodes.size()); }
    double x(int n, int axis) const {
        return model->nodes[static_cast<std::size_t>(n)][static_cast<std::size_t>(axis)];
    }
    // Sets level 0 and the three history levels of a node quantity.
    static void setAllLevels(std::vector<double>& level0,
                             std::array<std::vector<std::vector<double>>, 3>& history, int c,
                             const std::vector<double>& values) {
        level0 = values;
        for (auto& h : history) {
            h[static_cast<std::size_t>(c)] = values;
        }
    }
    void setDensity(int c, const std::vector<double>& values) {
        setAllLevels(fluid->density[static_cast<std::size_t>(c)], fluid->densityHistory, c, values);
    }
    void setTemperature(int c, const std::vector<double>& values) {
        setAllLevels(fluid->temperature[static_cast<std::size_t>(c)], fluid->temperatureHistory, c,
                     values);
    }
    // One fluid sub-step of every component as the fluid time step makes it.
    void subStep(double dt) {
        fluid->stepLength = dt;
        fluid->fluidTime += dt;
        fluid->UpdateBoundaryTerms();
        fluid->WallVelocity();
        for (int c = 0; c < fluid->componentCount; ++c) {
            fluid->VelocitySolverNonlinear(c, dt);
        }
    }

    ScopedWorkDir dir_;
    ScopedLogCapture log{true};
    std::unique_ptr<femRezedi> model;
    std::unique_ptr<FixedFieldStepper> stepper;
    std::unique_ptr<femFluid> fluid;
    bool setupOk = false;
};

// Relative agreement of node vectors between the 1- and the 3-process runs: the 1-process run
// writes its vectors to the file that KIRVO_FLUID_REFERENCE names, the 3-process run (which
// ctest starts after it) compares with them to 1e-10 of each vector's size.
inline void recordOrCompare(const std::string& key, const std::vector<double>& v) {
    const char* base = std::getenv("KIRVO_FLUID_REFERENCE");
    if (base == nullptr || worldRank != 0) {
        return;
    }
    const std::string path = std::string(base) + "." + key;
    if (worldSize == 1) {
        std::ofstream out(path, std::ios::trunc);
        out.precision(17);
        for (double x : v) {
            out << x << '\n';
        }
        ASSERT_TRUE(out.good()) << path;
        return;
    }
    std::ifstream in(path);
    if (!in) {
        return; // the 1-process run did not record this case
    }
    std::vector<double> ref;
    double x = 0.0;
    while (in >> x) {
        ref.push_back(x);
    }
    ASSERT_EQ(ref.size(), v.size()) << key;
    double scale = 0.0;
    for (double r : ref) {
        scale = std::max(scale, std::abs(r));
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
        EXPECT_NEAR(v[i], ref[i], 1e-10 * std::max(scale, 1e-300)) << key << " node " << i;
    }
}

} // namespace kirvo::test
