#pragma once
// The built-in transport engine for charging and shielding studies.
//
// Physics by constructor name (PhysicsList): "csda" keeps the fast continuous-slowing-down
// tracking of every charged particle (straight tracks, range tables of StoppingPower.h, no
// secondaries); every other name gives electrons and positrons class II condensed history
// (ElectronPhysics.h: restricted losses with straggling, Moller/Bhabha delta rays and
// bremsstrahlung photons above the production cut, multiple scattering by the random-hinge
// method, annihilation in flight and at rest) and photons their interactions
// (PhotonPhysics.h); "standardSSM" replaces multiple scattering by event-by-event elastic
// scattering. Heavy charged particles step through ionStep, with evaluated low-energy and
// nuclear stopping and the non-ionising share of their loss booked from the range tables
// (IonPhysics.h), and energy-loss straggling and multiple scattering (not with "csda").
// Secondaries are kept on a stack and tracked after their parent with their own track and parent
// IDs.
//
// Random numbers: every history (its source particle, its secondaries and the user actions'
// draws through Flat) takes its own stream, seeded from the run seed, the runs since it was set
// and the history's index over all processes (process p of a run of N events per process fires
// the histories p N to (p + 1) N - 1), so a history is the same track whichever process runs it
// and the sum over the processes does not depend on their number.
//
// An electron or positron step reads its physics from per-material tables built at set-up
// (ElectronStepTables.h) and walks the mesh only within reach of an element face. Where the
// residual range cannot reach a face of the element, the hard elastic collisions are farther
// apart and the steps longer (SetDeepSteps).
//
// Charged tracks in a field follow the Lorentz force, integrated by Runge-Kutta (fourth order,
// step doubling), with continuous slowing down; electrons in a material region take the
// condensed-history step (the field's work over one such step is small next to the losses).
//
// Geometry: the transport mesh, located through the program's element search tree
// (find_element, elementFacePlanes; positions in metres there, mm here). A step spans elements
// and ends where the geometry volume changes; an element's volume is the GDML volume whose
// "Body" entry equals the element's mesh volume number, and every other element, like the
// space outside the mesh, is vacuum. The world is the mesh box widened by a tenth of its
// diagonal on every side; a track that leaves it ends.
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "radiation/PhysicsList.h"
#include "radiation/engine/ElectronPhysics.h"
#include "radiation/engine/ElectronStepTables.h"
#include "radiation/engine/GdmlModel.h"
#include "radiation/engine/GeneralSource.h"
#include "radiation/engine/PhotonPhysics.h"
#include "radiation/engine/StoppingPower.h"
#include "radiation/engine/TransportEngine.h"

namespace kirvo {

class BuiltinEngine final : public TransportEngine {
public:
    explicit BuiltinEngine(std::ostream& log);

    // The geometry: the parsed GDML model and, per transport element, its mesh volume number.
    // The element tree must already be built over the same elements.
    void SetGeometry(const GdmlModel& model, const std::vector<int>& elementVolumes);

    void BeamOn(long long events) override;
    void SetSeed(std::uint64_t seed) override;
    void SetProcessIndex(int index) override { processIndex_ = index < 0 ? 0 : index; }
    // Inside a history: a draw from that history's stream.
    double Flat() override { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); }
    // The seed of history `index` (over all processes) of the current run.
    std::uint64_t HistorySeed(long long index) const;
    void SetField(FieldCallback field, const FieldAccuracy& accuracy) override;
    void AddObserver(TransportObserver* observer) override { observers_.push_back(observer); }
    std::vector<double> SourceIntensities() const override;
    void SetSourceIntensity(int source, double intensity) override;
    int AddSource(const SourceSettings& s) override {
        source_.sources().push_back(s);
        return static_cast<int>(source_.sources().size()) - 1;
    }

    // Energy-loss straggling and multiple scattering of protons and ions on straight steps
    // (IonPhysics.h): on with the full physics, off with "csda", unless set here; off, every
    // track of a beam follows the same CSDA path.
    void SetIonFluctuations(bool on) {
        ionFluctuations_ = on;
        ionFluctuationsSet_ = true;
    }
    bool ionFluctuations() const { return ionFluctuations_; }

    // Electron and positron steps where the residual range cannot reach a face of the element:
    // the far split of the elastic scattering (ElectronStepTables.h) when on (the default);
    // off, every step takes the near split.
    void SetDeepSteps(bool on) { deepSteps_ = on; }
    bool deepSteps() const { return deepSteps_; }

