#pragma once
// The particle-in-cell model object: its environments, its shared particle store, the
// background grid that locates points in volume elements, the face tables that tie particles
// to the mesh, and the per-element moments it writes into the femRezedi model. Every
// operation is collective over femComm unless it says otherwise.
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "numerics/HostBlock.h"
#include "numerics/HugePages.h"
#include "pic/ParticleStore.h"
#include "pic/SlotFlags.h"
#include "surface/EnvironmentSpecies.h"

namespace kirvo {

class femRezedi;
class FEMStepperBase;
class femFluid;
class PicSurfaceCurrentView;

// The whole-vehicle surface-charging elements as the particle model sees them: per element
// its FEM node indices (3 or 4) and its centroid.
class SurfaceElementView {
public:
    virtual ~SurfaceElementView() = default;
    virtual int count() const = 0;
    virtual std::vector<int> nodes(int s) const = 0;
    virtual std::array<double, 3> centroid(int s) const = 0;
};

// The fluid model as the scattering pass sees it: its components, their element densities and
// the three collision tallies it reads back. Null while the fluid model is off.
class FluidScatteringView {
public:
    using NodeRows = std::vector<std::vector<double>>;
    virtual ~FluidScatteringView() = default;
    virtual int ComponentCount() const = 0;
    // Mean mass density (kg/m^3) of component c over the nodes of element e.
    virtual double ElementDensity(int e, int c) const = 0;
    // [c][n] fluid products, per m^3 and s.
    virtual NodeRows& ScatterComponentRate() = 0;
    // [k][n] products of environment k, per m^3 and s.
    virtual NodeRows& ScatterEnvironmentRate() = 0;
    // [k][n] energy carried off by the electron products, eV per m^3 and s.
    virtual NodeRows& ScatterEnergyLoss() = 0;
};

// The fluid model as the density coupling sees it: what its last step made for the particle
// environments and its component densities. Null unless the two models are coupled.
class FluidDensityView {
public:
    using NodeRows = std::vector<std::vector<double>>;
    virtual ~FluidDensityView() = default;
    // [k][n] particles per m^3 that the fluid's last step made for environment k.
    virtual const NodeRows& PicDensitySource() const = 0;
    // Mass density (kg/m^3) of component c at node n.
    virtual double NodeDensity(int c, int n) const = 0;
};

// What environmentsP.dat sets: the grid, the particle count, the drift velocity and the
// environments (with the two-eV environment appended when it exists). Read sets
// picElectronEnvironment and may turn the two-eV switch on; the other fields keep their
// values where the file gives none.
// The background grid of a deck that gives no counts: about eight cells per element, spread over
// the axes by the extent of the nodes' box, each axis 2 to 500 cells.
std::array<std::int32_t, 3> gridCountsForMesh(const std::vector<std::array<double, 3>>& nodes,
                                              std::size_t elementCount);

struct EnvironmentsPInput {
    std::array<std::int32_t, 3> gridCounts{500, 500, 500};
    bool gridOff = false;
    // Whether line 1 of the file gave the counts; without them the grid is sized from the mesh.
    bool gridGiven = false;
    double particleCount = 200000.0;
    std::array<double, 3> driftVelocity{};
    bool driftOn = false;
    std::vector<EnvironmentSpecies> environments;
    // The first bad value met (file, line, key, value), empty when every value is usable.
    std::string error;
    void Read();
};

class femPIC {
public:
    using Vec3 = std::array<double, 3>;

    // Reads environmentsP.dat, checks the PIC_Body rows and creates the particle store.
    explicit femPIC(femRezedi& model);
    ~femPIC();
    femPIC(const femPIC&) = delete;
    femPIC& operator=(const femPIC&) = delete;

    void Initialize();
    void TimeStep(double dt, int writeFlag);
    void Finish();

    // ---- environmentsP.dat ------------------------------------------------------------------
    void ReadEnvironmentsP();
    int PlasmaEnvironmentCount() const;

