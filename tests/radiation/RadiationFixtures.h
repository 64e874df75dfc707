#pragma once
// Transport fixtures: a slab mesh loaded into the element tree, a GDML text naming its bodies,
// and an observer that records every user action.
#include <map>
#include <string>
#include <vector>

#include "radiation/engine/TransportEngine.h"
#include "tests/fixtures/MeshFixtures.h"

namespace kirvo::test {

// Builds the element tree over the mesh (metres) and returns each element's volume number.
std::vector<int> loadTransportMesh(const MeshFiles& mesh, bool kdTree = false);

// GDML with one material-filled volume per (volume name, material, body) row.
struct GdmlVolumeRow {
    std::string name;
    std::string material;
    int body;
};
std::string gdmlText(const std::vector<GdmlVolumeRow>& volumes, const std::string& materials = "");

class RecordingObserver : public TransportObserver {
public:
    std::vector<StepView> steps;
    std::vector<TrackEndView> ends;
    int runsBegun = 0;
    int runsEnded = 0;
    int eventsBegun = 0;
    int eventsEnded = 0;
    int tracksBegun = 0;
    void BeginOfRunAction(int) override { ++runsBegun; }
    void EndOfRunAction(int) override { ++runsEnded; }
    void BeginOfEventAction(int) override { ++eventsBegun; }
    void EndOfEventAction(int) override { ++eventsEnded; }
    void PreUserTrackingAction(const TrackEndView&) override { ++tracksBegun; }
    void PostUserTrackingAction(const TrackEndView& t) override { ends.push_back(t); }
    void UserSteppingAction(const StepView& s) override { steps.push_back(s); }
    double totalDeposit() const;
};

} // namespace kirvo::test
