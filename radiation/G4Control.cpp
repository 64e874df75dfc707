#include "radiation/G4Control.h"

namespace kirvo {

G4Control::G4Control() = default;

G4Control::~G4Control() = default;

} // namespace kirvo