    // ---- Moments ----------------------------------------------------------------------------
    void GatherDensity();
    void GatherMoments();
    // Stops the run, naming the element, when a summed moment is not a finite number.
    void stopOnNonFinite(const char* name, const std::vector<std::vector<double>>& rows);
    // The element-wise sum over femComm: the root adds the others in rank order, then
    // broadcasts, so every process holds the same totals.
    void SumElementVector(std::vector<double>& values) const;

    // ---- Background grid --------------------------------------------------------------------
    void SetGridBox();
    std::uint64_t GridCellIndex(Vec3 p) const;
    // The plane tables, the grid map, the interior marks and the walk records. With several
    // processes on one host the tables are built once for the host, each process its part,
    // into one copy that all of them read; else (or with gridTablesEachProcess) every process
    // holds its own copy. Both give the same tables to the bit.
    void BuildGridMap();
    void FillGridMap();
    bool gridTablesEachProcess = false;
    // Whether the tables are the host's one copy.
    bool gridTablesShared() const { return gridBlock_.held(); }
    // Every table the location reads, copied out (tests compare two builds).
    struct GridTablesCopy {
        std::vector<std::uint64_t> planeStart;
        std::vector<double> planes;
        std::vector<std::int32_t> across;
        std::vector<std::uint8_t> interior;
        std::vector<unsigned char> records;
        std::vector<std::uint64_t> edgeBits, edgeRank, edgeStart;
        std::vector<std::int32_t> edgeList;
        std::vector<int> map;
        std::size_t stride = 0;
        bool edgeCellsBuilt = false;
        bool operator==(const GridTablesCopy&) const = default;
    };
    GridTablesCopy CopyGridTables() const;
    int LocateElement(Vec3 p) const { return LocateElement(p, nullptr); }
    // As above; a -1 answer sets *settled when LocateInOutsideCell would give -1 as well (the
    // cell's list was already searched, or the tree found nothing), so callers that go on to it
    // can skip the second search.
    int LocateElement(Vec3 p, bool* settled) const;
    // Fraction (in %) of random points where the grid agrees with the tree search; logged.
    double TestGridAccuracy();

    // ---- Geometry ---------------------------------------------------------------------------
    void GridMeshCorrespondence();
    bool NodeHasElement(int node, int element) const;
    int FaceOfSurfaceElement(int element, int s) const;
    void MatchSurfAndFem(int s);
    int FindFaceElement(int a, int b, int c) const;
    void BuildBoundaryElements();
    // The faces of one element (node list without its volume number): tetrahedron 4
    // triangles, wedge 2 triangles and 3 quadrilaterals, hexahedron 6 quadrilaterals.
    static std::vector<std::vector<int>> ElementFaceNodes(const std::vector<int>& nodeList);

    // Slots the initial population and the two-eV reserve need (after the scale factors).
    std::uint64_t RequiredSlots() const;

    // ---- Scattering rates, two-eV reserve, flux file header ----------------------------------
    // rezedi.scattering.rates into the scatter tables; scatteringOn only when it is accepted.
    void ReadScatteringRates();
    // Reserves the two-eV electron slots after the population and sets their time step.
    void InitTwoElectronVolt();
    // Slots InitTwoElectronVolt reserves (1.5 x twoEvParticleCount), 0 without the two-eV
    // environment.
    std::uint64_t TwoEvReserve() const;
    // Launch speed of a two-eV electron (m/s).
    double TwoEvSpeed() const;
    // Root: the ElmerPost header of picFLUX_results.dat for timeCount time blocks; false when
    // the stream failed.
    bool WriteFluxHeader(long long timeCount);

