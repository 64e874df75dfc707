#pragma once
// The head of every surface solver object: the surface-charging clock, the illumination
// periods and the scratch grid of the yield kernels.
#include "surface/CurrentKernels.h"

#include <vector>

namespace kirvo {

struct IlluminationSchedule {
    double time = 0.0;   // surface-charging time, s
    YieldGrid yieldGrid = KeptYieldGrid(); // scratch of the yield kernels
    std::vector<double> periodIntensity;
    std::vector<int> periodSteps; // 0 = not given
    std::vector<double> periodStart;
    std::vector<double> sunX;
    std::vector<double> sunY;
    std::vector<double> sunZ;
    int period = 0;
};

} // namespace kirvo
