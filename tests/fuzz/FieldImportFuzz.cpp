// One imported frequency-domain field file.
#include "model/FieldImportRecord.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kirvo::fuzz::enterScratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kirvo;
    fuzz::writeFiles({"plane.txt"}, fuzz::splitParts(data, size, 1));
    FieldImportRecord r;
    r.fileName = "plane.txt";
    r.orientation = 2;
    ReadFrequencyFieldFile(r);
    return 0;
}
