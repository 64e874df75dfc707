#pragma once
// The fluid plasma model: per component and mesh node the mass density (kg/m^3), temperature
// (K) and velocity (m/s) with three history levels each, the matrices of its implicit solves,
// its source vectors and wall data. It holds plain references to the mesh model and the field
// stepper and never destroys them.
//
// Indexing: c component, a axis (0 x, 1 y, 2 z), n node in the order of femRezedi::nodes. Every
// node vector has one entry per node on every process; a process writes only the entries of
// the nodes it works on unless an operation says otherwise. Every operation is collective over
// femComm.
#include <array>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fluid/CKReactor.h"
#include "numerics/SparseMatrix.h"
#include "surface/EnvironmentSpecies.h"

namespace kirvo {

class femRezedi;
class FEMStepperBase;

// One data line of a conservation table: bulk value, boundary term, their sum and the percent
// difference of the sum from the reference, each left-aligned in 15 characters.
std::string conservationLine(double bulk, double boundary, double reference);

// One surface type of rezedi.chemkin.bnd.
struct ChemkinSurfaceType {
    double powerDeposition = 0.0;
    double ionEnergy = 0.0;
    double sheathLossFactor = 0.0;
    double biasPower = 0.0;
    double bohmFactor = 0.0;
    double surfaceTemperature = 0.0;
    int associatedMaterial = 0; // 1-based material of the surface mechanism; 0 none
};

class femFluid {
public:
    using NodeVector = std::vector<double>;
    using AxisVectors = std::array<NodeVector, 3>;
    // Terms of boundaryFlux and cycleSourceSums.
    static constexpr int energyTerm = 0;
    static constexpr int massTerm = 4;
    static constexpr int termCount = 5;

    // ---- State ------------------------------------------------------------------------------
    std::vector<AxisVectors> velocity;                       // [c][a][n], level 0
    std::array<std::vector<AxisVectors>, 3> velocityHistory; // levels 1, 2, 3
    std::vector<AxisVectors> velocityWork;                   // previous nonlinear pass
    std::vector<NodeVector> density;                         // [c][n], level 0
    std::array<std::vector<NodeVector>, 3> densityHistory;
    std::vector<NodeVector> temperature;
    std::array<std::vector<NodeVector>, 3> temperatureHistory;
    // Only with "PIC_FEM_Flux = True" or "PIC_FEM_SEY = True".
    std::vector<NodeVector> surfaceFluxInput;
    std::vector<AxisVectors> velocitySource; // pressure force per unit density
    std::vector<NodeVector> massRate;
    std::vector<NodeVector> heatRate;
    std::vector<double> densityFloor;
    std::vector<double> temperatureFloor;
    NodeVector rightHandSide;
    std::vector<std::array<NodeVector, termCount>> boundaryFlux;    // [c][term][n]
    std::vector<std::array<NodeVector, termCount>> cycleSourceSums; // [c][term][n]

    // ---- Cycle sums ---------------------------------------------------------------------------
    std::vector<AxisVectors> cycleVelocitySum;
    std::vector<NodeVector> cycleDensitySum;
    std::vector<NodeVector> cycleTemperatureSum;
    std::vector<NodeVector> cycleMassRateSum;
    std::vector<NodeVector> cycleHeatRateSum;
    NodeVector cycleElectronDensitySum;
    NodeVector cycleElectronTemperatureSum;
    NodeVector cyclePotentialSum;
    AxisVectors cycleEFieldSum;
    AxisVectors cycleBFieldSum;
    std::vector<AxisVectors> lastCycleVelocitySum;
    std::vector<NodeVector> lastCycleDensitySum;
    std::vector<NodeVector> lastCycleTemperatureSum;
    NodeVector lastCycleElectronDensitySum;
    NodeVector lastCycleElectronTemperatureSum;
    double cycleStartTime = 0.0;
    double cycleSamples = 1.0;
    double lastCycleSamples = 1.0;

    // ---- Matrices -------------------------------------------------------------------------------
    SparseMatrix advectionMatrix;
    SparseMatrix diffusionMatrix;
    SparseMatrix divergenceMatrix;
    SparseMatrix massMatrix; // only with "Lumped = False"
    SparseMatrix systemMatrix;
    NodeVector lumpedMass; // only with lumping on
    // Lower bound of the mode-1 diffusion coefficient while accelerated stepping is on.
    double acceleratedDiffusivityFloor = 0.01;