    // ---- Members ----------------------------------------------------------------------------
    Vec3 driftVelocity{};
    std::vector<double> densitySnapshot;
    std::vector<std::vector<double>> smoothingBuffer;
    bool tallyPass = false;
    bool scatteringOn = false;
    bool firstPush = true;
    femRezedi* rezedi;
    FEMStepperBase* stepper = nullptr;
    femFluid* fluid = nullptr;
    bool driftOn = false;
    std::vector<std::int32_t> sourceParticlesPerElement;
    // Per environment the elements that hold it (codes other than excluded).
    std::vector<std::uint64_t> environmentElementCounts;
    std::set<std::int32_t> openBoundaryElements;
    std::uint64_t rangeEnd = 0;
    std::uint64_t rangeBegin = 0;
    std::uint64_t slotCount = 0;
    double escapedCount = 0.0;
    double particleCount = 200000.0;
    double twoEvParticleCount = 0.0;
    Vec3 cellSize{};
    std::array<std::int32_t, 3> gridCounts{500, 500, 500};
    std::uint64_t cellCount = 0;
    bool gridOff = false;
    // The slots this process owns and has not dropped.
    SlotFlags rankParticles;
    std::vector<bool> activeEnvironments;
    std::vector<std::int32_t> subStepCounts;
    std::int32_t fluxCounter = 0;
    std::int32_t fluxInterval = 1;
    std::vector<EnvironmentSpecies> environments;
    std::vector<double> environmentWeight;
    std::vector<double> environmentShare;
    std::vector<std::vector<std::int32_t>> surfaceElementMatches;
    std::unordered_map<int, std::vector<std::int32_t>> nodeElementMap;
    std::unordered_map<int, std::unordered_set<int>> surfaceMatchedFaces;
    std::vector<Vec3> elementCentroids;
    std::vector<std::vector<double>> surfaceInwardDirection;
    std::vector<std::vector<double>> surfaceLaunchPoint;
    std::unordered_set<int> surfaceBackedElements;
    std::vector<std::vector<std::int32_t>> elementBoundaryFaces;
    std::vector<std::vector<std::int32_t>> nodeElementFaces;
    std::vector<std::vector<std::int32_t>> replacementElements;
    std::uint64_t edgeElementCount = 0;
    std::vector<std::uint64_t> replacementCounts;
    std::vector<std::vector<std::int32_t>> boundaryElements;
    std::vector<std::vector<std::int32_t>> boundaryFaceIndices;
    std::vector<std::vector<double>> boundaryFaceAreas;
    std::unordered_map<int, int> elementBoundaryFace;
    double boundaryArea = 0.0;
    double meanBoundaryFlux = 0.0;
    std::vector<double> environmentVolumes;
    // Per plasma environment the volume of the elements where it is sourced.
    std::vector<double> sourcedVolumes;
    std::vector<double> environmentCounts;
    // Per slot, whether the last location changed its element (1) or not (-1).
    std::vector<std::int8_t> elementChanged;
    // The slots whose element the last location changed, in slot order: the boundary pass
    // visits these only.
    std::vector<std::uint64_t> changedSlots;
    double boxMinSide = 0.0;
    bool imposedDensityActive = true;
    bool renormalizeRequested = true;
    double imposedMass = 0.0, imposedEnergy = 0.0, fluidRateMass = 0.0;
    double fluidRateEnergy = 0.0, specialBoundaryMass = 0.0, specialBoundaryEnergy = 0.0;
    double reflectionAngle = 3.14159265;
    double pushStepFraction = 0.025;
    double twoEvStepFraction = 0.025;
    // Time spent in the scattering pass (s); run control prints it with the step times.
    double scatteringTime = 0.0;
    // Fixed partner densities of the scattering blocks (m^-3), in file order.
    std::vector<double> backgroundDensities;
    double meshVolume = 0.0;

    // The particles.
    ParticleStore store;
    // The surface-charging elements to match with element faces; null: no matching.
    const SurfaceElementView* surfaceView = nullptr;