    PhysicsList& physicsList() { return *physicsList_; }
    const StepMax& stepMax() const { return stepMax_; }
    GeneralSource& source() { return source_; }
    std::mt19937_64& random() { return rng_; }
    int runCount() const { return runId_; }
    // The largest secondary stack one history has needed so far, bytes.
    std::size_t peakStackBytes() const { return peakStack_ * sizeof(Track); }
    // The memory one history holds while it is tracked: its largest secondary stack so far and
    // the track being followed, bytes.
    std::size_t historyBytes() const { return (peakStack_ + 1) * sizeof(Track); }
    // Bytes of the electron and positron step tables built so far (shared by all histories).
    std::size_t electronTableBytes() const;

protected:
    CommandResult ApplyCommand(const std::string& line) override;

private:
    struct Track {
        ParticleDef particle;
        std::array<double, 3> pos{};
        std::array<double, 3> dir{};
        double T = 0.0;
        int element = -1;
        double length = 0.0;
        std::array<double, 3> vertex{};
        int eventId = 0;
        int trackId = 1;
        int parentId = 0;
        double sourceIntensity = 0.0;
        bool stopped = false;
        std::string lastMaterial;
        int lastRegion = -1; // the region lastMaterial names
        double lastDensity = 0.0;
        double fieldStep = 1.0; // mm, the next chord length the field integration tries
        double mfpLeft = -1.0;  // mean free paths to the next discrete event, < 0: to sample
        double safety = 0.0;    // mm: no face of the element is nearer than this
        // Range tables of this particle by region, looked up once per region.
        std::vector<const RangeTable*> tables;
        std::vector<bool> tableKnown;
    };
    enum class Physics { Csda, Condensed, SingleScattering };
    struct Region {
        std::string volumeName = "World";
        const TransportMaterial* material = nullptr; // null: vacuum
    };
    int regionOf(int element) const;
    const Region& region(int r) const;
    const RangeTable* rangeTable(const ParticleDef& p, int region);
    const RangeTable* trackTable(Track& t, int region);
    const ElectronStepTables& electronTables(bool positron, int region);
    const PhotonTables& photonTables(int region);
    void transport(Track& t);
    // The step of a heavy charged particle (continuous slowing down along a straight line).
    bool ionStep(Track& t) { return straightStep(t); }
    bool straightStep(Track& t);
    bool fieldStep(Track& t);
    bool electronStep(Track& t);
    bool photonStep(Track& t);
    // A straight walk from pos along dir of at most limit mm that stops where the region
    // changes or the track leaves the world; returns the length walked.
    double walk(const std::array<double, 3>& pos, const std::array<double, 3>& dir, int element,
                double limit, int& endElement, bool& leaves) const;
    void pushSecondary(const Track& parent, const ParticleDef& p, double T,
                       const std::array<double, 3>& dir);
    void annihilateAtRest(const Track& t);
    double elementExit(int element, const std::array<double, 3>& pos,
                       const std::array<double, 3>& dir) const;
    // The distance (mm) from a point inside an element to the nearest of its faces.
    double elementSafety(int element, const std::array<double, 3>& pos) const;
    int locate(const std::array<double, 3>& posMm) const;
    // Physics step limit (mm) of a charged track in its region; sets stopNow when the
    // remaining range is below the cut.
    double physicsLimit(Track& t, const RangeTable* table, bool& stopNow) const;
    static bool isIon(const ParticleDef& p);
    // The sampled energy at the end of a straight ion step of the given length whose CSDA
    // energy would be T1, and the deflected direction there.
    double fluctuate(const Track& t, const TransportMaterial& m, double T0, double T1, double length,
                     std::array<double, 3>& direction);
    // A charged track whose remaining range is below the cut: the rest of its energy is
    // deposited where it stands, in one step of length 0; false (the track ends).
    bool stopHere(Track& t, const RangeTable* table, int region);
    void emitStep(Track& t, const std::array<double, 3>& from, double energyBefore, int fromRegion,
                  double length, double deposit, bool ends, double nonIonising = 0.0);

    std::ostream& log_;
    std::unique_ptr<PhysicsList> physicsList_;
    StepMax stepMax_;
    GeneralSource source_;
    std::mt19937_64 rng_;
    std::vector<TransportObserver*> observers_;
    FieldCallback field_;
    FieldAccuracy accuracy_;

    GdmlModel model_;
    std::vector<int> elementRegion_; // per element, index into regions_ (0 = vacuum)
    std::vector<Region> regions_;
    std::map<std::string, RangeTable> tables_;
    Physics physics_ = Physics::Condensed;
    // Per region: electron (0) and positron (1) condensed-history tables, photon tables.
    std::vector<std::array<std::unique_ptr<ElectronStepTables>, 2>> electronTables_;
    std::vector<std::unique_ptr<PhotonTables>> photonTables_;
    StepView step_;            // the record every step fills for the observers
    std::array<int, 2> stepRegions_{-1, -1}; // the regions whose names step_ holds (pre, post)
    std::vector<Track> stack_; // secondaries waiting to be tracked
    int nextTrackId_ = 2;
    std::size_t peakStack_ = 0;
    std::array<double, 6> world_{};  // mm: x min, x max, y min, y max, z min, z max
    std::array<double, 6> meshMm_{}; // the mesh box, mm
    double vacuumMarch_ = 1.0;       // mm: probe spacing where the mesh has gaps
    int runId_ = 0;
    int eventId_ = 0;
    int macroDepth_ = 0;
    bool ionFluctuations_ = false;
    bool ionFluctuationsSet_ = false;
    bool deepSteps_ = true;
    std::uint64_t runSeed_ = 0;
    long long runsSinceSeed_ = 0;
    int processIndex_ = 0;
};

} // namespace kirvo
