#pragma once
// The field stepper interface through which run control drives a field solution, and through
// which the particle, fluid, output and discharge code read potentials and fields.
#include <cstdint>
#include <map>
#include <unordered_set>
#include <vector>

namespace kirvo {

class femRezedi;
class DischargePath;

class FEMStepperBase {
public:
    bool conductivityChanged = false;
    std::int32_t subSolves = 1;
    femRezedi* model = nullptr;
    femRezedi* globalModel = nullptr;
    DischargePath* dischargePath = nullptr;
    double dt = 0;
    double time = 0;
    double fluidTime = 0;
    std::vector<std::vector<double>> fields;
    std::vector<std::vector<double>> globalFields;
    std::vector<std::vector<double>> globalResiduals;
    std::unordered_set<int> DischargedNodes;
    std::unordered_set<int> ChannelNodes;
    std::int32_t solveCount = 0;
    std::vector<std::vector<double>> integrals;
    // Prescribed fields of the full-wave stepper.
    std::vector<double> prescribedEx, prescribedEy, prescribedEz;
    std::vector<double> prescribedBx, prescribedBy, prescribedBz;
    std::vector<double> powerNodeValues;
    bool overrideActive = false;
    double overrideTime = 0;

    explicit FEMStepperBase(femRezedi& m) : model(&m) {}
    virtual ~FEMStepperBase() = default;
    FEMStepperBase(const FEMStepperBase&) = delete;
    FEMStepperBase& operator=(const FEMStepperBase&) = delete;

    // Slots 0 to 31, in this order.
    virtual void readCall() = 0;
    virtual bool SetupMesh() = 0;
    virtual void InitialMatrices() = 0;
    virtual void BuildMatrices() = 0;
    virtual void RebuildAfterLayers() = 0;
    virtual void UpdateSources() = 0;
    virtual void AttachRezedi(femRezedi& m) = 0;
    virtual void BuildGradRhs(femRezedi& m, int subSolve) = 0;
    virtual void SolveGradients(int gradientIteration, int subSolve) = 0;
    virtual void SolveFields(double stepLength, int subSolve) = 0;
    virtual void BeginStep() = 0;
    virtual double GlobalIterate(int subSolve) = 0;
    virtual bool GeneralBoundaryChecks(const std::map<int, int>& boundaryConditions) = 0;
    virtual double NodeValue(int node, int component) = 0;
    virtual double NodeMagneticField(int node, int component) = 0;
    virtual double ElementElectricField(int element, int component,
                                        const std::vector<double>& position) = 0;
    virtual double ElementMagneticField(int element, int component,
                                        const std::vector<double>& position) = 0;
    virtual void ComputeIntegrals() = 0;
    virtual double GlobalError() = 0;
    virtual double GradError(int gradientIteration) = 0;
    virtual void MarkDischargedNodes() = 0;
    virtual void UpdateConductivity() = 0;
    virtual void UpdateConductivity2() = 0;
    virtual void RebuildRows() = 0;
    virtual void RebuildRows2() = 0;
    virtual void FieldsToSurface() = 0;
    virtual void RebuildDischarged() = 0;
    virtual void SimulationUpdate() = 0;
    virtual std::vector<double> PointRezediElectricField(const std::vector<double>& velocity,
                                                         const std::vector<double>& position,
                                                         double t, int node) = 0;
    virtual std::vector<double> PointRezediMagneticField(const std::vector<double>& velocity,
                                                         const std::vector<double>& position,
                                                         double t, int node) = 0;
    virtual std::vector<double> PointRezediVectorPotential(const std::vector<double>& velocity,
                                                           const std::vector<double>& position,
                                                           double t, int node) = 0;
    virtual double PointRezediPotential(const std::vector<double>& velocity,
                                        const std::vector<double>& position, double t,
                                        int node) = 0;

    // Turns per-process partial sums into the full vector on every process of femComm and,
    // when asked, writes the Dirichlet value into every constrained row. Collective.
    void AssembleRhs(std::vector<double>& rhs, bool applyDirichlet);
    // The Dirichlet value of a node at the current time.
    double NodeBoundaryValue(int node);
};

} // namespace kirvo
