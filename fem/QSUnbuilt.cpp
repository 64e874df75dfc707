// Quasistatic stepper operations of the models this build does not hold: the layer row rebuilds
// and the hand-over of the field to surface charging (which no input switches on). Run control
// stops every run that would call them before the stepper is built (the program's
// missing-model checks); they leave the state unchanged.
#include "fem/FEMStepperQS.h"

namespace kirvo {

void FEMStepperQS::RebuildRows() {}
void FEMStepperQS::RebuildRows2() {}
void FEMStepperQS::FieldsToSurface() {}

} // namespace kirvo