    // ---- Links and settings -----------------------------------------------------------------
    int componentCount = 0;
    std::vector<double> componentWeights;
    bool allNodesLocal = true;
    bool rezediCoupling = false;
    femRezedi& rezedi;
    FEMStepperBase* stepper = nullptr; // set by run control right after construction
    double fluidTime = 0.0;
    bool done = false;
    bool accelerated = false;
    bool acceleratedStart = true;
    bool innerStep = false;
    int stage = 0;
    int stageStep = 0;
    int cycleStep = 0;
    int cycleCount = 0;
    int stepsSinceSwitch = 0;
    double stepLength = 0.0;
    double courantStep = 0.0;
    NodeVector nodeCourantTime;
    double courantCeiling = 1000.0;
    double speedLimit = 0.0;
    bool ratesOn = false;
    bool electronComponentOn = false;
    int electronComponent = 0;
    bool townsend = false;
    std::unordered_set<int> surfaceNodes;
    std::array<double, 15> conservationTotals{};
    bool conservationFirst = true;

    // Wall time spent inside the linear solvers since construction (s), for the benchmarks.
    double solveSeconds = 0.0;
    // Sub-steps of the last TimeStep (its nested step not counted), for the tests.
    int lastSubSteps = 0;

    // ---- Rate tables (rezedi.ionization.rates, rezedi.energyloss.rates,
    // rezedi.deposition.rates) --------------------------------------------------------------
    // Per declared rate: empty, or D, K, X, Y (and G in the Townsend form).
    std::vector<std::vector<double>> ionizationRates;
    std::vector<int> ionizationComponents; // 0-based; -1 matches none
    std::vector<std::pair<double, double>> energyLossTable; // (Te in eV, loss per electron)
    std::vector<int> depositionComponents;
    // With "Import Fluid Rates = Scattering": the particle model's collision tallies, per
    // component ([c][n], particles per m^3 and s) and per particle environment ([e][n]: the
    // electrons made, per m^3 and s, and their energy loss, eV per s).
    std::vector<NodeVector> scatterComponentRate;
    std::vector<NodeVector> scatterEnvironmentRate;
    std::vector<NodeVector> scatterEnergyLoss;

    // ---- Deposition (filled by the rate tables and the reactor)
    // ----------------------------------
    std::vector<NodeVector> deposition;
    std::vector<std::vector<double>> depositionRates;
    bool surfaceChemistryOn = false;

    // ---- Kinetics reactor (rezedi.chemkin.inp, rezedi.chemkin.bnd) ------------------------------
    CKReactor reactor;
    std::vector<ChemkinSurfaceType> chemkinSurfaceTypes;
    std::vector<NodeVector> siteFractions; // [surface species][n]
    NodeVector trackedElectronTemperature; // K
    NodeVector trackedElectronDensity;     // kg/m^3
    double nodePressure = 0.0;             // dyn/cm^2, of the node being composed
    std::vector<double> averageMassFractions;
    double coarseTemperatureRatio = 1.0;
    double coarseDensityRatio = 1.0;
    bool picElectrons = false;
    // A copy of the particle model's environments (empty without particles).
    std::vector<EnvironmentSpecies> environments;

    // ---- Walls --------------------------------------------------------------------------------
    std::vector<std::unordered_set<int>> wallNodes;              // [c]
    std::vector<std::vector<std::vector<double>>> wallNormal;    // [c][n]: empty or a unit 3-vector
    std::vector<std::vector<std::vector<int>>> wallElementNodes; // [c][n]
    std::vector<AxisVectors> wallVelocity;                       // [c][a][n]

    // Creates the summary and result files (stops the run in order when one cannot be created),
    // writes the result headers and sets up the walls.
    explicit femFluid(femRezedi& model);
    ~femFluid();
    femFluid(const femFluid&) = delete;
    femFluid& operator=(const femFluid&) = delete;

    // Initial state from the fluid bodies, floors, links into femRezedi, Courant bases.
    void InitialMatrices();
    void SetupMatrices();

