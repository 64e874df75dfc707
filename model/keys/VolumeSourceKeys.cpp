#include "model/CallKeyGroups.h"
#include "model/CallReader.h"

namespace kirvo {

// Volume sources: the source kinds, valued sources and heat (groups 7, 9 and 11).
void addVolumeSourceKeys(CallKeyHandlers& /*handlers*/) {}

} // namespace kirvo
