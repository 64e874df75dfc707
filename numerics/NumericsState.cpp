#include "numerics/NumericsState.h"

namespace kirvo {

int sharedMatrixCount = 0;
int surfaceModelCount = 0;
bool buildMatricesProgress = false;
int buildMatricesProgressCount = 1;
bool adaptMesh = false;

} // namespace kirvo
