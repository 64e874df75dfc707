#include "radiation/G4Control.h"

#include "radiation/TransportControl.h"
#include "surface/SurfaceState.h"

namespace kirvo {

G4Control::G4Control() = default;

G4Control::~G4Control() = default;

void G4Control::FemExchangeReset() { femExchangeReset(surfaceStepsFinished); }

} // namespace kirvo