    // ---- Motion -----------------------------------------------------------------------------
    // Renormalisation (first call and while imposed densities are on), time-step limits,
    // push and, with the speed-limited scheme, the speed factors.
    void RenormalizeAndPush(double dt);
    void Renormalize();
    void TimeStepLimits(double dt, int recount);
    // New velocities and force terms (momentum derivatives) of the active slots; not collective.
    void Push();
    void SetSpeedFactor(std::uint64_t slot);
    Vec3 LabVelocity(std::uint64_t slot) const;
    bool EnvironmentInElement(int j, int e) const;
    // Live and of an environment that takes part in the current pass.
    bool IsActive(std::uint64_t s) const;
    void AdvancePositions();
    void LocateParticles();
    // Both in one visit of each slot, as the sub-step runs them (collective, two barriers).
    void MoveAndLocate();
    Vec3 RandomPointInElement(int e);
    bool ExitThroughBoundaryFace(std::uint64_t slot);
    bool RelocateByNeighbours(std::uint64_t slot);
    // The elements met at successive midpoints between P and Q (recursion at most 64 deep).
    void ElementWalk(Vec3 P, Vec3 Q, int a, int b, int c, std::set<std::int32_t>& found,
                     int depth = 0) const;
    // Re-sampling and boundary events.
    double SampleGaussEnergy(int k);
    double SamplePowerLawEnergy(int k);
    // Kinetic energy (J) of a new particle of environment k.
    double NewParticleEnergy(int k);
    void ResampleSurfaceHits();
    void ResampleReplaced();
    void InitialElementMoments();
    // The initial population: every slot to its owner, the renormalised first population and
    // the Ambient particles.
    void PopulateInitialParticles();
    bool AbsorbingVolume(int e, int k) const;
    // 0 no event, 1 reflect, 2 replace, 3 absorbed.
    int ClassifyCrossing(std::uint64_t slot);
    bool HandleBoundaryEvent(std::uint64_t slot);
    void RemoveEscaped();
    void SnapshotDensity();
    // Sub-steps and the semi-equilibrium loop.
    void PrepareStep(double dt, std::vector<double>& saved);
    void SemiEquilibriumLoop(double dt);
    void SubStep(double dt);
    void StabilityMeasure();
    void SolveFields(double interval);
    void InjectParticles();
    int outerSubSteps = 0;
    int innerSubSteps = 0;
    double ionSolveInterval = 1e12;
    double electronSolveInterval = 1e12;
    bool allTogether = true;
    double electronStability = 0.0;
    double ionStability = 0.0;
    double lastPassStability = 0.0;
    double scatterCount = 0.0;
    std::uint64_t surfaceHitCount = 0;
    std::uint64_t boundaryEventCount = 0;
    // Reports.
    struct ConservedSums {
        double energy = 0.0;
        std::array<double, 3> momentum{};
        double number = 0.0;
        double rezedi = 0.0;
    };
    ConservedSums ElementConservedSums() const;
    // Over [rangeBegin, rangeEnd), whoever owns a slot and whether or not it is live.
    ConservedSums ParticleConservedSums() const;
    void ConservationReport();
    void ReportTotals();
    void WriteTracks();
    std::string TrackFileName() const;
    std::unordered_set<std::uint64_t> resampleSet, replaceSet, escapedSet;
    bool twoElectronVoltPass = false;
    int stabilityMode = 3;
    // Particles switched off because no element could take them.
    double homelessCount = 0.0;
    double speedLimit = 3e8;
    // Per environment the mean speed over every process's slots (0 without slots).
    std::vector<double> environmentMeanSpeed;

