#include "model/CallKeyGroups.h"
#include "model/CallReader.h"

namespace kirvo {

// Stage lists, System Coupling and fluid solver keys (groups 2 and 3).
void addStageKeys(CallKeyHandlers& /*handlers*/) {}

} // namespace kirvo
