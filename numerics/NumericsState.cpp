#include "numerics/NumericsState.h"

namespace kirvo {

int sharedMatrixCount = 0;
int surfaceModelCount = 0;
bool buildMatricesProgress = false;
int buildMatricesProgressCount = 1;
// The model's rezedi.call reader owns this switch and defines it too; this weak definition
// serves the programs that link the numerics without the model (its tests and benchmarks).
[[gnu::weak]] bool adaptMesh = false;

} // namespace kirvo