    // Moved in this pass: owned by this process, switched on and of an active environment
    // (the store's arrays as the pass's plain pointers).
    bool MovesInPass(std::uint64_t s, std::size_t i, const int* onoff, const int* kenv,
                     const std::vector<char>& active) const {
        if (rankParticles.count(s) == 0 || onoff[i] == 0) {
            return false;
        }
        const int k = kenv[i];
        return k >= 0 && static_cast<std::size_t>(k) < active.size() &&
               active[static_cast<std::size_t>(k)] != 0;
    }
    // Live: owned by this process and switched on.
    bool IsLive(std::uint64_t s) const {
        return rankParticles.count(s) != 0 && (*store.onoff)[static_cast<std::size_t>(s)] != 0;
    }

private:
    // The PIC_Body row of an element's volume, or null when the deck gives none.
    const std::vector<int>* bodyRow(int e) const;
    int volumeOf(int e) const;
    void InitialMoments();
    void ReportInitialDensity();
    void checkBodyRows();
    void openFluxFile();
    void smoothRows(std::vector<std::vector<double>>& rows);
    double currentTime() const;
    // What the grid location reads, laid out contiguously: per element its face planes (the
    // tree's, six doubles each) and, per plane, the element across it (-1 for none).
    void BuildLocateTables();
    // The position advance (move) and the grid location (locate) of the active slots.
    void MotionSweep(bool move, bool locate);
    // Slots per chunk of the push and of the move: each stage of a chunk is one short loop of
    // independent iterations, so the divisions and square roots of many particles overlap
    // instead of one particle's chain of them running alone.
    static constexpr std::size_t motionChunk = 64;
    // From slot s on, the next at most `capacity` slots that move in this pass (and, with
    // densFrac, carry weight), in slot order; s ends after the last slot looked at.
    std::size_t NextMovers(std::uint64_t& s, const int* onoff, const int* kenv,
                           const std::vector<char>& active, const double* densFrac,
                           std::size_t* out, std::size_t capacity) const;
    bool inElement(const Vec3& p, int e) const;
    // The face plane among planes [from, to) that p lies furthest outside of, or `to` when p is
    // inside all of them: the face the walk leaves by (here, so that the walks inline it).
    std::size_t ExitPlane(const Vec3& p, std::size_t from, std::size_t to) const {
        double worst = 0.0;
        std::size_t exit = to;
        for (std::size_t j = from; j < to; ++j) {
            const double* f = planes_.data() + 6 * j;
            const double d = (p[0] - f[3]) * f[0] + (p[1] - f[4]) * f[1] + (p[2] - f[5]) * f[2];
            if (d > worst) {
                worst = d;
                exit = j;
            }
        }
        return exit;
    }
    // Per tetrahedron of an all-tetrahedron mesh, what one step of the walk reads, in one
    // aligned record of three cache lines: the face planes (planes_'s: each face's normal, and
    // its point as one of two, since a tetrahedron's faces take their points from two
    // corners), the elements across them (across_'s) and the interior mark. A moved particle's
    // walk then misses on one record instead of three tables. Empty for other meshes, or where
    // an element's planes hold more than two points, which walk the tables.
    struct alignas(64) TetWalkRecord {
        double normal[4][3];
        double point[2][3];
        std::int32_t across[4];
        std::uint8_t pointOf[4];
        std::uint8_t interior;
    };
    HostTable<TetWalkRecord, HugePageAllocator<TetWalkRecord>> tetWalk_;
    void BuildTetWalkRecords();
    // The host's one copy of the plane tables and walk records (collective over femComm): false
    // when no host block could be had, and nothing was built.
    bool BuildHostLocateTables();
    // MarkGridInteriorElements on the host's copy: each process marks its part of the elements
    // and writes its part of every cell list.
    void MarkHostInteriorElements();
    // The element across plane f of element e (-1 for none): the one whose shared nodes lie on
    // the plane, within 1e-9 of the element's scale.
    int PlaneNeighbour(std::size_t e, const std::array<double, 6>& f, double scale) const;
    double ElementScale(std::size_t e) const;
    // The grid cells [from, to) element i's box reaches, not clipped to the grid. GridCellIndex's
    // floor of a correctly rounded quotient never decreases as the point moves up an axis, so a
    // point of the box is in these cells; the millionth of a cell each way covers the points the
    // plane test takes for inside a hair beyond a face.
    void ElementCellSpan(std::size_t i, std::int64_t* from, std::int64_t* to) const;
    // The same cells clipped to the grid.
    void ElementCellRange(std::size_t i, std::int64_t* from, std::int64_t* to) const;
    // Whether every cell element i's box reaches lies in the grid and in some element of map.
    bool ElementCellsMapped(std::size_t i, const ParticleStore::IntArray& map) const;
    // Sets the bit of every grid cell element i's box reaches.
    void MarkElementCells(std::size_t i, std::uint64_t* bits) const;
    // visit(c) for every grid cell c element i's box reaches, in the grid's order.
    template <class Visit>
    void ForElementCells(std::size_t i, Visit&& visit) const {
        std::int64_t from[3];
        std::int64_t to[3];
        ElementCellRange(i, from, to);
        const auto nx = static_cast<std::int64_t>(gridCounts[0]);
        const auto ny = static_cast<std::int64_t>(gridCounts[1]);
        for (std::int64_t iz = from[2]; iz < to[2]; ++iz) {
            for (std::int64_t iy = from[1]; iy < to[1]; ++iy) {
                for (std::int64_t ix = from[0]; ix < to[0]; ++ix) {
                    visit(static_cast<std::uint64_t>((iz * ny + iy) * nx + ix));
                }
            }
        }
    }
    // visit(place) for those of them that have their bit set in bits, with the cell's place
    // among the set cells.
    template <class Visit>
    void ForElementMarkedCells(std::size_t i, const std::uint64_t* bits,
                               const std::uint64_t* rank, Visit&& visit) const {
        ForElementCells(i, [&](std::uint64_t c) {
            if ((bits[static_cast<std::size_t>(c >> 6)] >> (c & 63)) & 1u) {
                visit(edgeCellPlace(bits, rank, c));
            }
        });
    }
    // A walk record from a tetrahedron's four planes (six doubles each) and the elements
    // across them (interior mark left 0); false where the planes hold more than two points.
    static bool FillTetWalkRecord(const double* planes, const std::int32_t* across, TetWalkRecord& r);
    HostBlock gridBlock_;
    HostBlock edgeBlock_;
    // The face of r that p lies furthest outside of (ExitPlane's choice, from the same
    // numbers), or 4 when inside.
    static int TetExitFace(const TetWalkRecord& r, const Vec3& p) {
        double worst = 0.0;
        int exit = 4;
        for (int f = 0; f < 4; ++f) {
            const double* n = r.normal[f];
            const double* q = r.point[r.pointOf[f]];
            const double d = (p[0] - q[0]) * n[0] + (p[1] - q[1]) * n[1] + (p[2] - q[2]) * n[2];
            if (d > worst) {
                worst = d;
                exit = f;
            }
        }
        return exit;
    }
    void prefetchTetWalk(int e) const {
        const char* r = reinterpret_cast<const char*>(tetWalk_.data() + e);
        for (std::size_t o = 0; o < sizeof(TetWalkRecord); o += 64) {
            __builtin_prefetch(r + o);
        }
    }
    HostTable<std::uint64_t> planeStart_;
    // On ordinary pages: offering these to huge pages cost more set-up than the walks of other
    // element kinds gained (a tetrahedron mesh walks tetWalk_). Where the records exist, every
    // plane test reads them (the same numbers), and the host's copy has no plane table.
    HostTable<double> planes_;
    HostTable<std::int32_t> across_;
    std::vector<double> savedTimeSteps_;
    void reduceSpeeds(std::size_t k);
    void printLimits() const;
    void resetSpeedTables();
    void switchOffHomeless(std::uint64_t s, const char* why);
    int drawReplacementElement(int k);
    void resampleSlot(std::uint64_t s);
    void reportPass(const char* title, int p, double s) const;

public:
    // ---- Two-body scattering ----------------------------------------------------------------
    // Three barriers, with the rate pass between the last two while scattering is on; the
    // pass's wall time is added to scatteringTime.
    void ScatteringUpdate();
    // Collides the active slots of the range with their partners (two barriers), then sums the
    // fluid tallies over the processes in rank order (every process reads the same totals).
    void RateScattering();
    // The cross-section (m^2) of block j of environment e at E eV, from its table.
    double ScatteringCrossSection(int e, int j, double E) const;
    // The fluid tallies of the pass; null without a fluid model (scattering then books none).
    FluidScatteringView* fluidScattering = nullptr;

