#include "fem/FemState.h"

namespace kirvo {

std::mt19937 dischargeRandomEngine;

} // namespace kirvo