    // ---- Node exchanges ----------------------------------------------------------------------
    bool worksOnNode(int node) const;
    bool worksOnElement(int element) const;
    bool worksOnFace(int face) const { return worksOnElement(face); }
    // Every process ends with the value of the process that works on each node.
    void SyncNodeVector(NodeVector& v);
    // Every process ends with the sum over the processes of every entry.
    void SumOverProcesses(NodeVector& v);

    // ---- Matrices and assembly ------------------------------------------------------------------
    void BuildMatrices();
    void AssembleAdvection(int c, int mode);
    void AssembleThermalDiffusion(int c);
    void AssembleKinematicDiffusion(int c);
    void AssembleDivergence(int c);
    void ClearSystemRows();
    void PressureSource(int c);

    // ---- Source vectors -------------------------------------------------------------------------
    void UpdateBoundaryTerms();
    void BoundaryFluxTerms(int c);
    // femRezedi::fluidRezediDensity[c][n] = rho e Z_c / m_c for every component and node.
    void RezediDensityToField();

    // ---- Time step and schedule ----------------------------------------------------------------
    // One fluid step of stepLength: schedule, Courant sub-steps, chemistry, mixing, outputs,
    // the Debye terms.
    void TimeStep();
    void AdvanceStage();
    void CourantTimeStep();
    void RunToEnd();
    // femRezedi::debyeNodeTerm from zero over the charged components (untouched when none is).
    void RebuildDebyeNodeTerm();

    // ---- Cycles, semi-equilibrium, Power boundaries, conservation --------------------------------
    void CycleOutput();
    void CycleAccumulate();
    void EndCycle();
    bool SemiEquilibriumCheck();
    void PowerBoundaryUpdate();
    void ConservationCheck();

    // ---- Mixing and surface flux -------------------------------------------------------------------
    void TemperatureMixing(int node, double dt);
    void VelocityMixing(int node, double dt);
    void SurfaceFluxDiagnostic();

    // ---- Rate-table chemistry ------------------------------------------------------------------
    void ReadIonizationRates();
    void ReadDepositionRates();
    // The chemistry of one node for a fluid step of dt: the rate sources of every component.
    void SurfaceReactor(double dt, int node);
    void RateSources(int c, int node, double dt);
    void DepositionSource(double dt, int node);
    // ---- Kinetics reactor ------------------------------------------------------------------------
    // The readers return false (after their message) when the run cannot use the file.
    bool ReadChemkinInput();
    bool ReadChemkinBoundary();
    // Reactor set-up and checks, or the electron source of the rate tables; false stops the
    // run. Collective over femComm.
    bool CreateReactor();
    double ReactorComposition(int node);
    void ReactorInputs(int node);
    void ReactorResults(int node);
    // One reactor on the mean state of this process's non-surface nodes, applied to each.
    void CoarseReactor();
    // The reactor's finish sequence, at the end of the last fluid stage.
    void FinishReactor();

    // Mean density of component c over the nodes of element e (0 outside the element list).
    double ElementDensity(int element, int c) const;

    // Electron number density (m^-3) and temperature (eV) at a node: from the electron
    // component when one is named, else 0.
    double ElectronDensity(int node) const;
    double ElectronTemperature(int node) const;

    // ---- Walls --------------------------------------------------------------------------------
    void SetupWallFaces();
    bool BoundaryMetrics(int c, int node);
    bool FindWallFace(int c, int node, int p, int q, int r);
    void WallVelocity();
    std::array<double, 3> WallVelocityAtNode(int c, int node) const;

    // ---- Solvers --------------------------------------------------------------------------------
    void DensitySolverAccelerated(int c, double dt);
    void DensitySolverNonlinear(int c, double dt);
    void TemperatureSolverAccelerated(int c, double dt);
    void TemperatureSolverNonlinear(int c, double dt);
    void VelocitySolverAccelerated(int c, double dt);
    void VelocitySolverNonlinear(int c, double dt);
    void RestoreMassAfterFloor(int c, double massBefore);
    void RestoreEnergyAfterFloor(int c, double energyBefore);
    void RestoreMomentumAfterFloor(int c, int axis, double momentumBefore);
    // The per-step summary: log block, console time, one line of simple_plot_fluid.dat and
    // simple_plot_density.dat, and the conservation tables when tracked. Collective.
    void SimpleUpdate();

