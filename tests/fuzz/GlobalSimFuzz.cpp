// globalSim.dat and the three optional switch files (SurfaceMeshTolerance.in,
// SurfaceSimAccuracy.in, SurfaceMeshStable.in), NUL-separated in this order, on a layout of
// four processes on the root's host.
#include "run/GlobalSim.h"
#include "run/ProcessLayout.h"
#include "run/RunState.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kirvo::fuzz::enterScratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kirvo;
    fuzz::writeFiles({"globalSim.dat", "SurfaceMeshTolerance.in", "SurfaceSimAccuracy.in",
                      "SurfaceMeshStable.in"},
                     fuzz::splitParts(data, size, 4));
    resetRunSwitches();
    commandLine = CommandLine{};
    hostRanks = {0, 1, 2, 3};
    worldSize = 4;
    if (readGlobalSimFile("globalSim.dat")) {
        logModelBanners();
        readOptionalSwitchFiles();
    }
    return 0;
}
