#pragma once
// The electric field of the field solver as the transport sees it: inside the transport mesh
// the mean of the node fields of the element that holds the point (nodeFieldForTransport,
// refreshed by run control before every run block), zero elsewhere, in the transport's units
// (MV/mm). With the integration accuracy from the background-field settings of globalSim.dat.
#include <array>
#include <memory>
#include <ostream>

#include "radiation/Extract.h"
#include "radiation/engine/TransportEngine.h"

namespace kirvo {

class TALBackgroundField {
public:
    explicit TALBackgroundField(const Extract& record) : record_(record) {}
    // point: x, y, z in mm and t; field: three magnetic components (always 0) then three
    // electric ones.
    void GetFieldValue(const std::array<double, 4>& point, std::array<double, 6>& field) const;
    bool DoesFieldChangeEnergy() const { return true; }

private:
    const Extract& record_;
};

struct BackgroundFieldSetup {
    std::unique_ptr<TALBackgroundField> field; // null when the background field is off
    FieldAccuracy accuracy;
};

// Logs the background-field block and, when backgroundFieldOn is set, makes the field with its
// accuracy: kminEps (the minimum epsilon and the minimum step), kmaxEps (only when not below
// the minimum), kDeltaOneStep, each only when positive.
BackgroundFieldSetup SetupBackgroundField(const Extract& record, std::ostream& log);

// Hands the field to the engine; the field object must outlive the engine's runs.
void InstallBackgroundField(TransportEngine& engine, const BackgroundFieldSetup& setup);

} // namespace kirvo
