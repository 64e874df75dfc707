// The rezedi.call reader with its side files: two time tables ("t1.dat", "t2.dat") and a
// field-import file ("plane.txt"), NUL-separated after rezedi.call.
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
    const auto parts = fuzz::splitParts(data, size, 4);
    fuzz::writeFiles({"rezedi.call", "t1.dat", "t2.dat", "plane.txt"}, parts);
    resetRunSwitches();
    resetModelSwitches();
    femRezedi m(-1);
    m.readCall();
    return 0;
}