    // ---- Imposed densities ------------------------------------------------------------------
    // Density surfaces and data-file densities overwrite the gathered moment rows; when either
    // exists the element charge is rebuilt from the density rows.
    void ApplyImposedDensities();

    // ---- Two-eV electrons -------------------------------------------------------------------
    // The per-step pass: this step's electrons from the emission weights, moved in sub-steps of
    // their own until fewer than 1 % still propagate (at most 101). Runs only with surface
    // charging and the two-eV switch both on; the plasma slots stay untouched.
    void TwoElectronVolt(double dt);
    void EmitTwoEvElectrons();
    // This process's share of the still-propagating fraction (its propagating slots over the
    // pass's slots of all processes); sets the two fractions below. Collective.
    double TwoEvFractions();
    // A unit launch direction about the inward direction of element k.
    Vec3 TwoEvEmissionDirection(int k);
    // The time steps of a sub-step of the pass: 1e-6 s for the two-eV environment, nothing else.
    void TwoEvPassLimits();
    double returnFraction = 0.0;
    double leaveFraction = 0.0;

    // LocateElement for a point that was last in element hint: hint itself when it holds the
    // point and the point's cell lies in the mesh, else LocateElement's answer.
    int LocateElementNear(Vec3 p, int hint) const;
    // LocateElementNear's answers for n points and hints, the walks of many points in stages.
    // With resolve, a -1 answer is replaced by LocateInOutsideCell's, as the relocation does,
    // without searching a cell's list twice or testing the elements after the one the walk found.
    void LocateNear(const Vec3* points, const int* hints, std::size_t n, int* out,
                    bool resolve = false) const;
    // Elements with a packed walk record (all of them on a tetrahedron mesh, else none).
    std::size_t walkRecordCount() const { return tetWalk_.size(); }
    // The face of element e the walk leaves by from p (4: p is inside), from e's packed record
    // or from the tree's planes (which the plane tables copy): the two must agree for every
    // point.
    int WalkExitFace(int e, const Vec3& p, bool packed) const;
    // Per element 1 when every grid cell about it has its centre in the mesh (so a point in
    // the element never locates to -1); set after the grid map is filled. Collective over
    // femComm.
    void MarkGridInteriorElements();
    HostTable<std::uint8_t> gridInteriorElements;
    // Planes per element when every element has the same number, else 0.
    std::size_t gridPlaneStride = 0;
    // The tree search's answer for a point that the grid locates to -1 (its cell's centre lies
    // outside the mesh, or it is outside the grid box), from the cell's list below: a point
    // outside the mesh costs a few plane tests instead of a climb to the tree's root.
    int LocateInOutsideCell(const Vec3& p) const;
    // The element of cell c's list holding p, or -1; listed is false when c has no list.
    // known, when not -1, is an element that holds p: the search stops there untested.
    int LocateInEdgeCell(const Vec3& p, std::uint64_t c, bool& listed, int known = -1) const;
    // Per cell about the mesh's boundary (reached by an element not marked interior), every
    // element whose box reaches it, in element order: one bit per cell marks such cells, the
    // count of marked cells before each 64-bit word gives a cell's place among them, and per
    // place a range of the element list.
    HostTable<std::uint64_t> edgeCellBits_;
    HostTable<std::uint64_t> edgeCellRank_;
    HostTable<std::uint64_t> edgeCellStart_;
    HostTable<std::int32_t> edgeCellList_;
    // Here, so that the grid builds of every source file inline it.
    static std::size_t edgeCellPlace(const std::uint64_t* bits, const std::uint64_t* rank,
                                     std::uint64_t c) {
        const std::uint64_t word = bits[static_cast<std::size_t>(c >> 6)];
        const std::uint64_t below = (c & 63) == 0 ? 0 : word & (~std::uint64_t{0} >> (64 - (c & 63)));
        return static_cast<std::size_t>(rank[static_cast<std::size_t>(c >> 6)]) +
               static_cast<std::size_t>(std::popcount(below));
    }
    bool edgeCellsBuilt = false;
    // ---- Surface crossing and flux tallies --------------------------------------------------
    // One move as the boundary pass saw it: the end-of-step tallies book from these copies,
    // because later sub-steps (and renormalisation) rewrite the slots themselves.
    struct CrossingRecord {
        std::uint64_t slot = 0;
        Vec3 from{}, to{};       // before the move, and right after it and its relocation
        int elementBefore = -1;  // element at the start of the move
        int elementAfter = -1;   // element the relocation found (before any event)
        int elementEnd = -1;     // element after the event (-1 outside the mesh)
        int environment = 0;
        int eventClass = 0;      // what the boundary pass acted on: 0, 1, 2 or 3
        double weight = 0.0;
        double rezedi = 0.0;     // C
        double mass = 0.0;       // kg
        double speedSquared = 0.0;
    };
    // Per environment the moves of its latest sub-step that ended outside the mesh or
    // absorbed (and, with "PIC_Flux", every other move that changed element and was not
    // reflected), in slot order.
    std::vector<std::vector<CrossingRecord>> stepCrossings;
    // Class of the event the last HandleBoundaryEvent acted on.
    int lastEventClass = 0;
    // The slot's move as the store holds it now.
    CrossingRecord SlotCrossing(std::uint64_t s) const;
    // Boundary pass: empties the records of the environments of this sub-step, and keeps one.
    void BeginCrossingRecords();
    void NoteCrossing(std::uint64_t s, int eventClass);
    void SurfaceCrossing();
    // The record's start element, then every other element its segment walks through.
    std::vector<int> CrossedElements(const CrossingRecord& r);
    // ResampleSurfaceHits and ResampleReplaced, each followed by emptying its set and a barrier.
    void ResampleAfterBoundaries();
    bool TallyBoundaryFaceFlux(const CrossingRecord& r, double dt);
    bool TallySurfaceElementFlux(const CrossingRecord& r, double dt);
    void TallyFaceFlux(const CrossingRecord& r, double dt);
    // Per volume element the boundary faces it owns, in face order (built on first use).
    const std::unordered_map<int, std::vector<int>>& BoundaryFacesOfElements();
    std::unordered_map<int, std::vector<int>> boundaryFacesOf_;
    bool boundaryFacesBuilt_ = false;
    bool FluxOutputStep() const { return fluxInterval > 0 && fluxCounter % fluxInterval == 0; }

