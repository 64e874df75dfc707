#include "numerics/NumericsState.h"

namespace kirvo {

int sharedMatrixCount = 0;
int surfaceModelCount = 0;
bool buildMatricesProgress = false;
int buildMatricesProgressCount = 1;
// Set by the rezedi.call reader; defined here because the shared row storage reads it.
bool adaptMesh = false;

} // namespace kirvo
