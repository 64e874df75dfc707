#pragma once
// The surface-charging solver of one conductor set (the whole vehicle or one chassis): its
// element geometry, neighbours, capacitance and field matrices, illumination and normal field.
#include "numerics/SparseMatrix.h"
#include "surface/CompactTables.h"
#include "surface/MeshInitialize.h"
#include "surface/RowMajorMatrix.h"
#include "surface/SurfaceElementRecord.h"
#include "surface/SurfaceMaterial.h"
#include "surface/SurfaceRezediBase.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kirvo {

using SurfaceNodeTable = std::vector<std::array<double, 3>>;
using SurfaceElementTable = std::vector<std::array<std::int32_t, 3>>;

class SurfacePotentials : public SurfaceRezediBase {
public:
    // The object works on these tables (whole-vehicle tables or a chassis mesh's own); the
    // matrix build rewrites elements, materials and records in solver order.
    SurfacePotentials(SurfaceNodeTable& nodeTable, SurfaceElementTable& elementTable,
                      std::vector<SurfaceMaterial*>& materialTable,
                      std::vector<SurfaceElementRecord>& recordTable);
    // Builds a solver ready for stepping from a fully read mesh, which it takes over (the
    // handle is empty afterwards): the control files of the working directory, the
    // environments, the input checks (result in inputOk; a failure ends the construction),
    // the geometry, the illumination, the step table and, with buildMatrices, the matrices and
    // state vectors. Every process of the world calls it for the same objects in the same
    // order; processes outside femComm stop once the files are read. Bad values in the control
    // files stop the run, naming file, line, key and value.
    SurfacePotentials(std::unique_ptr<mesh_initialize>& meshHandle, bool buildMatrices);
    SurfacePotentials(const SurfacePotentials&) = delete;
    SurfacePotentials& operator=(const SurfacePotentials&) = delete;

    // ---- Control files (working directory) ----
    // timeSteps.dat, rezediLimit.dat, SurfaceConvergenceTolerance.in and
    // SurfaceStabilityControl.in, with their reports: the step-table header, the illumination
    // periods (sun vectors of unit length), the solver settings of share and the program-wide
    // surface switches. Absent files leave the defaults.
    void ReadControlFiles();
    // Clears stepSizes and builds the table: per period when two or more periods all give
    // step counts, else once from the header.
    void BuildStepTable();

    // ---- One surface step (collective over share.hostComm) ----
    // Currents, the root's advance of entry `index` of the step table, the index and time of
    // the root on every process, and the move to the next illumination period once its
    // start is reached. An advance that halves the step steps index back by one.
    void Step(int& index);
    // The next illumination period when the time has reached its start; at most one.
    void UpdateIllumination();

    std::unique_ptr<mesh_initialize> mesh; // the object's own mesh, when it was handed one
    bool environmentsRead = true;

    // ---- Element geometry and capacitance diagnostics ----
    void DetermineCapacitance();

    // ---- Neighbours ----
    void MatchNeighbors();
    bool MatchPair(int a, int k);
    bool NeighborWithinOrder(int a, int b) const;

    // ---- Matrices ----
    void BuildMatrices();
    void CreateMatrices();
    // Dielectric elements first, then conductor elements, each in mesh order.
    void RenumberElements();
    void InitialMatrixBuild(int h);
    void AdditionalMatrixOperations(int h);
    void MatrixBuildPhase1(double corner);
    void MatrixBuildPhase2();
    // Root: E.n = F C^-1 from the dense C and F (collective over the object's processes), or
    // from the sparse ones; any entry of C^-1 (or its factors) or E.n that is not finite sets
    // nanMatrix.
    void FormNormalFieldDense();
    void FormNormalFieldSparse();
    // Root: the charge matrix M = field-charge + layer matrix, the term vectors and the
    // repairs of ground entries of the wrong sign. capacitanceGroundColumn[r] is M(r, N), the entry of
    // row r in the ground column; capacitanceGroundRow[r] is M(N, r).
    void BuildChargeMatrix();

