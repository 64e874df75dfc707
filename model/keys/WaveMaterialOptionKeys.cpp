#include "model/CallKeyGroups.h"
#include "model/CallReader.h"

namespace kirvo {

// EM wave, fluid null volumes, materials and further options (groups 12, 13, 15 and 18).
void addWaveMaterialOptionKeys(CallKeyHandlers& /*handlers*/) {}

} // namespace kirvo
