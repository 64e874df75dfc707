// The volume mesh readers (rezedi.pts, rezedi.elmt, rezedi.bnd, NUL-separated in this order)
// and the topology built from what they read.
#include "model/ModelState.h"
#include "model/femRezedi.h"
#include "run/RunState.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kirvo::fuzz::enterScratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kirvo;
    const auto parts = fuzz::splitParts(data, size, 3);
    fuzz::writeFiles({"rezedi.pts", "rezedi.elmt", "rezedi.bnd"}, parts);
    resetRunSwitches();
    resetModelSwitches();
    femRezedi m(-1);
    m.fillNodes();
    m.fillElements();
    m.fillBoundary();
    m.NodeNeighbors();
    m.NodeMatForce();
    m.NodeCst();
    m.NodeAreas();
    return 0;
}