    // ---- Per-step sources ----------------------------------------------------------------------
    // Background tables, emission, fluid coupling, then every flux tally cleared for the step.
    void UpdateStepSources(double dt);
    void EmitFromSurfaces(double dt);
    // Secondaries of the boundary-face crossings of the last flux output step ("PIC_FEM_SEY"),
    // from the copies the crossings were booked with (boundaryFaceCopies).
    void EmitSecondaries(double dt);
    // Mean of a stepper component over the nodes of a boundary face (node list + number).
    double FaceMean(const std::vector<int>& face, int component) const;
    // n electrons of `energy` J each into element e of moment row `row`, at rest.
    void addEmitted(std::size_t row, int e, double n, double energy);
    // Adds the fluid's particle sources to the density rows and scales environment 0 to the
    // fluid's number in component 0 (left as it is when environment 0 holds nothing).
    void CoupleFluidDensity();
    // The fluid side of the coupling; null unless the models are coupled.
    const FluidDensityView* fluidDensity = nullptr;

    // ---- Flux steps --------------------------------------------------------------------------
    // Per boundary face (index into femRezedi::boundaryFaces) its area, both triangles of a
    // quadrilateral; filled on first use.
    std::vector<double> boundaryFaceArea;
    const std::vector<double>& BoundaryFaceAreas();
    // Zeroes every flux tally and list for the step.
    void ClearFluxTallies();
    void UpdateFluxInformation();
    void BoundaryFluxToNodes();
    double NodeFlux(int node, int row) const;
    // Root: one flux block; false when the stream failed.
    bool WriteFluxStep();
    // With surface charging: what the particle element current reads and the emission
    // weights it hands back (registered as particleCurrentView while this model lives).
    std::unique_ptr<PicSurfaceCurrentView> surfaceCurrent;
};

// Rebuilds surfaceParticleLists from every process's faceParticleLists (collective).
void SurfFlux(const femPIC& pic);

// Sub-steps of length d that fit into x, at most M; with clamp a d of at least x becomes x.
int SubStepCount(double x, double& d, int M, bool clamp);
// The stability of a pass from its measure f and the two before it.
double PassStability(double f, double h1, double h2);

// v turned about the unit axis k by the angle a.
std::array<double, 3> RotateAboutAxis(const std::array<double, 3>& v,
                                      const std::array<double, 3>& k, double a);

} // namespace kirvo