    // ---- Result files (output/)
    // ------------------------------------------------------------------
    void WriteFluidHeader(int k, int stepCount);
    void WriteCycleHeader(int k, int stepCount);
    void WriteSurfaceHeader(int stepCount);
    void WriteFluidStep(int k);
    void WriteCycleStep(int k);
    void WriteDepositionStep();
    // Collective over femComm: stops the run in order, naming the file, when a result stream
    // of the root has failed (creation or a write). The step writers run on the root only, so
    // their caller runs this on every process after them.
    void CheckResultStreams();

    // The component mass, thermal content or axis momentum over the free nodes: the integral
    // of the restoring family (elements divided among the processes, summed on the root and
    // broadcast).
    double FreeNodeIntegral(const NodeVector& q, const NodeVector* weight, const NodeVector* shift,
                            const std::vector<char>& freeNode);

private:
    void barrier() const;
    void broadcast(double& value) const;
    void refreshWorkDivision();
    void prepareSumSlots();
    void shiftHistory(int c);
    // Common pieces of the scalar and velocity solves.
    void baseMassRows();
    NodeVector massTimes(const NodeVector& x);
    void identityRows(const std::vector<char>& prescribed);
    // Diagonal scaling of the system (when "Precondition" is on and no diagonal is 0), the
    // log line, the solve from start value x and the unscaling; returns the solution.
    NodeVector scaledSolve(NodeVector x, const std::string& label);
    void restoreAfterClamp(const NodeVector* weight, NodeVector& q, double bound, double before,
                           const std::vector<char>& freeNode);
    // Node classes of the scalar solves.
    std::vector<char> densityFixed(int c) const;
    std::vector<char> temperatureFixed(int c) const;
    void scalarSolve(int c, bool isDensity, bool acceleratedVariant, double dt);
    void velocityAxisSolve(int c, int a, double alpha, const NodeVector& history,
                           const NodeVector& source, double sourceFactor, bool withDiffusion);
    void speedLimitAndRestore(int c);
    double materialCoefficient(int c, int element, int which) const;
    // Element integrals, cached once: the mesh does not change after set-up.
    void cacheElementIntegrals();
    int elementNodes(int e) const;
    const double* elementMass(int e) const {
        return &massCache_[massOffset_[static_cast<std::size_t>(e)]];
    }
    const double* elementGradient(int e, int d) const;
    const double* elementLaplace(int e) const {
        return &laplaceCache_[massOffset_[static_cast<std::size_t>(e)]];
    }

    // The fixed sparsity of every fluid matrix: for each row this process works on, the nodes
    // that share an element with it (and the row itself). Assembly and the system build work on
    // contiguous value arrays in this pattern; publish() copies an array into its SparseMatrix
    // through pointers to the stored entries, which are created once at set-up and never erased,
    // so no hash table is touched during a step. A stored zero stands for an empty entry.
    enum PatternMatrix {
        systemEntries,
        advectionEntries,
        diffusionEntries,
        divergenceEntries,
        massEntries,
        patternMatrices
    };
    void buildPattern();
    void zeroRows(PatternMatrix m);
    void zeroRow(PatternMatrix m, int row);
    void addScaledRows(PatternMatrix target, PatternMatrix source, double factor);
    void publish(PatternMatrix m);
    double& entryAt(PatternMatrix m, std::size_t p) { return patternValues_[m][p]; }
    std::vector<std::size_t> patternStart_;
    std::vector<int> patternDiagonal_;
    std::vector<int> elementScatter_; // per element k x k: pattern position of (j, l) or -1
    std::array<std::vector<double*>, patternMatrices> patternEntry_;
    std::array<std::vector<double>, patternMatrices> patternValues_;
    std::vector<char> ownedNode_;
    std::vector<char> ownedElement_;
    std::vector<std::size_t> massOffset_;
    std::vector<double> massCache_;
    std::vector<double> gradientCache_; // per element: 3 blocks of k x k
    std::vector<double> laplaceCache_;  // per element: sum over p of S_pp, k x k
    bool wholeVectorSums_ = false;
};

} // namespace kirvo
