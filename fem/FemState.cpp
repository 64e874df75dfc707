#include "fem/FemState.h"

namespace kirvo {

int fieldComponentCount = 5;
int derivativeOperatorCount = 4;
std::array<double, 2> groundPotential = {0.0, 0.0};
bool fieldTimeFrozen = false;
std::mt19937 dischargeRandomEngine;

void resetFemState() {
    fieldComponentCount = 5;
    derivativeOperatorCount = 4;
    groundPotential = {0.0, 0.0};
    fieldTimeFrozen = false;
}

} // namespace kirvo
