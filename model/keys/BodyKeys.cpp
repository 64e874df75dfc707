#include "model/CallKeyGroups.h"
#include "model/CallReader.h"

namespace kirvo {

// Bodies, PIC and fluid bodies, fluid particles and fluid initial values (group 10).
void addBodyKeys(CallKeyHandlers& /*handlers*/) {}

} // namespace kirvo
