#include "radiation/G4Control.h"

#include "radiation/TransportControl.h"
#include "run/CheckedStream.h"
#include "surface/SurfaceState.h"

namespace kirvo {

G4Control::G4Control() = default;

G4Control::~G4Control() {
    // A run that stopped early still leaves no shared vector behind, and run control no
    // longer checks a stream that goes away with this record.
    RemoveSurfShare();
    forgetResultStream(surfaceResultsStream);
    forgetResultStream(surfaceResultsV2Stream);
}

void G4Control::FemExchangeReset() { femExchangeReset(surfaceStepsFinished); }

} // namespace kirvo