    // ---- Illumination ----
    void DetermineIllum();

    // ---- Normal field and element lengths ----
    double NormalEField(int row) const;
    void NormalEFields();
    void FieldLengths();

    // ---- Element currents ----
    // Currents are per unit area (A/m^2) unless perAreaCurrents is false (charging inside the
    // field solver); then each element result is multiplied by its area (A). Every evaluation
    // reads the context members of the base (limit length, field length, normal field), the
    // environments at illumination.time and the period intensity.

    // The potential at which emitted electrons are evaluated under the E-field charge limit;
    // sets limitShift.
    double RezediLimitPotential(double v);
    // Environment and photoemission current density at potential v (A/m^2); sets the tallies
    // and lastPhotoCurrent.
    double ElementFlux(double v, const SurfaceMaterial& material,
                       const SurfaceElementRecord& record);
    // Keep the yields of one step per (yield, material, environment, potential) and share
    // them across elements (the step's results are the same bits either way); false evaluates
    // every yield of every element afresh, the reference of the tests and benches.
    bool shareYields = true;
    // With shareYields, the Maxwellian yield integrals read the yield laws from their tables
    // (YieldTables.h: within 1e-8 of the integrals over the laws); false calls the laws, which
    // gives the bits of every element evaluated afresh.
    bool tabulatedYields = true;
    // Over several processes, the step's inputs travel in one broadcast and the element
    // results in one gather to the root; false moves one vector at a time through the share's
    // exchange vector, the reference of the tests (the root's results are the same bits).
    bool packedExchange = true;
    // dI/dV of ElementFlux: secant to 0 V on (-10, -0.01], else central with
    // h = max(0.01, 0.01 |v|); times the area factor. On the secant, ElementFlux(v) is
    // evaluated last and, with fluxAtV, kept there for the element's current.
    double CurrentSlope(double v, const SurfaceMaterial& material,
                        const SurfaceElementRecord& record,
                        std::optional<double>* fluxAtV = nullptr);
    // dI/dE of ElementFlux by a central difference in the normal field; 0 without the charge
    // limit, or in the dark while every normal field is negative. Times the area factor.
    double FieldLimitTerm(double v, const SurfaceMaterial& material,
                          const SurfaceElementRecord& record);
    // ElementFlux plus bulk conduction to groundV, tribo-charging, supplied currents and
    // surface conduction from the neighbours, times the area factor; writes bulkCurrent at
    // elementIndex and adds to bulkGroundCurrent when groundV is the object's ground. With
    // flux, ElementFlux(v) is that value, evaluated just before (its tallies are in place).
    double ElementCurrent(double v, const SurfaceMaterial& material,
                          const SurfaceElementRecord& record, double groundV,
                          const double* flux = nullptr);
    // Current, slope and field term of element `index` at potentials[index]; writes the flux
    // vectors at index and sets groundCoefficient.
    double ElementCurrentAt(int index, const SurfaceMaterial& material,
                            const SurfaceElementRecord& record, double groundV, double& slope,
                            double& fieldTerm);
    // The conductors of `conductors` (indices among the conductors; the lists run parallel to
    // it): lengths[i] = (limit length, field length). Writes fieldTerms[conductors[i]] and
    // the flux vectors at n + conductors[i]; returns the sum of the currents and leaves the sum
    // of the slopes in slopeSum. With `terms`, each conductor's weighted current and slope
    // (the summands) also land at terms->first[conductors[i]] and terms->second[...].
    double ElementCurrentsRange(
        const std::vector<int>& conductors, const std::vector<double>& potentialList,
        const std::vector<std::array<double, 2>>& lengths, const std::vector<double>& fields,
        const std::vector<double>& previousFields,
        const std::vector<const SurfaceMaterial*>& materials,
        const std::vector<const SurfaceElementRecord*>& records, std::vector<double>& fieldTerms,
        double& slopeSum,
        std::pair<std::vector<double>, std::vector<double>>* terms = nullptr);
    // Current of the particles recorded against element elementIndex in the last particle
    // step (particleCurrentView), with their yields and the photo current; outside hybrid mode
    // also the conduction and supplied terms of ElementCurrent against groundV.
    double PICElementCurrent(double v, const SurfaceMaterial& material,
                             const SurfaceElementRecord& record, double groundV);

