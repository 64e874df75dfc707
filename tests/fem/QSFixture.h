#pragma once
// A quasistatic stepper on a deck written into a folder shared by every rank: a structured
// mesh and a rezedi.call text, set up in run control's order.
#include <gtest/gtest.h>
#include <mpi.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fem/FEMStepperQS.h"
#include "fem/FemState.h"
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "output/OutputState.h"
#include "run/RunState.h"
#include "tests/fem/ProjectionOracle.h"
#include "tests/fixtures/MeshFixtures.h"
#include "tests/harness/TestSupport.h"
#include "tests/numerics/NumericsTestSupport.h"

namespace kirvo::test {

// The stage block every deck ends with unless it gives its own.
inline const char* const oneStage = "Intervals = 1\nSizes = 1e-3\nOutput = 1\n";

class QSRun {
public:
    // Writes the deck, builds the model and the stepper and runs readCall, SetupMesh,
    // InitialMatrices, UpdateSources and BuildMatrices.
    QSRun(const MeshFiles& mesh, const std::string& call, bool setUp = true) : dir_(true) {
        resetModelSwitches();
        resetFemState();
        resetSharedMatrices();
        removeShareSegments();
        if (worldRank == 0) {
            mesh.write(dir_.path());
            dir_.write("rezedi.call", call);
        }
        MPI_Barrier(MPI_COMM_WORLD);
        model = std::make_unique<femRezedi>(-1);
        stepper = std::make_unique<FEMStepperQS>(*model);
        stepper->subSolves = 1;
        stepper->solveCount = 0;
        stepper->globalModel = model.get();
        stepper->readCall();
        if (!setUp) {
            return;
        }
        setupOk = stepper->SetupMesh();
        if (!setupOk) {
            return;
        }
        stepper->InitialMatrices();
        stepper->UpdateSources();
        stepper->BuildMatrices();
    }
    ~QSRun() {
        // Every rank has finished reading the shared matrices before the root removes them.
        MPI_Barrier(MPI_COMM_WORLD);
        stepper.reset();
        model.reset();
        resetSharedMatrices();
        removeShareSegments();
        resetModelSwitches();
        resetFemState();
    }
    QSRun(const QSRun&) = delete;
    QSRun& operator=(const QSRun&) = delete;

    // One sub-iteration as run control makes it.
    void step(double dt) {
        stepper->UpdateSources();
        stepper->SolveFields(dt, 0);
        stepper->BuildGradRhs(*model, 0);
        stepper->SolveGradients(0, 0);
    }

    int nodeCount() const { return static_cast<int>(model->nodes.size()); }
    const std::vector<double>& xyz(int n) const {
        return model->nodes[static_cast<std::size_t>(n)];
    }
    // Nodes whose coordinates satisfy the test.
    std::vector<int> nodesWhere(const std::function<bool(const std::vector<double>&)>& f) const {
        std::vector<int> out;
        for (int n = 0; n < nodeCount(); ++n) {
            if (f(xyz(n))) {
                out.push_back(n);
            }
        }
        return out;
    }

    ScopedWorkDir dir_;
    ScopedLogCapture log{true};
    std::unique_ptr<femRezedi> model;
    std::unique_ptr<FEMStepperQS> stepper;
    bool setupOk = false;
};

} // namespace kirvo::test
