#include "pic/PicState.h"

namespace kirvo {

std::mt19937_64 picRandomEngine;
std::vector<std::vector<double>> picBoundaryFaceFlux;
int picElectronEnvironmentIndex = 0;

} // namespace kirvo
