#include "model/CallKeyGroups.h"
#include "model/CallReader.h"

namespace kirvo {

// Linear solver, adaptive mesh and conductive scaling keys (groups 4, 5 and 6).
void addSolverKeys(CallKeyHandlers& /*handlers*/) {}

} // namespace kirvo
