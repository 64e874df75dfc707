// materials_defined.dat with two tribo-charging files ("tribo1.dat", "tribo2.dat"),
// NUL-separated in this order.
#include "model/MaterialTable.h"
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
    fuzz::writeFiles({"materials_defined.dat", "tribo1.dat", "tribo2.dat"}, parts);
    resetRunSwitches();
    resetModelSwitches();
    femRezedi m(-1);
    ReadMaterialsDefined(m);
    return 0;
}
