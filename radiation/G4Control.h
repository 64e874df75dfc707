#pragma once
// The per-process control object of radiation transport, which also carries the state of the
// surface-charging driver. Run control creates it and hands it to the femRezedi model, which
// owns it from then on.
#include "model/CouplingViews.h"
#include "numerics/FemExchange.h"
#include "surface/ElementChassis.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace kirvo {

class TransportControl;

class G4Control : public RadiationDeposition {
public:
    G4Control();
    // Virtual so that the model, which sits below this subsystem in the link order, can
    // destroy the object without a link dependency on it.
    virtual ~G4Control();
    G4Control(const G4Control&) = delete;
    G4Control& operator=(const G4Control&) = delete;

    bool useBroadcast = false; // results travel by broadcast: not every process is on the host
    bool firstBlock = true;    // no transport run block has been run yet
    double surfaceTime = 0.0;  // surface-charging time, s
    int surfaceNodeCount = 0;
    int femNodeCount = 0;        // node count of the FEM model, given by run control
    bool surfaceCoupled = false; // the FEM model has "Surf_I_Rezedi" boundaries
    bool resultShareAttached = false;

    // The FEM vector exchange through host shared memory ("str_fem_mem").
    FemExchange femExchange;
    void CreateFemExchange(int n) { femExchange.Create(n); }
    void AttachFemExchange() { femExchange.Attach(); }
    void FemExchangePush(const std::unordered_map<int, int>& localToGlobal,
                         const FemExchangeArrays& arrays, int kind) {
        femExchange.Push(localToGlobal, arrays, kind);
    }
    void FemExchangePull(FemExchangeArrays& arrays, int kind) const {
        femExchange.Pull(arrays, kind);
    }
    // Clears the surface-steps-finished mark.
    void FemExchangeReset();

    // Per whole-vehicle element, its 0-based position among the elements of its chassis.
    std::vector<int> chassisElementIndex;
    // Reads elements_chassis.dat (surface/ElementChassis.h).
    void ReadElementChassis() { kirvo::ReadElementChassis(chassisElementIndex); }

    // ---- Radiation transport (TransportControl.cpp) ------------------------------------------
    // The engine, the user actions and the result share; made by Initialize.
    std::unique_ptr<TransportControl> transport;
    void Initialize();
    void ReadNextRunInfo();
    void RunNextBlock();
    // The end of a block: the results of its last run (zeros when it made none) go to the
    // share, and the run charge, scaled by the block's entry of Timestep Controls B, to the
    // cumulative sum.
    void PublishResults(bool ran, const std::vector<std::int32_t>& counts, const std::vector<double>& scales);
    void Finalize(); // root only
    void ReleaseRunManager();
    void CreateResultShare();
    void SizeResults();
    void AttachResultShare();
    void AverageOverRanks(std::vector<double>& v);
    // Field 0 (spectrum runs) or 1 (plume runs) of every surface record becomes its mean over
    // the processes, on every process.
    void AverageSurfaceField(int field);
    double DepositedRezedi(int e) const override;
    double DoseRate(int e) const override;
    double IDose(const int& node) const;
    double NonIDose(const int& node) const;
    double LET(const int& node) const;
    double FluxDens(int first, int second, int third) const;
};

} // namespace kirvo
