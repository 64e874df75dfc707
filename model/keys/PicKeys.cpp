#include "model/CallKeyGroups.h"
#include "model/CallReader.h"

namespace kirvo {

// PIC background fields and PIC run options (groups 16 and 17).
void addPicKeys(CallKeyHandlers& /*handlers*/) {}

} // namespace kirvo
