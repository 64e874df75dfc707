#include "output/OutputState.h"

namespace kirvo {

int femOutputCount = 0;
int picOutputCount = 0;
bool firstIntegralCall = true;
bool firstSpaceRezediCall = true;
int integralNodeCount = 0;
bool integralFemBlock = true;
ResultSources resultSources;

void startFinalIntegralBlock() {
    integralFemBlock = true;
    integralBlockCount = 0;
}

void resetOutputState() {
    femOutputCount = 0;
    picOutputCount = 0;
    firstIntegralCall = true;
    firstSpaceRezediCall = true;
    integralNodeCount = 0;
    integralFemBlock = true;
    resultSources = ResultSources{};
}

} // namespace kirvo