    bool perAreaCurrents = true;
    std::int32_t elementIndex = 0;

    // ---- Currents of one step over the processes (collective over share.hostComm) ----
    // Every process evaluates the elements it owns (index modulo the process count); the root
    // ends with currents (n + 1, the ground current last), the current-derivative matrix J
    // (currentSlopeMatrix in nearest-neighbour mode, currentSlopeDense otherwise), its
    // diagonal kept apart in currentSlopeDiagonal, and the flux vectors of every element.
    // The other processes keep only their own conductor entries of the flux vectors.
    // ComputeCurrents: every conductor at the object's ground; ComputeCurrentsCoupled: each
    // element against the ground of its own chassis.
    void ComputeCurrents();
    void ComputeCurrentsCoupled();

    // ---- Explicit advance kernels and stability limits (root) ----
    // With K the charge matrix (capacitanceDiagonal, capacitanceGroundColumn = K[i][n],
    // capacitanceGroundRow = K[n][i]) and J the current-derivative matrix of the last
    // collection, the increments solve the arrow system (K - tau J) x = r with the ground
    // eliminated; near-singular denominators are held at least 1 % away from zero.
    // Ground increment for r = tau currents, nearest-neighbour mode.
    double GroundIncrement(double& tau);
    // Ground increment for the right-hand side r, full-matrix mode.
    double GroundIncrementDense(double& tau, const std::vector<double>& r);
    // Increment of element row i given the ground increment.
    double ElementIncrement(double& tau, double groundIncrement, int i,
                            const std::vector<double>& r);
    // A proposed ground change limited by the bounds around the previous ground.
    double StabilityClamp(double x, double& tau);
    // Checks and limits the new potentials against the previous ones; false asks for a
    // shorter step. Every entry is checked, and none is left non-finite.
    bool StepAccepted(double& tau, int attempt);
    // Whether no potential falls by its lower limit (or turns non-finite), without changing
    // them: a fall past it is taken in sub-steps; rises past the upper limits, whose steep
    // emission currents make them a stability device, are held by StepAccepted.
    bool FallsWithinLimits(double tau) const;
    // Every limit that acts on a taken step is logged with the element, the change and the
    // time (the first maxLimitReports of a step); a trial's lines wait for keepTrialReports.
    bool limitTrial = false;
    bool lowerLimitActed = false;
    int limitReports = 0;
    int maxLimitReports = 20;
    std::string trialReports;
    void keepTrialReports(bool keep);
    // Sub-steps of the last step (1 when it was taken whole).
    int lastSubSteps = 1;
    // Set by an explicit advance that would break a limit: it took nothing, and Step takes
    // the step in this many sub-steps, each with its own currents (at most maxSubSteps; a
    // sub-step that still breaks a limit is held to it and logged).
    int pendingSubSteps = 1;
    int maxSubSteps = 64;
    // The sub-steps the proposed potentials ask for: the largest ratio of a change to its limit.
    int SubStepsNeeded(double tau) const;
    void AdvanceSubStep(double dt, bool dense);

    // ---- Explicit advances (root) ----
    // (K - dt J) dV = dt I solved on its arrow-shaped part (each element coupled to itself and
    // the ground); AdvanceDense adds one correction for the coupling between elements. dt is
    // the caller's working copy: a refused first attempt halves it once and steps stepIndex
    // back, so that the driver takes the same table entry again. The time grows by the dt used.
    void AdvanceShared(double& dt, int& stepIndex);
    void AdvanceDense(double& dt, int& stepIndex);
    // Copies V to the ground, the stored element potentials and the records' potentials.
    void StorePotentials();
    // Refreshes the supplied current densities of the record copies the evaluation reads.
    void CopyElementFluxes();

