#pragma once
// The quasistatic field stepper: the electric potential on the nodes of the volume mesh, either
// advanced in time by charge conservation in a conducting dielectric,
//   d(rho)/dt + div(sigma E) = s,  rho = div(eps E),  E = -grad phi,
// with backward differentiation of order 1 to 3, or, with space-charge terms, solved as a
// Poisson-type problem at every step. The field is the negative of the projected gradient.
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "fem/FEMStepperBase.h"
#include "fem/ProjectionOperator.h"
#include "numerics/SparseMatrix.h"

namespace kirvo {

class FEMStepperQS : public FEMStepperBase {
public:
    SparseMatrix permittivityMatrix; // K_eps; rows of constrained nodes empty
    SparseMatrix conductivityMatrix; // K_sigma; rows of constrained nodes the identity row
    SparseMatrix barometricMatrix;   // "PIC_Barometric" only
    SparseMatrix nonlinearMatrix;    // "PIC_Nonlinear" or "RF_Nonlinear" only
    SparseMatrix massMatrix;         // consistent mass, "Lumped = False" only; diagonally scaled
    SparseMatrix stepMatrix;         // the system matrix of the potential solve
    bool firstSourceUpdate = true;
    std::vector<double> sourceRhs;            // per node
    std::vector<double> surfaceElementSource; // per volume element
    std::vector<double> potentialPrev1;
    std::vector<double> potentialPrev2;
    std::vector<double> potentialPrev3;
    std::vector<double> lumpedMass; // row sums of the mass matrix ("Lumped", the default)
    // In a shared run each process holds its own chunk of rows (numerics/RowSplit.h) after the
    // step forms it; the solve reads no other rows.
    std::vector<double> potentialRhs;
    std::vector<std::vector<double>> gradRhs; // components 1 to 4 of fields
    // For the mass diagonal d_j: sign(d_j) sqrt|d_j|, 1 / sqrt|d_j|, 1 / (sign(d_j) sqrt|d_j|).
    std::vector<double> massScaleSigned;
    std::vector<double> massScaleInv;
    std::vector<double> massScaleSignedInv;
    bool assembleAllRows = true; // one process: every row is assembled here, in local storage
    bool massScaled = false;
    double conductiveSubStep = 0.0; // s
    int conductiveSubSteps = 1;
    double conductiveScale = 1.0;
    // The step length the relaxation-mode step matrix was formed for; the in-place updates of
    // the second and third solve hold only while the step length stays the same.
    double stepMatrixStepLength = 0.0;
    // The diagonal scales of the last potential solve and the step matrix's versions after it
    // (its scales back to 1): while neither version has moved, the next solve takes these
    // instead of reading the diagonal again (the same values, so the same bits).
    struct KeptScales {
        bool valid = false;
        bool scaled = false;
        std::uint64_t version = 0;
        std::uint64_t scaleVersion = 0;
        std::vector<double> root, signedRoot;
    };
    KeptScales keptScales;
    // Vectors of the potential step kept for the model's life, so that a step's solve makes
    // no fresh n-long pages: the history combination, the change system's right-hand side,
    // and the change, which becomes the potential (the old potential's vector the next change).
    struct SolveVectors {
        std::vector<double> history, rhs, change;
    };
    SolveVectors solveVectors;
    // The right-hand sides of the field and charge-density projections over the potential,
    // built at the first projection after a mesh or material change.
    detail::ProjectionOperator projectionOperator;

    explicit FEMStepperQS(femRezedi& m);
    ~FEMStepperQS() override;

    // ---- Set-up and assembly ----
    void readCall() override;
    bool SetupMesh() override;
    void InitialMatrices() override;
    void BuildMatrices() override;
    void RebuildAfterLayers() override;

    // ---- Sources and right-hand sides ----
    void UpdateSources() override;
    void AttachRezedi(femRezedi& m) override;
    void BeginStep() override;

    // ---- Potential time stepping ----
    void SolveFields(double stepLength, int subSolve) override;
    double GlobalIterate(int subSolve) override;
    double GlobalError() override;

