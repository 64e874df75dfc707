#pragma once
// Program-wide state of the parallel numerics.

namespace kirvo {

// Number of shared sparse-matrix storages created so far in this run; numbers the next one.
extern int sharedMatrixCount;

// Number of surface-charging models built so far; numbers the segments of the next share.
extern int surfaceModelCount;

// Set by the field steppers while they form their matrices: the sparse product then prints
// its progress, under the number below (which only grows).
extern bool buildMatricesProgress;
extern int buildMatricesProgressCount;

// The "AdaptMesh = True" switch of rezedi.call: adaptive meshing is on.
extern bool adaptMesh;

} // namespace kirvo