    // ---- Implicit advance (root) ----
    // (K - dt J) V = (K - dt J) W + c dt I: backward differences of order 1, 2, then 3 over
    // the first advances in nearest-neighbour mode, backward Euler in full-matrix mode; J
    // carries its diagonal (analyticFormalism off). Returns the new time; dt is not changed.
    double ChassisIterations(double& dt);

    int stepCount = 0;             // advances taken, implicit and explicit
    int displayIndex = 0;          // the chassis number shown by the iterative solve, less 1
    RowMajorMatrix couplingScratch; // the element-to-element coupling of AdvanceDense

    // Dense matrices.
    RowMajorMatrix capacitanceDense, fieldDense, inverseCapacitanceDense, normalFieldDense,
        layerDense, fieldRezediDense, rezediDense, conductionDense, currentSlopeDense, stepDense;
    EdgeElementTable edgeElements;
    bool localMatrices = true;
    bool analyticFormalism = true;
    bool nanMatrix = false;
    int fieldSlotNew = 1;
    int fieldSlotOld = 0;
    // Sparse matrices, on the root only.
    SparseMatrix capacitance, field, inverseCapacitance, normalFieldMatrix, layerMatrix,
        fieldRezediMatrix, rezediMatrix, conductionMatrix, currentSlopeMatrix, stepMatrix;
    std::vector<double> elementLength, fieldLength;
    std::vector<double> currentSlopeDiagonal;
    SurfaceElementTable conductorElements, dielectricElements;
    std::vector<SurfaceMaterial*> dielectricMaterials, conductorMaterials;
    std::vector<SurfaceElementRecord> conductorRecords, dielectricRecords;
    IndexMap meshToSolver, solverToMesh;
    int conductorElementCount = 0;
    // The per-area rows add densities, which only an area weight turns into charge and current
    // of the ground: the ground row sums each element's part times groundWeights[e] =
    // area / groundReferenceArea (the mean conductor area, or the mean element area without
    // conductors), so the row keeps the scale of one element while any mesh sums right.
    std::vector<double> groundWeights;
    double groundReferenceArea = 1.0;
    // Joint chassis mode: the chassis (0-based) of every element in solver order; the ground
    // row and column then stand for chassis 1, and the other chassis move by their charge
    // through chassisCapacitanceMatrix. Empty otherwise.
    std::vector<int> elementChassisIndex;
    bool inGround(std::size_t e) const {
        return e >= static_cast<std::size_t>(dielectricElementCount) &&
               (e >= elementChassisIndex.size() || elementChassisIndex[e] == 0);
    }
    // 1 before the matrices are built or when currents are totals already.
    double groundWeight(int e) const {
        const auto u = static_cast<std::size_t>(e);
        return perAreaCurrents && u < groundWeights.size() ? groundWeights[u] : 1.0;
    }
    // Sets the weights from the element areas (solver order).
    void SetGroundWeights();
    // Full-matrix mode, root: the whole charge per volt on element s, 4 pi eps0 times the
    // area-weighted column sums of C^-1 (empty when C could not be inverted).
    std::vector<double> chargePerVolt;
    std::vector<double> elementAreas() const;
    // The capacitance matrix of the chassis (chassisCount rows; one row in separate mode):
    // entry (a, b) is the charge on chassis a per volt on chassis b with every other surface
    // element at 0 V, from E.n with area weights. Root, before the matrices are released.
    std::vector<double> chassisCapacitanceMatrix;
    // Root, from the factors of C^T (lu, pivots) or from C^-1 (inverse): the capacitance
    // matrix of the chassis, each chassis's elements at 1 V in turn.
    void FormChassisCapacitance(const double* lu, const int* pivots,
                                const std::vector<std::vector<double>>* inverse);
    SurfaceNodeTable& nodes;
    SurfaceElementTable& elements;
    std::vector<SurfaceMaterial*>& elementMaterials;
    std::vector<SurfaceElementRecord>& elementRecords;
    std::string resultsName = "kirvoSURF_results.dat";
    int conductorNumber = 0;
    bool inputOk = true;