    // ---- Gradients and field accessors ----
    void BuildGradRhs(femRezedi& m, int subSolve) override;
    void SolveGradients(int gradientIteration, int subSolve) override;
    double GradError(int gradientIteration) override;
    double NodeValue(int node, int component) override;
    double NodeMagneticField(int node, int component) override;
    double ElementElectricField(int element, int component,
                                const std::vector<double>& position) override;
    double ElementMagneticField(int element, int component,
                                const std::vector<double>& position) override;
    void ElementFieldPass(int element, const std::vector<double>& position, bool magnetic,
                          double* out) override;

    // ---- Report and integrals ----
    void SimulationUpdate() override;
    void ComputeIntegrals() override;

    // ---- Boundary check ----
    bool GeneralBoundaryChecks(const std::map<int, int>& boundaryConditions) override;

    // ---- Conductivity updates, discharge path, permittivity rebuild and surface coupling ----
    // FieldsToSurface (root, with field coupling): each surface element's field from the
    // solution becomes the surface model's normal field. RebuildRows re-assembles the
    // permittivity matrix; RebuildRows2 does nothing here.
    void MarkDischargedNodes() override;
    void UpdateConductivity() override;
    void UpdateConductivity2() override;
    void RebuildRows() override;
    void RebuildRows2() override;
    void FieldsToSurface() override;
    void RebuildDischarged() override;

    // ---- Internal operations, public for the tests ----
    void DerivativeOperators();
    void BuildLocalMatrices();
    void UpdateLocalSources();
    void PotentialSolver(double stepLength);
    // A = K_eps with identity rows (potential) or empty rows (step) at constrained nodes.
    void RebuildPotentialMatrix();
    void RebuildStepMatrix();
    void RebuildBarometricMatrix();
    void AssembleGradRhs(femRezedi& m);
    void PotentialGradSolver();
    // The solve of stepMatrix x = potentialRhs into fields[0], scaled by the diagonal with
    // "Precondition = True".
    void solvePotential();
    // FEM surface charging: the surface elements' net currents as a volume source of the layer
    // wedges and the ground volume (root), and, after a relaxation-mode solve, the mean
    // potential of the ground volume and the limit on each surface element's rise (root).
    void SurfaceToField();
    void LimitSurfacePotentials();
    // FEM surface charging, after each relaxation-mode solve (root): the mean potential over
    // each surface element's outer nodes becomes the surface model's element potential.
    void PotentialsToSurface();
    // The "PIC_Barometric" and "PIC_Nonlinear" coefficients and charge histories of every node
    // from the surface model's species and the wake, with surface charging on.
    void UpdateSpaceChargeCoefficients();
    // The step matrix's system solved from phi for the change over the step; phi receives
    // the result (on every process), with a divisor divided by it row by row.
    void solveForChange(std::vector<double>& phi, const std::vector<double>* divisor = nullptr);

    // The run solves the Poisson-type problem (space-charge terms) instead of advancing charge
    // conservation in time.
    bool spaceChargeMode() const;
    // On a boundary face and not left free ("Null"): its potential is the Dirichlet value.
    bool constrainedNode(int node) const;
    // Permittivity and conductivity of volume element e (layer entries win; conductive scaling
    // applied to the conductivity).
    double elementPermittivity(int e) const;
    double elementConductivity(int e) const;

private:
    // Per node: constrained, and assembled by this process.
    std::vector<char> constrainedFlags() const;
    std::vector<char> assembledRows() const;
    // Sets A to K_eps, with constrained rows the identity (identityRows) or empty.
    void rebuildFromPermittivity(bool identityRows);
    // Adds the element mass matrix times a per-node coefficient of the column node into the
    // unconstrained owned rows of target (emptied first).
    void assembleCoefficientMass(SparseMatrix& target, const std::vector<double>& coefficient);
    void barrier() const;
    // The owned rows of sourceRhs on every process with the Dirichlet rows set (collective
    // over femComm).
    void shareSourceRows();
    // The element assembly of the permittivity, conductivity and mass data into allocated
    // matrices whose owned rows are empty.
    void assembleMatrices();
    // Conductivity of row node `node` in element e of base value `base` (material row `row`).
    double nodeConductivity(int e, int node, double base, const std::vector<double>* row) const;
    // Clears the owned rows of conductivityMatrix and re-assembles them, with the node rule
    // above or, when given, one conductivity per row node.
    void rebuildConduction(const std::vector<double>* fixedNodeConductivity);
    std::vector<double> linearSolve(const SparseMatrix& a, std::vector<double>& x,
                                    const std::vector<double>& b);
};

} // namespace kirvo
