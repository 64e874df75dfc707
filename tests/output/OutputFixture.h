#pragma once
// A small model filled in memory, a stepper whose node values are analytic in the node
// coordinates, and a test fixture that gives each test a private folder with the result
// streams open on their files.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fem/FEMStepperBase.h"
#include "model/femRezedi.h"
#include "tests/fixtures/MeshFixtures.h"
#include "tests/harness/TestSupport.h"

namespace kirvo::test {

// Node values: potential 100 x + 2 z (V, coordinates in m), so E = (-100, 0, -2) V/m;
// charge density 3 y; magnetic field c * 1e-3 * x for component c. ComputeIntegrals gives
// fixed vectors, one per series, entry 0 the sum of the others.
class AnalyticStepper : public FEMStepperBase {
public:
    explicit AnalyticStepper(femRezedi& m) : FEMStepperBase(m) {}
    int integralCalls = 0;
    std::vector<std::vector<double>> nextIntegrals{{3.0, 1.0, 2.0}, {0.5, 0.5}};

    double NodeValue(int node, int component) override;
    double NodeMagneticField(int node, int component) override;
    void ComputeIntegrals() override {
        ++integralCalls;
        integrals = nextIntegrals;
    }

    void readCall() override {}
    bool SetupMesh() override { return true; }
    void InitialMatrices() override {}
    void BuildMatrices() override {}
    void RebuildAfterLayers() override {}
    void UpdateSources() override {}
    void AttachRezedi(femRezedi&) override {}
    void BuildGradRhs(femRezedi&, int) override {}
    void SolveGradients(int, int) override {}
    void SolveFields(double, int) override {}
    void BeginStep() override {}
    double GlobalIterate(int) override { return 0; }
    bool GeneralBoundaryChecks(const std::map<int, int>&) override { return true; }
    double ElementElectricField(int, int, const std::vector<double>&) override { return 0; }
    double ElementMagneticField(int, int, const std::vector<double>&) override { return 0; }
    double GlobalError() override { return 0; }
    double GradError(int) override { return 0; }
    void MarkDischargedNodes() override {}
    void UpdateConductivity() override {}
    void UpdateConductivity2() override {}
    void RebuildRows() override {}
    void RebuildRows2() override {}
    void FieldsToSurface() override {}
    void RebuildDischarged() override {}
    void SimulationUpdate() override {}
    std::vector<double> PointRezediElectricField(const std::vector<double>&,
                                                 const std::vector<double>&, double, int) override {
        return {};
    }
    std::vector<double> PointRezediMagneticField(const std::vector<double>&,
                                                 const std::vector<double>&, double, int) override {
        return {};
    }
    std::vector<double> PointRezediVectorPotential(const std::vector<double>&,
                                                   const std::vector<double>&, double,
                                                   int) override {
        return {};
    }
    double PointRezediPotential(const std::vector<double>&, const std::vector<double>&, double,
                                int) override {
        return 0;
    }
};

// The model of a mesh as the mesh readers leave it: nodes, elements and faces with their
// numbers less one (quadrilateral faces as two triangles), the volume and boundary node sets,
// the node-to-element and node-to-face maps, and one Body row per volume with material
// 10 + volume number.
std::unique_ptr<femRezedi> modelOf(const MeshFiles& mesh);

// Two tetrahedra (volumes 1 and 2) sharing a face, two triangular faces (boundaries 1 and 2)
// and a sixth node outside every element.
MeshFiles twoTetMesh();

// Text of a value left-justified in a field.
std::string pad(const std::string& text, std::size_t width);

class OutputTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Closes every result stream (so the files can be read); the files stay.
    void closeStreams();
    // Reopens the integral streams as run control opens them for the full-wave stepper.
    void openFullWaveIntegralStreams();
    std::string file(const std::string& name) const;
    bool root() const;

    std::unique_ptr<ScopedWorkDir> dir_;
    std::unique_ptr<ScopedLogCapture> log_;
};

} // namespace kirvo::test