    // Full-matrix mode: E.n from an LU factorisation of C by LAPACK when it is loaded; false
    // takes the distributed inversion and product (also the path without LAPACK).
    bool factorisedFieldSolve = true;

    // ---- Status report (root) ----
    // The step's status block in the log (time, ground, extreme potentials and normal fields,
    // per chassis in joint mode) and the line of simple_plot.dat (and of the build-stamped
    // plot file) for chassis 1's object or the whole vehicle. Conductor elements count at
    // their chassis's ground. A plot file that cannot be written notes a run stop.
    void PrintUpdate();

private:
    double areaFactor(const SurfaceElementRecord& record) const {
        return perAreaCurrents ? 1.0 : record.area;
    }
    double periodIntensity() const;
    void collectCurrents(bool coupled);
    void broadcastStepInputs(bool coupled);
    void advance(double& dt, int& stepIndex, bool dense);
    void sharedAttempt(double dt);
    void reportLimit(const char* what, std::size_t row, double change, double held,
                     bool lowerSide);
    void attemptOnce(double dt, bool dense);
    void denseAttempt(double dt);
    int chassisOf(int element) const;
    void recordFluxes(std::size_t index, double current);
    SurfaceElementRecord& solverRecord(int e);
    const SurfaceElementRecord& solverRecord(int e) const;
    void refill();

    // The environment yields at one time, per (yield, material, environment, potential): the
    // elements of one conductor share a potential, and the slope and field-term evaluations of
    // one element ask again for yields at the same potential. A quadrature depends on nothing
    // else, so a stored value is the value it would give again, to the bit. Potentials are
    // compared by their bits.
    struct YieldKey {
        const SurfaceMaterial* material;
        const void* environment;
        std::uint64_t potentialBits;
        int kind;
        bool operator==(const YieldKey&) const = default;
    };
    struct YieldKeyHash {
        std::size_t operator()(const YieldKey& k) const noexcept;
    };
    std::unordered_map<YieldKey, double, YieldKeyHash> yieldMemo_;
    std::uint64_t yieldMemoTimeBits_ = ~std::uint64_t{0};
    SEYForm yieldMemoForm_ = nullptr;
    bool yieldMemoTabulated_ = true;
    // A stored yield, or its quadrature; while sweeping, an absent one is only noted.
    double memoYield(int kind, const SurfaceMaterial& material, const EnvironmentSpecies& env,
                     double potential);
    double computeYield(int kind, const SurfaceMaterial& material, const EnvironmentSpecies& env,
                        double potential);
    // Starts the table afresh at a new time (time tables move the environments), another
    // yield law or a full table.
    void refreshYieldMemo();
    // Over several processes the yields that the elements of one conductor share are
    // evaluated once: each process evaluates its share of them and the values reach every
    // process in one gather.
    void shareYieldsOverProcesses(bool coupled);
    // While sweeping, memoYield notes each yield asked for (once, in order) and computes none.
    bool yieldSweep_ = false;
    std::vector<YieldKey> yieldPending_;
    std::unordered_set<YieldKey, YieldKeyHash> yieldSweepSeen_;
};

// Every surface object of the run must have usable matrices and inputs: the decision is
// combined over comm and every process stops together ("Surface Charging Error", then
// "NaN Matrix Elements" or the input failure) when any object fails.
void RequireUsableSurfaceObjects(const std::vector<const SurfacePotentials*>& objects,
                                 MPI_Comm comm);

} // namespace kirvo
