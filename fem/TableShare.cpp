// The FEM share's segment, opened before the node topology so that the big per-element tables
// are built once per host in it, each process setting up its part of them.
#include "fem/StepperSupport.h"
#include "mesh/MeshSupport.h"
#include "model/femRezedi.h"
#include "numerics/CommHelpers.h"
#include "numerics/SharedTable.h"
#include "run/RunState.h"

namespace kirvo::detail {

void openTableShare(femRezedi& m) {
    if (worldSize <= 1 || femComm == MPI_COMM_NULL) {
        return;
    }
    ParallelShare& share = m.share;
    share.rowCount = static_cast<int>(m.nodes.size());
    share.sharedLength = static_cast<int>(m.nodes.size());
    share.tableBytes = meshdetail::sharedTableBytes(m);
    share.sharedActive = true;
    barrierOn(femComm);
    share.CreateFemMatrixShare();
    barrierOn(femComm);
    share.AttachFemMatrixShare();
    m.tablePlace = TablePlace::Over(femComm, share.openedSegment.get());
}

} // namespace kirvo::detail
