#include "model/CallKeyGroups.h"
#include "model/CallReader.h"

namespace kirvo {

// Boundaries (group 14) and the reading of the field-import files after the last line.
void addBoundaryKeys(CallKeyHandlers& /*handlers*/) {}

} // namespace kirvo
