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
    // Prescribed fields of the full-wave stepper: E in V/m, H in A/m.
    std::vector<double> prescribedEx, prescribedEy, prescribedEz;
    std::vector<double> prescribedHx, prescribedHy, prescribedHz;
    std::vector<double> powerNodeValues;
    bool overrideActive = false;
    double overrideTime = 0;
    // Conductor nodes on boundary faces keep their equation rows (the full-wave stepper), so
    // the Dirichlet rule leaves them free.
    bool conductorRowsFree = false;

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
    // The retarded fields at node n of one elementary charge moving with constant velocity v,
    // at p at time t (velocity fields only); one implementation for both steppers.
    virtual std::vector<double> PointRezediElectricField(const std::vector<double>& velocity,
                                                         const std::vector<double>& position,
                                                         double t, int node);
    virtual std::vector<double> PointRezediMagneticField(const std::vector<double>& velocity,
                                                         const std::vector<double>& position,
                                                         double t, int node);
    virtual std::vector<double> PointRezediVectorPotential(const std::vector<double>& velocity,
                                                           const std::vector<double>& position,
                                                           double t, int node);
    virtual double PointRezediPotential(const std::vector<double>& velocity,
                                        const std::vector<double>& position, double t, int node);
    // For a charge through the origin at time 0 with velocity v: the emission time whose
    // light reaches d at time t.
    static double RetardedTime(const std::vector<double>& v, const std::vector<double>& d,
                               double t);

    // Turns per-process partial sums into the full vector on every process of femComm and,
    // when asked, writes the Dirichlet value into every constrained row. Collective.
    void AssembleRhs(std::vector<double>& rhs, bool applyDirichlet);
    // The Dirichlet value of a node at the current time.
    double NodeBoundaryValue(int node);
    // The one constrained-row rule of the matrices and right-hand sides: on a boundary face,
    // not left free ("Null"), and not a conductor node where conductorRowsFree is set.
    bool ConstrainedNode(int node) const;
    // Every "SurfRezedi" boundary has a surface-charging correspondence and the counts match;
    // the mismatch is logged. Both steppers' GeneralBoundaryChecks.
    bool SurfaceBoundaryChecks(const std::map<int, int>& boundaryConditions);
    // The field at a point of volume element e from its node values, weighted by inverse
    // distance (a point on a node takes that node's value); 0 for an element outside the mesh.
    double WeightedElementValue(int element, int component, const std::vector<double>& position,
                                bool magnetic);
    // E in out[0..2] and, with magnetic, B in out[3..5] at a point of volume element e: the
    // values of ElementElectricField and ElementMagneticField for components 1 to 3. This
    // default makes those calls; the steppers override it with one weight pass.
    virtual void ElementFieldPass(int element, const std::vector<double>& position,
                                  bool magnetic, double* out);
    // WeightedElementValue for components 1 to 3 (electric, and with magnetic also magnetic)
    // from one distance per node, the same values to the bit.
    void WeightedElementFields(int element, const std::vector<double>& position, bool magnetic,
                               double* out);
};

} // namespace kirvo
