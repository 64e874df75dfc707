#pragma once
// The part of a GDML geometry file that the built-in engine uses: its elements and materials
// (density "D", mean excitation energy "MEE", elements by atom mass, mixtures by mass fraction
// or atom count) and its logical volumes with their material and the auxiliary "Body" entry
// that names the mesh volume number a volume occupies. Solids and placements are not read:
// the transport mesh is the geometry.
#include <stdexcept>
#include <string>
#include <vector>

#include "radiation/engine/StoppingPower.h"

namespace kirvo {

// A set-up input the transport cannot use: the message names the file, the line and the value.
class TransportSetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct GdmlVolume {
    std::string name;
    std::string materialName;
    int material = -1; // index into GdmlModel::materials
    int body = 0;      // mesh volume number from the "Body" auxiliary entry; 0 when none
};

struct GdmlModel {
    std::vector<TransportMaterial> materials;
    std::vector<GdmlVolume> volumes;
    // The material index of a name (file materials first, then the common names), -1 if none.
    int FindMaterial(const std::string& name) const;
};

// A material of the common-name table ("G4_Al", "G4_WATER", ...); false when unknown.
bool CommonMaterial(const std::string& name, TransportMaterial& out);

// Parses GDML text; file names the source in messages. Throws TransportSetupError for a
// material it cannot resolve.
GdmlModel ParseGdml(const std::string& text, const std::string& file);
// Reads and parses a file; a file that cannot be read is an error too.
GdmlModel ReadGdmlFile(const std::string& path);

} // namespace kirvo
