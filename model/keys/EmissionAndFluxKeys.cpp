#include "model/CallKeyGroups.h"
#include "model/CallReader.h"

namespace kirvo {

// Emission and density surfaces, particle-flux tallies, history weights and PIC options (groups 1
// and 8).
void addEmissionAndFluxKeys(CallKeyHandlers& /*handlers*/) {}

} // namespace kirvo
